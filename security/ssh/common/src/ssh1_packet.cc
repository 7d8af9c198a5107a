// Protocol-1 framing, sending, receiving and the client's version exchange.
#include "ssh1_packet.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "crypto_engine_ssh1.h"
#include "ssh_debug.h"
#include "ssh_msg.h"
#include "ssh_trace_points.h"

// Moves protocol-1 packets between a socket and an ssh1_conn. Inbound, receive_packet draws bytes
// through take from a staging buffer, and ssh_check_packet then decrypts and verifies them in
// place. Outbound, ssh_fill_packet frames the body that out_ptr marks the end of, and
// ssh_send_packet writes it. The link state, the staging buffer and the padding pool belong to the
// process, so two connections cannot interleave their packet reads.
int32_t ssh1_link_state;
void (*ssh1_fatal_hook)(int sig);
void (*ssh1_intr_hook)(void);

namespace {

// The staging buffer of socket reads: allocated for a read, freed once used up.
uint8_t *g_stage;

// Padding bytes from the crypto engine, fetched a block at a time: each
// engine call costs a system call and an allocation. Kept for the process.
constexpr uint32_t kPadPool = 4096;
// g_pad_left counts the unused bytes at the front of the pool, and padding is taken from the end
// down. With 4096 left, a request for 5 copies bytes 4091 to 4095 and leaves 4091, so no pool byte
// pads two packets.
uint8_t *g_pad_pool;
uint32_t g_pad_left;

void dbg(int idx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dbg(int idx, const char *fmt, ...)
{
    if (!SSH_DEBUG_ON(idx))
        return;
    va_list ap;
    va_start(ap, fmt);
    vbuginf(&ssh_debug_arr[idx], nullptr, 0, fmt, ap);
    va_end(ap);
}

// When the hook is unset or returns, control comes back here, so callers must still follow this
// with their own error return.
void fatal()
{
    if (ssh1_fatal_hook)
        ssh1_fatal_hook(0);
}

// Clears the global and the connection's view of it together, so stage_ptr cannot outlive the
// buffer. Unread bytes are dropped; a second call does nothing more.
void stage_free(ssh1_conn *c)
{
    free(g_stage);
    g_stage = nullptr;
    c->stage_ptr = nullptr;
    c->stage_count = 0;
}

// Fills the staging buffer with one socket read. 0, or -1 (link gone).
int stage_fill(ssh1_conn *c)
{
    // The pointer is overwritten without a free, so the previous buffer must be gone already; take
    // calls stage_free before coming here.
    g_stage = static_cast<uint8_t *>(malloc(SSH1_STAGE_SIZE));
    if (!g_stage) {
        SSH_LOG(sshd, err_malloc, "SSH RECV TCP-BUFF", strerror(errno));
        fatal();
        return -1;
    }
    ssize_t n;
    for (;;) {
        // A read that returns 0 leaves errno alone. Clearing it first lets the code below tell an
        // orderly close from an error.
        errno = 0;
        n = read(c->sock, g_stage, SSH1_STAGE_SIZE);
        if (n < 0 && errno == EINTR) {
            if (ssh1_intr_hook)
                ssh1_intr_hook();
            continue;
        }
        break;
    }
    if (n < 1) {
        // Saved before stage_free and the logging, either of which may change errno.
        int e = errno;
        stage_free(c);
        if (n < 0 || e != 0)
            SSH_LOG(sshd, err_details, ssh_peer_text(&c->peer), strerror(e), "Client closes socket connection");
        else
            SSH_LOG(sshd, info_general, "Client closes socket connection");
        ssh1_link_state = SSH1_LINK_GONE;
        return -1;
    }
    c->stage_ptr = g_stage;
    c->stage_count = static_cast<int32_t>(n);
    return 0;
}

// Copies n bytes of the stream, reading the socket as needed.
int take(ssh1_conn *c, uint8_t *dst, size_t n)
{
    while (n > 0) {
        // A failure here can leave dst partly filled with bytes that are already gone from the
        // stream, so the caller cannot retry the same read.
        if (c->stage_count <= 0) {
            stage_free(c);
            if (stage_fill(c) != 0)
                return -1;
        }
        // The smaller of what is staged and what is wanted. With 30 bytes staged and 100 wanted,
        // 30 are copied, the buffer is refilled and the loop goes on for the other 70.
        size_t k = static_cast<size_t>(c->stage_count) < n ? static_cast<size_t>(c->stage_count) : n;
        memcpy(dst, c->stage_ptr, k);
        dst += k;
        n -= k;
        c->stage_ptr += k;
        c->stage_count -= static_cast<int32_t>(k);
    }
    if (c->stage_count <= 0)
        stage_free(c);
    return 0;
}

// Reads one byte per call and bypasses the staging buffer, so whatever the peer sends behind the
// line stays in the socket for receive_packet.
int receive_line(uint8_t **out, uint32_t *len, ssh1_conn *c)
{
    uint8_t *b = static_cast<uint8_t *>(calloc(1, SSH1_VERSION_LINE_MAX));
    if (!b) {
        SSH_LOG(sshd, err_malloc, "SSH RECV TEMP-BUFF", strerror(errno));
        fatal();
        return -1;
    }
    uint32_t n = 0;
    // Stops one byte short of the buffer to leave room for the terminating zero. A line that
    // reaches this limit is returned without a newline.
    while (n < SSH1_VERSION_LINE_MAX - 1) {
        uint8_t ch;
        errno = 0;
        ssize_t r = read(c->sock, &ch, 1);
        if (r < 0 && errno == EINTR) {
            if (ssh1_intr_hook)
                ssh1_intr_hook();
            continue;
        }
        if (r < 1) {
            if (r == 0) {
                char t[128];
                snprintf(t, sizeof(t), "Client %s closes socket connection", ssh_peer_text(&c->peer));
                SSH_LOG(sshd, err_general, t);
            } else {
                SSH_LOG(sshd, err_details, ssh_peer_text(&c->peer), strerror(errno), "Client closes socket connection");
            }
            free(b);
            ssh1_link_state = SSH1_LINK_GONE;
            return -1;
        }
        if (ch == '\r')
            ch = '\n';
        b[n++] = ch;
        if (ch == '\n')
            break;
    }
    b[n] = 0;
    *out = b;
    *len = n;
    return 0;
}

// The result points into c->in_buf, which the connection owns. It is valid until the next call
// here or ssh1_conn_release, and the caller must not free it.
int receive_packet(uint8_t **out, uint32_t *len, ssh1_conn *c)
{
    free(c->in_buf);
    c->in_buf = nullptr;
    c->in_len = 0;
    c->in_type_off = 0;
    uint8_t hdr[4];
    if (take(c, hdr, 4) != 0)
        return -1;
    uint32_t l = (static_cast<uint32_t>(hdr[0]) << 24) | (static_cast<uint32_t>(hdr[1]) << 16) |
                 (static_cast<uint32_t>(hdr[2]) << 8) | hdr[3];
    // 64-bit: a length near 2^32 must not wrap to a small padded size.
    uint64_t padded = (static_cast<uint64_t>(l) & ~static_cast<uint64_t>(7)) + 8;
    // A length of 13 gives 8 + 8 = 16 and a length of 16 gives 24, because a multiple of 8 still
    // carries 8 bytes of padding. Checking before malloc keeps the peer's number from sizing the
    // allocation. The staged bytes are dropped because the next packet's start is unknown.
    if (padded > SSH1_MAX_PADDED) {
        SSH_LOG(sshd, err_general, "Invalid length for ssh packet");
        stage_free(c);
        return -1;
    }
    c->in_buf = static_cast<uint8_t *>(malloc(padded));
    if (!c->in_buf) {
        SSH_LOG(sshd, err_malloc, "SSH RECV SSH-INDATA", strerror(errno));
        fatal();
        return -1;
    }
    // The length without padding is kept, because ssh_check_packet derives both the padded size
    // and the padding length from it.
    c->in_len = l;
    if (take(c, c->in_buf, padded) != 0) {
        free(c->in_buf);
        c->in_buf = nullptr;
        return -1;
    }
    // Zero can stand for failure because a good packet has a length of at least 5 and so returns
    // at least 1.
    uint32_t plen = ssh_check_packet(c);
    if (plen == 0) {
        dbg(SSH_DEBUG_SERVER, "(%s) : Corrupt packet received", "ssh_receive");
        SSH_LOG(sshd, err_general, "Corrupt packet received");
        free(c->in_buf);
        c->in_buf = nullptr;
        return -1;
    }
    *out = c->in_buf + c->in_type_off;
    *len = plen;
    return 0;
}

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Writes a rejection text with one write; a failed write ends the link.
void reject_peer(ssh1_conn *c, const char *text)
{
    if (ssh1_link_state != SSH1_LINK_GONE) {
        size_t n = strlen(text);
        if (write(c->sock, text, n) != static_cast<ssize_t>(n))
            ssh1_link_state = SSH1_LINK_GONE;
    }
    // The system may hand the closed number out again, so the connection must not keep it.
    close(c->sock);
    c->sock = -1;
}

}  // namespace

// Returns the length of the type byte and data, and leaves their offset in in_type_off. For a
// length of 13, n is 13 - 5 + 8 = 16: 3 bytes of padding, 9 of type and data, 4 of CRC. So
// in_type_off becomes 3 and the result is 9.
extern "C" uint32_t ssh_check_packet(ssh1_conn *c)
{
    uint32_t l = c->in_len;
    if (l <= 4) {
        char t[128];
        snprintf(t, sizeof(t), "datalen:=%d, min-data-len:=%d, Invalid data length (less than minimum)",
                 static_cast<int>(l), 5);
        SSH_LOG(sshd, err_general, t);
        return 0;
    }
    uint32_t n = l - (l % 8) + 8;
    // Must come before ssh_decrypt, which replaces in place the received blocks this check
    // compares.
    if (ssh_crc_attack_detect(c->in_buf, n)) {
        SSH_LOG(sshd, info_general, "Attack on CRC32 detected");
        return 0;
    }
    if (c->cipher && ssh_decrypt(c->in_buf, n, c) != 0) {
        SSH_LOG(sshd, err_general, "ssh_decrypt failed");
        return 0;
    }
    const uint8_t *e = c->in_buf + n - 4;
    uint32_t want = (static_cast<uint32_t>(e[0]) << 24) | (static_cast<uint32_t>(e[1]) << 16) |
                    (static_cast<uint32_t>(e[2]) << 8) | e[3];
    // The CRC covers the padding as well as the payload, and is compared only after decryption
    // because it travels encrypted.
    if (ssh_crc32(c->in_buf, n - 4) != want) {
        SSH_LOG(sshd, err_general, "crc comparison failed");
        return 0;
    }
    // With the CRC wiped, the payload is followed by four zero bytes in the buffer.
    memset(c->in_buf + n - 4, 0, 4);
    c->in_type_off = 8 - (l % 8);
    return l - 4;
}

// Builds the frame around the body without moving it: padding and length go in front of the type
// byte at offset 12, the CRC behind the data. For a type byte and 8 data bytes, p is 9, l is 13
// and n is 3. The length then sits at offset 5, the padding at 9 to 11 and the CRC at 21, 20 bytes
// in all, of which the last 16 are encrypted.
extern "C" int ssh_fill_packet(ssh1_conn *c)
{
    if (!c->out_buf) {
        SSH_LOG(sshd, err_general, "Output buffer not allocated");
        return -1;
    }
    // At least the type byte must have been written, so a pointer still at the type offset counts
    // as no packet.
    if (!c->out_ptr || c->out_ptr <= c->out_buf + SSH1_OUT_TYPE_OFF) {
        SSH_LOG(sshd, err_general, "Bad output data pointer");
        return -1;
    }
    size_t p = static_cast<size_t>(c->out_ptr - (c->out_buf + SSH1_OUT_TYPE_OFF));
    size_t l = p + 4;
    // Always 1 to 8, so the length field starts between offsets 0 and 7 and the encrypted part is
    // a multiple of 8.
    size_t n = 8 - (l % 8);
    if (p + n + 8 > c->out_cap) {
        SSH_LOG(sshd, err_general, "Invalid length for data");
        return -1;
    }
    uint8_t *start = c->out_buf + 8 - n;
    put_be32(start, static_cast<uint32_t>(l));
    uint8_t *pad = c->out_buf + 12 - n;
    bool ciphered = c->cipher != nullptr;
    if (ciphered) {
        if (g_pad_left < n) {
            // Leftover bytes too few for this packet are discarded. The pool is marked empty
            // before the engine is called, so a failed call leaves nothing that a later packet
            // could use.
            free(g_pad_pool);
            g_pad_pool = nullptr;
            g_pad_left = 0;
            uint8_t *r = nullptr;
            if (crypto_engine_generate_random(kPadPool, &r, 1) != 0) {
                SSH_LOG(sshd, err_errno, "Failed to generate random padding ", strerror(errno));
                fatal();
                return -1;
            }
            if (!r) {
                SSH_LOG(sshd, err_errno, "Random padding is NULL", strerror(errno));
                fatal();
                return -1;
            }
            g_pad_pool = r;
            g_pad_left = kPadPool;
        }
        g_pad_left -= static_cast<uint32_t>(n);
        memcpy(pad, g_pad_pool + g_pad_left, n);
    } else {
        memset(pad, 0, n);
    }
    // Written where the data ends, and before encryption, since the CRC is itself encrypted. The
    // length field is covered by neither.
    put_be32(c->out_ptr, ssh_crc32(pad, n + p));
    if (ciphered && ssh_encrypt(pad, static_cast<uint32_t>(n + p + 4), c) != 0) {
        SSH_LOG(sshd, err_general, "ssh_encrypt failed");
        return -1;
    }
    // From here out_ptr means the start of the finished frame, no longer the end of the data;
    // ssh_send_packet reads it that way.
    c->out_ptr = start;
    return static_cast<int>(p + n + 8);
}

// In packet mode data and len are ignored and replaced by the frame from ssh_fill_packet. In both
// modes out_ptr is null once a write was tried, so the next packet has to begin with
// ssh1_pkt_start. Raw mode with nothing to send succeeds without touching the connection.
extern "C" int ssh_send_packet(const uint8_t *data, int len, int mode, ssh1_conn *c)
{
    if (mode == SSH1_MODE_RAW) {
        if (!data || len <= 0)
            return 0;
    } else if (mode == SSH1_MODE_PACKET) {
        len = ssh_fill_packet(c);
        if (len < 0) {
            SSH_LOG(sshd, err_general, "ssh_fill_packet() failed");
            c->out_ptr = nullptr;
            return -1;
        }
        data = c->out_ptr;
        if (SSH_DEBUG_ON(SSH_DEBUG_TRAFFIC)) {
            dbg(SSH_DEBUG_TRAFFIC, "Transmitting Final: ");
            dump_hex(data, static_cast<size_t>(len), SSH_DEBUG_TRAFFIC);
        }
    } else {
        return -1;
    }
    bool interrupted = false;
    int rc = ssh1_write_all(c, data, static_cast<size_t>(len), &interrupted);
    c->out_ptr = nullptr;
    // Held back until the write has ended, so nothing the hook sends can land in the middle of
    // this packet.
    if (interrupted && ssh1_intr_hook)
        ssh1_intr_hook();
    return rc;
}

// Starts with plain writes and changes to non-blocking writes with poll once a signal cuts one
// short. The flag behind interrupted is only ever set, so the caller must clear it first.
extern "C" int ssh1_write_all(ssh1_conn *c, const uint8_t *data, size_t len, bool *interrupted)
{
    size_t off = 0;
    int flags = -1;  // the socket's flags while it is made non-blocking
    while (off < len && ssh1_link_state != SSH1_LINK_GONE) {
        if (flags >= 0) {
            pollfd p = {c->sock, POLLOUT, 0};
            // A peer that accepts nothing for 1000 ms loses the link. A signal during the wait
            // starts the wait again.
            int r = poll(&p, 1, 1000);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                ssh1_link_state = SSH1_LINK_GONE;
                break;
            }
        }
        ssize_t w = write(c->sock, data + off, len - off);
        // A blocking write comes back short only when a signal cut it.
        const bool cut = (w < 0 && errno == EINTR) || (w > 0 && flags < 0 && static_cast<size_t>(w) < len - off);
        if (w > 0)
            off += static_cast<size_t>(w);
        if (cut) {
            *interrupted = true;
            // Done once, at the first cut. If the flags cannot be read or changed, flags stays or
            // returns to -1 and the loop carries on with plain writes.
            if (flags < 0 && (flags = fcntl(c->sock, F_GETFL)) >= 0 &&
                fcntl(c->sock, F_SETFL, flags | O_NONBLOCK) != 0)
                flags = -1;
            continue;
        }
        // A full socket buffer is expected only while this function has made the socket
        // non-blocking; otherwise the same error ends the link below.
        if (w < 0 && errno == EAGAIN && flags >= 0)
            continue;
        if (w <= 0) {
            ssh1_link_state = SSH1_LINK_GONE;
            break;
        }
    }
    // Puts back the flags found at the first cut, on the failure paths too.
    if (flags >= 0)
        fcntl(c->sock, F_SETFL, flags);
    return off == len ? 0 : -1;
}

// Ownership depends on the mode: a raw line is the caller's to free, a packet stays with the
// connection.
extern "C" int ssh_receive(uint8_t **out, uint32_t *len, int mode, ssh1_conn *c)
{
    if (!out || !len)
        return -1;
    if (mode == SSH1_MODE_RAW)
        return receive_line(out, len, c);
    if (mode == SSH1_MODE_PACKET)
        return receive_packet(out, len, c);
    return -1;
}

extern "C" int ssh_version_exchange(ssh1_conn *c)
{
    char line[64];
    int n = snprintf(line, sizeof(line), "%s-%d.%d-%s\n", "SSH", 1, 5, "Zorvane-2.0");
    dbg(SSH_DEBUG_SERVER, "(%s) : server_str = %s (len = %d)", "ssh_version_exchange", line, n);
    if (ssh_send_packet(reinterpret_cast<const uint8_t *>(line), n, SSH1_MODE_RAW, c) != 0) {
        SSH_LOG(sshd, err_general, "Error in sending client SSH version");
        ssh_tracep<SSH_TP(1, 2, 0x020, 1, 0)>(ssh_trace_error_buf);
        return -1;
    }
    uint8_t *remote = nullptr;
    uint32_t rlen = 0;
    if (ssh_receive(&remote, &rlen, SSH1_MODE_RAW, c) != 0) {
        SSH_LOG(sshd, err_general, "Error in receiving remote SSH version");
        ssh_tracep<SSH_TP(1, 2, 0x021, 1, 0)>(ssh_trace_error_buf);
        return -1;
    }
    if (!remote) {
        SSH_LOG(sshd, err_general, "Remote SSH version is NULL");
        ssh_tracep<SSH_TP(1, 2, 0x022, 1, 0)>(ssh_trace_error_buf);
        return -1;
    }
    int major = 0, minor = 0;
    char soft[128] = "";
    // The width 127 leaves room for the terminator in soft. All three fields must match, so a line
    // with no software text after the second dash is refused.
    int got = sscanf(reinterpret_cast<char *>(remote), "SSH-%d.%d-%127[^\n]\n", &major, &minor, soft);
    free(remote);
    if (got != 3) {
        reject_peer(c, "Protocol mismatch\n");
        SSH_LOG(sshd, err_general, "Bad protocol version string from server");
        ssh_tracep<SSH_TP(1, 2, 0x023, 1, 0)>(ssh_trace_error_buf);
        return -1;
    }
    dbg(SSH_DEBUG_CLIENT, "Remote protocol version %d.%d, remote software version %.100s", major, minor, soft);
    ssh_tracep<SSH_TP(4, 3, 0x004, 2, 0)>(ssh_trace_event_buf, major);
    // A peer that announces 1.99 passes both this test and the next; one that announces 2.0 is
    // turned away here.
    if (major != 1) {
        reject_peer(c, "Protocol major version mismatch.\n");
        SSH_LOG(sshd, err_general, "Protocol major version mismatch");
        ssh_tracep<SSH_TP(1, 2, 0x026, 1, 0)>(ssh_trace_error_buf);
        return -1;
    }
    if (minor <= 3) {
        reject_peer(c, "Protocol version too old.\n");
        SSH_LOG(sshd, err_general, "Protocol version too old");
        ssh_tracep<SSH_TP(1, 2, 0x024, 1, 0)>(ssh_trace_error_buf);
        return -1;
    }
    c->state = 2;
    return 0;
}

extern "C" void ssh1_conn_reset(ssh1_conn *c)
{
    // Overwrites the pointers without freeing them, so a connection in use needs ssh1_conn_release
    // first. Descriptors are then set to -1 because 0 is a valid one.
    memset(c, 0, sizeof(*c));
    c->sock = -1;
    c->tty_fd = -1;
    snprintf(c->tty_name, sizeof(c->tty_name), "%s", "XXXXX");
    // Set while out_buf is still null. Whoever allocates the buffer must provide at least this
    // many bytes, since the builder trusts out_cap.
    c->out_cap = 1024;
}

// Frees buffers only: the socket stays open and the process's padding pool is kept.
extern "C" void ssh1_conn_release(ssh1_conn *c)
{
    stage_free(c);
    free(c->in_buf);
    c->in_buf = nullptr;
    free(c->out_buf);
    c->out_buf = nullptr;
    c->out_ptr = nullptr;
}
