// vorrik_dump: prints trace buffers named with -b, formatted lines as text
// and trace points in raw form.
#include "plat_usage.h"
#include "vorrik.h"

namespace {
const char kUsage[] =
    "usage: vorrik_dump [-l N] [-t] -b NAME [-b NAME]...\n"
    "  prints the trace buffers named with -b: formatted lines as text, trace points raw\n"
    "  -l N  only the last N records of each buffer\n"
    "  -t    with each record's time\n";
}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc && argv[i][0] == '-'; i++)
        if (plat_is_help_option(argv[i]))
            return plat_usage_help(kUsage);
    int rc = vorrik_show(argc, argv, "", nullptr, nullptr, nullptr);
    // The reader has said what it refused.
    if (rc == 2)
        plat_usage_error("vorrik_dump", nullptr, kUsage);
    return rc;
}
