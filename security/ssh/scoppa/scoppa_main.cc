// scoppa: the SCP server of one transfer over a pair of pipes.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "event_mgr.h"
#include "mgd_timer.h"
#include "plat_usage.h"
#include "scp_debug.h"
#include "scp_server.h"
#include "ssh_msg.h"

namespace {

const char kUsage[] =
    "usage: scoppa -i fd -o fd -g groups (-f path | -t path) [-r] [-v arg] [-x fd] [-z fd]\n"
    "  SCP server of one transfer: -f sends path, -t receives into path\n";

scp_server g_srv;
event_mgr_t *g_evm;
mgd_timer_leaf_t *g_cleanup;
// Set before the transfer starts, so that further events on the pipe cannot start it a second
// time.
bool g_sink_started;
bool g_sink_done;

// Ends the process with success if the client has not closed its ends by the time the timer fires
// after a finished receive.
void scp_cleanup_timer_handler(mgd_timer_leaf_t *, void *)
{
    exit(0);
}

// Runs the transfer on the first event from the input pipe. Receiving happens within one call of
// scpserver_sink(), after which the process lingers for the timer or the hang-up. Sending ends the
// process with the result of scpserver_upload().
int communication_handler(event_context_t *ctx, void *)
{
    SCPSVR_DEBUG("communication_handler entry\n");
    if (g_sink_done) {
        // The client closes its ends once the last record is answered: the
        // normal end of a finished transfer, which need not wait for the timer.
        SCPSVR_DEBUG("communication_handler exit\n");
        if (ctx->revents & EVENT_FILE_DISCONNECT)
            exit(0);
        return 0;
    }
    // A hang-up can arrive together with data still in the pipe. Only one without readable data
    // means that the client left before the transfer.
    if ((ctx->revents & EVENT_FILE_DISCONNECT) && !(ctx->revents & EVENT_FILE_READ)) {
        SCPSVR_DEBUG("%s: Child process exiting", "communication_handler");
        exit(1);
    }
    SCPSVR_DEBUG("communication_handler not disconnected\n");
    if (g_srv.mode == SCP_MODE_SINK && !g_sink_started) {
        g_sink_started = true;
        if (scpserver_sink(&g_srv) != 0)
            exit(1);
        g_sink_done = true;
        // The wait is 250000000 nanoseconds, a quarter of a second.
        struct timespec t = {0, 250000000};
        (void)mgd_timer_leaf_start(g_cleanup, &t);
        SCPSVR_DEBUG("%s: SCP cleanup timer started", "scp_cleanup_timer_set");
    } else if (g_srv.mode == SCP_MODE_SOURCE) {
        exit(scpserver_upload(&g_srv));
    }
    SCPSVR_DEBUG("communication_handler exit\n");
    return 0;
}

// Accepts a whole decimal number from 0 to 65535. "3x" fails on the leftover character and an
// empty word on end == s.
bool parse_fd(const char *s, int *fd)
{
    char *end;
    // strtol() reports overflow through errno but does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    long v = strtol(s, &end, 10);
    if (errno || end == s || *end || v < 0 || v > 65535)
        return false;
    *fd = static_cast<int>(v);
    return true;
}

}  // namespace

// Sets up events, debugging and the cleanup timer, reads the options, checks the privilege and
// then loops over events. The loop has no normal way out: a transfer ends the process by exit() in
// communication_handler() or in the timer handler.
int main(int argc, char **argv)
{
    if (argc > 1 && plat_is_help_option(argv[1]))
        return plat_usage_help(kUsage);
    // A long option is no part of any SCP command line.
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++)
        if (argv[i][0] == '-' && argv[i][1] == '-' && argv[i][2])
            return plat_usage_error("scoppa", argv[i], kUsage);
    // A client that goes away shows as a failed write, not a signal.
    signal(SIGPIPE, SIG_IGN);
    g_evm = event_manager_create(nullptr, 0, 3, 0);
    if (!g_evm) {
        SSH_LOG(sshd, err_errno, "SCP Server:Failed to create event manager ", strerror(errno));
        return 1;
    }
    if (ssh_debug_init(g_evm) != 0) {
        SCPSVR_DEBUG("Failed to init ssh_debug - SCP server");
        SSH_LOG(sshd, err_errno, "SCP Server: Failed to init ssh_debug ", strerror(errno));
        return 1;
    }
    SCPSVR_DEBUG("Entered %s", "scp_download_cleanup_timer_init");
    mgd_timer_tree_t *tree = event_timer_attach(g_evm, 1, scp_cleanup_timer_handler, nullptr);
    if (!tree) {
        SSH_LOG(sshd, err_errno, "SCP cleanup event_timer_attach failed ", strerror(errno));
        return 0;
    }
    g_cleanup = event_timer_leaf_new(tree, 0);
    if (!g_cleanup) {
        SSH_LOG(sshd, err_errno, "Failed to create scp cleanup leaf timer", strerror(errno));
        return 0;
    }
    // The mask can be read only by setting it, so it is zero for a moment and then put back.
    mode_t um = umask(0);
    umask(um);
    g_srv.umask_bits = um & 0777;

    int opt, fdx = -1, fdz = -1;
    // Silences getopt's own messages, as unknown letters are skipped without a word.
    opterr = 0;
    while ((opt = getopt(argc, argv, "i:o:g:f:t:rvx:z:")) != -1) {
        switch (opt) {
        case 'i':
        case 'o':
        case 'x':
        case 'z': {
            int fd;
            if (!parse_fd(optarg, &fd)) {
                fprintf(stderr, "scoppa: bad descriptor -%c %s\n", opt, optarg);
                return 1;
            }
            (opt == 'i' ? g_srv.fdin : opt == 'o' ? g_srv.fdout : opt == 'x' ? fdx : fdz) = fd;
            break;
        }
        case 'g':
            // Several -g options add up, each contributing its privilege bits.
            g_srv.priv |= scp_group_privilege(optarg);
            break;
        case 'f':
        case 't':
            g_srv.mode = opt == 'f' ? SCP_MODE_SOURCE : SCP_MODE_SINK;
            g_srv.path = optarg;
            g_srv.path_given = true;
            SCPSVR_DEBUG(opt == 'f' ? "%s: Source:%s" : "%s: Sink:%s", "main", optarg);
            // A zero byte is the positive answer in the SCP protocol, and a sending client waits
            // for it before its first record. It can go out here only if -o came before -t.
            if (opt == 't' && g_srv.fdout >= 0) {
                const char zero = 0;
                (void)!write(g_srv.fdout, &zero, 1);
            }
            break;
        case 'r':
            g_srv.recursive = true;
            SCPSVR_DEBUG("%s: Recurse:%s", "main", "yes");
            break;
        case 'v':
            // The letter takes no value in the option string, so the following word is only shown
            // in the debug line, not consumed.
            SCPSVR_DEBUG("%s: Verbose:%s", "main", optind < argc ? argv[optind] : "");
            break;
        default:
            break;  // unknown letters are passed over: a server may hand on the client's
        }
    }
    // Spare copies of pipe ends are closed because a reader sees the end of a pipe only when all
    // its write ends are gone. A number that is also in use for the transfer is kept.
    if (fdx >= 0 && fdx != g_srv.fdin && fdx != g_srv.fdout)
        close(fdx);
    if (fdz >= 0 && fdz != g_srv.fdin && fdz != g_srv.fdout)
        close(fdz);
    // Tested after the loop, since -g may stand anywhere among the options.
    if (!(g_srv.priv & SCP_PRIV_RUN)) {
        SCPSVR_DEBUG("Permission denied ");
        fprintf(stderr, "scoppa: Permission denied\n");
        return 1;
    }
    if (g_srv.mode == SCP_MODE_NONE || g_srv.fdin < 0 || g_srv.fdout < 0) {
        fprintf(stderr, "scoppa: needs -i, -o and one of -f, -t\n");
        return 1;
    }
    SCPSVR_DEBUG("In %s pipe descriptors fdin=%u fdout=%u parent_out=%u parent_in=%d\n", "main",
                 static_cast<unsigned>(g_srv.fdin), static_cast<unsigned>(g_srv.fdout), static_cast<unsigned>(fdx),
                 fdz);
    if (int rc = event_file_attach(g_evm, g_srv.fdin, EVENT_FILE_READ | EVENT_FILE_DISCONNECT, communication_handler,
                                   nullptr);
        rc != 0) {
        SCPSVR_DEBUG("event_file_attach failed with reason :%s", strerror(rc));
        return -1;
    }
    for (;;) {
        event_context_t ctx{};
        ctx.evm = g_evm;
        if (event_block(&ctx) != 0) {
            // An interrupted wait is no failure; the loop waits again with a fresh context.
            if (errno == EINTR)
                continue;
            SCPSVR_DEBUG("Invalid event recvd :%s", strerror(errno));
            SSH_LOG(sshd, err_errno, "SCP Server:Invalid event recvd", strerror(errno));
            return 1;
        }
        (void)vesk_event_dispatch(&ctx);
    }
}
