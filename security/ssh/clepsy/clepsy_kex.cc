// The client side of the protocol-1 key exchange, authentication, the
// shell request and the relay between the terminal and the connection.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "clepsy.h"
#include "crypto_engine_ssh1.h"
#include "ssh_msg.h"
#include "ssh_trace_points.h"

namespace {

constexpr uint32_t kStdinRead = 768;

int kex_fail(const char *text, bool with_prefix)
{
    SSH_LOG(sshd, err_general, text);
    if (with_prefix)
        SSH_LOG(sshd, err_errno, g_c.prefix, "Failed in key exchange");
    return -1;
}

bool rsa_encrypt(const std::vector<uint8_t> &e, const std::vector<uint8_t> &n, const std::vector<uint8_t> &in,
                 std::vector<uint8_t> *out, const char *what)
{
    ce_rsa_pub_t pub = {const_cast<uint8_t *>(n.data()), static_cast<uint32_t>(n.size()),
                        const_cast<uint8_t *>(e.data()), static_cast<uint32_t>(e.size())};
    ce_rsa_req_t req;
    memset(&req, 0, sizeof(req));
    req.op = CE_OP_RSA_ENCRYPT;
    req.in = in.data();
    req.in_len = static_cast<uint32_t>(in.size());
    req.pub = &pub;
    if (crypto_engine_encrypt(&req) != 0 || !req.out) {
        SSH_LOG(sshd, err_errno, what, strerror(errno));
        return false;
    }
    out->assign(req.out, req.out + req.out_len);
    free(req.out);
    return true;
}

int send_simple(uint8_t type)
{
    return ssh1_pkt_start(&g_c.conn, type) == 0 && ssh_send_packet(nullptr, 0, SSH1_MODE_PACKET, &g_c.conn) == 0
               ? 0
               : -1;
}

// Sends bytes as one message of a type with a string.
int send_string(uint8_t type, const uint8_t *p, uint32_t n)
{
    return ssh1_pkt_start(&g_c.conn, type) == 0 && ssh1_put_string(&g_c.conn, p, n) == 0 &&
                   ssh_send_packet(nullptr, 0, SSH1_MODE_PACKET, &g_c.conn) == 0
               ? 0
               : -1;
}

const char kHelp[] =
    "~?\r\n"
    "Supported escape sequences:\r\n"
    "  ~.  - terminate connection\r\n"
    "  ~^Z - suspend ssh\r\n"
    "  ~?  - this message\r\n"
    "(Note that escapes are only recognized immediately after newline.)\r\n";

int ssh_client_net_input()
{
    uint8_t *pk;
    uint32_t len;
    if (ssh_receive(&pk, &len, SSH1_MODE_PACKET, &g_c.conn) != 0)
        return -1;
    switch (pk[0]) {
    case SSH1_MSG_DISCONNECT: {
        ssh1_reader r = ssh1_reader_of(pk + 1, len - 1);
        const uint8_t *s;
        uint32_t n;
        if (len > 5 && ssh1_get_string(&r, &s, &n) == 0)
            clepsy_debug("session terminated by client - reason \"%.*s\"", static_cast<int>(n), s);
        g_c.conn.state = 9;
        clepsy_record(CLEPSY_REC_UPDATE);
        ssh_cleanup(0);
    }
    case SSH1_SMSG_STDOUT_DATA:
    case SSH1_SMSG_STDERR_DATA: {
        ssh1_reader r = ssh1_reader_of(pk + 1, len - 1);
        const uint8_t *s;
        uint32_t n;
        if (len <= 4 || ssh1_get_string(&r, &s, &n) != 0) {
            SSH_LOG(sshd, err_general, "Invalid length for incoming data");
            return -1;
        }
        int fd = pk[0] == SSH1_SMSG_STDOUT_DATA ? 1 : 2;
        uint32_t off = 0;
        while (off < n) {  // the whole string, across short writes
            ssize_t w = write(fd, s + off, n - off);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return -1;
            off += static_cast<uint32_t>(w);
        }
        return 0;
    }
    case SSH1_CMSG_EOF:
        g_c.conn.state = 10;
        clepsy_record(CLEPSY_REC_UPDATE);
        ssh_cleanup(0);
    case SSH1_SMSG_EXITSTATUS:
        if (send_simple(SSH1_CMSG_EXIT_CONFIRMATION) != 0)
            return -1;
        g_c.conn.state = 9;
        clepsy_record(CLEPSY_REC_UPDATE);
        ssh_cleanup(0);
    case SSH1_MSG_IGNORE:
    case SSH1_MSG_DEBUG:
        return 0;
    default:
        clepsy_debug("message code invalid 0x%02x", pk[0]);
        return -1;
    }
}

int ssh_client_input_handler(event_context_t *ctx, void *)
{
    if (ctx->fd == g_c.conn.sock) {
        if (ssh_client_net_input() != 0)
            ssh_cleanup(0);
        while (g_c.conn.stage_count > 0)
            if (ssh_client_net_input() != 0)
                ssh_cleanup(0);
        return 0;
    }
    uint8_t buf[kStdinRead + 1];
    ssize_t n = read(0, buf, kStdinRead);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    if (n < 0) {
        char t[128];
        snprintf(t, sizeof(t), "Read from pty failed, %s", strerror(errno));
        SSH_LOG(sshd, err_general, t);
        ssh_cleanup(0);
    }
    if (n == 0)
        ssh_cleanup(0);
    uint8_t *p = buf;
    size_t len = static_cast<size_t>(n);
    // A tilde at the start of a line opens an escape; its letter may come in
    // the same read or the next one.
    if (!g_c.escape_pending && p[0] == '~' && !g_c.mid_line) {
        g_c.escape_pending = true;
        p++;
        len--;
        if (len == 0)
            return 0;
    }
    if (g_c.escape_pending) {
        g_c.escape_pending = false;
        if (p[0] == 26) {
            // The terminal is let go before the parent hears, so a resume
            // it sends at once finds the client already suspended.
            if (event_file_attach(g_c.evm, 0, EVENT_FILE_DETACH, nullptr, nullptr) != 0) {
                SSH_LOG(sshd, err_general, "event_file_attach failed while suspending");
                ssh_cleanup(0);
            }
            if (kill(getppid(), SIGTSTP) != 0)
                clepsy_debug("Failed to kill process : %s", strerror(errno));
            return 0;
        }
        if (p[0] == '.')
            ssh_cleanup(0);
        if (p[0] == '?') {
            (void)!write(2, kHelp, sizeof(kHelp) - 1);
            p++;
            len--;
            if (len == 0)
                return 0;
        } else if (p > buf) {
            p--;  // any other byte: the tilde was meant as data
            len++;
        } else {
            memmove(buf + 1, buf, len);
            buf[0] = '~';
            len++;
        }
    }
    if (send_string(SSH1_CMSG_STDIN_DATA, p, static_cast<uint32_t>(len)) != 0) {
        SSH_LOG(sshd, err_general, "error transmitting exec output to network");
        ssh_cleanup(0);
    }
    uint8_t last = p[len - 1];
    g_c.mid_line = last != '\r' && last != '\n';
    return 0;
}

}  // namespace

int ssh_client_raw_mode()
{
    struct termios t;
    if (tcgetattr(0, &t) != 0) {
        SSH_LOG(sshd, err_errno, "Failed to get file descriptor attributes", strerror(errno));
        return -1;
    }
    if (!g_c.tty_saved) {
        g_c.saved_tty = t;
        g_c.tty_saved = true;
    }
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO);
    if (tcsetattr(0, TCSANOW, &t) != 0) {
        SSH_LOG(sshd, err_errno, "Failed to get file descriptor attributes", strerror(errno));
        return -1;
    }
    return 0;
}

int ssh_client_key_exchange()
{
    ssh1_conn &c = g_c.conn;
    clepsy_debug("Waiting for server public key.");
    uint8_t *pk;
    uint32_t len;
    if (ssh_receive(&pk, &len, SSH1_MODE_PACKET, &c) != 0)
        return kex_fail("Error in receiving server pubkeys", true);
    clepsy_server_keys keys;
    switch (clepsy_parse_server_keys(pk, len, &keys)) {
    case CLEPSY_KEYS_NOT_KEYS: return kex_fail("Invalid SSH_SMSG_PUBLIC_KEY msg from server", true);
    case CLEPSY_KEYS_SHORT_SERVER: return kex_fail("Invalid length for ssh packet", true);
    case CLEPSY_KEYS_SHORT_HOST: return kex_fail("Invalid length for ssh packet", false);
    default: break;
    }
    g_c.auth_mask = keys.auth_mask;
    const std::vector<uint8_t> &s_e = keys.s_e, &s_n = keys.s_n, &h_e = keys.h_e, &h_n = keys.h_n, &ck = keys.cookie;
    const uint32_t cipher_mask = keys.cipher_mask;
    clepsy_debug("Received server public key (%d bits) and host key (%d bits).", static_cast<int>(s_n.size() * 8),
                 static_cast<int>(h_n.size() * 8));

    // The host key's fingerprint: SHA-1 over its modulus and exponent.
    std::vector<uint8_t> blob(h_n);
    blob.insert(blob.end(), h_e.begin(), h_e.end());
    uint8_t fp[20];
    char key_name[32];
    snprintf(key_name, sizeof(key_name), "rsa1-%zu", h_n.size() * 8);
    if (crypto_engine_sha1(blob.data(), blob.size(), fp) != 0 || !ssh_client_known_host_check(fp, g_c.host, key_name)) {
        SSH_LOG(sshd, err_errno, g_c.prefix, "Failed in key exchange");
        return -1;
    }
    clepsy_debug("generate Random number");
    uint8_t *rnd = nullptr;
    if (crypto_engine_generate_random(32, &rnd, 1) != 0 || !rnd) {
        SSH_LOG(sshd, err_errno, "Failed to generate Random number", strerror(errno));
        return -1;
    }
    uint8_t key[32];
    memcpy(key, rnd, 32);
    OPENSSL_cleanse(rnd, 32);
    free(rnd);
    if (!(cipher_mask & (1u << SSH1_CIPHER_3DES))) {
        OPENSSL_cleanse(key, sizeof(key));
        return kex_fail("Invalid cipher", false);
    }
    clepsy_debug("Compute session id");
    uint8_t sid[16];
    if (ssh_session_id_compute(sid, ck.data(), static_cast<uint32_t>(h_n.size()), h_n.data(),
                               static_cast<uint32_t>(s_n.size()), s_n.data()) != 0) {
        OPENSSL_cleanse(key, sizeof(key));
        return kex_fail("Failed to compute session-id", false);
    }
    std::vector<uint8_t> x(key, key + 32);
    for (int i = 0; i < 16; i++)
        x[static_cast<size_t>(i)] ^= sid[i];
    bool host_smaller = h_n.size() < s_n.size();
    std::vector<uint8_t> once, twice;
    bool ok = rsa_encrypt(host_smaller ? h_e : s_e, host_smaller ? h_n : s_n, x, &once,
                          host_smaller ? "RSA encrypt using host pubkey failed"
                                       : "RSA encrypt using server pubkey failed") &&
              rsa_encrypt(host_smaller ? s_e : h_e, host_smaller ? s_n : h_n, once, &twice,
                          host_smaller ? "RSA encrypt using server pubkey failed"
                                       : "RSA encrypt using host pubkey failed");
    OPENSSL_cleanse(x.data(), x.size());
    if (!ok) {
        OPENSSL_cleanse(key, sizeof(key));
        return -1;
    }
    uint8_t cipher = SSH1_CIPHER_3DES;
    if (ssh1_pkt_start(&c, SSH1_CMSG_SESSION_KEY) != 0 || ssh1_put_bytes(&c, &cipher, 1) != 0 ||
        ssh1_put_bytes(&c, ck.data(), 8) != 0 ||
        ssh1_put_mpint(&c, twice.data(), static_cast<uint32_t>(twice.size())) != 0 || ssh1_put_u32(&c, 0) != 0 ||
        ssh_send_packet(nullptr, 0, SSH1_MODE_PACKET, &c) != 0) {
        OPENSSL_cleanse(key, sizeof(key));
        return kex_fail("Failed to send encrypted session key", true);
    }
    clepsy_debug(" Setting session key.");
    int rc = ssh_set_cipher(SSH1_CIPHER_3DES, key, 32, &c);
    OPENSSL_cleanse(key, sizeof(key));
    if (rc != 0)
        return kex_fail("Failed to set cipher", true);
    clepsy_debug("Sent encrypted session key.");
    c.state = 3;
    clepsy_record(CLEPSY_REC_UPDATE);
    if (ssh_receive(&pk, &len, SSH1_MODE_PACKET, &c) != 0)
        return kex_fail("Error in receiving session key receipt confirmation", true);
    if (pk[0] != SSH1_SMSG_SUCCESS)
        return kex_fail("Invalid SSH_SMSG_SUCCESS msg from server for session key", true);
    clepsy_debug("Received encrypted confirmation.");
    c.state = 5;
    clepsy_record(CLEPSY_REC_UPDATE);
    return 0;
}

int ssh_client_userauth()
{
    ssh1_conn &c = g_c.conn;
    clepsy_debug("Entering userauth for username %s", g_c.user);
    if (send_string(SSH1_CMSG_USER, reinterpret_cast<const uint8_t *>(g_c.user),
                    static_cast<uint32_t>(strlen(g_c.user))) != 0) {
        SSH_LOG(sshd, err_general, "Failed to send userid");
        return -1;
    }
    uint8_t *pk;
    uint32_t len;
    if (ssh_receive(&pk, &len, SSH1_MODE_PACKET, &c) != 0) {
        SSH_LOG(sshd, err_general, "Error in receiving userid response from server");
        return -1;
    }
    if (pk[0] == SSH1_SMSG_SUCCESS) {
        if (ssh_client_raw_mode() != 0)
            return -1;
    } else if (g_c.auth_mask & (1u << 3)) {
        struct termios t;
        if (tcgetattr(0, &t) == 0 && !g_c.tty_saved) {
            g_c.saved_tty = t;
            g_c.tty_saved = true;
        }
        // Echo goes off before the prompt, so nothing typed early is shown.
        if (ssh_client_raw_mode() != 0)
            return -1;
        (void)!write(1, "Password: ", 10);
        // Raw mode: read to the line end; only the line end is dropped.
        char pw[64];
        size_t n = 0;
        for (;;) {
            char ch;
            ssize_t r = read(0, &ch, 1);
            if (r < 0 && errno == EINTR) {
                clepsy_check_signal();
                continue;
            }
            if (r <= 0 || ch == '\n' || ch == '\r')
                break;
            if (n < sizeof(pw) - 1)
                pw[n++] = ch;
        }
        pw[n] = 0;
        (void)!write(1, "\r\n", 2);
        clepsy_debug("Sending Password");
        int rc = send_string(SSH1_CMSG_AUTH_PASSWORD, reinterpret_cast<uint8_t *>(pw), static_cast<uint32_t>(n));
        OPENSSL_cleanse(pw, sizeof(pw));
        if (rc != 0) {
            SSH_LOG(sshd, err_general, "Failed to send passwd");
            return -1;
        }
        if (ssh_receive(&pk, &len, SSH1_MODE_PACKET, &c) != 0) {
            SSH_LOG(sshd, err_general, "Error in receiving passwd response from server");
            return -1;
        }
        clepsy_debug("Received response for the password %d", pk[0]);
        if (pk[0] != SSH1_SMSG_SUCCESS) {
            SSH_LOG(sshd, err_general, "Permission denied");
            return -1;
        }
    } else {
        SSH_LOG(sshd, err_general, "Authentication failed.");
        return -1;
    }
    c.state = 7;
    SSH_LOG(sshd, info_client_login, g_c.user, g_c.host);
    ssh_tracep<SSH_TP(4, 1, 0x001, 2, 0x02)>(ssh_trace_event_buf, g_c.user);
    clepsy_record(CLEPSY_REC_UPDATE);
    return 0;
}

void ssh_client_resume()
{
    if (event_file_attach(g_c.evm, 0, EVENT_FILE_READ, ssh_client_input_handler, nullptr) != 0) {
        SSH_LOG(sshd, err_general, "event_file_attach failed while resuming");
        ssh_cleanup(0);
    }
    if (ssh_client_raw_mode() != 0) {
        SSH_LOG(sshd, err_general, "Failed to set Terminal setting");
        ssh_cleanup(0);
    }
}

namespace {
int wake_handler(event_context_t *, void *)
{
    char b[64];
    while (read(clepsy_wake_fd[0], b, sizeof b) > 0) {
    }
    clepsy_check_signal();
    return 0;
}
}  // namespace

void ssh_client_shell()
{
    ssh1_conn &c = g_c.conn;
    const char *term = getenv("TERM");
    struct winsize ws;
    memset(&ws, 0, sizeof(ws));
    if (ioctl(2, TIOCGWINSZ, &ws) != 0) {
        clepsy_debug("Failed to get the Win Size");
        memset(&ws, 0, sizeof(ws));
    }
    uint8_t modes = 0;
    if (ssh1_pkt_start(&c, SSH1_CMSG_REQUEST_PTY) != 0 ||
        ssh1_put_string(&c, term ? term : "", term ? static_cast<uint32_t>(strlen(term)) : 0) != 0 ||
        ssh1_put_u32(&c, ws.ws_row) != 0 || ssh1_put_u32(&c, ws.ws_col) != 0 || ssh1_put_u32(&c, 0) != 0 ||
        ssh1_put_u32(&c, 0) != 0 || ssh1_put_bytes(&c, &modes, 1) != 0 ||
        ssh_send_packet(nullptr, 0, SSH1_MODE_PACKET, &c) != 0) {
        SSH_LOG(sshd, err_general, "Failed to send pty request");
        ssh_cleanup(0);
    }
    clepsy_debug("Requesting pty.");
    uint8_t *pk;
    uint32_t len;
    if (ssh_receive(&pk, &len, SSH1_MODE_PACKET, &c) != 0) {
        SSH_LOG(sshd, err_general, "Error in receiving pty request response");
        ssh_cleanup(0);
    }
    if (pk[0] != SSH1_SMSG_SUCCESS) {
        SSH_LOG(sshd, err_general, "Invalid SSH_SMSG_SUCCESS msg from server");
        ssh_cleanup(0);
    }
    if (send_simple(SSH1_CMSG_EXEC_SHELL) != 0) {
        SSH_LOG(sshd, err_general, "Failed to send exec request");
        ssh_cleanup(0);
    }
    c.state = 8;
    clepsy_record(CLEPSY_REC_UPDATE);
    c.tty_fd = 0;
    if (event_file_attach(g_c.evm, c.sock, EVENT_FILE_READ, ssh_client_input_handler, nullptr) != 0 ||
        event_file_attach(g_c.evm, 0, EVENT_FILE_READ, ssh_client_input_handler, nullptr) != 0 ||
        (clepsy_wake_fd[0] >= 0 &&
         event_file_attach(g_c.evm, clepsy_wake_fd[0], EVENT_FILE_READ, wake_handler, nullptr) != 0)) {
        SSH_LOG(sshd, err_general, "event_file_attach failed");
        ssh_cleanup(0);
    }
    event_context_t ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.evm = g_c.evm;
    for (;;) {
        clepsy_check_signal();
        if (event_block(&ctx) != 0) {
            if (errno == EINTR)
                continue;
            ssh_cleanup(0);
        }
        vesk_event_dispatch(&ctx);
    }
}
