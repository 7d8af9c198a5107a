// Framing of the message channels, shared by the client and the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace msg_wire {

constexpr uint32_t MAGIC = 0x4d534743;  // "CGSM"

enum Kind : uint16_t {
    OPEN = 1,      // client -> server: OpenBody
    OPEN_ACK = 2,  // server -> client: status only
    REQ = 3,       // client -> server: the message
    REPLY = 4,     // server -> client: status and reply bytes
    READ = 5,      // client -> server: u64 byte count
    SELECT = 6,    // client -> server: select request
};

// Hdr.flags. On OPEN: the client takes zero-elided replies; on OPEN_ACK:
// the server takes zero-elided requests (it answers the flag only to a
// client that asked). On REQ and REPLY: this body is zero-elided
// (msg_sparse.h); len still counts its plain bytes.
constexpr uint16_t FLAG_SPARSE = 1;

struct Hdr {
    uint32_t magic;
    uint16_t kind;
    uint16_t flags;
    uint32_t len;    // bytes after the header
    int32_t status;  // REPLY, OPEN_ACK
};
static_assert(sizeof(Hdr) == 16, "frame header");

constexpr size_t NODE_NAME_LEN = 32;
constexpr size_t SELECT_MAX = 4096;

struct OpenBody {
    uint32_t proto;  // 1
    uint32_t has_version;
    char node[NODE_NAME_LEN];
    uint8_t version[56];
};
static_assert(sizeof(OpenBody) == 96, "open body");

// Deadlines are steady-clock milliseconds (now_ms()); NO_DEADLINE waits
// for ever. A passed deadline gives -1 with errno ETIMEDOUT.
constexpr int64_t NO_DEADLINE = -1;
int64_t now_ms();
// Waits until fd is ready for `events` or the deadline passes. 0 or -1/errno.
int wait_ready(int fd, short events, int64_t deadline);

// Writes a header and up to two payload parts fully (MSG_NOSIGNAL),
// waiting with poll() while the socket is full. 0, or -1 with errno.
int send_frame(int fd, const Hdr &h, const void *a, size_t alen, const void *b = nullptr, size_t blen = 0,
               int64_t deadline = NO_DEADLINE);
// Writes more bytes of a frame begun by send_frame(), as it does.
int send_bytes(int fd, const void *a, size_t alen, int64_t deadline = NO_DEADLINE);
// Reads exactly n bytes. 0, or -1 with errno (ECONNRESET on end of file).
int read_full(int fd, void *buf, size_t n, int64_t deadline = NO_DEADLINE);
// Discards n bytes. 0 or -1/errno.
int skip_full(int fd, size_t n, int64_t deadline = NO_DEADLINE);

bool peer_allowed(int fd, pid_t *pid, uid_t *uid);

// Lets one largest frame sit in the socket while its reader catches up, so
// that a bulk request or reply goes out in one write instead of a write
// and a wake-up per default-sized socket buffer. Best effort.
void bulk_send_buffer(int fd);

}  // namespace msg_wire
