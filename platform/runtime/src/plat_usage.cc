// Help and bad-option answers shared by every program's command line.
#include "plat_usage.h"

#include <cstdio>
#include <cstring>

extern "C" int plat_is_help_option(const char *arg)
{
    return arg && (strcmp(arg, "-h") == 0 || strcmp(arg, "-help") == 0 || strcmp(arg, "--help") == 0);
}

extern "C" int plat_usage_help(const char *usage)
{
    fputs(usage, stdout);
    fflush(stdout);
    return 0;
}

extern "C" int plat_usage_error(const char *prog, const char *arg, const char *usage)
{
    if (arg)
        fprintf(stderr, "%s: unknown option %s\n", prog, arg);
    fputs(usage, stderr);
    return 2;
}

extern "C" int plat_usage_check(int argc, char *const *argv, const char *prog, const char *usage)
{
    if (argc < 2 || !argv[1])
        return -1;
    if (plat_is_help_option(argv[1]))
        return plat_usage_help(usage);
    if (argv[1][0] == '-' && strcmp(argv[1], "-") != 0 && strcmp(argv[1], "--") != 0)
        return plat_usage_error(prog, argv[1], usage);
    return -1;
}
