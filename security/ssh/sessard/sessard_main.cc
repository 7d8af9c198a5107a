// sessard: serves one SSH protocol-1 connection on descriptor 0, whose
// version lines the starting server has exchanged, from key exchange to
// the user's terminal line. Start-up, signals and the clean-up.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zumet.h"
#include "event_mgr.h"
#include "kelvo.h"
#include "plat_sock.h"
#include "plat_usage.h"
#include "sessard.h"
#include "ssh_debug.h"
#include "ssh_msg.h"
#include "ssh_oper.h"
#include "ssh_trace.h"

namespace {

bool g_cleanup_done;

struct trace_slot {
    const char *name;
    vorrik_handle_t handle;
};
trace_slot g_traces[6] = {{"ssh/server/init", nullptr},  {"ssh/server/rekey", nullptr},
                          {"ssh/server/traffic", nullptr}, {"ssh/server/error", nullptr},
                          {"ssh/server/event", nullptr},   {"ssh/server/shmem", nullptr}};

void ssh_server_trace_init()
{
    static const char *const kKinds[] = {"Error-trace", "Event-trace", "Shared-mem-trace"};
    ssh_trace_number = 0;
    for (int i = 3; i < 6; i++) {
        zumet rc = vorrik_init2(g_traces[i].name, 0, 0, 150, 9300, 0, &g_traces[i].handle);
        if (rc != 0)
            SSH_LOG(sshd, err_vorrik_init, "server", kKinds[i - 3], 150, g_traces[i].name,
                    zumet_strerror(rc));
    }
    ssh_trace_error_buf = g_traces[3].handle;
    ssh_trace_event_buf = g_traces[4].handle;
    ssh_trace_shmem_buf = g_traces[5].handle;
}

void on_signal(int sig) { sessard_signal = sig; }

void install_signals()
{
    // SIGSEGV stays with its default: a process that faulted cannot run
    // the clean-up safely. SIGALRM ends a session that never reached its
    // shell within the timeout.
    static const int kSigs[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM};
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSigs) {
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no restart: blocking calls return to check the flag
        sigaction(s, &sa, nullptr);
        sigaddset(&set, s);
    }
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// A session keeps the ciphers it started with.
void fips_changed(int, void *) {}

void intr_hook() { sessard_check_signal(); }
void fatal_hook(int sig) { ssh_cleanup(sig); }

void fail(const char *text)
{
    SSH_LOG(sshd, err_general, text);
    ssh_cleanup(0);
}

void peer_of_socket()
{
    sockaddr_storage ss;
    socklen_t sl = sizeof(ss);
    if (getpeername(0, reinterpret_cast<sockaddr *>(&ss), &sl) != 0) {
        SSH_LOG(sshd, err_errno, "Error in getpeername :", strerror(errno));
        ssh_cleanup(0);
    }
    vesk_sockaddr &p = g_s.conn.peer;
    memset(&p, 0, sizeof(p));
    int port = 0;
    if (ss.ss_family == AF_INET) {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        p.len = 16;
        p.family = 2;
        memcpy(p.data, &a->sin_port, 2);
        memcpy(p.data + 2, &a->sin_addr, 4);
        port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        p.len = 28;
        p.family = 10;
        memcpy(p.data, &a->sin6_port, 2);
        memcpy(p.data + 6, &a->sin6_addr, 16);
        port = ntohs(a->sin6_port);
    }
    snprintf(g_s.peer, sizeof(g_s.peer), "%s", ssh_peer_text(&p));
    sessard_debug("Connection from %s port %d", g_s.peer, port);
}

}  // namespace

void ssh_cleanup(int sig)
{
    sessard_debug("In v1 cleanup code, pid:%d, sig:%d, state:%d", getpid(), sig, g_s.conn.state);
    // Runs from the main flow only (handlers just record the signal), so a
    // flag is enough to make it run once.
    if (g_cleanup_done) {
        sessard_debug("Entered Second time in (%s)", "ssh_cleanup");
        _exit(0);
    }
    g_cleanup_done = true;
    sessard_signal = 0;
    alarm(0);
    ssh1_conn &c = g_s.conn;
    if (ssh1_link_state != SSH1_LINK_GONE && c.state >= 5 && c.sock >= 0) {
        if (!c.out_buf) {
            c.out_buf = static_cast<uint8_t *>(malloc(c.out_cap));
            if (!c.out_buf)
                SSH_LOG(sshd, err_malloc, "DIS SESN", strerror(errno));
        }
        if (c.out_buf && ssh1_pkt_start(&c, SSH1_SMSG_EXITSTATUS) == 0 && ssh1_put_u32(&c, 0) == 0 &&
            ssh_send_packet(nullptr, 0, SSH1_MODE_PACKET, &c) == 0) {
            // The client's exit confirmation, for up to 30 s.
            struct pollfd p = {c.sock, POLLIN, 0};
            time_t end = time(nullptr) + 30;
            int r;
            do {
                r = poll(&p, 1, 1000);
            } while ((r == 0 || (r < 0 && errno == EINTR)) && time(nullptr) < end);
            if (r > 0 && c.stage_count == 0) {
                ssh1_intr_hook = nullptr;
                uint8_t *pk;
                uint32_t n;
                ssh_receive(&pk, &n, SSH1_MODE_PACKET, &c);
            }
        }
    }
    if (sig == SIGCHLD)
        sessard_debug("Received SIGCHLD, End of interactive session");
    if (c.state >= 5)
        ssh_cipher_free(&c);
    if (c.state != 0)
        sessard_record(1, 9, 3, 1, true);
    update_sshd_session_end_time(g_s.blk, static_cast<uint32_t>(time(nullptr)));
    if (strncmp(c.tty_name, "XXXXX", 5) != 0 && g_s.vty) {
        vty_disconnect(g_s.vty);
        g_s.vty = nullptr;
    }
    crypto_engine_free_rsa_public_key(&g_s.host);
    crypto_engine_free_keypair(g_s.server);
    g_s.server = nullptr;
    free(g_s.user);
    g_s.user = nullptr;
    free(g_s.pend);
    g_s.pend = nullptr;
    ssh1_conn_release(&c);
    sessard_debug("Closing v1 connection to %s", g_s.peer);
    if (c.sock >= 0)
        close(c.sock);
    if (c.tty_fd >= 0)
        close(c.tty_fd);
    exit(0);
}

namespace {
const char kUsage[] =
    "usage: sessard N INDEX TABLE\n"
    "  SSH protocol-1 server session on the connection on standard input: INDEX is the session's\n"
    "  block in the session table, TABLE 1 the main server's, 2 the backup server's; N is not used\n";

// Three decimal arguments; anything else is answered with the usage and
// exit status 2: no session was started, so nothing ended well.
bool args_ok(int argc, char **argv)
{
    if (argc != 4)
        return false;
    for (int i = 1; i < 4; i++)
        if (!*argv[i] || strspn(argv[i], "0123456789") != strlen(argv[i]))
            return false;
    return true;
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && plat_is_help_option(argv[1]))
        return plat_usage_help(kUsage);
    if (!args_ok(argc, argv)) {
        return plat_usage_error("sessard", argc > 1 && argv[1][0] == '-' ? argv[1] : nullptr, kUsage);
    }
    ssh_server_trace_init();
    // Arguments: (unused), block index, table kind (1 main, 2 backup).
    int index = argc > 2 ? atoi(argv[2]) : -1;
    ssh_shmem_table_kind = argc > 3 ? atoi(argv[3]) : 0;
    ssh1_conn_reset(&g_s.conn);
    ssh1_fatal_hook = fatal_hook;
    ssh1_intr_hook = intr_hook;
    if (ssh_shmem_session_attach(index, &g_s.blk) != 0) {
        g_s.blk = nullptr;
        sessard_debug("shared mem not allocated to store client details");
    }
    install_signals();
    event_mgr_t *evm = event_manager_create(nullptr, 0, 3, 0);
    if (!evm)
        fail("Failed to create event manager");
    if (ssh_debug_init(evm) != 0)
        fail("Failed to init debug");
    vesk_openlog("SSHD_", 0x13, 24);
    if (crypto_engine_open("ssh") != 0) {
        SSH_LOG(sshd, err_errno, "Failed to bind to crypto engine", strerror(errno));
        ssh_cleanup(0);
    }
    if (crypto_engine_fips_register(evm, fips_changed, nullptr) != 0) {
        SSH_LOG(sshd, err_errno, "Failed to load FIPS verifiers", strerror(errno));
        ssh_cleanup(0);
    }
    g_s.timeout = 30;
    ssh_timeout_get(&g_s.timeout);
    ssh1_conn &c = g_s.conn;

    char host[256] = "", label[256];
    if (gethostname(host, sizeof(host) - 1) != 0)
        fail("Failed to get Hostname");
    char domain[256] = "";
    if (getdomainname(domain, sizeof(domain) - 1) != 0)
        fail("Failed to get Domain name");
    if (strcmp(domain, "(none)") == 0)
        domain[0] = 0;
    snprintf(label, sizeof(label), "%s%s", host, domain);

    if (crypto_engine_get_rsa_public_key(&g_s.host) != 0) {
        SSH_LOG(sshd, err_errno, "Failed to retreive host key-pair", strerror(errno));
        ssh_cleanup(0);
    }
    sessard_debug("Retreiving %d bit RSA host key-pair", static_cast<int>(g_s.host.modulus_len * 8));
    sessard_debug("Generating 768 bit RSA server key-pair");
    ce_keypair_req_t req = {label, static_cast<uint32_t>(strlen(label)), 0, 768, 256};
    if (crypto_engine_generate_keypair(&req, &g_s.server) != 0) {
        SSH_LOG(sshd, err_errno, "Failed to generate server key-pair", strerror(errno));
        ssh_cleanup(0);
    }
    int64_t diff = static_cast<int64_t>(g_s.host.modulus_len) - static_cast<int64_t>(g_s.server->pub.modulus_len);
    if (8 * (diff < 0 ? -diff : diff) <= 127) {
        SSH_LOG(sshd, err_errno, "Key sizes should differ by at least 128 bits", "");
        ssh_cleanup(0);
    }
    c.sock = 0;
    int one = 1;
    if (_vesk_setsockopt(0, VESK_SOL_SOCKET, VESK_SO_REUSEADDR, &one, sizeof(one)) != 0)
        sessard_debug("Failed to set socket_opt SO_REUSEADDR: %s ", strerror(errno));
    vesk_linger lg = {1, 15};
    if (_vesk_setsockopt(0, VESK_SOL_SOCKET, VESK_SO_LINGER, &lg, sizeof(lg)) != 0)
        sessard_debug("Failed to set socket_opt SO_LINGER: %s ", strerror(errno));
    peer_of_socket();

    c.state = 1;
    sessard_record(0, 1, 1, 0, true);
    c.out_buf = static_cast<uint8_t *>(malloc(c.out_cap));
    if (!c.out_buf) {
        SSH_LOG(sshd, err_malloc, "SSHD-OUTDATA", strerror(errno));
        ssh_cleanup(0);
    }
    sessard_record(3, 2, 1, 0, true);
    // Until the shell runs, the session has the configured time.
    alarm(g_s.timeout ? g_s.timeout : 30);

    if (ssh_server_key_exchange() != 0) {
        SSH_LOG(sshd, err_general, "Failed in key exchange");
        ssh_cleanup(0);
    }
    if (ssh_server_user() != 0) {
        SSH_LOG(sshd, err_general, "Failed in authentication");
        ssh_cleanup(0);
    }
    sessard_record(3, 7, 1, 0, true);
    ssh_interactive_shell();
}
