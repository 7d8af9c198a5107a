// Transponder mode and DAC rate: the two static tables, the generators that
// derive them from a line card's valid paths, their native configuration
// leaves, and the publication of the line port's logical-channel names.
#include <stdio.h>
#include <string.h>

#include "oc_ifmap.h"
#include "optarn.h"
#include "yfw_map.h"

#define OPTARN_IFMGR "Zorvane-Kelvo-Vesk-ifmgr-cfg"
#define OPTARN_XPONDER "Zorvane-Kelvo-Vesk-optics-driver-xponder-cfg"
#define OPTARN_DAC "Zorvane-Kelvo-Vesk-optics-dac-cfg"

namespace {

const oc_oper_mode_row_t kOperModes[27] = {
    {5000, 262144, 4, 3, "O_FEC:Modulation_16QAM:DAC_RATE_1x1.50", 400},
    {5001, 262144, 3, 3, "O_FEC:Modulation_8QAM:DAC_RATE_1x1.50", 300},
    {5002, 262144, 2, 3, "O_FEC:Modulation_QPSK:DAC_RATE_1x1.50", 200},
    {5003, 524288, 4, 1, "C_FEC:Modulation_16QAM:DAC_RATE_1x1", 400},
    {5004, 524288, 4, 1, "C_FEC:Modulation_16QAM:DAC_RATE_1x1", 400},
    {5005, 262144, 4, 2, "O_FEC:Modulation_16QAM:DAC_RATE_1x1.25", 400},
    {5006, 262144, 4, 1, "O_FEC:Modulation_16QAM:DAC_RATE_1x1", 400},
    {5007, 262144, 3, 2, "O_FEC:Modulation_8QAM:DAC_RATE_1x1.25", 300},
    {5008, 262144, 3, 1, "O_FEC:Modulation_8QAM:DAC_RATE_1x1", 300},
    {5009, 262144, 2, 3, "O_FEC:Modulation_QPSK:DAC_RATE_1x1.50", 200},
    {5010, 262144, 2, 1, "O_FEC:Modulation_QPSK:DAC_RATE_1x1", 200},
    {5011, 262144, 3, 2, "O_FEC:Modulation_8QAM:DAC_RATE_1x1.25", 200},
    {5012, 262144, 4, 2, "O_FEC:Modulation_16QAM:DAC_RATE_1x1.25", 200},
    {5013, 262144, 2, 2, "O_FEC:Modulation_QPSK:DAC_RATE_1x1.25", 100},
    {5014, 524288, 4, 1, "C_FEC:Modulation_16QAM:DAC_RATE_1x1", 400},
    {5015, 262144, 4, 2, "O_FEC:Modulation_16QAM:DAC_RATE_1x1.25", 400},
    {5016, 262144, 4, 1, "O_FEC:Modulation_16QAM:DAC_RATE_1x1", 400},
    {5017, 262144, 3, 2, "O_FEC:Modulation_8QAM:DAC_RATE_1x1.25", 300},
    {5018, 262144, 3, 1, "O_FEC:Modulation_8QAM:DAC_RATE_1x1", 300},
    {5019, 262144, 2, 3, "O_FEC:Modulation_QPSK:DAC_RATE_1x1.50", 200},
    {5020, 262144, 2, 1, "O_FEC:Modulation_QPSK:DAC_RATE_1x1", 200},
    {5021, 262144, 3, 2, "O_FEC:Modulation_8QAM:DAC_RATE_1x1.25", 200},
    {5022, 262144, 4, 2, "O_FEC:Modulation_16QAM:DAC_RATE_1x1.25", 200},
    {5023, 262144, 2, 2, "O_FEC:Modulation_QPSK:DAC_RATE_1x1.25", 100},
    {5024, 262144, 3, 2, "O_FEC:Modulation_8QAM:DAC_RATE_1x1.25", 200},
    {5025, 262144, 4, 2, "O_FEC:Modulation_16QAM:DAC_RATE_1x1.25", 200},
    {5026, 262144, 2, 3, "O_FEC:Modulation_QPSK:DAC_RATE_1x1.50", 100},
};

const oc_xponder_mode_row_t kXponderModes[6] = {
    {2, 2, 5, 400000000, 400000000}, {3, 2, 4, 300000000, 300000000}, {4, 2, 3, 200000000, 200000000},
    {5, 2, 2, 100000000, 100000000}, {1, 2, 2, 400000000, 400000000}, {6, 2, 0, 100000000, 0},
};

// The line port of a path (the entry before the first -1 among positions
// 1 to 9, else 9); nullptr when none.
int last_of(const int32_t *path, bool *full)
{
    for (int i = 1; i < OC_PATH_LEN; i++)
        if (path[i] == -1) {
            *full = false;
            return i - 1;
        }
    *full = true;
    return OC_PATH_LEN - 1;
}

const oc_xponder_mode_row_t *xponder_row(uint64_t clients, uint64_t bw, uint64_t vertices, uint64_t bw2)
{
    for (const oc_xponder_mode_row_t &r : kXponderModes)
        if (r.vertex_count == vertices && r.client_count == clients && r.line_bw == bw2 && r.line_bw == bw)
            return &r;
    return nullptr;
}

bool valid_vertex(int32_t v) { return user_graph && v >= 0 && v < user_graph->count; }

// One native leaf for a line port: the entry, its keys and the leaf, or on
// a delete the leaf's deletion alone.
zumet write_leaf(yfw_map_ctx ctx, const char *fn, const ondel_yfw_datatree *q, ondel_yfw_datatree *t, const char *port,
                 const char *leaf_path, const char *module, const char *trace_fmt, uint32_t code, const char *text)
{
    YFW_MAP_ENTER_AT(ctx, fn, q, t);
    if (!port) {
        YFW_TRC_AT(ctx, fn, "Line_port is NULL");
        return 22;
    }
    char path[128];
    snprintf(path, sizeof path, "%s", leaf_path);
    const bool del = yfw_map_is_request_delete(q);
    char value[8] = "";
    if (!del) {
        snprintf(value, sizeof value, "%s", text);
        YFW_TRC_AT(ctx, fn, trace_fmt, (int)code, value);
    }
    // The line port's entry with its keys, then the leaf in its own module.
    const char *ifmgr = yfw_map_native_ns(OPTARN_IFMGR);
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, t, "/interface-configurations/interface-configuration", ifmgr,
                                                  nullptr, nullptr, nullptr, 1, 0));
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, t,
                                                  "/interface-configurations/interface-configuration/interface-name",
                                                  ifmgr, port, nullptr, nullptr, 0, 0));
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, t, "/interface-configurations/interface-configuration/active",
                                                  ifmgr, "act", nullptr, nullptr, 0, 0));
    zumet s = del ? yfw_map_datatree_add_path_flagged(ctx, t, path, yfw_map_native_ns(module), nullptr, q, nullptr, 0, 0)
                  : yfw_map_datatree_add_path_flagged(ctx, t, path, yfw_map_native_ns(module), value, nullptr, nullptr,
                                                      0, 1);
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

}  // namespace

extern "C" {

uint32_t config_dac_rate = 0, supp_trunk_rate = 0, config_xponder = 0, overall_oc_rc = 0;

const oc_oper_mode_row_t *oc_optical_get_oper_mode_array_for_routing(uint32_t *count)
{
    if (count)
        *count = 27;
    return kOperModes;
}

const oc_xponder_mode_row_t *oc_optical_get_xponder_mode_array_for_routing(uint32_t *count)
{
    if (count)
        *count = 6;
    return kXponderModes;
}

const char *convert_xponder_enum_to_str(uint32_t code)
{
    static const char *const t[] = {"NULL", "400", "4x100", "3x100", "2x100", "1x100", "100"};
    return code < 7 ? t[code] : "NULL";
}

const char *convert_dac_rate_enum_to_str(uint32_t code)
{
    static const char *const t[] = {"NULL", "1:1", "1:1.25", "1:1.50", "1:1.75", "1:2"};
    return code < 6 ? t[code] : "NULL";
}

zumet oc_translate_oper_mode_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *q, ondel_yfw_datatree *t,
                                    const char *port)
{
    return write_leaf(ctx, __func__, q, t, port, "/interface-configurations/interface-configuration/xponder", OPTARN_XPONDER, "OC_OPTICAL: config_xponder- %d, config_xponder_str- %s", config_xponder,
                      convert_xponder_enum_to_str(config_xponder));
}

zumet oc_translate_dac_rate_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *q, ondel_yfw_datatree *t, const char *port)
{
    return write_leaf(ctx, __func__, q, t, port, "/interface-configurations/interface-configuration/optics-dac-rate", OPTARN_DAC, "OC_OPTICAL: config_dac_rate- %d, config_dac_rate_str- %s", config_dac_rate,
                      convert_dac_rate_enum_to_str(config_dac_rate));
}

int32_t platform_get_dacrate_from_oper_mode(const oc_optical_channel_t *och)
{
    if (!och)
        return 22;
    const uint16_t row = (uint16_t)(och->operational_mode - 5000);
    if (row > 26)
        return 22;
    config_dac_rate = kOperModes[row].dac_rate;
    supp_trunk_rate = kOperModes[row].trunk_rate;
    return 0;
}

int32_t platform_config_xponder_type_from_input(uint32_t clients, uint32_t bw, uint32_t vertices, uint32_t bw2)
{
    if (const oc_xponder_mode_row_t *r = xponder_row(clients, bw, vertices, bw2))
        config_xponder = r->mode;
    return 0;
}

int32_t ocoptical_generate_dac_rate_from_valid_graph_list(const oc_graph_list_t *l, yfw_map_ctx ctx,
                                                          const ondel_yfw_datatree *q, ondel_yfw_datatree *t)
{
    if (!l)
        return 22;
    const uint32_t n = l->count < OC_GRAPH_LIST_PATHS ? l->count : OC_GRAPH_LIST_PATHS;
    for (uint32_t i = 0; i < n; i++) {
        bool full = false;
        const int last = last_of(l->path[i], &full);
        const int32_t line = l->path[i][last];
        const int32_t och_v = last > 0 ? l->path[i][last - 1] : -1;
        if (!valid_vertex(line) || !valid_vertex(och_v))
            continue;
        // A path without an optical-channel record has no mode of its own:
        // the figures of another path are not reused for it.
        const oc_optical_channel_t *och = oc_optical_channel_find_by_name(user_graph->vertex[och_v].name);
        if (!och)
            continue;
        if (int32_t r = platform_get_dacrate_from_oper_mode(och))
            return r;
        if (user_graph->vertex[och_v].allocated != (int64_t)supp_trunk_rate * 1000000) {
            overall_oc_rc = 1;
            continue;
        }
        if (zumet w = oc_translate_dac_rate_to_low(ctx, q, t, user_graph->vertex[line].name)) {
            YFW_TRC(ctx, "oc_translate_dac_rate_to_low failed");
            return (int32_t)w;
        }
    }
    return 0;
}

int32_t ocoptical_generate_xponder_type_from_static_graph_table(const oc_graph_list_t *l, yfw_map_ctx ctx,
                                                                const ondel_yfw_datatree *q, ondel_yfw_datatree *t)
{
    if (!l)
        return 22;
    char port[OC_NAME_MAX] = "";
    uint64_t clients = 0, client_bw = 0, line_bw = 0, vertices = 0;
    bool line_counted = false;
    const uint32_t n = l->count < OC_GRAPH_LIST_PATHS ? l->count : OC_GRAPH_LIST_PATHS;
    for (uint32_t i = 0; i < n; i++) {
        bool full = false;
        const int last = last_of(l->path[i], &full);
        if (full || !valid_vertex(l->path[i][last]))
            continue;
        const char *name = user_graph->vertex[l->path[i][last]].name;
        if (strcmp(name, port) != 0) {
            snprintf(port, sizeof port, "%s", name);
            clients = client_bw = line_bw = vertices = 0;
            line_counted = false;
        }
        for (int k = 0; k <= last; k++) {
            const int32_t v = l->path[i][k];
            if (!valid_vertex(v))
                continue;
            const oc_graph_vertex_t *x = &user_graph->vertex[v];
            if (x->type == OC_VT_LOGICAL) {
                const oc_logical_channel_t *lc = oc_logical_channel_find_by_index(x->id);
                if (!lc)
                    return 22;
                if (lc->logical_channel_type == 1) {
                    clients++;
                    client_bw += (uint64_t)x->capacity;
                } else if (lc->logical_channel_type == 2 && !line_counted) {
                    clients++;
                }
            } else if (!line_counted && x->type == OC_VT_OPTICAL) {
                vertices++;
                line_bw += (uint64_t)x->capacity;
            } else if (!line_counted && x->type == OC_VT_CLIENT) {
                vertices++;
            }
        }
        if (client_bw < line_bw) {
            line_counted = true;
            continue;
        }
        if (client_bw > line_bw)
            return 22;
        // Without a row of its own the line port gets no mode: the one kept
        // from another port would be written for it.
        const oc_xponder_mode_row_t *row = xponder_row(clients, line_bw, vertices, line_bw);
        if (row)
            config_xponder = row->mode;
        if (row && line_bw == (uint64_t)supp_trunk_rate * 1000000) {
            if (zumet w = oc_translate_oper_mode_to_low(ctx, q, t, port)) {
                YFW_TRC(ctx, "oc_translate_oper_mode_to_low failed");
                return (int32_t)w;
            }
        }
        (void)oc_publish_logical_channel_index_ifname(port);  // always 0
        client_bw = line_bw;
    }
    return 0;
}

int32_t oc_publish_logical_channel_index_ifname(const char *port)
{
    int r = -1, s = -1, i = -1, k = -1;
    if (port)
        (void)sscanf(port, "Optics%d/%d/%d/%d", &r, &s, &i, &k);  // numbers not read keep their -1
    char och[OC_NAME_MAX];
    snprintf(och, sizeof och, "%d/%d-OpticalChannel%d/%d/%d/%d", r, s, r, s, i, k);
    oc_graph_t *g = user_graph;
    if (!g || g->count < OC_GRAPH_PORTS)
        return 0;
    uint32_t line_side = 0;
    char name[OC_NAME_MAX];
    for (int32_t v = OC_GRAPH_PORTS - 1; v < g->count; v++) {
        const oc_logical_channel_t *lc = oc_lc_id(g->vertex[v].id) ? oc_logical_channel_find_by_index(g->vertex[v].id) : nullptr;
        if (!lc || !lc->assignments || strcmp(lc->assignments->optical_channel, och) != 0)
            continue;
        line_side = lc->index;
        snprintf(name, sizeof name, "CoherentDSP%d_%d_%d_%d", r, s, i, k);
        // The interface map is told best effort; a name it does not take is
        // not the translation's failure.
        (void)oc_ifmap_publish(name, lc->index, 1);
    }
    uint32_t count = 0;
    for (int32_t v = OC_GRAPH_PORTS - 1; v < g->count; v++) {
        const oc_logical_channel_t *lc = oc_lc_id(g->vertex[v].id) ? oc_logical_channel_find_by_index(g->vertex[v].id) : nullptr;
        if (!lc || !lc->assignments || !line_side || lc->assignments->logical_channel != line_side)
            continue;
        if (lc->trib_protocol == 18 || lc->trib_protocol == 19) {
            snprintf(name, sizeof name, "HundredGigE%d_%d_%d_%d", r, s, i, k);
            if (!if_logical_channel_exist_in_im(name))
                snprintf(name, sizeof name, "HundredGigE%d_%d_%d_%d_%u", r, s, i, k, count);
        } else if (lc->trib_protocol == 25) {
            snprintf(name, sizeof name, "FourHundredGigE%d_%d_%d_%d", r, s, i, k);
        } else {
            break;
        }
        // The interface map is told best effort; a name it does not take is
        // not the translation's failure.
        (void)oc_ifmap_publish(name, lc->index, 1);
        count++;
    }
    return 0;
}

void oc_convert_ifname(const char *src, char *dst)
{
    if (!src || !dst)
        return;
    size_t i = 0;
    for (; src[i]; i++)
        dst[i] = src[i] == '_' ? '/' : src[i];
    dst[i] = '\0';
}

}  // extern "C"
