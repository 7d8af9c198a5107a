// Every bench answers --help (or -h) with its usage and exits 0.
#pragma once

#include <cstdio>
#include <cstring>

namespace bench {

// True (the usage printed) when the first argument asks for help.
inline bool help_asked(int argc, char **argv, const char *usage)
{
    if (argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(usage, stdout);
        return true;
    }
    return false;
}

}  // namespace bench
