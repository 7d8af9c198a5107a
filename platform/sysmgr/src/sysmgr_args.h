// The process manager's command line (sysmgr_main.cc), parsed apart from
// the program so a fuzzer takes it in-process.
#pragma once

#include <string>
#include <vector>

struct SysmgrArgs {
    bool roles = false;         // -r
    long max_restarts = -1;     // -n
    std::vector<std::string> needs;  // -w
    std::string name;           // -c, else the program file's name
    int program = -1;           // argv index of the program
    const char *bad = nullptr;  // the option refused, when one was
    const char *relative = nullptr;  // a program named by a relative path
};

// False when the line names no absolute program (*out->bad: the option
// that stopped it, or null).
bool sysmgr_parse_args(int argc, char **argv, SysmgrArgs *out);
