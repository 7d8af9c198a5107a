/* The common print of a next-hop record the next-hop callbacks hand on. */
#include "coprin_test_nh.h"

#include <arpa/inet.h>
#include <stdio.h>

static const char *addr_text(uint32_t afi, const uint8_t *a, char *buf, size_t n)
{
    if (!inet_ntop(afi == COPRIN_IPV6 ? AF_INET6 : AF_INET, a, buf, (socklen_t)n))
        snprintf(buf, n, "?");
    return buf;
}

void rib_test_nexthop_batch_callback_common_debug_base(const char *file, const char *func, int line,
                                                       uint32_t tableid, const coprin_nh_batch_update *nh_info,
                                                       const coprin_test_zeltf_protocol_ctx *proto)
{
    if (!nh_info || !proto) {
        coprin_test_check_true(0, 0, "nh_info && proto", file, func, line, "No next-hop record or protocol");
        return;
    }
    /* Logged, not ended here: the callbacks run inside the library's
     * fetch, which must be left to finish. */
    coprin_test_check_eq_u(0, proto->tableid, tableid, "proto->tableid, tableid", file, func, line,
                           "AFI: %d, Clear event for wrong tableid", (int)proto->afi);
    char t[64];
    uint32_t n = NH_DEST_PATH_COUNT(nh_info), m = NH_MLDP_ROOT_COUNT(nh_info);
    if (n > COPRIN_NH_UPDATE_MAX_PATHS)
        n = COPRIN_NH_UPDATE_MAX_PATHS;
    if (m > COPRIN_NH_UPDATE_MAX_PATHS)
        m = COPRIN_NH_UPDATE_MAX_PATHS;
    zeltf_printf("Received NH callback tableid 0x%x, Prefix %s/%d, %s (%d paths)\n", tableid,
                 addr_text(proto->afi, nh_info->prefix, t, sizeof t), (int)nh_info->prefix_len,
                 n ? "Add/Mod" : "Deleted", (int)n);
    for (uint32_t i = 0; i < n; i++) {
        const coprin_nh_update_path *p = &nh_info->paths[i];
        zeltf_printf("\tPath %d: Nh %s, IfHande: 0x%x, tableid 0x%x, flags 0x%x\n", (int)i,
                     addr_text(proto->afi, p->nexthop, t, sizeof t), p->ifhandle, p->table_id, p->flags);
        int32_t idx = NH_MLDP_ROOT_INDEX(nh_info, i);
        zeltf_printf("\t\tMLDpathindex: %d, flags: %x\n", (int)idx,
                     idx >= 0 && (uint32_t)idx < m ? nh_info->mldp_paths[idx].flags : 0u);
    }
    for (uint32_t i = 0; i < m; i++) {
        const coprin_nh_update_path *p = &nh_info->mldp_paths[i];
        zeltf_printf("\tMLDP root %d: Nh %s, IfHande: 0x%x, tableid 0x%x, flags 0x%x\n", (int)i,
                     addr_text(proto->afi, p->nexthop, t, sizeof t), p->ifhandle, p->table_id, p->flags);
    }
}
