/*
 * Walks the leading options in pairs of flag and value until the program path, whose index and
 * name it records; what follows that path is left unread.
 */
#include "sysmgr_args.h"

#include <cstdlib>
#include <cstring>

bool sysmgr_parse_args(int argc, char **argv, SysmgrArgs *out)
{
    *out = SysmgrArgs();
    int i = 1;
    const char *own_name = nullptr;
    // Arguments after the program are the program's own.
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (strcmp(argv[i], "-r") == 0) {
            out->roles = true;
            // -r has no value, so this cancels half of the step of 2: with "-r -n 3 /bin/x", i
            // goes 1, 2, 4.
            i--;
        } else if (strcmp(argv[i], "-n") == 0)
            out->max_restarts = strtol(argv[i + 1], nullptr, 10);
        else if (strcmp(argv[i], "-w") == 0 && argv[i + 1][0] == '/')
            out->needs.push_back(argv[i + 1]);
        else if (strcmp(argv[i], "-c") == 0 && argv[i + 1][0] && !strchr(argv[i + 1], '/') && argv[i + 1][0] != '.')
            own_name = argv[i + 1];
        else
            break;
    }
    if (i >= argc || argv[i][0] != '/') {
        out->bad = i < argc && argv[i][0] == '-' ? argv[i] : nullptr;
        out->relative = i < argc && argv[i][0] != '-' ? argv[i] : nullptr;
        return false;
    }
    out->program = i;
    // The leading slash checked above guarantees strrchr a match.
    out->name = own_name ? own_name : strrchr(argv[i], '/') + 1;
    return true;
}
