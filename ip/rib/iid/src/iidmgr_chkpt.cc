// Writing and recovering the checkpoint records of IID entries.
#include "iidmgr_chkpt.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "coprin_iid.h"

iidmgr_chkpt_encode_fn iidmgr_chkpt_encoder;

namespace {
std::atomic<uint32_t> g_refused{0};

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
