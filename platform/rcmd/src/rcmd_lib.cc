/*
 * Converts markers to and from a fixed 60-byte big-endian form and keeps, per stage, a count and
 * the last marker id traced. The counters are process-wide atomics, so tracing takes no lock.
 */
#include "rcmd_lib.h"

#include <errno.h>
#include <string.h>

#include <atomic>

namespace {
std::atomic<uint64_t> g_count[RCMD_STAGE_MAX];
std::atomic<uint64_t> g_last[RCMD_STAGE_MAX];

void put(uint8_t *p, uint64_t v, int n)
{
    // Fills from the last byte backwards: 0x0102 in two bytes gives 01 02. Bits above n bytes are
    // dropped.
    for (int i = n - 1; i >= 0; i--, v >>= 8)
        p[i] = (uint8_t)v;
}
uint64_t get(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}
}  // namespace

// Packed layout: version, priority, attribute type, flags; table id (4),
// protocol id (2), 2 zero; instance (4); marker id (8); time (8);
// attribute (24); 4 zero.
extern "C" void rcmd_lib_pack_marker(const rcmd_marker_t *m, uint8_t out[RCMD_MARKER_PACKED_LEN])
{
    // Clearing first leaves bytes 10, 11 and 56 to 59 zero, which unpacking insists on.
    memset(out, 0, RCMD_MARKER_PACKED_LEN);
    out[0] = m->version;
    out[1] = m->priority;
    out[2] = m->attr_type;
    out[3] = m->flags;
    put(out + 4, m->tableid, 4);
    put(out + 8, m->protoid, 2);
    put(out + 12, m->instance_id, 4);
    put(out + 16, m->marker_id, 8);
    put(out + 24, m->timestamp_ns, 8);
    memcpy(out + 32, m->attr, RCMD_MARKER_ATTR_LEN);
}

extern "C" int rcmd_lib_unpack_marker(const uint8_t *b, size_t len, rcmd_marker_t *m)
{
    if (!b || !m || len < RCMD_MARKER_PACKED_LEN)
        return EINVAL;
    // Every check comes before the first write, so a refused buffer leaves *m untouched.
    if (b[0] != RCMD_MARKER_VERSION || b[1] > 3 || b[10] || b[11] || get(b + 56, 4) != 0)
        return EINVAL;
    memset(m, 0, sizeof *m);
    m->version = b[0];
    m->priority = b[1];
    m->attr_type = b[2];
    m->flags = b[3];
    m->tableid = (uint32_t)get(b + 4, 4);
    m->protoid = (uint16_t)get(b + 8, 2);
    m->instance_id = (uint32_t)get(b + 12, 4);
    m->marker_id = get(b + 16, 8);
    m->timestamp_ns = get(b + 24, 8);
    memcpy(m->attr, b + 32, RCMD_MARKER_ATTR_LEN);
    return 0;
}

extern "C" void rcmd_lib_trace_marker(const rcmd_marker_t *m, uint32_t stage)
{
    if (!m || stage >= RCMD_STAGE_MAX)
        return;
    // The id is stored before the count rises, so a reader that sees the new count and then loads
    // the id gets this marker's or a later one.
    g_last[stage].store(m->marker_id);
    g_count[stage].fetch_add(1);
}

extern "C" uint64_t rcmd_lib_trace_count(uint32_t stage) { return stage < RCMD_STAGE_MAX ? g_count[stage].load() : 0; }
extern "C" uint64_t rcmd_lib_trace_last_id(uint32_t stage)
{
    return stage < RCMD_STAGE_MAX ? g_last[stage].load() : 0;
}
