// The client's update-stream reader on arbitrary blocks: byte 0 picks the
// record-header version and the raw-path mark, the rest is the block.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "coprin_fetch.h"
#include "coprin_iid.h"
#include "coprin_nh_update.h"
#include "coprin_srv6_update.h"
#include "coprin_route_generic.h"
#include "rib_client_stream.h"
#include "tarnel/rib_lib_api.h"

namespace {
// Feeds arbitrary bytes to the update-stream reader with a handler for many kinds of record, so
// that what the reader hands out is also read. The handlers add what they see to this shared sum,
// which is not a result and simply wraps. Some pass their record on: routes to the generic
// conversions, IID and SRv6 messages to the library's decoders, next-hop batches to the generic
// batch record. LLVMFuzzerTestOneInput fills the handler table and makes one call to the reader
// per input.
uint64_t g_sink;
void on_route(uint32_t table, rib_routetype *r, void *) { g_sink += table + r->path_count + r->prefix_len; }
// Second-form routes also go through the family-independent conversion.
void on_route2(uint32_t table, rib_routetype *r, void *)
{
    // The conversion can return null, and such a route adds nothing.
    if (coprin_route2 *g = coprin_route_redist_v6_to_generic(reinterpret_cast<ipv6_routetype *>(r)))
        g_sink += table + g->path_count + g->num_algo_labels + g->table_version;
}
// Protocol-buffer routes go on to the generic form as a fetch hands them.
void on_pb_route(uint32_t table, rib_routetype *r, void *)
{
    if (coprin_route2 *g = coprin_route_pb_to_generic(r))
        g_sink += table + g->path_count + g->num_algo_labels + (g->attrs[0] ? 1 : 0);
}
void on_table(uint32_t table, void *) { g_sink += table; }
void on_clear(uint32_t table, void *data, uint32_t type, void *) { g_sink += table + type + (data ? 1 : 0); }
void on_data(void *data, void *) { g_sink += data ? 1 : 0; }
void on_table_data(uint32_t table, void *data, void *) { g_sink += table + (data ? 1 : 0); }
void on_protoid(uint32_t table, rib_protoid_map_t *rec, void *) { g_sink += table + rec->proto_id; }
void on_opaque(uint32_t table, uint32_t kind, rib_opaque_update_t *rec, void *) { g_sink += table + kind + rec->key_size; }
// IID updates are decoded by the library as the generic fetch does.
void on_iid(uint32_t table, coprin_iid_update_t *rec, uint32_t op, void *)
{
    g_sink += table + rec->iid + rec->req.kind + op;
}
void on_iid_raw(uint32_t table, const uint8_t *msg, uint32_t len, void *)
{
    void *h[COPRIN_FETCH_KINDS] = {};
    // This inner table is separate from the one the reader uses. There the same IID slot holds
    // on_iid_raw, which takes message bytes; here it holds on_iid, which takes a decoded record.
    h[COPRIN_FETCH_IID] = (void *)on_iid;
    g_sink += rib_server_decode_iid_update(table, msg, len, h, nullptr);
    coprin_iid_entry_t e;
    // Only the return value is added: e has no initial value, so it must not be read unless the
    // decode is known to have filled it.
    g_sink += rib_server_decode_iid_entry(msg, len, &e);
}
// SRv6 updates are decoded as the generic fetch does, and each
// single-message decoder reads the same bytes.
void on_srv6_opcode(uint32_t table, coprin_srv6_opcode_entry *e, uint32_t op, void *)
{
    g_sink += table + op + (e ? 1 : 0);
}
void on_srv6_endpoint(uint32_t table, coprin_srv6_static_endpoint_entry *e, uint32_t op, void *)
{
    g_sink += table + op + (e ? 1 : 0);
}
void on_srv6_cfg(uint32_t table, coprin_srv6_config *rec, void *) { g_sink += table + rec->glb.state; }
void on_srv6_raw(uint32_t table, const uint8_t *msg, uint32_t len, void *)
{
    void *h[COPRIN_FETCH_KINDS] = {};
    h[COPRIN_FETCH_SRV6_CONFIG] = (void *)on_srv6_cfg;
    h[COPRIN_FETCH_SRV6_OPCODE] = (void *)on_srv6_opcode;
    h[COPRIN_FETCH_SRV6_STATIC_END] = (void *)on_srv6_endpoint;
    g_sink += rib_server_decode_srv6_update(table, msg, len, h, nullptr);
    coprin_srv6_opcode_entry oe;
    // The single-message decoders run whatever the message really is, so each also meets bytes
    // meant for another. Their outputs start uninitialized and only the return values are used.
    g_sink += rib_server_decode_srv6_opcode_entry_from_msg(msg, len, &oe);
    coprin_srv6_static_endpoint_entry se;
    g_sink += rib_server_decode_srv6_static_endpoint_entry_from_msg(msg, len, &se);
    coprin_srv6_glb_record g;
    g_sink += rib_server_srv6_decode_glb_info_from_msg(msg, len, &g);
    coprin_srv6_locator_glb_record lg;
    g_sink += rib_server_srv6_decode_locator_glb_info_from_msg(msg, len, &lg);
    coprin_srv6_locator_record l;
    g_sink += rib_server_srv6_decode_locator_from_msg(msg, len, &l);
}
// Next-hop batch updates go on to the generic record, entries included.
void on_nh_batch(uint32_t table, void *rec, uint32_t len, void *)
{
    // One record is reused by all calls and keeps its contents between inputs, so its fields are
    // read only after a status of 0.
    static coprin_nh_batch_update g;
    if (coprin_ipv6_nh_update_to_ip_batch_nh_update(rec, len, &g) == 0)
        g_sink += table + g.n_paths + g.dest_metric + g.num_algo_labels + g.attr_counts[5] + g.name_len +
                  (g.n_paths ? g.paths[g.n_paths - 1].flags : 0);
}
void on_nh(uint32_t table, void *rec, void *)
{
    uint32_t n;
    // The 32-bit value at offset 68 says whether text follows at 72. strlen runs only when it is
    // nonzero and relies on a terminating zero being there.
    memcpy(&n, static_cast<uint8_t *>(rec) + 68, 4);
    g_sink += table + (n ? strlen(static_cast<char *>(rec) + 72) : 0);
}
void on_fib_ug(uint32_t type, uint32_t dflt, uint32_t value, uint32_t count, uint32_t *nodes, void *)
{
    g_sink += type + dflt + value + count;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t v;
        // Walks the full count, so a count larger than the array behind it would lead to a read
        // past its end. memcpy keeps the read valid if nodes is not aligned for uint32_t.
        memcpy(&v, nodes + i, 4);
        g_sink += v;
    }
}
// Unlike the other handlers, this one takes the user pointer before its last argument.
void on_grid(void *rec, void *, uint32_t item_type) { g_sink += item_type + (rec ? 1 : 0); }
void on_clear2(const coprin_fetch_clear *c, void *) { g_sink += c->table_id + c->kind + c->prefix_len + c->block[239]; }
void on_nh_converge(uint32_t table, uint32_t a, uint32_t b, void *) { g_sink += table + a + b; }
void on_feedback(uint32_t table, uint16_t v16, uint32_t v32, void *) { g_sink += table + v16 + v32; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte is the selector, so an empty input has nothing to run. A single byte is
    // enough and gives an empty block.
    if (size < 1)
        return 0;
    void *h[COPRIN_FETCH_KINDS] = {};
    h[COPRIN_FETCH_ROUTE] = (void *)on_route;
    h[COPRIN_FETCH_ROUTE2] = (void *)on_route2;
    h[COPRIN_FETCH_CONVERGE] = (void *)on_table;
    h[COPRIN_FETCH_REDIST_CONVERGE] = (void *)on_table;
    h[COPRIN_FETCH_CLEAR] = (void *)on_clear;
    h[COPRIN_FETCH_TABLE_EVENT] = (void *)on_data;
    h[COPRIN_FETCH_MARKER] = (void *)on_table_data;
    h[COPRIN_FETCH_PROTOID_MAP] = (void *)on_protoid;
    h[COPRIN_FETCH_OPAQUE] = (void *)on_opaque;
    h[COPRIN_FETCH_IID] = (void *)on_iid_raw;
    h[COPRIN_FETCH_SRV6] = (void *)on_srv6_raw;
    h[COPRIN_FETCH_NEXTHOP_BATCH] = (void *)on_nh_batch;
    h[COPRIN_FETCH_NEXTHOP_CONVERGE] = (void *)on_nh_converge;
    h[COPRIN_FETCH_FIB_FEEDBACK] = (void *)on_feedback;
    h[COPRIN_FETCH_NEXTHOP] = (void *)on_nh;
    h[COPRIN_FETCH_FIB_UG] = (void *)on_fib_ug;
    h[COPRIN_FETCH_GRID] = (void *)on_grid;
    h[COPRIN_FETCH_CLEAR2] = (void *)on_clear2;
    // Protocol-buffer routes have no slot in h: their handler travels in this context, which is
    // passed as the user pointer. The other handlers ignore that argument.
    rib_fetch_ctx ctx{nullptr, nullptr, on_pb_route};
    std::vector<uint8_t> blk(data + 1, data + size);  // converted in place: a copy of its own
    uint16_t flags;
    // Bit 0 of the selector is the version and bit 1 the raw mark: 3 means version 1 with raw
    // paths, and 4 is the same as 0 since higher bits are ignored.
    rib_client_process_update_block(blk.data(), (uint32_t)blk.size(), data[0] & 1, h, (data[0] & 2) != 0, &ctx,
                                    &flags);
    return 0;
}
