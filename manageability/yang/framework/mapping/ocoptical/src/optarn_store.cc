// Data-store intake: logical channels other processes published as show
// records under "/oper/oc-optical/gl/node-id/", read into the channel
// records and linked into the graph, so the graph also knows channels the
// request does not mention.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dravo.h"
#include "optarn.h"
#include "optarn_records_bag.h"
#include "plat_root.h"

namespace {

const char kNodeList[] = "/oper/oc-optical/gl/node-id/";

// Remembered once the client library's file was found readable.
bool g_dravo_present = false;

bool dravo_present()
{
    if (g_dravo_present)
        return true;
    char lib[512];
    if (plat_path(DRAVO_LIB_PATH, lib, sizeof lib) == 0 && access(lib, R_OK) == 0)
        g_dravo_present = true;
    return g_dravo_present;
}

// A record's fixed text field, which need not end in a zero, cut to dst.
void text(char *dst, size_t size, const uint8_t *field, size_t len)
{
    const size_t n = strnlen((const char *)field, len);
    snprintf(dst, size, "%.*s", (int)n, (const char *)field);
}

// A listing entry's leading hexadecimal number; false when it has none.
bool hex(const char *name, uint32_t *out)
{
    if (!name)
        return false;
    char *end = nullptr;
    const unsigned long v = strtoul(name, &end, 16);
    if (end == name || (*end && *end != '/') || v > UINT32_MAX)
        return false;
    *out = (uint32_t)v;
    return true;
}

// Item path under a node, decoded with desc into rec.
zumet fetch(dravo_conn_t conn, uint32_t n, const char *leaf, const bag_desc_t *desc, void *rec, bool *decoded)
{
    char path[128];
    snprintf(path, sizeof path, "%s/%d/%s", "logical-channel", (int)n, leaf);
    int32_t type = 0;
    void *value = nullptr;
    uint32_t len = 0;
    if (zumet s = dravo_item_get(conn, path, &type, &value, &len, 0)) {
        free(value);
        return s;
    }
    const zumet d = value ? bag_decode(value, len, rec, desc) : BAG_ERR_BAD_RECORD;
    free(value);
    if (d != 0)
        return (zumet)-1;
    *decoded = true;
    return 0;
}

// A channel only the data store knows: its record, its one assignment and
// its place in the graph.
zumet add_channel(const logical_channel_attributes_t *r, const logical_channel_assignment_t *ar)
{
    oc_logical_channel_t *lc = oc_logical_channel_create(r->LogicalChannelIndex);
    if (!lc)
        return 12;
    YFW_MAP_TRY(oc_logical_channel_add_node_by_index(lc));
    text(lc->name, sizeof lc->name, r->LogicalChannelIfname, sizeof r->LogicalChannelIfname);
    char type[sizeof r->Type + 1];
    text(type, sizeof type, r->Type, sizeof r->Type);
    lc->type = (uint32_t)strtoul(type, nullptr, 10);
    lc->rate_class = r->TribRateClass;
    lc->trib_protocol = r->TribProtocol;
    lc->logical_channel_type = r->ProtocolType;
    lc->admin_state = r->AdminState;
    lc->loopback_mode = r->LoopbackMode;
    text(lc->ingress_client_port, sizeof lc->ingress_client_port, r->IngressClientPort, sizeof r->IngressClientPort);
    lc->ingress_physical_channel = r->IngressPhysicalChannel;
    text(lc->tti_transmit, sizeof lc->tti_transmit, r->TtiTransmit, sizeof r->TtiTransmit);
    text(lc->tti_expected, sizeof lc->tti_expected, r->TtiExpected, sizeof r->TtiExpected);
    lc->client_als = r->ClientAls;
    lc->als_delay = r->AlsDelay;
    oc_logical_channel_assignment_t *a = oc_logical_channel_assignment_create(ar->Index);
    if (!a)
        return 12;
    YFW_MAP_TRY(oc_logical_channel_add_logical_assignment(lc, a));
    text(a->name, sizeof a->name, ar->Name, sizeof ar->Name);
    a->logical_channel = ar->LogicalChannel;
    text(a->optical_channel, sizeof a->optical_channel, ar->OpticalChannel, sizeof ar->OpticalChannel);
    a->allocation = ar->Allocation;
    a->assignment_type = ar->AssignmentType;
    // A stored rate class counts as one read from a request: the channel's
    // vertex is measured by it.
    if (r->TribRateClass) {
        const int32_t x = oc_get_array_index_from_vid(user_graph, lc->index);
        if (x >= 0)
            user_graph->vertex[x].rate_class_set = 1;
    }
    // Linked as a request's channel is; a link the graph refuses leaves the
    // record in place, as a failed read leaves what was read before it.
    if (a->logical_channel) {
        YFW_MAP_TRY(oc_update_graph_logical_channel_type_logical(lc->index, a->logical_channel));
    } else if (a->optical_channel[0]) {
        YFW_MAP_TRY(oc_update_graph_logical_channel_type_optical(lc->index, a->optical_channel));
        YFW_MAP_TRY(oc_update_graph_all_logical_channel_with_dummy_client_port(lc->index, a->optical_channel));
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t oc_get_logical_channel_data(uint32_t node_id)
{
    char node[sizeof kNodeList + 16];
    snprintf(node, sizeof node, "%s%x/", kNodeList, node_id);
    if (!dravo_present())
        return (int32_t)DRAVO_ERR_LIB_ABSENT;
    dravo_conn_t conn = nullptr;
    if (zumet s = _dravo_bind(&conn, node, DRAVO_BIND_OPTION_READ))
        return (int32_t)s;
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    zumet result = dravo_list(conn, "", "", &count, &list, 0);
    if (result != 0) {
        dravo_list_free(list);
        (void)_dravo_unbind(conn);  // the release cannot undo the failure reported
        return (int32_t)result;
    }
    for (;;) {
        const char *name = nullptr;
        int32_t type = 0;
        uint32_t len = 0;
        if (dravo_list_next(list, &name, &type, &len) != 0 || !name)
            break;
        // The node's channels are its item entries; its record folders are not.
        uint32_t n = 0;
        if (type == DRAVO_ITEM_DATATYPE_DIR || !hex(name, &n))
            continue;
        logical_channel_attributes_t attr;
        logical_channel_assignment_t asg;
        bool have_attr = false, have_asg = false;
        result = fetch(conn, n, "logical-attr", &logical_channel_attributes_bag, &attr, &have_attr);
        if (result == 0)
            result = fetch(conn, n, "channel", &logical_channel_assignment_bag, &asg, &have_asg);
        // A channel that exists already keeps what it has.
        if (result == 0 && !oc_logical_channel_find_by_index(attr.LogicalChannelIndex))
            result = add_channel(&attr, &asg);
        // Releases of decoded records: nothing to report.
        if (have_attr)
            (void)bag_free_indirections(&attr, &logical_channel_attributes_bag);
        if (have_asg)
            (void)bag_free_indirections(&asg, &logical_channel_assignment_bag);
        if (result != 0)
            break;
    }
    dravo_list_free(list);
    (void)_dravo_unbind(conn);  // the read's own status is the answer
    return (int32_t)result;
}

int32_t oc_fetch_dravo_logical_data(void)
{
    if (!dravo_present())
        return (int32_t)DRAVO_ERR_LIB_ABSENT;
    dravo_conn_t conn = nullptr;
    if (zumet s = _dravo_bind(&conn, kNodeList, DRAVO_BIND_OPTION_READ))
        return (int32_t)s;
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    zumet result = dravo_list(conn, "", "", &count, &list, 0);
    while (result == 0) {
        const char *name = nullptr;
        int32_t type = 0;
        uint32_t len = 0;
        if (dravo_list_next(list, &name, &type, &len) != 0 || !name)
            break;
        uint32_t node = 0;
        if (!hex(name, &node))
            continue;
        result = (zumet)oc_get_logical_channel_data(node);
    }
    dravo_list_free(list);
    (void)_dravo_unbind(conn);  // the read's own status is the answer
    return (int32_t)result;
}

// Optical channels are not published; their description is registered for
// the processes that show them.
int32_t oc_fetch_dravo_optical_data(void) { return 0; }

int32_t oc_fill_exist_db_from_dravo(void)
{
    if (oc_fetch_dravo_logical_data() == 0)
        (void)oc_fetch_dravo_optical_data();  // always 0
    return 0;
}

}  // extern "C"
