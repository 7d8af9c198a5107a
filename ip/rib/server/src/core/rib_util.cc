// Node identity, self pulse, time stamps and other small services.
#include "rib_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "event_mgr.h"
#include "plat_root.h"
#include "platform_node.h"
#include "rib_client.h"
#include "rib_core_hooks.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_server_info.h"

namespace {
std::atomic<uint32_t> g_sync_done{0};
// Wall time minus monotonic time in nanoseconds; 0 means not yet set.
std::atomic<int64_t> g_ts_offset{0};
int g_pulse_code = -1;
std::atomic<event_mgr *> g_pulse_evm{nullptr};

// Heap message that carries one self pulse from the sender to the event thread. The event value
// holds its address, and the receiver frees it.
struct self_pulse {
    uint32_t code;
    void *data;
};

// Runs the work for one pulse by its code. Code 1 uses no data; codes 2 to 5 pass the data on to a
// hook. A new code needs a case here, or its data is only logged.
int process_self_pulse(event_context_t *ctx, void *)
{
    auto *p = reinterpret_cast<self_pulse *>((uintptr_t)ctx->value);
    RIB_ASSERT_MSG(p != nullptr, "self pulse without data");
    switch (p->code) {
    case 1:
        rib_client_notify_all_state_sync_done();
        break;
    // The deferred work of codes 2..5 owns its request and frees it.
    case 2:
        rib_core_hooks.srv6_update_notify_async(p->data);
        break;
    case 3:
        rib_core_hooks.srv6_clear_opcodes_by_locator_async(p->data);
        break;
    case 4:
        rib_core_hooks.srv6_clear_routes_by_prefix_async(p->data);
        break;
    case 5:
        rib_core_hooks.iid_clear_routes_by_prefix_async(p->data);
        break;
    default: {
        char text[96];
        snprintf(text, sizeof text, "Unrecognized self pulse event type %u %p", p->code, p->data);
        RIB_ERRMSG(generic_error, "rib_server_process_self_pulse", (const char *)text);
        break;
    }
    }
    // Frees only the envelope. The data pointer is not freed here, since for codes 2 to 5 it now
    // belongs to the deferred work.
    free(p);
    return 0;
}

struct temp_buf_owner {
    void *buf = nullptr;
    ~temp_buf_owner() { free(buf); }
};
// One buffer per thread, freed by the destructor when the thread ends.
thread_local temp_buf_owner t_temp;
}  // namespace

namespace {
std::atomic<rib_server_info *> g_info{nullptr};
}
rib_server_info *rib_server_info_get() { return g_info.load(); }
void rib_server_info_set(rib_server_info *info) { g_info.store(info); }

namespace {
// The node's identity, asked from the platform once it answers.
std::mutex g_node_lock;
char g_node_name[32];
std::atomic<bool> g_node_name_known{false};
std::atomic<uint32_t> g_node_id{UINT32_MAX};
std::atomic<bool> g_node_id_known{false};
}  // namespace

// Asks the platform once and then serves the cached name without the lock. A failed call returns
// null and leaves the flag unset, so the next caller tries again.
const char *rib_server_get_node_name()
{
    if (g_node_name_known.load(std::memory_order_acquire))
        return g_node_name;
    std::lock_guard<std::mutex> g(g_node_lock);
    // Checked again under the lock, because another thread may have filled in the name while this
    // one waited.
    if (!g_node_name_known.load(std::memory_order_relaxed)) {
        // errno is cleared first so that an old error is not reported for this call; if the
        // platform sets none, EIO is logged instead.
        errno = 0;
        if (platform_get_node_name(g_node_name, sizeof g_node_name) != 0) {
            RIB_ERRMSG(generic_error, "platform_get_node_name failed", strerror(errno ? errno : EIO));
            return nullptr;
        }
        // Set only after the name is complete. The release store pairs with the acquire load at
        // the top, so no thread reads a half-written name.
        g_node_name_known.store(true, std::memory_order_release);
    }
    return g_node_name;
}

// Gives UINT32_MAX until the platform has answered, and asks again on each call until then. Unlike
// the name lookup, a failure is not logged, so callers have to allow for that value.
uint32_t rib_server_get_node_id()
{
    if (!g_node_id_known.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(g_node_lock);
        uint32_t id;
        if (!g_node_id_known.load(std::memory_order_relaxed) && platform_get_my_nodeid(&id) == 0) {
            g_node_id.store(id);
            g_node_id_known.store(true, std::memory_order_release);
        }
    }
    return g_node_id.load();
}

// Needs the local node name, so it asserts when the platform cannot give one yet.
int rib_server_client_non_collocated(const char *node_name)
{
    RIB_ASSERT(node_name != nullptr);
    const char *local = rib_server_get_node_name();
    RIB_ASSERT(local != nullptr);
    return strncmp(local, node_name, strlen(node_name)) != 0;
}

// Finds the code of the longest table name that the given name starts with, so a suffix does no
// harm: "ospf 1" gives 'O'. "local-srv6" matches both "local" and "local-srv6", and the longer one
// wins with 's'. Case matters, and null or an unknown name gives '?'.
char rib_edm_proto_type_from_name(const char *name)
{
    static const struct {
        const char *name;
        char code;
    } k[] = {{"bgp", 'B'},       {"connected", 'C'}, {"eigrp", 'D'},      {"igrp", 'I'},     {"isis", 'i'},
             {"local", 'L'},     {"ospf", 'O'},      {"rip", 'R'},        {"static", 'S'},   {"atm_saar", 'A'},
             {"atm_inarp", 'A'}, {"fr_sfrar", 'F'},  {"subscriber", 'A'}, {"lisp", 'P'},     {"application", 'a'},
             {"mobile", 'M'},    {"rpl", 'r'},       {"orrspf", 'o'},     {"te-client", 't'}, {"local-srv6", 's'},
             {"local-iid", 'z'}};
    if (!name)
        return '?';
    char best = '?';
    size_t best_len = 0;
    for (auto &e : k) {
        size_t n = strlen(e.name);
        if (n > best_len && strncmp(name, e.name, n) == 0) {
            best = e.code;
            best_len = n;
        }
    }
    return best;
}

// Must succeed before rib_server_self_pulse_send is used, as that sends with the code attached
// here. The code is written before the manager is published, so a thread that sees a non-null
// manager also sees a valid code.
zumet rib_server_self_pulse_init(event_mgr *evm)
{
    g_pulse_code = event_async_attach(evm, EVENT_ASYNC_ANY, process_self_pulse, nullptr);
    g_pulse_evm.store(g_pulse_code == -1 ? nullptr : evm);
    return g_pulse_code == -1 ? RIB_ERR_LOCK : 0;
}

event_mgr *rib_server_self_pulse_evm() { return g_pulse_evm.load(); }

// Queues work for the event thread. On success the envelope belongs to process_self_pulse; on any
// error the data has not been handed over and the caller still has to dispose of it.
zumet rib_server_self_pulse_send(event_mgr *evm, uint32_t code, void *data)
{
    auto *p = static_cast<self_pulse *>(calloc(1, sizeof(self_pulse)));
    if (!p)
        return RIB_ERR_NOMEM;
    p->code = code;
    p->data = data;
    if (event_async_send(evm, g_pulse_code, (uint64_t)(uintptr_t)p) != 0) {
        // errno is saved at once, since logging and free may change it before it is returned.
        int err = errno;
        RIB_ERRMSG(generic_error, "Failed to send pulse to self", strerror(err));
        free(p);
        return (zumet)err;
    }
    return 0;
}

uint32_t rib_server_state_sync_done_get() { return g_sync_done.load(); }
void rib_server_state_sync_done_set(uint32_t v) { g_sync_done.store(v); }

void rib_fill_ones(void *buf, size_t len)
{
    if (buf)
        memset(buf, 0xFF, len);
}

// Compares four bytes as stored. For addresses in network byte order this is also their numeric
// order; in little-endian host order it would not be.
int ipv4_addr_comp_1(const void *a, const void *b)
{
    RIB_ASSERT(a && b);
    return memcmp(a, b, 4);
}

int ipv6_addr_comp_1(const void *a, const void *b)
{
    RIB_ASSERT(a && b);
    return memcmp(a, b, 16);
}

zumet rib_server_iid_from_hex_prefix(const char *hex_prefix, uint32_t format, uint32_t len, uint32_t *out)
{
    if (!hex_prefix || !out)
        return RIB_ERR_INVALID_ARG;
    uint8_t addr[16];
    // The text must be a plain IPv6 address without a length suffix, as inet_pton rejects one; the
    // length comes in separately through len.
    if (inet_pton(AF_INET6, hex_prefix, addr) != 1)
        return RIB_ERR_BAD_AFI;
    return rib_core_hooks.iid_prefix_to_iid(addr, format, len, out);
}

// Leaves a terminated string whenever buf has room for a byte: a null address or a buffer too
// small for the text gives an empty string.
void rib_server_addr_to_hex_string(const void *addr, char *buf, size_t len)
{
    if (!buf || len == 0)
        return;
    // The size is capped before the cast, so a very large length cannot turn into a small or
    // negative one.
    if (!addr || !inet_ntop(AF_INET6, addr, buf, (socklen_t)(len > 0x7fffffff ? 0x7fffffff : len)))
        buf[0] = '\0';
}

// Nanoseconds on the monotonic clock, so differences are not upset when the wall clock is set. The
// value is no date; rib_timestamp_to_realtime makes one from it.
uint64_t rib_get_timestamp()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

void rib_timestamp_offset_update()
{
    timespec t;
    if (clock_gettime(CLOCK_REALTIME, &t) != 0) {
        RIB_ERRMSG(time_err);
        return;
    }
    int64_t wall = (int64_t)t.tv_sec * 1000000000ll + t.tv_nsec;
    // With wall time 1000 s and monotonic time 40 s the offset is 960 s, so a stamp taken at 35 s
    // converts to 995 s. The offset stays fixed until the next update, even if the wall clock is
    // set meanwhile.
    g_ts_offset.store(wall - (int64_t)rib_get_timestamp());
}

uint64_t rib_timestamp_to_realtime(uint64_t stamp)
{
    // The show-data server sets the offset when it starts; until it has,
    // the first conversion does, so no monotonic stamp passes for wall time.
    if (g_ts_offset.load() == 0)
        rib_timestamp_offset_update();
    return stamp + (uint64_t)g_ts_offset.load();
}

// Hands out the calling thread's own 512 KiB buffer, allocated on first use. The next call on the
// same thread returns the same memory with its old contents, so the caller must be done with it by
// then, must not free it and must not count on zeroes.
zumet rib_server_get_temp_buf(void **buf, uint32_t *size)
{
    RIB_ASSERT(buf && size);
    if (!t_temp.buf) {
        t_temp.buf = malloc(524288);
        if (!t_temp.buf)
            RIB_NOMEM();
    }
    *buf = t_temp.buf;
    *size = 524288;
    return 0;
}

// Results 1 to 3 each have their own error code; every other value, 0 included, gives 0.
zumet rib_srv6_alloc_result_to_zumet(int result)
{
    switch (result) {
    case 1: return 0x42D2DE00u;
    case 2: return 0x42D2D000u;
    case 3: return 0x42D2E000u;
    default: return 0;
    }
}

void rib_server_util_log_nomem() { RIB_ERRMSG(err_mem_alloc); }
