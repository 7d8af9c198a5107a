// The interactive phase: terminal request, the terminal line, and the data
// forwarding between the connection and the line.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sessard.h"
#include "ssh_debug.h"
#include "ssh_msg.h"
#include "ssh_oper.h"
#include "tty_nmspc.h"

namespace {

constexpr uint32_t kPtyRead = 768;
// Bulk output reads this many messages' worth of the line at once (under
// the line's 4 KiB buffer, so a full read gives whole messages).
constexpr uint32_t kPtyBatch = 5;
// The largest framed message 17: length, padding, type, string, CRC.
constexpr uint32_t kMsgWire = 4 + 8 + 1 + 4 + kPtyRead + 4;

void shell_fail(const char *text)
{
    SSH_LOG(sshd, err_general, text);
    ssh_cleanup(0);
}

int answer(uint8_t type)
{
    ssh1_conn &c = g_s.conn;
    if (ssh1_pkt_start(&c, type) != 0)
        return -1;
    return ssh_send_packet(nullptr, 0, SSH1_MODE_PACKET, &c);
}

void reason_line(const uint8_t *pk, uint32_t len)
{
    ssh1_reader r = ssh1_reader_of(pk + 1, len - 1);
    const uint8_t *s;
    uint32_t n;
    if (len > 5 && ssh1_get_string(&r, &s, &n) == 0 && len == n + 5)
        sessard_debug("session terminated by client - reason \"%.*s\"", static_cast<int>(n), s);
    else
        sessard_debug("session terminated by client - invalid reason");
}

// Builds the 56-byte connection record of the line request.
bool conn_info(uint8_t rec[56])
{
    memset(rec, 0, 56);
    sockaddr_storage loc;
    socklen_t sl = sizeof(loc);
    if (getsockname(g_s.conn.sock, reinterpret_cast<sockaddr *>(&loc), &sl) != 0) {
        SSH_LOG(sshd, err_errno, "Failed to get Socket name ", strerror(errno));
        return false;
    }
    uint16_t tcp = 6, fam = g_s.conn.peer.family;
    memcpy(rec, &tcp, 2);
    memcpy(rec + 2, &fam, 2);
    if (fam == 2) {
        memcpy(rec + 8, g_s.conn.peer.data + 2, 4);
        memcpy(rec + 24, g_s.conn.peer.data, 2);
        auto *a = reinterpret_cast<sockaddr_in *>(&loc);
        memcpy(rec + 32, &a->sin_addr, 4);
        uint16_t lp = ntohs(a->sin_port);
        memcpy(rec + 48, &lp, 2);
    } else {
        memcpy(rec + 8, g_s.conn.peer.data + 6, 16);
        memcpy(rec + 24, g_s.conn.peer.data, 2);
        auto *a = reinterpret_cast<sockaddr_in6 *>(&loc);
        memcpy(rec + 32, &a->sin6_addr, 16);
        uint16_t lp = ntohs(a->sin6_port);
        memcpy(rec + 48, &lp, 2);
    }
    return true;
}

int ssh_pty_alloc(uint32_t timeout, const char *user, const char *term)
{
    ssh1_conn &c = g_s.conn;
    std::string t = std::to_string(timeout);
    std::string env = std::string("TERM=") + term;
    char *argv[] = {const_cast<char *>("-t"), t.data(), const_cast<char *>("-u"), const_cast<char *>(user),
                    const_cast<char *>("-r"), const_cast<char *>("1"), nullptr};
    char *envp[] = {env.data(), nullptr};
    uint8_t rec[56];
    if (!conn_info(rec))
        return -1;
    sessard_debug("Connecting to VTY Server");
    int fd = -1;
    zumet rc = vty_connect(3, rec, 2, 2, argv, envp, &g_s.vty, &fd);
    if (rc == VTY_ERR_NO_LINE)
        return -1;
    if (rc != 0) {
        SSH_LOG(sshd, err_errno, "Failed to connect VTY Server", strerror(errno));
        return -1;
    }
    uint32_t gid = 0;
    tty_details_t det;
    if (tty_global_id_from_local_id(g_s.vty->local_id, &gid) != 0) {
        SSH_LOG(sshd, err_errno, "Failed to get global-id from local-id", strerror(errno));
        vty_disconnect(g_s.vty);
        g_s.vty = nullptr;
        close(fd);
        return -1;
    }
    if (tty_details_from_relative_id(gid, &det) != 0) {
        SSH_LOG(sshd, err_errno, "Failed to get device name", strerror(errno));
        vty_disconnect(g_s.vty);
        g_s.vty = nullptr;
        close(fd);
        return -1;
    }
    c.tty_fd = fd;
    snprintf(c.tty_name, sizeof(c.tty_name), "%.31s", det.devname);
    return 0;
}

void pty_request(const uint8_t *pk, uint32_t len)
{
    char term[64] = "vt100";
    uint32_t rows = 0, cols = 0;
    if (len >= 6) {
        ssh1_reader r = ssh1_reader_of(pk + 1, len - 1);
        uint32_t n = 0;
        ssh1_get_u32(&r, &n);
        if (n < len - 5) {
            const uint8_t *s;
            ssh1_get_bytes(&r, &s, n);
            snprintf(term, sizeof(term), "%.*s", static_cast<int>(n < 63 ? n : 63), s);
            sessard_debug("Set term type to %s.", term);
            if (cursor_left(&r) >= 8) {
                ssh1_get_u32(&r, &rows);
                ssh1_get_u32(&r, &cols);
            }
        } else {
            sessard_debug("Invalid pty request from client");
        }
    }
    // Only letters, digits and "-+._" reach the line's environment.
    for (char *p = term; *p; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && !strchr("-+._", *p))
            *p = '_';
    if (ssh_pty_alloc(g_s.timeout, g_s.user, term) != 0) {
        SSH_LOG(sshd, info_general, "Failed to allocate pty");
        ssh_cleanup(0);
    }
    sessard_debug("Allocated pty %s.", g_s.conn.tty_name);
    if (rows || cols) {
        sessard_debug("Setting window row = %u, col = %u", rows, cols);
        ssh_set_tty_window_size(g_s.vty->local_id, cols, rows);
    }
}

// Writes what is pending to the line. 0, or -1 on a write error.
int pty_write_pending()
{
    while (g_s.pend_off < g_s.pend_len) {
        ssize_t w = write(g_s.conn.tty_fd, g_s.pend + g_s.pend_off, g_s.pend_len - g_s.pend_off);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN)
            return 0;
        if (w < 0)
            return -1;
        g_s.pend_off += static_cast<uint32_t>(w);
    }
    free(g_s.pend);
    g_s.pend = nullptr;
    g_s.pending = false;
    return 0;
}

int ssh_net_to_pty()
{
    ssh1_conn &c = g_s.conn;
    if (g_s.pending)
        return pty_write_pending();
    uint8_t *pk;
    uint32_t len;
    if (ssh_receive(&pk, &len, SSH1_MODE_PACKET, &c) != 0)
        return -1;
    switch (pk[0]) {
    case SSH1_MSG_DISCONNECT:
        reason_line(pk, len);
        c.state = 9;
        sessard_record(3, 9, 3, 0, false);
        ssh_cleanup(0);
    case SSH1_CMSG_EOF:
        sessard_record(3, 10, 3, 0, true);
        ssh_cleanup(0);
    case SSH1_CMSG_WINDOW_SIZE:
    case SSH1_MSG_IGNORE:
    case SSH1_MSG_DEBUG:
        return 0;
    case SSH1_CMSG_STDIN_DATA:
        break;
    default:
        sessard_debug("message code invalid 0x%02x", pk[0]);
        return -1;
    }
    ssh1_reader r = ssh1_reader_of(pk + 1, len - 1);
    const uint8_t *s;
    uint32_t n;
    if (len <= 4 || ssh1_get_string(&r, &s, &n) != 0) {
        SSH_LOG(sshd, err_general, "Invalid length for incoming data");
        return -1;
    }
    if (n == 0)
        return 0;
    g_s.pend = static_cast<uint8_t *>(malloc(n));
    if (!g_s.pend) {
        SSH_LOG(sshd, err_malloc, "NET TO PTY", strerror(errno));
        ssh_cleanup(0);
    }
    memcpy(g_s.pend, s, n);
    g_s.pend_len = n;
    g_s.pend_off = 0;
    g_s.pending = true;
    return pty_write_pending();
}

// One read of the line: the bytes read; 0 when nothing was there, -1 at
// the line's end or on a failure.
ssize_t read_line(uint8_t *buf, size_t size)
{
    ssize_t n = read(g_s.conn.tty_fd, buf, size);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    if (n < 0 && errno != EIO) {
        char t[128];
        snprintf(t, sizeof(t), "Read from pty failed, %s", strerror(errno));
        SSH_LOG(sshd, err_general, t);
        return -1;
    }
    if (n <= 0)  // EIO: the line's last user has gone
        return -1;
    return n;
}

// Sends what the line has for the client. 1 when data was sent, 0 when
// nothing was there, -1 at the line's end or on a failure.
int pty_to_net()
{
    ssh1_conn &c = g_s.conn;
    uint8_t buf[kPtyRead];
    const ssize_t n = read_line(buf, sizeof(buf));
    if (n <= 0)
        return static_cast<int>(n);
    if (ssh1_pkt_start(&c, SSH1_SMSG_STDOUT_DATA) != 0 ||
        ssh1_put_string(&c, buf, static_cast<uint32_t>(n)) != 0 ||
        ssh_send_packet(nullptr, 0, SSH1_MODE_PACKET, &c) != 0) {
        SSH_LOG(sshd, err_general, "error transmitting exec output to network");
        return -1;
    }
    return 1;
}

// Writes a run of framed packets, which a signal does not cut into. A
// SIGCHLD is left to the main loop; other signals end the session once
// the run is out, as a send does once its packet is.
int send_run(const uint8_t *p, size_t len)
{
    bool interrupted = false;
    int rc = ssh1_write_all(&g_s.conn, p, len, &interrupted);
    if (interrupted && sessard_signal != 0 && sessard_signal != SIGCHLD)
        sessard_check_signal();
    return rc;
}

// pty_to_net for bulk output: one read of up to kPtyBatch messages' worth,
// sent as messages of at most kPtyRead bytes with one write, so a read and
// a write serve several messages. The same returns as pty_to_net.
int pty_batch_to_net()
{
    ssh1_conn &c = g_s.conn;
    // Packet dumps are written per send: the traffic debug output stays as it is.
    if (SSH_DEBUG_ON(SSH_DEBUG_TRAFFIC))
        return pty_to_net();
    uint8_t buf[kPtyRead * kPtyBatch];
    const ssize_t n = read_line(buf, sizeof(buf));
    if (n <= 0)
        return static_cast<int>(n);
    uint8_t run[kMsgWire * kPtyBatch];
    size_t used = 0;
    for (size_t off = 0; off < static_cast<size_t>(n); off += kPtyRead) {
        uint32_t k = static_cast<uint32_t>(static_cast<size_t>(n) - off < kPtyRead ? static_cast<size_t>(n) - off
                                                                                   : kPtyRead);
        int len = -1;
        if (ssh1_pkt_start(&c, SSH1_SMSG_STDOUT_DATA) == 0 && ssh1_put_string(&c, buf + off, k) == 0) {
            len = ssh_fill_packet(&c);
            if (len < 0)
                SSH_LOG(sshd, err_general, "ssh_fill_packet() failed");
        }
        if (len < 0 || used + static_cast<size_t>(len) > sizeof(run)) {
            c.out_ptr = nullptr;
            SSH_LOG(sshd, err_general, "error transmitting exec output to network");
            return -1;
        }
        memcpy(run + used, c.out_ptr, static_cast<size_t>(len));
        used += static_cast<size_t>(len);
        c.out_ptr = nullptr;
    }
    if (send_run(run, used) != 0) {
        SSH_LOG(sshd, err_general, "error transmitting exec output to network");
        return -1;
    }
    return 1;
}

[[noreturn]] void forward()
{
    ssh1_conn &c = g_s.conn;
    for (;;) {
        sessard_check_signal();
        while (c.stage_count > 0 && !g_s.pending)
            if (ssh_net_to_pty() != 0)
                ssh_cleanup(0);
        struct pollfd p[2] = {{c.sock, POLLIN, 0},
                              {c.tty_fd, static_cast<short>(POLLIN | (g_s.pending ? POLLOUT : 0)), 0}};
        int r = poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            ssh_cleanup(0);
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (ssh_net_to_pty() != 0)
                ssh_cleanup(0);
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (pty_batch_to_net() < 0)
                ssh_cleanup(0);
        }
        if ((p[1].revents & POLLOUT) && g_s.pending && pty_write_pending() != 0)
            ssh_cleanup(0);
    }
}

}  // namespace

void sessard_drain_pty()
{
    if (g_s.conn.tty_fd < 0 || g_s.conn.state < 8)
        return;
    for (int i = 0; i < 4096; i++) {
        struct pollfd p = {g_s.conn.tty_fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || pty_to_net() <= 0)
            return;
    }
}

void ssh_interactive_shell()
{
    ssh1_conn &c = g_s.conn;
    for (;;) {
        uint8_t *pk;
        uint32_t len;
        if (ssh_receive(&pk, &len, SSH1_MODE_PACKET, &c) != 0)
            shell_fail("Error in receiving in function ssh_interactive_shell()");
        switch (pk[0]) {
        case SSH1_MSG_DISCONNECT:
            reason_line(pk, len);
            c.state = 9;
            sessard_record(3, 9, 3, 0, true);
            ssh_cleanup(0);
        case SSH1_CMSG_REQUEST_PTY:
            if (c.tty_fd >= 0) {
                if (answer(SSH1_SMSG_FAILURE) != 0)
                    shell_fail("Failed to respond to pty request");
                break;
            }
            pty_request(pk, len);
            if (answer(SSH1_SMSG_SUCCESS) != 0)
                shell_fail("Failed to respond to pty request");
            break;
        case SSH1_CMSG_EXEC_SHELL:
            // A shell without a terminal request still gets a line.
            if (c.tty_fd < 0 && ssh_pty_alloc(g_s.timeout, g_s.user, "vt100") != 0) {
                SSH_LOG(sshd, info_general, "Failed to allocate pty");
                ssh_cleanup(0);
            }
            sessard_debug("Spawned shell");
            c.state = 8;
            alarm(0);
            sessard_record(3, 8, 1, 1, true);
            forward();
        case SSH1_MSG_IGNORE:
        case SSH1_MSG_DEBUG:
            break;
        case SSH1_CMSG_MAX_PACKET_SIZE: {
            uint32_t size = 0;
            ssh1_reader r = ssh1_reader_of(pk + 1, len - 1);
            bool ok = len == 5 && ssh1_get_u32(&r, &size) == 0 && size >= 1024 && size <= SSH1_MAX_PADDED;
            if (ok) {
                uint8_t *nb = static_cast<uint8_t *>(realloc(c.out_buf, size));
                ok = nb != nullptr;
                if (nb) {
                    c.out_buf = nb;
                    c.out_cap = size;
                    sessard_debug("Setting packet size %d", static_cast<int>(size));
                }
            }
            if (answer(ok ? SSH1_SMSG_SUCCESS : SSH1_SMSG_FAILURE) != 0)
                shell_fail("Failed to respond to packet size request");
            break;
        }
        default:
            sessard_debug("0x%02x request denied", pk[0]);
            if (answer(SSH1_SMSG_FAILURE) != 0)
                shell_fail("Failed to respond to invalid request");
            break;
        }
    }
}
