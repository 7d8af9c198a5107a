// A table's prefix-threshold notices, pushed to "/oper/rib_threshold/".
#include <stdio.h>
#include <stdlib.h>

#include <mutex>

#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "rib_cfg_api.h"
#include "rib_debug.h"
#include "rib_server_edm.h"
#include "rib_show_bag.h"

namespace {
// Guards g_thresh_conn. publish holds it from the null check through dravo_item_set, so an unbind
// from another thread waits until the write is over.
std::mutex g_thresh_mu;
dravo_conn_t g_thresh_conn = nullptr;

// Writes nothing, and tells of no send, while the notices have no
// connection.
template <class Say>
zumet publish(const char *what, uint32_t tableid, const void *rec, const bag_desc_t *desc, Say say)
{
    std::lock_guard<std::mutex> g(g_thresh_mu);
    // Returns 0 here, so a caller cannot tell a dropped notice from one that was written.
    if (!g_thresh_conn)
        return 0;
    // Runs before encoding, so the debug line appears even if bag_encode or dravo_item_set then
    // fails.
    say();
    void *buf = nullptr;
    uint32_t len = 0;
    if (zumet rc = bag_encode(&buf, &len, rec, desc); rc != 0) {
        rib_debug_line(RIB_DEBUG_TABLES, "%s: bag_encode failed: %s", what, zumet_strerror(rc));
        return rc;
    }
    char path[256];
    // The descriptor's address picks the leaf, so callers must pass the global bag itself and not
    // a copy. The table is in decimal here but in hex in the debug lines: table 0x10 gives
    // "16/max-thresh-exc".
    snprintf(path, sizeof path, desc == &rib_edm_maxthresh_bag ? "%u/max-thresh-exc" : "%u/mid-thresh-exc", tableid);
    zumet rc = dravo_item_set(g_thresh_conn, path, DRAVO_ITEM_DATATYPE_BAG, buf, len, 1);
    free(buf);
    if (rc != 0)
        rib_debug_line(RIB_DEBUG_TABLES, "%s: dravo_item_set failed: %s", what, zumet_strerror(rc));
    return rc;
}
}  // namespace

zumet rib_edm_thresh_bind()
{
    std::lock_guard<std::mutex> g(g_thresh_mu);
    // A second bind succeeds and keeps the connection already there.
    if (g_thresh_conn)
        return 0;
    zumet rc = dravo_bind(&g_thresh_conn, "/oper/rib_threshold/", DRAVO_BIND_OPTION_OPER);
    // A failed bind must leave null, because publish and the next bind take any other value for a
    // live connection.
    if (rc != 0)
        g_thresh_conn = nullptr;
    return rc;
}

void rib_edm_thresh_unbind()
{
    std::lock_guard<std::mutex> g(g_thresh_mu);
    if (g_thresh_conn)
        dravo_unbind(g_thresh_conn);
    // Back to null, so that publish goes quiet and a later bind can connect again.
    g_thresh_conn = nullptr;
}

zumet rib_edm_midthresh_exceed_send(uint32_t tableid, uint32_t count, uint32_t threshold)
{
    rib_edm_midthresh_exceed_t rec{tableid, count, threshold};
    return publish("rib_edm_midthresh_exceed_send", tableid, &rec, &rib_edm_midthresh_exceed_bag, [&] {
        rib_debug_line(RIB_DEBUG_TABLES, "%s Tbl: 0x%x send midRateThreshold  current route: %u mid threshold: %u",
                       "rib_edm_midthresh_exceed_send", tableid, count, threshold);
    });
}

zumet rib_edm_maxthresh_send(uint32_t clear, uint32_t tableid, uint32_t count, uint32_t limit)
{
    // Filled by position: clear comes first, and any nonzero value is logged as "clear".
    rib_edm_maxthresh_t rec{clear, tableid, count, limit};
    return publish("rib_edm_maxthresh_send", tableid, &rec, &rib_edm_maxthresh_bag, [&] {
        rib_debug_line(RIB_DEBUG_TABLES,
                       "%s tbl: 0x%x send %s highRateThreshold  current route: %u config threshold: %u",
                       "rib_edm_maxthresh_send", tableid, clear ? "clear" : "set", count, limit);
    });
}

// The depth in force and the last one configured (a change on the active
// takes effect with the next start).
zumet rib_edm_maxdepth_get(dravo_edm_info_t *info, const backend_args_t *)
{
    if (!info)
        return DRAVO_ERR_BAD_REQUEST;
    coprin6_edm_recursion_depth_max_t rec{};
    rec.current = rib_server_config_routing_depth();
    rec.configured = (uint32_t)rib_server_config_depth_configured();
    // Both descriptors are offered for the one record filled above, so it must suit either.
    return rib_edm_reply_record(info, &rec,
                                rib_edm_desc(&coprin6_edm_recursion_depth_max_bag, &coprin4_edm_recursion_depth_max_bag));
}
