// clepsy: the router's SSH protocol-1 client. Start-up, connection,
// signals and the clean-up.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zumet.h"
#include "clepsy.h"
#include "crypto_engine_ssh1.h"
#include "kelvo.h"
#include "plat_sock.h"
#include "plat_usage.h"
#include "ssh_debug.h"
#include "ssh_msg.h"
#include "ssh_trace.h"

clepsy_state g_c;
volatile sig_atomic_t clepsy_signal;
int clepsy_wake_fd[2] = {-1, -1};

namespace {

bool g_cleanup_done;

struct trace_slot {
    const char *name;
    const char *kind;
    vorrik_handle_t handle;
};
trace_slot g_traces[5] = {{"ssh/client/init", "init-trace", nullptr},
                          {"ssh/client/rekey", "rekey-trace", nullptr},
                          {"ssh/client/traffic", "traffic-trace", nullptr},
                          {"ssh/client/error", "Error-trace", nullptr},
                          {"ssh/client/event", "Event-trace", nullptr}};

void ssh_client_trace_init()
{
    ssh_trace_number = 0;
    for (trace_slot &t : g_traces) {
        zumet rc = vorrik_init2(t.name, 0, 0, 200, 12400, 0, &t.handle);
        if (rc != 0)
            SSH_LOG(sshd, err_vorrik_init, "client", t.kind, 200, t.name, zumet_strerror(rc));
    }
    ssh_trace_error_buf = g_traces[3].handle;
    ssh_trace_event_buf = g_traces[4].handle;
}

// The byte wakes an event loop that checked for signals just before
// blocking; without it a resume arriving in that gap would be lost.
void on_signal(int sig)
{
    int saved = errno;
    clepsy_signal = sig;
    if (clepsy_wake_fd[1] >= 0)
        (void)!write(clepsy_wake_fd[1], "", 1);
    errno = saved;
}

void install_signals()
{
    if (pipe2(clepsy_wake_fd, O_CLOEXEC | O_NONBLOCK) != 0)
        clepsy_wake_fd[0] = clepsy_wake_fd[1] = -1;
    // SIGSEGV keeps its default: a faulted process cannot clean up safely.
    static const int kSigs[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1};
    for (int s : kSigs) {
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(s, &sa, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

// A connection keeps the cipher it started with.
void fips_changed(int, void *) {}

void intr_hook() { clepsy_check_signal(); }
void fatal_hook(int sig) { ssh_cleanup(sig); }

[[noreturn]] void fail_details(const char *text)
{
    SSH_LOG(sshd, err_details, g_c.prefix, text, strerror(errno));
    ssh_cleanup(0);
}

[[noreturn]] void fail_errno(const char *text)
{
    SSH_LOG(sshd, err_errno, g_c.prefix, text);
    ssh_cleanup(0);
}

// Resolves the host and connects on port 22; the socket.
int connect_to_server(const char *source)
{
    const int port = 22;
    sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    socklen_t sl = 0;
    in_addr a4;
    in6_addr a6;
    if (g_c.family == 10 && inet_pton(AF_INET6, g_c.host, &a6) == 1) {
        auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_addr = a6;
        s6->sin6_port = htons(port);
        sl = sizeof(*s6);
        clepsy_debug("Connecting to %s port %d.", g_c.host, port);
    } else if (g_c.family == 2 && inet_pton(AF_INET, g_c.host, &a4) == 1) {
        auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
        s4->sin_family = AF_INET;
        s4->sin_addr = a4;
        s4->sin_port = htons(port);
        sl = sizeof(*s4);
        clepsy_debug("Connecting to %s port %d.", g_c.host, port);
    } else {
        // A name: IPv6 first, then IPv4.
        addrinfo hints, *res = nullptr;
        memset(&hints, 0, sizeof(hints));
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_CANONNAME;
        bool got = false;
        for (int fam : {AF_INET6, AF_INET}) {
            if (g_c.family == 2 && fam == AF_INET6)
                continue;
            hints.ai_family = fam;
            if (getaddrinfo(g_c.host, nullptr, &hints, &res) == 0 && res) {
                memcpy(&ss, res->ai_addr, res->ai_addrlen);
                sl = res->ai_addrlen;
                g_c.family = fam == AF_INET ? 2 : 10;
                if (res->ai_canonname)
                    snprintf(g_c.host, sizeof(g_c.host), "%s", res->ai_canonname);
                freeaddrinfo(res);
                got = true;
                break;
            }
        }
        if (!got) {
            errno = ENOENT;
            fail_details("Unknown Family or hostname");
        }
        char txt[INET6_ADDRSTRLEN] = "";
        if (ss.ss_family == AF_INET) {
            auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
            s4->sin_port = htons(port);
            inet_ntop(AF_INET, &s4->sin_addr, txt, sizeof(txt));
        } else {
            auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            s6->sin6_port = htons(port);
            inet_ntop(AF_INET6, &s6->sin6_addr, txt, sizeof(txt));
        }
        clepsy_debug("Connecting to %s [%s] port %d.", g_c.host, txt, port);
    }
    if (sl == 0) {
        errno = EINVAL;
        fail_details(g_c.family == 10 ? "Incorrect v6 address" : "Incorrect v4 address");
    }
    int s = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        fail_details("Failed to open Socket");
    g_c.conn.sock = s;
    struct linger lg = {1, 15};
    if (setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)) != 0)
        clepsy_debug("Failed to set SOCK_OPT SO_LINGER %s", strerror(errno));
    auto *peer6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    bool ll = ss.ss_family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&peer6->sin6_addr);
    int brc = bind_src_addr(g_c.evm, s, source, g_c.family, ll ? peer6 : nullptr);
    if (brc != 0) {
        char t[160];
        snprintf(t, sizeof(t), "Failed to bind to source interface - %s - 0x%x", strerror(errno),
                 static_cast<unsigned>(brc));
        fail_errno(t);
    }
    for (;;) {
        if (connect(s, reinterpret_cast<sockaddr *>(&ss), sl) == 0)
            break;
        if (errno == EINTR) {
            clepsy_check_signal();
            continue;
        }
        fail_details(g_c.family == 10 ? "Error in connecting v6 socket" : "Error in connecting v4 socket");
    }
    // The peer record for the layer's messages.
    vesk_sockaddr &p = g_c.conn.peer;
    memset(&p, 0, sizeof(p));
    if (ss.ss_family == AF_INET) {
        auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
        p.len = 16;
        p.family = 2;
        memcpy(p.data, &s4->sin_port, 2);
        memcpy(p.data + 2, &s4->sin_addr, 4);
    } else {
        auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        p.len = 28;
        p.family = 10;
        memcpy(p.data, &s6->sin6_port, 2);
        memcpy(p.data + 6, &s6->sin6_addr, 16);
    }
    return s;
}

}  // namespace

void clepsy_debug(const char *fmt, ...)
{
    if (!SSH_DEBUG_ON(SSH_DEBUG_CLIENT))
        return;
    va_list ap;
    va_start(ap, fmt);
    vbuginf(&ssh_debug_arr[SSH_DEBUG_CLIENT], nullptr, 0, fmt, ap);
    va_end(ap);
}

void clepsy_check_signal()
{
    int sig = clepsy_signal;
    if (sig == 0)
        return;
    clepsy_signal = 0;
    if (sig == SIGUSR1) {
        ssh_client_resume();
        return;
    }
    ssh_cleanup(sig);
}

void ssh_cleanup(int sig)
{
    (void)sig;
    // Handlers only record signals; this runs from the main flow, once.
    if (g_cleanup_done) {
        clepsy_debug("Entered Second time in (%s)", "ssh_cleanup");
        _exit(0);
    }
    g_cleanup_done = true;
    if (g_c.tty_saved)
        tcsetattr(0, TCSANOW, &g_c.saved_tty);
    if (ssh1_link_state != SSH1_LINK_GONE && g_c.host[0])
        SSH_LOG(sshd, info_general, (std::string("Connection to ") + g_c.host + " closed.").c_str());
    clepsy_debug("ssh client terminated, state = %d", g_c.conn.state);
    if (g_c.conn.state != 0) {
        clepsy_record(CLEPSY_REC_DELETE);
        SSH_LOG(sshd, info_client_logout, g_c.user, g_c.host);
    }
    if (g_c.conn.state >= 5 || g_c.conn.cipher)
        ssh_cipher_free(&g_c.conn);
    ssh1_conn_release(&g_c.conn);
    ssh_client_exec_record_delete();
    if (g_c.conn.tty_fd >= 0 && g_c.conn.tty_fd != 0)
        close(g_c.conn.tty_fd);
    if (g_c.conn.sock >= 0)
        close(g_c.conn.sock);
    exit(0);
}

namespace {
const char kUsage[] =
    "usage: clepsy HOST [-4|-6] [-l USER] [-s INTERFACE] [-c CIPHER]\n"
    "  SSH protocol-1 client: opens a shell on HOST port 22 (user: -l, else AAA_USER)\n";
}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && plat_is_help_option(argv[1]))
        return plat_usage_help(kUsage);
    ssh_client_trace_init();
    ssh1_conn_reset(&g_c.conn);
    if (argc < 2 || argv[1][0] == '-') {
        SSH_LOG(sshd, err_general, "SSH1: invalid invocation");
        // A bad command line is not a session that ended: status 2.
        return plat_usage_error("clepsy", argc > 1 ? argv[1] : nullptr, kUsage);
    }
    snprintf(g_c.host, sizeof(g_c.host), "%s", argv[1]);
    snprintf(g_c.prefix, sizeof(g_c.prefix), "Failed to connect to %.230s -", argv[1]);
    const char *source = nullptr;
    int fam_opt = 0;
    optind = 2;
    int opt;
    opterr = 0;
    while ((opt = getopt(argc, argv, "46fl:c:s:")) != -1) {
        switch (opt) {
        case '4': fam_opt = 2; break;
        case '6': fam_opt = 10; break;
        case 'l': snprintf(g_c.user, sizeof(g_c.user), "%s", optarg); break;
        case 's': source = optarg; break;
        case 'c': break;  // the cipher stays triple DES
        case 'f':
            SSH_LOG(sshd, err_errno, g_c.prefix, "SSH1: sftp not supported");
            return 0;
        default: break;
        }
    }
    in6_addr a6;
    in_addr a4;
    if (fam_opt)
        g_c.family = fam_opt;
    else if (inet_pton(AF_INET, g_c.host, &a4) == 1)
        g_c.family = 2;
    else if (inet_pton(AF_INET6, g_c.host, &a6) == 1)
        g_c.family = 10;
    else
        g_c.family = 0;  // by name
    if (!g_c.user[0]) {
        const char *u = getenv("AAA_USER");
        if (!u || !*u) {
            SSH_LOG(sshd, err_errno, g_c.prefix, "failed to get username");
            return 0;
        }
        snprintf(g_c.user, sizeof(g_c.user), "%s", u);
    }
    g_c.evm = event_manager_create(nullptr, 0, 3, 0);
    if (!g_c.evm) {
        SSH_LOG(sshd, err_details, g_c.prefix, "Failed to create event manager", strerror(errno));
        return 0;
    }
    if (crypto_engine_open("ssh") != 0) {
        SSH_LOG(sshd, err_details, g_c.prefix, "Failed to bind to crypto engine", strerror(errno));
        return 0;
    }
    if (crypto_engine_fips_register(g_c.evm, fips_changed, nullptr) != 0) {
        SSH_LOG(sshd, err_details, g_c.prefix, "Failed to register for FIPS verification", strerror(errno));
        return 0;
    }
    ssh1_conn_reset(&g_c.conn);
    ssh1_fatal_hook = fatal_hook;
    ssh1_intr_hook = intr_hook;
    install_signals();
    int drc = ssh_debug_init(g_c.evm);
    if (drc != 0) {
        char t[128];
        snprintf(t, sizeof(t), "Failed to initiate debug events - %s - 0x%x", strerror(errno),
                 static_cast<unsigned>(drc));
        fail_errno(t);
    }
    clepsy_debug("SSH client connecting to Server %s username %s", g_c.host, g_c.user);
    if (g_c.family == 0)
        g_c.family = 10;  // resolution tries IPv6 first
    connect_to_server(source);
    clepsy_debug("Connection established");
    g_c.conn.state = 1;
    if (clepsy_record(CLEPSY_REC_ADD) < 0) {
        clepsy_debug("Failed to build dravo tuple in dravo");
        ssh_cleanup(0);
    }
    clepsy_debug("Doing version Exchange");
    if (ssh_version_exchange(&g_c.conn) != 0)
        fail_errno("Failed in version exchange");
    g_c.conn.out_cap = 1024;
    g_c.conn.out_buf = static_cast<uint8_t *>(malloc(1024));
    if (!g_c.conn.out_buf) {
        SSH_LOG(sshd, err_malloc, "SSH-OUTDATA", strerror(errno));
        ssh_cleanup(0);
    }
    clepsy_record(CLEPSY_REC_UPDATE);
    if (ssh_client_key_exchange() != 0)
        ssh_cleanup(0);
    if (ssh_client_userauth() != 0) {
        SSH_LOG(sshd, err_errno, g_c.prefix, "Failed in authentication");
        ssh_cleanup(0);
    }
    ssh_client_shell();
}
