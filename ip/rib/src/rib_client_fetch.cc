// Fetch of the update stream and the redistribution requests of the client
// core (one build per family, RIB_AF 6 or 4).
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "coprin_fetch.h"
#include "rib_client_stream.h"
#include "msg_chan.h"
#include "rib_client_lwm.h"
#include "rib_errors.h"
#include "rib_lib_msg.h"
#include "rib_lwm_msg.h"
#include "tarnel/rib_lib_api.h"
#include "tarnel/rib_tlv.h"

#if RIB_AF == 6
#define P(name) coprin6_##name
#else
#define P(name) coprin4_##name
#endif
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// 512 * 1024 bytes, the most that one fetch reply can bring.
constexpr uint32_t k_buf_size = 524288;

// Two cached read buffers per process; a third fetch at once allocates.
struct rib_client_read_buf_pool {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    // A null slot is one whose buffer is lent out or could not be allocated. mu guards both slots
    // and the init flag.
    uint8_t *slot[2] = {nullptr, nullptr};
    bool init = false;
} g_pool;

// Null with *st set when the pool's lock fails (logged, the lock code) or
// no buffer can be had.
uint8_t *rib_client_get_read_buf(zumet *st)
{
    if (int rc = pthread_mutex_lock(&g_pool.mu); rc != 0) {
        RIB_LIB_ERRMSG(err_lock_fatal, "rib_client_get_read_buf", "buf lock", strerror(rc));
        *st = RIB_ERR_LOCK;
        return nullptr;
    }
    // The first fetch in the process allocates both slots. If an allocation fails the slot stays
    // null, and a buffer returned later can fill it.
    if (!g_pool.init) {
        g_pool.slot[0] = static_cast<uint8_t *>(calloc(1, k_buf_size));
        g_pool.slot[1] = static_cast<uint8_t *>(calloc(1, k_buf_size));
        g_pool.init = true;
    }
    uint8_t *b = nullptr;
    // Nulling the slot is what marks the buffer as taken, so two fetches cannot share one.
    for (auto &s : g_pool.slot)
        if (s) {
            b = s;
            s = nullptr;
            break;
        }
    if (int rc = pthread_mutex_unlock(&g_pool.mu); rc != 0)
        RIB_LIB_ERRMSG(err_lock_fatal, "rib_client_get_read_buf", "buf unlock", strerror(rc));
    // Both slots are empty, so this fetch gets a buffer of its own, allocated outside the pool
    // lock. Its contents are uninitialised; the reader must stay within the length the receive
    // reports.
    if (!b)
        b = static_cast<uint8_t *>(malloc(k_buf_size));
    if (!b)
        *st = RIB_ERR_NOMEM;
    return b;
}

// The buffer goes into the first empty slot or, with both filled, is freed. With three fetches at
// once, the last buffer to come back is the one freed.
void rib_client_return_read_buf(uint8_t *b)
{
    if (int rc = pthread_mutex_lock(&g_pool.mu); rc != 0) {
        RIB_LIB_ERRMSG(err_lock_fatal, "rib_client_return_read_buf", "buf lock", strerror(rc));
        free(b);
        return;
    }
    for (auto &s : g_pool.slot)
        if (!s) {
            s = b;
            b = nullptr;
            break;
        }
    if (int rc = pthread_mutex_unlock(&g_pool.mu); rc != 0)
        RIB_LIB_ERRMSG(err_lock_fatal, "rib_client_return_read_buf", "buf unlock", strerror(rc));
    free(b);
}

// The cast comes before the shift because a byte of 0x80 or more, promoted to int and shifted by
// 24, would overflow a signed value.
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// Logs and returns; each caller decides how to go on.
void corrupt(const char *what) { RIB_LIB_ERRMSG(fetch_update, what); }
typedef void (*user_fn)(void *user);

struct handlers {
    // Indexed by callback kind, null where the caller gave none. Each pointer is cast back to its
    // function type at the point of the call.
    void *h[COPRIN_FETCH_KINDS] = {};
    uint32_t limit = 0;
    bool raw_path = false;
};

// Reads the (kind, argument) list; false on a kind the core refuses.
bool read_kinds(va_list ap, handlers *hs)
{
    for (;;) {
        // The list has to end with COPRIN_FETCH_END, as nothing else stops the reading of
        // arguments.
        int kind = va_arg(ap, int);
        if (kind == COPRIN_FETCH_END)
            return true;
        // This kind carries a number instead of a pointer, so it is read before the general case.
        // The first non-zero limit stands, and naming the kind also turns on raw_path, whatever
        // the number.
        if (kind == COPRIN_FETCH_READ_LIMIT) {
            uint32_t n = va_arg(ap, uint32_t);
            if (!hs->limit)
                hs->limit = n;
            hs->raw_path = true;
            continue;
        }
        void *arg = va_arg(ap, void *);
        // A refused kind is logged and dropped, and the fetch goes on with the other handlers.
        if (kind <= 0 || kind >= COPRIN_FETCH_KINDS || kind == 2 || kind == 22 || kind == 23 || kind == 25) {
            corrupt("Invalid callback type specified");
            continue;  // its argument was taken: the list stays in step
        }
        // A kind given twice keeps the last handler.
        hs->h[kind] = arg;
    }
}

// The fetch loop behind the fetch calls: request, read the update, hand
// each record to its handler, until end of data.
zumet rib_client_process_fetch_read(coprin_conn_p conn, void *user, va_list ap)
{
    if (!conn)
        return RIB_ERR_INVALID_ARG;
    handlers hs;
    va_list first;
    // The arguments are read from a copy, so the caller's list is left for its own va_end.
    va_copy(first, ap);
    read_kinds(first, &hs);
    va_end(first);
    zumet buf_st = 0;
    uint8_t *buf = rib_client_get_read_buf(&buf_st);
    if (!buf)
        return buf_st;
    uint8_t req[RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA];
    zumet status = 0;
    uint32_t reads = 0;
    for (;;) {
        memset(req, 0, sizeof req);
        uint32_t type = RIB_LWM_MSG_TYPE;
        memcpy(req, &type, 4);
        put32(req + 20, RIB_LWM_FETCH);
        // The locks cover one request and its reply, not the handlers, so other threads can send
        // on the connection while records are being handed out.
        int rc = rib_client_mutex_lock_inline(conn, "rib_client_redistribute_fetch", __LINE__);
        if (rc != 0) {
            RIB_LIB_ERRMSG(err_lock_fatal, "rib_client_redistribute_fetch", "lock", strerror(rc));
            status = RIB_ERR_LOCK;
            break;
        }
        // Checked on every turn, since a rebind that failed between two reads leaves conn at 0.
        if (!conn->conn) {
            rib_client_mutex_unlock_inline(conn);
            status = RIB_ERR_NO_CONN;
            break;
        }
        // Read under the same lock as the send, so the version belongs to the server that produced
        // this reply even if a rebind follows at once.
        uint32_t version = conn->server_version;
        ssize_t n = msg_send(conn->conn, req, sizeof req, buf, k_buf_size);
        // Saved before the unlock, which may change errno.
        int err = errno;
        rib_client_mutex_unlock_inline(conn);
        if (n < 0) {
            // Nothing to read: the server wakes us again when it has
            // something, so the fetch ends here instead of asking at once.
            status = (zumet)err == RIB_ERR_NOTHING_TO_READ ? 0 : (zumet)err;
            break;
        }
        reads++;
        uint16_t flags = 0;
        if (n >= 4) {
            // The length word does not count itself: with n = 100 the block may be at most 96
            // bytes. The sum is made in 64 bits because 0xFFFFFFFF + 4 would wrap to 3 and pass
            // the test. A bad length is logged and the block skipped, with flags left at 0.
            uint32_t len = be32(buf);
            if ((uint64_t)len + 4 > (uint64_t)n)
                corrupt("Invalid message size from server1");
            else
                rib_client_process_update_block(buf + 4, len, version, hs.h, hs.raw_path, user, &flags);
        }
        // This runs after every successful read, even one whose block was skipped, and before the
        // two flag handlers.
        if (hs.h[COPRIN_FETCH_BUFFER_END])
            reinterpret_cast<user_fn>(hs.h[COPRIN_FETCH_BUFFER_END])(user);
        // Bit 0x2 calls the handler but does not by itself end the loop.
        if (hs.h[COPRIN_FETCH_STATE_SYNC_DONE] && (flags & 0x2))
            reinterpret_cast<user_fn>(hs.h[COPRIN_FETCH_STATE_SYNC_DONE])(user);
        // Bit 0x10 ends the fetch here if a disconnect handler was given; without one this bit
        // alone does not stop the loop.
        if (hs.h[COPRIN_FETCH_DISCONNECT] && (flags & 0x10)) {
            reinterpret_cast<user_fn>(hs.h[COPRIN_FETCH_DISCONNECT])(user);
            break;
        }
        // Either bit 0x1 or bit 0x8 ends the fetch with status 0. The test comes before the limit,
        // so a last read that is also the final permitted one reports success.
        if (flags & 0x9)
            break;
        // A limit of 3 stops after the third successful read. A limit of 0 means none.
        if (hs.limit && reads == hs.limit) {
            status = RIB_ERR_FETCH_STOPPED;
            break;
        }
    }
    // All exits from the loop come through here, so the buffer goes back once.
    rib_client_return_read_buf(buf);
    return status;
}

}  // namespace

EXPORT int P(fetch_update)(coprin_conn_p conn, void *user, zumet *status, ...)
{
    va_list ap;
    va_start(ap, status);
    zumet st = rib_client_process_fetch_read(conn, user, ap);
    va_end(ap);
    if (status)
        *status = st;
    // The same status goes out twice: positive through the pointer and negated as the return
    // value.
    return st == 0 ? 0 : -(int)st;
}

// Returns 1 for success and 0 for failure, the opposite sense of the calls that return a status
// directly.
EXPORT int P(redist_reset)(coprin_conn_p conn, uint32_t table, zumet *status)
{
    if (!conn) {
        if (status)
            *status = RIB_ERR_INVALID_ARG;
        return 0;
    }
    uint8_t req[RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA] = {};
    put32(req + offsetof(rib_lwm_table_req, table_id), table);
    uint8_t *t = req + offsetof(rib_lwm_table_req, tlv);
    // The room given is one item header, just enough for the empty delimiter.
    uint64_t left = RIB_LWM_TLV_HDR;
    rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &t, &left);
    uint8_t reply[64] = {};
    zumet st = rib_client_lwm_send(conn, RIB_LWM_REDIST_RESET, req, rib_lwm_sizes<RIB_AF>::cmd[RIB_LWM_REDIST_RESET].body_len,
                                   reply, sizeof reply);
    if (status)
        *status = st;
    return st == 0 ? 1 : 0;
}

EXPORT zumet P(purge_client)(coprin_conn_p conn, const char *proc_name, const char *node_name)
{
    // Each length must be below its field's size, so at least one zero byte of the cleared request
    // remains as the terminator.
    if (!conn || !proc_name || !node_name || !proc_name[0] || !node_name[0] ||
        strlen(proc_name) >= RIB_LWM_PROC_NAME_LEN || strlen(node_name) >= RIB_LWM_NODE_NAME_LEN)
        return RIB_ERR_INVALID_ARG;
    uint8_t req[RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA] = {};
    memcpy(req + offsetof(rib_lwm_purge_client_req, proc_name), proc_name, strlen(proc_name));
    memcpy(req + offsetof(rib_lwm_purge_client_req, node_name), node_name, strlen(node_name));
    uint8_t *t = req + offsetof(rib_lwm_purge_client_req, tlv);
    uint64_t left = RIB_LWM_TLV_HDR;
    rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &t, &left);
    uint8_t reply[64] = {};
    return rib_client_lwm_send(conn, RIB_LWM_PURGE_CLIENT, req, rib_lwm_sizes<RIB_AF>::cmd[RIB_LWM_PURGE_CLIENT].body_len,
                               reply, sizeof reply);
}

// Redistribution batches (message 32886, or 32885 with 12-byte items in
// upgrade mode): INIT, register and unregister items of one update mode,
// FINISH; the server answers one status.
namespace {
// 7968 is 8000 less two 16-byte items. At exactly 7968 one more register is accepted, giving 7984,
// and FINISH then fills the area to 8000. With 12-byte items the same steps end at 7992.
constexpr uint32_t kRbMsg = 32886, kRbIssuMsg = 32885, kRbHdr = 28, kRbItemsMax = 8000, kRbFullAt = 7968;

struct redist_batch {
    uint8_t msg[kRbHdr + kRbItemsMax];
    bool upgrade;  // once set, every later batch of the connection
};

// Length of the items without the header, and therefore also the offset at which the next item
// goes.
uint32_t rb_len(const redist_batch *b) { return be32(b->msg + 24); }
// Counts register and unregister items; INIT and FINISH are not included.
uint16_t rb_count(const redist_batch *b) { return be16(b->msg + 22); }
uint32_t rb_item_len(const redist_batch *b) { return b->upgrade ? 12 : 16; }

// Appends one item without checking for room, which is up to the caller. The long form holds kind,
// table and a 64-bit value; the short form keeps the low 16 bits of the value, followed by two
// zero bytes.
void rb_item(redist_batch *b, uint32_t kind, uint32_t table, uint64_t value)
{
    uint8_t *it = b->msg + kRbHdr + rb_len(b);
    put32(it, kind);
    put32(it + 4, table);
    if (b->upgrade) {
        put16(it + 8, (uint16_t)value);
        put16(it + 10, 0);
    } else {
        put32(it + 8, (uint32_t)(value >> 32));
        put32(it + 12, (uint32_t)value);
    }
    // Updated last, because rb_len gave the position written to above.
    put32(b->msg + 24, rb_len(b) + rb_item_len(b));
}

void rb_start(redist_batch *b, uint32_t type, uint32_t mode, uint64_t batch_flags)
{
    // Clearing the header sets length and count to 0, so INIT lands at offset 0 and overwrites any
    // earlier batch. Old item bytes beyond the new length are not sent.
    memset(b->msg, 0, kRbHdr);
    memcpy(b->msg, &type, 4);
    put16(b->msg + 20, (uint16_t)mode);
    rb_item(b, 0, 0, batch_flags);
}
}  // namespace

// An upgrade-mode batch (the connection's lock held): 12-byte items, the
// low 16 bits of the flags in INIT.
zumet rib_lib_issu_redist_batch_init_no_lock(redist_batch *b, uint32_t mode, uint64_t batch_flags)
{
    // No opaque consumers across an upgrade. A caller's fault, refused with
    // its name rather than ending the caller's process.
    if (mode != 10 && mode != 20 && mode != 21) {
        RIB_LIB_ERRMSG(batch_buffer_err, "invalid ISSU update mode", RIB_ERR_INVALID_ARG);
        return RIB_ERR_INVALID_ARG;
    }
    b->upgrade = true;
    rb_start(b, kRbIssuMsg, mode, batch_flags & 0xFFFF);
    return 0;
}

// Begins a batch, discarding an unfinished one in the same buffer. A refused mode leaves the
// buffer's contents alone, yet flag 0x2 has already switched the connection by then.
EXPORT zumet P(redist_batch_init2)(coprin_conn_p conn, uint32_t mode, uint64_t batch_flags)
{
    if (!conn)
        return RIB_ERR_INVALID_ARG;
    return rib_client_locked(conn, "rib_lib_redist_batch_init", [&]() -> zumet {
        // Upgrade mode is the connection's for good, beyond its buffer.
        if (batch_flags & 0x2)
            conn->upgrade_mode = 1;
        const bool upgrade = conn->upgrade_mode != 0;
        // Upgrade mode skips this test because its own init checks a shorter list.
        if (!upgrade && mode != 10 && mode != 18 && mode != 20 && mode != 21) {
            RIB_LIB_ERRMSG(batch_buffer_err, "invalid update mode", RIB_ERR_INVALID_ARG);
            return RIB_ERR_INVALID_ARG;
        }
        auto *b = static_cast<redist_batch *>(conn->redist_buff);
        // Allocated at the first batch and reused until P(redist_batch_free) or the end of the
        // connection.
        if (!b)
            conn->redist_buff = b = static_cast<redist_batch *>(calloc(1, sizeof(redist_batch)));
        if (!b)
            return RIB_ERR_NOMEM;
        if (upgrade)
            return rib_lib_issu_redist_batch_init_no_lock(b, mode, batch_flags);
        b->upgrade = false;
        rb_start(b, kRbMsg, mode, batch_flags);
        return 0;
    });
}

// Passing no flags cannot turn upgrade mode on, but a connection already in it still gets an
// upgrade batch.
EXPORT zumet P(redist_batch_init)(coprin_conn_p conn, uint32_t mode) { return P(redist_batch_init2)(conn, mode, 0); }

namespace {
bool rb_finished(const redist_batch *b)
{
    // Looks at the kind of the last item, 3 being FINISH. INIT, one register and FINISH make 48
    // bytes, so the kind is read at offset 32. The length test keeps an empty batch from reading
    // before the items.
    return rb_len(b) >= rb_item_len(b) && be32(b->msg + kRbHdr + rb_len(b) - rb_item_len(b)) == 3;
}
}  // namespace

EXPORT zumet P(redist_batch_register)(coprin_conn_p conn, int reg, uint32_t table, uint32_t mode,
                                      uint32_t redist_flags, uint64_t common_flags, uint32_t *count)
{
    // Table 0 is a caller's fault; refused rather than ending its process.
    if (!conn || !count || table == 0)
        return RIB_ERR_INVALID_ARG;
    return rib_client_locked(conn, "rib_lib_redist_batch_register", [&]() -> zumet {
        auto *b = static_cast<redist_batch *>(conn->redist_buff);
        if (!b)
            return RIB_ERR_INVALID_ARG;
        // The count is reported even when the batch is full, so the caller knows how many went in
        // before it finishes this one and starts another.
        if (rb_len(b) > kRbFullAt) {
            *count = rb_count(b);
            return RIB_ERR_REDIST_FULL;
        }
        if (rb_finished(b))
            return RIB_ERR_UNKNOWN_CMD;  // nothing follows FINISH
        // All items of a batch share the mode given at init, which is stored in the header.
        if (mode != be16(b->msg + 20) || (b->upgrade && mode == 18))
            return RIB_ERR_INVALID_ARG;
        // Register kinds are 4, 6, 8 and 1, and the matching unregister is one higher: mode 20
        // gives 6 to register and 7 to unregister.
        uint32_t kind = mode == 18 ? 4 : mode == 20 ? 6 : mode == 21 ? 8 : 1;
        bool common = mode == 18 || mode == 20 || mode == 21;
        // Modes 18, 20 and 21 carry common_flags and the rest carry redist_flags; the other
        // argument is ignored.
        rb_item(b, reg ? kind : kind + 1, table, common ? common_flags : redist_flags);
        put16(b->msg + 22, (uint16_t)(rb_count(b) + 1));
        *count = rb_count(b);
        return 0;
    });
}

EXPORT zumet P(redist_batch_finish)(coprin_conn_p conn, uint32_t *count)
{
    if (!count)
        abort();
    *count = 0;
    if (!conn)
        return RIB_ERR_INVALID_ARG;
    return rib_client_locked(conn, "rib_lib_redist_batch_finish", [&]() -> zumet {
        auto *b = static_cast<redist_batch *>(conn->redist_buff);
        // No batch begun since the buffer was made or the last batch went:
        // nothing to send (a batch goes once; the next starts with init).
        if (!b || rb_len(b) == 0 || rb_finished(b))
            return RIB_ERR_INVALID_ARG;
        if (rb_len(b) + rb_item_len(b) > kRbItemsMax)
            return RIB_ERR_UNKNOWN_CMD;
        // A batch without any register item is logged but still sent.
        if (rb_count(b) == 0)
            RIB_LIB_ERRMSG(batch_buffer_send_err, "rib_lib_redist_batch_finish");
        // FINISH goes in before the length is read for the send, and it stays in the buffer
        // afterwards, which is how a second finish is recognised and refused.
        rb_item(b, 3, 0, 0);
        uint8_t reply[4] = {};
        // This takes the connection's locks again inside the locked section; the recursive mutex
        // allows the nesting.
        long n = rib_client_batch_send(conn, b->msg, kRbHdr + rb_len(b), reply, sizeof reply);
        if (n < 4) {
            // Without a status the batch is dropped: at length 0 another finish is refused, and
            // the caller has to start again with init.
            put32(b->msg + 24, 0);
            put16(b->msg + 22, 0);
            return RIB_ERR_BATCH_SEND;
        }
        *count = rb_count(b);
        zumet st;
        memcpy(&st, reply, 4);  // host order
        return st;
    });
}

EXPORT void P(redist_batch_free)(coprin_conn_p conn)
{
    if (!conn)
        return;
    rib_client_locked(conn, "rib_lib_redist_batch_free", [&]() -> zumet {
        // Any unsent batch is lost and the next init allocates a new buffer. Upgrade mode
        // survives, since it is kept in the connection.
        free(conn->redist_buff);
        conn->redist_buff = nullptr;
        return 0;
    });
}
