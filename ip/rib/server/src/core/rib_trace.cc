// Trace-buffer creation and prefix packing.
#include "rib_trace.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "rib_msgcat.h"

namespace {
// Indexed by rib_trace_buf, so the rows must follow the order of that enum, and a new buffer needs
// both an enum value and a row.
const rib_trace_buf_def k_bufs[RIB_TRACE_BUF_COUNT] = {
    {"rib-io", 2048, 59392, 7},      {"rib-startup", 512, 8704, 3}, {"rib-counts", 2048, 0, 5},
    {"rib-sync", 131072, 3538944, 5}, {"rib-clear", 512, 9728, 7},  {"rib-fundle", 12288, 0, 5},
    {"rib-nhid", 10240, 0, 4},       {"rib-slave", 2048, 0, 7},     {"rib-error", 2048, 0, 7},
};
std::atomic<vorrik_handle_t> g_handles[RIB_TRACE_BUF_COUNT];

// Reads four bytes in network order: 0A 01 02 03 gives 0x0A010203. The casts come before the
// shifts so that a first byte of 0x80 or more does not overflow an int.
uint64_t be32_word(const uint8_t *p)
{
    return ((uint64_t)p[0] << 24) | ((uint64_t)p[1] << 16) | ((uint64_t)p[2] << 8) | p[3];
}
}  // namespace

const rib_trace_buf_def *rib_trace_buf_get(int buf)
{
    return buf >= 0 && buf < RIB_TRACE_BUF_COUNT ? &k_bufs[buf] : nullptr;
}

vorrik_handle_t rib_trace_handle(int buf)
{
    // The acquire load pairs with the release store in rib_vorrik_buffers_init, so a thread that
    // sees a handle also sees the finished buffer behind it.
    return buf >= 0 && buf < RIB_TRACE_BUF_COUNT ? g_handles[buf].load(std::memory_order_acquire) : nullptr;
}

zumet rib_vorrik_buffers_init(const rib_server_info *info)
{
    // Stops at the first failure and keeps what was made. If row 4 fails, rows 5 to 8 have handles
    // while rows 0 to 4 stay null and their trace points are dropped.
    for (int i = RIB_TRACE_BUF_COUNT - 1; i >= 0; i--) {
        char name[VORRIK_NAME_MAX + 1];
        snprintf(name, sizeof name, "%s%s/%s", "rib/", info->rib_server_name, k_bufs[i].name);
        vorrik_handle_t h = nullptr;
        zumet rc = vorrik_init2(name, 0, 0, k_bufs[i].count, k_bufs[i].size, k_bufs[i].level, &h);
        if (rc != 0) {
            RIB_ERRMSG(vorrik_init, k_bufs[i].name, zumet_strerror(rc));
            return rc;
        }
        g_handles[i].store(h, std::memory_order_release);
    }
    return 0;
}

void rib_trace_prefix_pack_in6(const uint8_t addr[16], uint8_t len, rib_trace_prefix *out)
{
    // The first word holds the length above two family bits, 2 here and 1 for IPv4. A /64 gives 64
    // * 4 + 2 = 258, and an IPv4 /24 gives 97.
    out->w[0] = (uint64_t)len * 4 + 2;
    for (int i = 0; i < 4; i++)
        out->w[1 + i] = be32_word(addr + 4 * i);
}

void rib_trace_prefix_pack_addr(const rib_ipv6_prefix *p, rib_trace_prefix *out)
{
    rib_trace_prefix_pack_in6(p->addr, p->len, out);
}

void rib_trace_prefix_pack_af(const void *addr, uint8_t len, int afi, rib_trace_prefix *out)
{
    if (afi == 2) {
        rib_trace_prefix_pack_in6(static_cast<const uint8_t *>(addr), len, out);
    } else if (afi == 1) {
        out->w[0] = (uint64_t)len * 4 + 1;
        out->w[1] = be32_word(static_cast<const uint8_t *>(addr));
        // The unused words are cleared so that the fixed five-word record carries nothing left
        // over from the caller's memory.
        out->w[2] = out->w[3] = out->w[4] = 0;
    }
}
