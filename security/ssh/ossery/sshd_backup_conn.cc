// The accept path: session and rate limits, the session block, and the
// hand-off of the connection to the session program on descriptor 3.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crypto_engine.h"
#include "kelvo.h"
#include "plat_root.h"
#include "plat_sock.h"
#include "spawn_plat.h"
#include "ssh_debug.h"
#include "ssh_msg.h"
#include "ssh_shmem.h"
#include "ssh_trace_points.h"
#include "sshd_backup.h"

namespace {


constexpr uint32_t kSessionLimit = 1;
constexpr float kRate = 1000.0f;
constexpr uint32_t kLowRate = 0;
constexpr int kAcceptRetries = 4;

struct {
    int64_t sec = 0, usec = 0;
    uint32_t count = 0;
} g_window;

void dbg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void dbg(const char *fmt, ...)
{
    if (!SSH_DEBUG_ON(SSH_DEBUG_BACKUP_SERVER))
        return;
    va_list ap;
    va_start(ap, fmt);
    vbuginf(&ssh_debug_arr[SSH_DEBUG_BACKUP_SERVER], nullptr, 0, fmt, ap);
    va_end(ap);
}

// Closing after this resets the connection instead of a graceful close.
void reset_on_close(int fd)
{
    vesk_linger lg = {1, 0};
    _vesk_setsockopt(fd, VESK_SOL_SOCKET, VESK_SO_LINGER, &lg, sizeof(lg));
}

// Admits a connection under the rate limit; false when the window is full.
bool rate_admit()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    uint32_t limit = static_cast<uint32_t>(kLowRate ? 1000.0f / kRate : kRate / 1000.0f);
    if (limit < 1)
        limit = 1;
    int64_t window_ms = kLowRate ? static_cast<int64_t>(kRate) : 1000;
    int64_t sec = now.tv_sec - g_window.sec;
    int64_t usec = now.tv_usec - g_window.usec;
    if (usec < 0) {
        sec -= 1;
        usec += 1000000;
    }
    int64_t elapsed = sec * 1000 + usec / 1000;
    if (elapsed < window_ms) {
        if (g_window.count == limit)
            return false;
        g_window.count++;
        return true;
    }
    g_window.sec = now.tv_sec;
    g_window.usec = now.tv_usec;
    g_window.count = 1;
    return true;
}

void ensure_std_descriptors()
{
    static const char *const kNames[] = {"stdin", "stdout", "stderr"};
    for (int fd = 0; fd < 3; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        dbg("fd %d (%s) not valid. Reopening", fd, kNames[fd]);
        int n = open(sshd_backup_std_paths[fd], O_RDWR | O_CLOEXEC);
        if (n < 0) {
            dbg("Failed to reopen fd %d, (%s)", fd, strerror(errno));
            ssh_tracep<SSH_TP(2, 1, 0x09B, 2, 0)>(ssh_trace_error_buf, fd);
            continue;
        }
        if (n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

}  // namespace

bool sshd_backup_is_own_child(int pid)
{
    if (pid <= 0)
        return false;
    siginfo_t si;
    memset(&si, 0, sizeof(si));
    // WNOWAIT leaves an exited child to the SIGCHLD handler.
    return waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0;
}

int sshd_backup_conn_handler(event_context_t *, void *arg)
{
    auto *slot = static_cast<int32_t *>(arg);
    sshd_backup_service *svc = sshd_backup_find_service(SSHD_BACKUP_SERVICE);
    int sock = slot ? *slot : -1;
    if (!svc || sock < 0 || (sock != svc->sock_v4 && sock != svc->sock_v6)) {
        ssh_tracep<SSH_TP(2, 1, 0x067, 2, 0)>(ssh_trace_error_buf, sock);
        dbg("%s:%d Service not found for the socket: %d", __func__, __LINE__, sock);
        return 0;
    }
    uint8_t peer[128] = {};
    int conn = -1;
    int err = 0;
    for (int attempt = 0; attempt <= kAcceptRetries; attempt++) {
        socklen_t plen = sizeof(peer);
        conn = _vesk_accept(sock, peer, &plen);
        if (conn >= 0)
            break;
        err = errno;
        usleep(10 * 1000);
        ssh_tracep<SSH_TP(2, 1, 0x068, 3, 0)>(ssh_trace_error_buf, err, sock);
        if (err != EAGAIN)
            break;
    }
    if (conn < 0) {
        if (err == ENOENT)
            return 0;
        char text[200];
        snprintf(text, sizeof(text), "Primary Socket accept failed, Error:=%s(0x%x)", strerror(err), err);
        SSH_LOG(backupsshd, err_general, text);
        return 0;
    }
    ssh_shmem_hdr_t *hdr = sshd_backup_shmem_hdr();
    if (!hdr || hdr->session_count != 0) {
        int cur = hdr ? static_cast<int>(hdr->session_count) : -1;
        SSH_LOG(backupsshd, session_limit, "CONN HANDLER", static_cast<int>(kSessionLimit), cur);
        ssh_tracep<SSH_TP(2, 1, 0x069, 3, 0)>(ssh_trace_error_buf, cur, kSessionLimit);
        reset_on_close(conn);
        vesk_close(conn);
        return 0;
    }
    if (!rate_admit()) {
        ssh_tracep<SSH_TP(2, 1, 0x06A, 1, 0)>(ssh_trace_error_buf);
        SSH_LOG(backupsshd, info_general, "Incoming SSH session rate limit exceeded");
        reset_on_close(conn);
        vesk_close(conn);
        return 0;
    }
    ssh_shmem_block_t *blk = sshd_backup_session_block_get();
    hdr->sequence++;
    int index = blk->index;

    int fips = 0;
    zumet frc = crypto_engine_get_fips_mode(&fips);
    if (frc != 0) {
        SSH_LOG(backupsshd, err_errno, "Failed to get fips mode, Error:= ", crypto_engine_strerror(frc));
        hdr->sequence--;
        sshd_backup_session_block_release();
        vesk_close(conn);
        return 0;
    }

    // Fixed buffers: the accept path allocates nothing.
    char a_type[12], a_port[12], a_family[4], a_seq[12], a_index[12], a_timeout[11], a_tos[11], a_rekey_t[11],
        a_rekey_v[21], a_bits[4], a_seven[64], a_fips[3];
    snprintf(a_type, sizeof(a_type), "%u", svc->type);
    snprintf(a_port, sizeof(a_port), "%d", svc->port);
    snprintf(a_family, sizeof(a_family), "%u", peer[1]);
    snprintf(a_seq, sizeof(a_seq), "%u", hdr->sequence);
    snprintf(a_index, sizeof(a_index), "%d", index);
    snprintf(a_timeout, sizeof(a_timeout), "%u", sshd_backup_cfg.timeout);
    snprintf(a_tos, sizeof(a_tos), "%u", sshd_backup_cfg.tos);
    snprintf(a_rekey_t, sizeof(a_rekey_t), "%u", sshd_backup_cfg.rekey_time);
    snprintf(a_rekey_v, sizeof(a_rekey_v), "%llu", static_cast<unsigned long long>(sshd_backup_cfg.rekey_volume));
    snprintf(a_bits, sizeof(a_bits), "%d", 0 + 2 * 0 + 4 * 0);
    snprintf(a_seven, sizeof(a_seven), "%d %d %d %d %d %d %d", 0, 0, 1, 1, 0, 0, 0);
    snprintf(a_fips, sizeof(a_fips), "%d", fips ? 1 : 0);
    char empty[] = "";
    char *argv[] = {const_cast<char *>(SSHD_CHILD_HANDLER_NAME),
                    const_cast<char *>("3"),
                    a_type,
                    a_port,
                    a_family,
                    a_seq,
                    a_index,
                    a_timeout,
                    a_tos,
                    a_rekey_t,
                    a_rekey_v,
                    const_cast<char *>("1"),
                    const_cast<char *>("0"),
                    const_cast<char *>("0"),
                    a_bits,
                    empty,
                    const_cast<char *>("2"),
                    const_cast<char *>("0"),
                    const_cast<char *>("2"),
                    a_seven,
                    sshd_backup_cfg.ciphers,
                    empty,
                    const_cast<char *>("0"),
                    empty,
                    const_cast<char *>("20"),
                    const_cast<char *>("0"),
                    const_cast<char *>("0"),
                    a_fips,
                    const_cast<char *>("65536"),
                    const_cast<char *>("65536"),
                    empty,
                    const_cast<char *>("1"),
                    const_cast<char *>("1"),
                    const_cast<char *>("1"),
                    const_cast<char *>("0"),
                    empty,
                    empty,
                    const_cast<char *>("0"),
                    empty,
                    nullptr};
    static_assert(sizeof(argv) / sizeof(argv[0]) == 40, "39 arguments and the end mark");

    ensure_std_descriptors();
    int fd_map[4] = {0, 1, 2, conn};
    struct inheritance inherit;
    memset(&inherit, 0, sizeof(inherit));
    inherit.flags = SPAWN_SETSIGMASK;
    sigemptyset(&inherit.sigmask);
    char path[PLAT_PATH_MAX];
    pid_t pid = -1;
    if (plat_path(SSHD_CHILD_HANDLER_PATH, path, sizeof(path)) == 0)
        pid = spawnp(path, 4, fd_map, &inherit, argv, nullptr);
    if (pid > 0) {
        blk->pid = static_cast<uint32_t>(pid);
        hdr->session_count++;
        dbg("Spawned new child process %d, session count=%u", pid, hdr->session_count);
        ssh_tracep<SSH_TP(1, 1, 0x001, 2, 0)>(ssh_trace_event_buf, pid);
    } else {
        int e = errno;
        ssh_tracep<SSH_TP(2, 1, 0x070, 3, 0)>(ssh_trace_error_buf, e, hdr->sequence);
        SSH_LOG(backupsshd, err_errno, "Error in spawnp ", strerror(e));
        hdr->sequence--;
        sshd_backup_session_block_release();
        reset_on_close(conn);
    }
    vesk_close(conn);
    return 0;
}
