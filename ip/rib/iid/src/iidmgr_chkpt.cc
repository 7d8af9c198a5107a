// Writing and recovering the checkpoint records of IID entries.
#include "iidmgr_chkpt.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "coprin_iid.h"
#include "iidmgr_diag.h"
#include "iidmgr_prod_blk.h"
#include "ti.h"

// Writes IID entries into checkpoint records and turns records back into entries.
// iidmgr_chkpt_register stores the handle in g_ti and puts record_add and
// iidmgr_iid_entry_chkpt_delete into the database's hooks; from then on the database calls them as
// entries come and go. In the other direction the table infrastructure calls the three op_
// functions to encode an entry, to store its record id and to recover a record. Recovery checks
// the length word, decodes the message and hands the result to iidmgr_recover_iid.
iidmgr_chkpt_encode_fn iidmgr_chkpt_encoder;

namespace {
std::atomic<uint32_t> g_refused{0};
// The instance whose checkpoint holds the records (null: none registered).
std::atomic<ti_handle_t> g_ti{nullptr};

// A process without the hook counts as active.
bool standby() { return iidmgr_db_hooks.is_standby && iidmgr_db_hooks.is_standby(); }

// A new entry's record (its object id, 0 when none was written).
uint64_t record_add(const iidmgr_entry_t *ce)
{
    ti_handle_t ti = g_ti.load();
    if (!ti || standby())
        return 0;
    // The const is cast away because op_id_set writes the record's id into this entry, where the
    // return below reads it.
    auto *e = const_cast<iidmgr_entry_t *>(ce);
    if (zumet rc = ti_chkpt_add_entry(ti, &e->hdr); rc != 0) {
        iidmgr_trace(IIDMGR_TRACE_ERROR, (4ull << 32) | 0x10133u, 1u, (uint64_t)e->iid, (uint64_t)e->ctx.kind,
                     (uint64_t)IIDMGR_PRODUCER);
        return 0;
    }
    return e->chkpt_id;
}

// A standby and an entry without a record (id 0) delete nothing. A failure is only traced, so the
// entry's removal goes on regardless.
void iidmgr_iid_entry_chkpt_delete(const iidmgr_entry_t *e)
{
    ti_handle_t ti = g_ti.load();
    if (!ti || !e->chkpt_id || standby())
        return;
    if (zumet rc = ti_chkpt_delete_entry(ti, IIDMGR_TI_ENTRY, e->chkpt_id); rc != 0) {
        iidmgr_trace(IIDMGR_TRACE_ERROR, (3ull << 32) | 0x10123u, (uint64_t)e->iid, e->chkpt_id, (uint64_t)rc);
        return;
    }
    iidmgr_debug_line(IIDMGR_DBG_IID, e->iid, "%s: Checkpoint record deleted for iid: 0x%x with chkpt_id: 0x%lx",
                      "iidmgr_iid_entry_chkpt_delete", e->iid, (unsigned long)e->chkpt_id);
}

constexpr uint64_t k_tp_decode_failed = (2ull << 32) | 0x10124u;   // object id, code
constexpr uint64_t k_tp_recover_failed = (3ull << 32) | 0x10125u;  // IID, object id, code

// Hands rc back unchanged, so callers can return it directly. undecodable ends here too, which
// counts each refused record once.
zumet refuse(zumet rc, uint64_t objid, const char *why)
{
    g_refused++;
    fprintf(stderr, "iidmgr: checkpoint record 0x%llx not recovered: %s\n", (unsigned long long)objid, why);
    return rc;
}
// A record that does not read as an IID and its context.
zumet undecodable(zumet rc, uint64_t objid, const char *why)
{
    iidmgr_trace(IIDMGR_TRACE_ERROR, k_tp_decode_failed, objid, (uint64_t)rc);
    return refuse(rc, objid, why);
}

// The checkpoint operations of type 14 (slots 26 to 28).
zumet op_recover(ti_op_args_t *a)
{
    // The key fields carry the record area here, not an iidmgr_key_t.
    return iidmgr_chkpt_recover(static_cast<const uint8_t *>(a->key), a->key_len, a->objid);
}
zumet op_encode(ti_op_args_t *a)
{
    iidmgr_entry_t *e = iidmgr_entry_of(a->obj);
    if (!e || !a->result_buf)
        return (zumet)22;
    a->objid = e->iid;  // records in IID order
    // key_len is the size of result_buf in this operation.
    return iidmgr_entry_chkpt_encode(e, static_cast<uint8_t *>(a->result_buf), a->key_len);
}
zumet op_id_set(ti_op_args_t *a)
{
    iidmgr_entry_t *e = iidmgr_entry_of(a->obj);
    if (!e)
        return (zumet)22;
    e->chkpt_id = a->objid;
    return 0;
}
}  // namespace

void iidmgr_chkpt_ops_fill(ti_op_fn *ops)
{
    ops[TI_OP_CHKPT_RECOVER] = op_recover;
    ops[TI_OP_CHKPT_ENCODE] = op_encode;
    ops[TI_OP_CHKPT_ID_SET] = op_id_set;
}

// Cleared first, so the bytes between the message and the length word are zero and not left over
// from earlier use. An encoder that reports 0 bytes or more than 4068 is refused. The u64 at 4072
// ends exactly at 4080, the size of the area.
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

// A null area returns 22 without being counted; the refusals after it raise the count that
// iidmgr_chkpt_refused_count returns. The length is checked before the decoder sees it, so 4068 is
// the longest message read.
zumet iidmgr_chkpt_recover(const uint8_t *area, size_t area_len, uint64_t objid)
{
    if (!area)
        return (zumet)22;
    if (area_len < IIDMGR_CHKPT_AREA)
        return undecodable(22, objid, "record shorter than its area");
    uint64_t len = 0;
    memcpy(&len, area + IIDMGR_CHKPT_LEN_OFF, sizeof len);
    // The length word comes from storage: one past the body would read the
    // length word itself and beyond.
    if (len == 0 || len > IIDMGR_CHKPT_BODY_MAX)
        return undecodable(22, objid, "length word past the body");
    coprin_iid_entry_t ent{};
    zumet rc = rib_server_decode_iid_entry(area, (uint32_t)len, &ent);
    if (rc != 0)
        return undecodable(rc, objid, "message does not decode");
    iidmgr_debug_line(IIDMGR_DBG_IID, ent.iid, "%s: Recovering iid: 0x%x chkpt_id: 0x%lx", "iidmgr_chkpt_recover",
                      ent.iid, (unsigned long)objid);
    rc = iidmgr_recover_iid(&ent.req, ent.iid, objid);
    if (rc != 0) {
        iidmgr_trace(IIDMGR_TRACE_ERROR, k_tp_recover_failed, (uint64_t)ent.iid, objid, (uint64_t)rc);
        return refuse(rc, objid, "IID refused");
    }
    return 0;
}

uint32_t iidmgr_chkpt_refused_count() { return g_refused.load(); }

zumet iidmgr_chkpt_register()
{
    // Without the ti hook nothing is registered, even when the database runs on a table
    // infrastructure of its own.
    ti_handle_t ti = iidmgr_prod_blk_hooks.ti ? iidmgr_db_ti() : nullptr;
    if (!ti)
        return IIDMGR_ERR_INVALID_ARG;
    // The table infrastructure recovers the records once, on an active
    // process; a standby's entries come from the mirror.
    zumet rc = ti_chkpt_table_register(ti, IIDMGR_TI_ENTRY, IIDMGR_CHKPT_CAPACITY, 1,
                                       standby() ? TI_CHKPT_NO_RECOVER : 0u);
    if (rc != 0)
        return rc;
    // Set only after the registration succeeded, and before the hooks, so that record_add finds a
    // handle as soon as the database can call it.
    g_ti = ti;
    iidmgr_db_hooks.chkpt_add = record_add;
    iidmgr_db_hooks.chkpt_delete = iidmgr_iid_entry_chkpt_delete;
    return 0;
}

void iidmgr_chkpt_unregister()
{
    // Hooks first, so the database starts no more record calls; the exchange then lets only one
    // caller unregister, and a second call does nothing.
    iidmgr_db_hooks.chkpt_add = nullptr;
    iidmgr_db_hooks.chkpt_delete = nullptr;
    if (ti_handle_t ti = g_ti.exchange(nullptr))
        ti_chkpt_table_unregister(ti, IIDMGR_TI_ENTRY);
}

uint32_t iidmgr_chkpt_obj_count()
{
    ti_handle_t ti = g_ti.load();
    return ti ? ti_chkpt_get_obj_cnt(ti, IIDMGR_TI_ENTRY) : 0;
}
