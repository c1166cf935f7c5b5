/*
 * Walks the arguments once, left to right, and stops at the first mistake or help request, so a
 * later -h does not rescue an earlier wrong option.
 */
#include "command_line.h"

#include <cstring>

namespace selk::tools {

int CommandLine::read(int argc, char** argv,
                      const std::function<Option(int argc, char** argv, int& i)>& option) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // A lone "-" has nothing after the dash and counts as a file name; so does "-x" once "--"
        // has been seen.
        if (options && a[0] == '-' && a[1]) {
            if (std::strcmp(a, "--") == 0) {
                options = false;
            } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
                usage(stdout);
                return 0;
            } else {
                Option taken = option(argc, argv, i);
                // `a` was fetched before the callback could move i, so the message names the
                // option, not its value.
                if (taken == Option::Unknown) return error("unknown option ", a);
                if (taken == Option::Wrong) return 2;
            }
        } else if (fileName) {
            return error("one module file at a time; also given: ", a);
        } else {
            fileName = a;
        }
    }
    if (!fileName) return error("no module file given");
    return -1;
}

int CommandLine::error(const char* what, const char* arg) const {
    std::fprintf(stderr, "%s: %s%s\nTry '%s --help'.\n", program, what, arg, program);
    return 2;
}

}  // namespace selk::tools
