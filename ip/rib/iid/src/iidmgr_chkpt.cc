// Writing and recovering the checkpoint records of IID entries.
#include "iidmgr_chkpt.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "chkpt.h"
#include "coprin_iid.h"
#include "iidmgr_diag.h"

iidmgr_chkpt_encode_fn iidmgr_chkpt_encoder;

namespace {
std::atomic<uint32_t> g_refused{0};
std::atomic<chkpt_tbl_hdl_t> g_hdl{0};
std::atomic<uint32_t> g_objs{0};
// The records are walked once, by the first registration of an active
// process (a standby registers too, and walks nothing).
std::atomic<bool> g_walked{false};

bool standby() { return iidmgr_db_hooks.is_standby && iidmgr_db_hooks.is_standby(); }

// A new entry's record (its object id, 0 when none was written).
uint64_t record_add(const iidmgr_entry_t *e)
{
    const chkpt_tbl_hdl_t h = g_hdl.load();
    if (!h || standby())
        return 0;
    uint8_t area[IIDMGR_CHKPT_AREA];
    chkpt_objid_t objid = 0;
    zumet rc = iidmgr_entry_chkpt_encode(e, area, sizeof area);
    if (rc == 0 && (rc = chkpt_create(h, e->iid, &objid)) == 0 && (rc = chkpt_save(h, objid, area, sizeof area)) != 0) {
        chkpt_delete(h, objid);
        objid = 0;
    }
    if (rc != 0) {
        iidmgr_trace(IIDMGR_TRACE_ERROR, (4ull << 32) | 0x10133u, 1u, (uint64_t)e->iid, (uint64_t)e->ctx.kind,
                     (uint64_t)IIDMGR_PRODUCER);
        return 0;
    }
    g_objs++;
    return objid;
}

void record_delete(const iidmgr_entry_t *e)
{
    const chkpt_tbl_hdl_t h = g_hdl.load();
    if (!h || !e->chkpt_id || standby())
        return;
    if (zumet rc = chkpt_delete(h, e->chkpt_id); rc != 0) {
        iidmgr_trace(IIDMGR_TRACE_ERROR, (3ull << 32) | 0x10123u, (uint64_t)e->iid, e->chkpt_id, (uint64_t)rc);
        return;
    }
    if (g_objs.load())
        g_objs--;
    iidmgr_debug_line(IIDMGR_DBG_IID, e->iid, "%s: Checkpoint record deleted for iid: 0x%x with chkpt_id: 0x%lx",
                      "iidmgr_chkpt_delete_entry", e->iid, (unsigned long)e->chkpt_id);
}

zumet refuse(zumet rc, uint64_t objid, const char *why)
{
    g_refused++;
    fprintf(stderr, "iidmgr: checkpoint record 0x%llx not recovered: %s\n", (unsigned long long)objid, why);
    return rc;
}
}  // namespace

zumet iidmgr_entry_chkpt_encode(const iidmgr_entry_t *e, uint8_t *area, size_t area_len)
{
    if (!e || !area || area_len < IIDMGR_CHKPT_AREA || !iidmgr_chkpt_encoder)
        return (zumet)22;
    memset(area, 0, IIDMGR_CHKPT_AREA);
    size_t len = 0;
    zumet rc = iidmgr_chkpt_encoder(e, area, IIDMGR_CHKPT_BODY_MAX, &len);
    if (rc != 0)
        return rc;
    if (len == 0 || len > IIDMGR_CHKPT_BODY_MAX)
        return (zumet)22;
    uint64_t l = len;
    memcpy(area + IIDMGR_CHKPT_LEN_OFF, &l, sizeof l);
    return 0;
}

zumet iidmgr_chkpt_recover(const uint8_t *area, size_t area_len, uint64_t objid)
{
    if (!area)
        return (zumet)22;
    if (area_len < IIDMGR_CHKPT_AREA)
        return refuse(22, objid, "record shorter than its area");
    uint64_t len = 0;
    memcpy(&len, area + IIDMGR_CHKPT_LEN_OFF, sizeof len);
    // The length word comes from storage: one past the body would read the
    // length word itself and beyond.
    if (len == 0 || len > IIDMGR_CHKPT_BODY_MAX)
        return refuse(22, objid, "length word past the body");
    coprin_iid_entry_t ent{};
    zumet rc = rib_server_decode_iid_entry(area, (uint32_t)len, &ent);
    if (rc != 0)
        return refuse(rc, objid, "message does not decode");
    rc = iidmgr_recover_iid(&ent.req, ent.iid, objid);
    if (rc != 0)
        return refuse(rc, objid, "IID refused");
    return 0;
}

uint32_t iidmgr_chkpt_refused_count() { return g_refused.load(); }

zumet iidmgr_chkpt_register()
{
    chkpt_tbldesc_t d;
    chkpt_tbldesc_init(&d);
    d.tbl_name = IIDMGR_CHKPT_TABLE;
    d.version = 1;
    d.rec_size = IIDMGR_CHKPT_AREA;
    int existed = 0;
    chkpt_tbl_hdl_t h = 0;
    zumet rc = chkpt_register(&d, IIDMGR_CHKPT_CAPACITY, &existed, &h);
    if (rc != 0)
        return rc;
    g_hdl = h;
    iidmgr_db_hooks.chkpt_add = record_add;
    iidmgr_db_hooks.chkpt_delete = record_delete;
    if (!existed || standby() || g_walked.exchange(true))
        return 0;
    chkpt_iter_t it = nullptr;
    if ((rc = chkpt_iterate_start(h, &it)) != 0)
        return rc;
    uint8_t area[IIDMGR_CHKPT_AREA];
    uint32_t n = 0;
    std::vector<chkpt_objid_t> refused;
    for (;;) {
        uint32_t len = 0;
        chkpt_objid_t objid = 0;
        if (chkpt_iterate_next(it, area, sizeof area, &len, &objid) != 0 || objid == 0)
            break;
        n++;
        if (zumet r = iidmgr_chkpt_recover(area, len, objid); r != 0) {
            iidmgr_trace(IIDMGR_TRACE_ERROR, (2ull << 32) | 0x10124u, objid, (uint64_t)r);
            refused.push_back(objid);
            continue;
        }
        uint64_t l = 0;
        memcpy(&l, area + IIDMGR_CHKPT_LEN_OFF, sizeof l);
        coprin_iid_entry_t ent{};
        // An entry that was there already (mirrored) keeps the record.
        if (rib_server_decode_iid_entry(area, (uint32_t)l, &ent) == 0)
            if (iidmgr_entry_t *e = iidmgr_entry_by_value(ent.iid); e && !e->chkpt_id)
                e->chkpt_id = objid;
    }
    chkpt_iterate_end(it);
    // Nothing will claim a refused record: it goes once the walk is over.
    for (chkpt_objid_t o : refused)
        if (chkpt_delete(h, o) == 0)
            n--;
    g_objs = n;
    return 0;
}

void iidmgr_chkpt_unregister()
{
    g_hdl = 0;
    g_walked = false;
    iidmgr_db_hooks.chkpt_add = nullptr;
    iidmgr_db_hooks.chkpt_delete = nullptr;
}

uint32_t iidmgr_chkpt_obj_count() { return g_objs.load(); }
