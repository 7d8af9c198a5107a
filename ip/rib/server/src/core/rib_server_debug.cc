// Debug-line writers of route and next-hop events.
#include "rib_server_debug.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "rib_msgcat.h"

namespace {
// Address text of a table's family into buf ("None" without an address).
const char *addr_text(const rib_debug_table_names *t, const uint8_t *a, char *buf, size_t len)
{
    if (!a)
        return "None";
    int af = t && t->afi == 1 ? AF_INET : AF_INET6;
    if (!inet_ntop(af, a, buf, (socklen_t)len))
        return "?";
    return buf;
}

const char *label_text(bool has, uint32_t label, char *buf, size_t len)
{
    if (!has)
        return "None";
    snprintf(buf, len, "%u", label);
    return buf;
}

const char *or_none(const char *s) { return s ? s : "None"; }

// " (nexthop in 0x%x)" when the next hop sits in another table.
const char *nh_table_text(const rib_debug_route *r, char *buf, size_t len)
{
    buf[0] = '\0';
    if (r->nh_table_id != 0 && r->nh_table_id != r->table_id)
        snprintf(buf, len, " (nexthop in 0x%x)", r->nh_table_id);
    return buf;
}
}  // namespace

void rib_server_debug_route_add(const rib_debug_route *r)
{
    if (!rib_debug_on(RIB_DEBUG_ROUTING))
        return;
    char pfx[INET6_ADDRSTRLEN], nh[INET6_ADDRSTRLEN], lbl[16], nht[32], attr[40] = "";
    if (r->bgp_attr_id)
        snprintf(attr, sizeof attr, " with bgp attribute ID 0x%x", r->bgp_attr_id);
    rib_debug_prefix_buginf(
        RIB_DEBUG_ROUTING, r->prefix, r->prefix_len,
        "%s Add %s route %s/%u via %s%s interface %s, metric [%u/%u] weight %u (fl: 0x%x/0x%x) label %s, by client %s%s",
        rib_debug_pre(RIB_DEBUG_ROUTING, r->table), r->backup ? "backup" : "active",
        addr_text(r->table, r->prefix, pfx, sizeof pfx), r->prefix_len, addr_text(r->table, r->nexthop, nh, sizeof nh),
        nh_table_text(r, nht, sizeof nht), or_none(r->interface), r->distance, r->metric, r->weight, r->flags,
        r->flags2, label_text(r->has_label, r->label, lbl, sizeof lbl), or_none(r->client_name), attr);
}

void rib_server_debug_route_delete(const rib_debug_route *r)
{
    if (!rib_debug_on(RIB_DEBUG_ROUTING))
        return;
    char pfx[INET6_ADDRSTRLEN], nh[INET6_ADDRSTRLEN], lbl[16], nht[32], to[INET6_ADDRSTRLEN + 8];
    snprintf(to, sizeof to, "%s/%u", addr_text(r->table, r->prefix, pfx, sizeof pfx), r->prefix_len);
    rib_debug_prefix_buginf(RIB_DEBUG_ROUTING, r->prefix, r->prefix_len,
                            "%s Delete %s route to %s via %s%s interface %s, metric [%u/%u], label %s, by client-id %d",
                            rib_debug_pre(RIB_DEBUG_ROUTING, r->table), r->backup ? "backup" : "active", to,
                            addr_text(r->table, r->nexthop, nh, sizeof nh), nh_table_text(r, nht, sizeof nht),
                            or_none(r->interface), r->distance, r->metric,
                            label_text(r->has_label, r->label, lbl, sizeof lbl), r->client_id);
}

void rib_server_debug_admin_distance_flush(const rib_debug_table_names *table, const uint8_t *prefix,
                                           uint32_t prefix_len, uint32_t count)
{
    if (!rib_debug_on(RIB_DEBUG_ROUTING))
        return;
    char pfx[INET6_ADDRSTRLEN], text[INET6_ADDRSTRLEN + 8];
    snprintf(text, sizeof text, "%s/%u", addr_text(table, prefix, pfx, sizeof pfx), prefix_len);
    rib_debug_prefix_buginf(RIB_DEBUG_ROUTING, prefix, prefix_len, "%s Closer admin distance for %s, flushing %u routes",
                            rib_debug_pre(RIB_DEBUG_ROUTING, table), text, count);
}

void rib_server_debug_local_label_add(const rib_debug_local_label *l, bool update)
{
    if (!rib_debug_on(RIB_DEBUG_ROUTING))
        return;
    char pfx[INET6_ADDRSTRLEN];
    rib_debug_prefix_buginf(RIB_DEBUG_ROUTING, l->prefix, l->prefix_len,
                            "%s %s local-label %d (%d%s) to %s/%d by proto %s client %s",
                            rib_debug_pre(RIB_DEBUG_ROUTING, l->table), update ? "Update" : "Add", l->label,
                            l->label_aux, l->redist_only ? " redist-only" : "",
                            addr_text(l->table, l->prefix, pfx, sizeof pfx), (int)l->prefix_len,
                            or_none(l->proto_name), or_none(l->client_name));
}

void rib_server_debug_local_label_delete(const rib_debug_local_label *l)
{
    if (!rib_debug_on(RIB_DEBUG_ROUTING))
        return;
    char pfx[INET6_ADDRSTRLEN];
    rib_debug_prefix_buginf(RIB_DEBUG_ROUTING, l->prefix, l->prefix_len,
                            "%s Delete local-label %d (%d) from %s/%d by proto %s client %s",
                            rib_debug_pre(RIB_DEBUG_ROUTING, l->table), l->label, l->label_aux,
                            addr_text(l->table, l->prefix, pfx, sizeof pfx), (int)l->prefix_len,
                            or_none(l->proto_name), or_none(l->client_name));
}

void rib_server_debug_local_label_delete_failed(const rib_debug_local_label *l)
{
    if (!rib_debug_on(RIB_DEBUG_ROUTING))
        return;
    char pfx[INET6_ADDRSTRLEN];
    rib_debug_prefix_buginf(RIB_DEBUG_ROUTING, l->prefix, l->prefix_len,
                            "%s Delete local-label %d (%d) protoid %d from %s/%d by client %s failed.",
                            rib_debug_pre(RIB_DEBUG_ROUTING, l->table), l->label, l->label_aux, l->proto_id,
                            addr_text(l->table, l->prefix, pfx, sizeof pfx), (int)l->prefix_len,
                            or_none(l->client_name));
}

void rib_server_debug_local_label_conflict(const rib_debug_local_label *l)
{
    char pfx[INET6_ADDRSTRLEN];
    const char *p = addr_text(l->table, l->prefix, pfx, sizeof pfx);
    rib_debug_line(RIB_DEBUG_ERRORS,
                   "%s Add local-label %d (%d) to %s/%d by proto %s client %d %s %s warning due to existing label %d "
                   "added by protoid %d clientid %d mirrored(%d)",
                   rib_debug_pre(RIB_DEBUG_ERRORS, l->table), l->label, l->label_aux, p, (int)l->prefix_len,
                   or_none(l->proto_name), l->client_id, or_none(l->client_name), or_none(l->client_node),
                   l->existing_label, l->existing_proto_id, l->existing_client_id, l->mirrored);
    RIB_ERRMSG(label_err_add, l->label, l->label_aux, l->table_id, p, (int)l->prefix_len, or_none(l->proto_name),
               l->client_id, or_none(l->client_name), or_none(l->client_node), l->existing_label,
               l->existing_proto_id, l->existing_client_id);
}

void rib_server_debug_nh_event(const rib_debug_table_names *table, int op, const uint8_t *addr, uint32_t len,
                               uint32_t flags, const uint8_t *via, uint32_t via_flags)
{
    if (!rib_debug_on(RIB_DEBUG_NEXTHOP))
        return;
    static const char *const k_ops[] = {"ADD", "SYNC", "DELETE", "NOTIFY"};
    char a[INET6_ADDRSTRLEN], v[INET6_ADDRSTRLEN];
    rib_debug_prefix_buginf(RIB_DEBUG_NEXTHOP, addr, len, "%s %s %s/%d, flags - 0x%x, via %s (fl: 0x%x)",
                            rib_debug_pre(RIB_DEBUG_NEXTHOP, table), op >= 0 && op < 4 ? k_ops[op] : "????",
                            addr_text(table, addr, a, sizeof a), (int)len, flags, addr_text(table, via, v, sizeof v),
                            via_flags);
}

void rib_server_debug_nh_client_register_complete(const char *client_name, const char *node_name)
{
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nexthop client \"%s\" (%s) register complete",
                   rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr), or_none(client_name), or_none(node_name));
}

void rib_server_debug_nh_client_producer(const char *client_name, const char *node_name)
{
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nexthop client \"%s\" (%s) is producer",
                   rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr), or_none(client_name), or_none(node_name));
}

void rib_server_debug_nh_client_finish(const char *client_name, const char *node_name)
{
    rib_debug_line(RIB_DEBUG_NEXTHOP, "%s Nexthop client \"%s\" (%s) said finish",
                   rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr), or_none(client_name), or_none(node_name));
}

void rib_server_debug_client_proto_sync(const char *client_name, const char *node_name, const char *proto,
                                        const char *reason)
{
    const char *pre = rib_debug_pre(RIB_DEBUG_SYNC, nullptr);
    if (client_name)
        rib_debug_line(RIB_DEBUG_SYNC, "%s Producer \"%s\" (%s), proto \"%s\" : %s", pre, client_name,
                       or_none(node_name), or_none(proto), or_none(reason));
    else
        rib_debug_line(RIB_DEBUG_SYNC, "%s Protocol \"%s\" : %s", pre, or_none(proto), or_none(reason));
}

void rib_server_debug_client_proto_converge(const char *client_name, const char *node_name, const char *proto,
                                            const char *what, int value, uint32_t version, int updated, int initial)
{
    rib_debug_line(RIB_DEBUG_SYNC, "%s Producer \"%s\" (%s), proto \"%s\" : %s(%d) version(%d) updated(%d) initial(%d)",
                   rib_debug_pre(RIB_DEBUG_SYNC, nullptr), or_none(client_name), or_none(node_name), or_none(proto),
                   or_none(what), value, (int)version, updated, initial);
}

void rib_server_debug_client_proto_rcmd_marker(const char *client_name, const char *node_name, const char *proto,
                                               int value, uint32_t event, uint32_t stage)
{
    rib_debug_line(RIB_DEBUG_ROUTING, "%s Producer \"%s\" (%s), proto \"%s\" : %s(%d) event %u:%u",
                   rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), or_none(client_name), or_none(node_name),
                   or_none(proto), "start", value, event, stage);
}

void rib_server_debug_consumer_sync(const char *client_name, const char *node_name, const char *proto, int client_id,
                                    const char *reason)
{
    const char *pre = rib_debug_pre(RIB_DEBUG_SYNC, nullptr);
    if (proto)
        rib_debug_line(RIB_DEBUG_SYNC, "%s Consumer \"%s\" (%s), proto \"%s\" : %s", pre, or_none(client_name),
                       or_none(node_name), proto, or_none(reason));
    else
        rib_debug_line(RIB_DEBUG_SYNC, "%s Consumer \"%s\" (%d) (%s): %s", pre, or_none(client_name), client_id,
                       or_none(node_name), or_none(reason));
}

void rib_server_debug_consumer_converge(const char *client_name, const char *node_name, const char *what, int value)
{
    rib_debug_line(RIB_DEBUG_SYNC, "%s Consumer \"%s\" (%s): %s(%d)", rib_debug_pre(RIB_DEBUG_SYNC, nullptr),
                   or_none(client_name), or_none(node_name), or_none(what), value);
}

void rib_debug_ecomms_print(const char *pre, int index, const uint64_t *ecomms, uint32_t count)
{
    if (!rib_debug_on(RIB_DEBUG_EXTCOMMS))
        return;
    if (!ecomms) {
        rib_debug_line(RIB_DEBUG_EXTCOMMS, "NULL ecomms_array");
        return;
    }
    char line[128];
    int n = snprintf(line, sizeof line, "%s, %d:", or_none(pre), index);
    size_t used = n < 0 ? 0 : (size_t)n >= sizeof line ? sizeof line - 1 : (size_t)n;
    for (uint32_t i = 0; i < count; i++) {
        char one[20];
        int m = snprintf(one, sizeof one, " %016llx", (unsigned long long)ecomms[i]);
        if (m < 0 || used + (size_t)m >= sizeof line)
            break;
        memcpy(line + used, one, (size_t)m + 1);
        used += (size_t)m;
    }
    rib_debug_line(RIB_DEBUG_EXTCOMMS, "%s", line);
}
