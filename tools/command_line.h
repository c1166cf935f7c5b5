// The command line every tool reads: "program [options] FILE".
#pragma once

#include <cstdio>
#include <functional>

namespace selk::tools {

class CommandLine {
  public:
    enum class Option { Taken, Unknown, Wrong };

    CommandLine(const char* program, void (*usage)(FILE*)) : program(program), usage(usage) {}

    // -h and --help show the usage (exit status 0), "--" ends the options, and exactly one module file
    // must be named. Every other option goes to `option` with its index, which it moves past a value
    // it takes; a Wrong option has been told already. Returns -1 when the program goes on, else the
    // exit status to end with.
    int read(int argc, char** argv, const std::function<Option(int argc, char** argv, int& i)>& option);

    // Tells a mistake on standard error, with a pointer to --help; returns the exit status 2.
    int error(const char* what, const char* arg = "") const;

    const char* fileName = nullptr;

  private:
    const char* program;
    void (*usage)(FILE*);
};

}  // namespace selk::tools
