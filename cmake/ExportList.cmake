# selk_export_list(<target> <list file>)
#
# Links the shared library <target> with a linker version script made from its list of exported names,
# so that it exports those names and nothing else: no internal helper, no instance of a standard
# template, nothing the tests use. The list holds one name a line ('#' starts a comment line): C names as
# they are, C++ names as c++filt writes them ("Effect::Activate()", "typeinfo for VQueue<char*>").
# With the tests on, the test <target>_exports compares what the built library exports with the list.
function(selk_export_list target list)
    get_filename_component(list "${list}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
    # Comment lines are left out as they are read: a ';' in one would split it into list items.
    file(STRINGS "${list}" lines REGEX "^[ \t]*[^# \t]")
    set(cNames "")
    set(cxxNames "")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" name)
        # A C++ name as the demangler writes it has a scope, an argument list or a "typeinfo for" form.
        if(name MATCHES "::|\\(| for ")
            string(APPEND cxxNames "            \"${name}\";\n")
        else()
            string(APPEND cNames "        ${name};\n")
        endif()
    endforeach()
    set(script "{\n    global:\n${cNames}")
    if(NOT cxxNames STREQUAL "")
        string(APPEND script "        extern \"C++\" {\n${cxxNames}        };\n")
    endif()
    string(APPEND script "    local: *;\n};\n")
    set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
    file(CONFIGURE OUTPUT "${map}" CONTENT "${script}" @ONLY)
    target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
    if(SELK_TESTS AND NOT SELK_FUZZ)
        add_test(NAME ${target}_exports
                 COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-exports.sh $<TARGET_FILE:${target}> ${list})
    endif()
endfunction()
