// Framing and message layout between the client library and dravod.
//
// A frame is a 32-bit little-endian length followed by that many bytes: a
// message type (u8), a request id (u32) and the message's fields. Texts and
// blobs are a u32 length and their bytes. Every received frame is decoded
// through the bounded cursor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat_cursor.h"

namespace dravo_wire {

constexpr uint32_t kFrameMax = 16u << 20;

enum Msg : uint8_t {
    // client -> broker
    HELLO = 1,
    GET = 2,
    SET = 3,
    DEL = 4,
    LIST = 5,
    FIND = 6,
    REG_VERIFY = 7,
    REG_EDM = 8,
    REG_NOTIFY = 9,
    UNREG = 10,
    EDM_REPLY = 11,
    VERIFY_REPLY = 12,
    GEN_NOTIFY = 13,
    BATCH = 14,
    // A change follows shortly on this connection; no reply.
    COMING = 15,
    // broker -> client
    REPLY = 64,
    EDM_REQ = 65,
    VERIFY_REQ = 66,
    APPLY = 67,
    NOTIFY = 68,
};

enum EdmKind : uint8_t { EDM_GET = 1, EDM_LIST = 2, EDM_DATALIST = 3, EDM_SET = 4 };

// A provider's answer to a list read that has more after it: the reader
// asks for the next page at once.
inline bool page_with_more(uint8_t kind, bool more) { return more && (kind == EDM_LIST || kind == EDM_DATALIST); }

struct Entry {
    std::string name;
    int32_t type = 0;
    std::string data;
};

// The one reply shape: a status, a message text, a value, and list entries.
struct Reply {
    uint32_t status = 0;
    std::string text;
    int32_t type = 0;
    std::string data;
    uint8_t more = 0;
    std::vector<Entry> entries;
};

class Out {
public:
    Out(uint8_t type, uint32_t id);
    void u8(uint8_t v) { b_.push_back(static_cast<char>(v)); }
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v);
    void str(const std::string &s) { blob(s.data(), s.size()); }
    void blob(const void *p, size_t n);
    void reply(const Reply &r);
    // Bytes already laid out as fields, such as a reply passed on whole.
    void raw(const void *p, size_t n) { b_.append(static_cast<const char *>(p), n); }
    // The frame with its length prefix filled in.
    const std::string &frame();

private:
    std::string b_;
};

// Reads fields; every getter fails (returns false) once the cursor failed.
class In {
public:
    In(const void *p, size_t n) { cursor_init(&c_, p, n); }
    bool u8(uint8_t *v) { return cursor_get_u8(&c_, v) == 0; }
    bool u32(uint32_t *v) { return cursor_get_u32_le(&c_, v) == 0; }
    bool i32(int32_t *v);
    bool u64(uint64_t *v) { return cursor_get_u64_le(&c_, v) == 0; }
    bool str(std::string *s, uint32_t max = kFrameMax);
    bool reply(Reply *r);
    // Checks a reply's layout as reply() reads it, without copying: its
    // bytes are left at *p, *n; *more_after, when given, tells whether it
    // is a page with more after it.
    bool reply_span(const uint8_t **p, size_t *n, bool *more_after = nullptr);
    bool end() { return cursor_end(&c_) == 0; }

private:
    bool skip_str(uint32_t max = kFrameMax);
    plat_cursor c_;
};

// Writes all of buf to a blocking or non-blocking socket; false on error.
bool write_all(int fd, const std::string &buf);

}  // namespace dravo_wire
