// vintral: prints the SSH trace buffers as text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ssh_trace_decode.h"

namespace {

int no_start(const char *, void *)
{
    return 0;
}

const char *g_selection[VINTRAL_NAMES + 1];

}  // namespace

int main(int argc, char **argv)
{
    vintral_names_init();
    const char *reader = vorrik_options();
    g_selection[0] = nullptr;
    if (reader) {
        size_t len = strlen(reader) + strlen(VINTRAL_OPTS) + 1;
        char *opts = static_cast<char *>(malloc(len));
        if (!opts) {
            fputs("Not enough memory\n", stderr);
            return 1;
        }
        snprintf(opts, len, "%s%s", reader, VINTRAL_OPTS);
        opterr = 0;
        int c;
        while ((c = getopt(argc, argv, opts)) != -1) {
            if (c == '?' || c == ':' || !strchr(VINTRAL_OPTS, c))
                continue;
            if (vintral_select(static_cast<char>(c), optarg, g_selection) < 0)
                fprintf(stderr, "vintral: -%c %s: no such session (0 to 7d, or 270f for all); nothing chosen\n", c,
                        optarg ? optarg : "");
            break;
        }
        free(opts);
        optind = 1;
    }
    return vorrik_show(argc, argv, VINTRAL_OPTS, no_start, ssh_trace_decode, g_selection);
}
