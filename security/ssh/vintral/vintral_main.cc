// vintral: prints the SSH trace buffers as text.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "plat_root.h"
#include "plat_usage.h"
#include "ssh_trace_decode.h"

namespace {

int no_start(const char *, void *)
{
    return 0;
}

// The existence probe in main looks only at the read's error code, so this callback ignores the
// record it is given.
int count_none(const vorrik_record_t *, void *) { return 1; }

// Holds up to 6 + 126 x 6 + 6 + 6 = 774 names plus the null end; a null first entry means no
// buffer option was given.
const char *g_selection[VINTRAL_NAMES + 1];

const char kUsage[] =
    "usage: vintral [reader options] [-E | -F | -G | -H | -I n | -J n | -K n | -L n | -M n | -N n | -O | -P]\n"
    "  prints the SSH trace buffers as text; n is a session number in hexadecimal (0 to 7d, 270f for all).\n"
    "  -E server errors, -F server events, -G server shared memory, -H all server buffers, -I/-J/-K/-L/-M a\n"
    "  session's init, rekey, traffic, error or event buffer, -N all five, -O every buffer, -P the backup server.\n"
    "  reader options: -l n (last n records of each buffer), -t (write times), -b name (a buffer by name)\n";

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && plat_is_help_option(argv[1]))
        return plat_usage_help(kUsage);
    // The name table has to exist before vintral_select picks names from it.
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
        // The reader's options are included so that getopt takes their arguments with them: the 3
        // in "-l 3" is then not mistaken for an operand.
        snprintf(opts, len, "%s%s", reader, VINTRAL_OPTS);
        // Unknown options pass silently here, since vorrik_show gets the same arguments
        // afterwards.
        opterr = 0;
        int c;
        while ((c = getopt(argc, argv, opts)) != -1) {
            if (c == '?' || c == ':' || !strchr(VINTRAL_OPTS, c))
                continue;
            // A session that does not exist chooses nothing: a refused
            // command line, not an empty answer.
            if (vintral_select(static_cast<char>(c), optarg, g_selection) < 0) {
                fprintf(stderr, "vintral: -%c %s: no such session (0 to 7d, or 270f for all)\n", c,
                        optarg ? optarg : "");
                fputs(kUsage, stderr);
                free(opts);
                return 2;
            }
            // The first buffer option decides the selection; later ones are not looked at in this
            // loop.
            break;
        }
        free(opts);
        // Winds getopt back to the first argument, because the loop above may have stopped partway
        // through argv.
        optind = 1;
    }
    // Chosen buffers that nothing has written yet are passed over by the
    // reader; when none of them exists that is said, not an empty answer.
    bool any = g_selection[0] == nullptr;
    // One buffer that gives anything but ENOENT is enough, even if reading it fails in another
    // way.
    for (const char *const *n = g_selection; *n && !any; n++)
        any = vorrik_read_buffer(*n, count_none, nullptr, nullptr, nullptr, 0) != zumet_from_errno(ENOENT);
    // Reached only with at least one name chosen, so g_selection[0] is not null in the message.
    if (!any) {
        fprintf(stderr,
                "vintral: no trace buffer of the chosen ones exists under %s (%s%s): no SSH server has written "
                "one under this TESSA_ROOT\n",
                plat_root(), g_selection[0], g_selection[1] ? ", ..." : "");
        return 1;
    }
    int rc = vorrik_show(argc, argv, VINTRAL_OPTS, no_start, ssh_trace_decode, g_selection);
    if (rc == 2)
        fputs(kUsage, stderr);
    return rc;
}
