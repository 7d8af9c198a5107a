// Tables from the VRF registry.
#include "rib_server_welk.h"

#include <string.h>

#include <atomic>

#include "event_mgr.h"
#include "rib_db.h"
#include "rib_msgcat.h"
#include "welk_c.h"

namespace {
// Turns registry notifications into tables being created or destroyed, and maps VRF names to table
// ids. rib_welk_init stores the family, starts the library, subscribes
// rib_welk_table_event_callback and drains what is queued; later notifications arrive through
// rib_welk_fd_ready. g_evm must be set before that, since init both hands it to the library and
// attaches the descriptor to it.
event_mgr *g_evm;
// The value 2 selects the IPv6 default table, so until rib_welk_init stores the real family the
// default id is the IPv6 one.
std::atomic<uint32_t> g_afi{2};

void rib_welk_table_event_callback(int event, const welk_c_notif_t *n)
{
    if (!n) {
        RIB_ERRMSG(err_welk, "WELK invoked callback with NULL table item", "", "", 0u, "");
        return;
    }
    // Withdrawal is handled before the id is decoded, so destroying a table does not depend on the
    // family check below.
    if (event == WELK_C_EV_DELETE) {
        zumet rc = rib_server_destroy_db(n->tbl_id);
        if (rc != 0)
            RIB_ERRMSG(err_welk, "Could not destroy", "table", n->tbl_name, n->tbl_id, zumet_strerror(rc));
        return;
    }
    uint32_t afi = 0, safi = 0;
    // A table of the other family is turned away here too, not just an id that fails to decode.
    if (welk_c_tbl_id_decode2(n->tbl_id, &afi, &safi) != 0 || afi != g_afi.load()) {
        RIB_ERRMSG(err_welk, "WELK could not decode table id", "table", n->tbl_name, n->tbl_id, "");
        return;
    }
    zumet rc = rib_server_create_db(n->tbl_id, afi, safi, n->vrf_id, n->vrf_name,
                                    n->tbl_name[0] ? n->tbl_name : "Unknown", 0, 1, 1);
    if (rc != 0) {
        RIB_ERRMSG(err_welk, "Could not create db for table id", "table", n->tbl_name, n->tbl_id, zumet_strerror(rc));
        return;
    }
    // Reached only after a successful create, because the limit is applied to the table by its id.
    rib_db_handle_prefix_limit_change(n->tbl_id, RIB_DB_DEFAULT_PREFIX_LIMIT, 0);
}

int rib_welk_fd_ready(event_context_t *, void *)
{
    welk_c_process(WELK_C_KIND_REG);
    return 0;
}

// Registration lost: every table goes to garbage collection.
void rib_welk_stale_handler()
{
    rib_db_walk_all([](rib_db_t *db, void *) { return (int)rib_server_db_initiate_gc(db); }, nullptr, 1,
                    "WELK connection down");
}
}  // namespace

void rib_welk_evm_set(event_mgr *evm) { g_evm = evm; }

zumet rib_welk_init(rib_server_info *info)
{
    if (!info)
        return 22;
    g_afi.store(info->afi);
    uint32_t rc = welk_c_lib_init(WELK_C_KIND_LOOKUP, info->rib_server_name, nullptr, nullptr, nullptr);
    if (rc == 0)
        rc = welk_c_lib_init(WELK_C_KIND_REG, info->rib_server_name, g_evm, nullptr, rib_welk_stale_handler);
    if (rc == 0)
        rc = welk_c_bind(WELK_C_KIND_REG);
    if (rc != 0)
        return rc;
    welk_c_mdb_t *m = welk_c_mdb_init(WELK_C_KIND_REG);
    if (!m)
        return WELK_C_ERR_NOMEM;
    welk_c_reply_t *rep = nullptr;
    rc = welk_c_mdb_add_tables_for_vr(m, rib_welk_table_event_callback, welk_c_vr_id_dflt(), info->afi, nullptr);
    if (rc == 0)
        rc = welk_c_notif_reg(m, &rep);
    // Both objects are released before rc is examined, so the failure return below needs no
    // clean-up of its own.
    welk_c_mdb_free(m);
    welk_c_reply_free(rep);
    if (rc != 0) {
        RIB_ERRMSG(err_welk, "Could not register for notifications with WELK", "", "", 0u, zumet_strerror(rc));
        return rc;
    }
    if (g_evm) {
        int err = event_file_attach(g_evm, welk_c_fd(WELK_C_KIND_REG), EVENT_FILE_READ, rib_welk_fd_ready, nullptr);
        if (err != 0)
            return (zumet)err;
    }
    // The tables that exist now, the default table among them, before any
    // client can ask for them.
    welk_c_process(WELK_C_KIND_REG);
    return 0;
}

uint32_t rib_welk_get_default_tableid()
{
    return g_afi.load() == 2 ? welk_c_tbl_id_ipv6_ucast_dflt() : welk_c_tbl_id_ipv4_ucast_dflt();
}

bool rib_welk_is_default_tableid(uint32_t tableid) { return tableid == rib_welk_get_default_tableid(); }

zumet rib_welk_vrfname2id(const char *vrf_name, uint32_t afi, uint32_t safi, const char *table_name,
                          uint32_t *tableid)
{
    if (!vrf_name || !tableid || (afi != 1 && afi != 2) || (safi != 1 && safi != 2))
        return WELK_C_ERR_ARG;
    if (table_name && table_name[0] && strcmp(table_name, "default") != 0 && strcmp(table_name, vrf_name) != 0)
        return WELK_C_ERR_NOT_FOUND;
    uint32_t vrf = 0;
    zumet rc = welk_c_lookup_vrf_id(vrf_name, &vrf);
    if (rc != 0)
        return rc;
    // Table ids run parallel to VRF ids within a family. For a VRF id 3 above the default, safi 1
    // gives base + 3 and safi 2 gives base + 3 + 4194304 (1 << 22).
    uint32_t base = afi == 2 ? welk_c_tbl_id_ipv6_ucast_dflt() : welk_c_tbl_id_ipv4_ucast_dflt();
    *tableid = base + (vrf - welk_c_vrf_id_dflt()) + (safi == 2 ? 1u << 22 : 0);
    return 0;
}
