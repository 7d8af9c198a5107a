// Operational records of the server under "/oper/tessal/gl/": the status
// and statistics leaves, filled through slots 2 and 3 and encoded as bags.
// Handlers run on the library's event thread.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "bag.h"
#include "dravo.h"
#include "tessald_infra.h"

namespace {

struct grpc_statistics_info_b {
    uint64_t c[18];      // CtShowCmdTxtReqRecv .. CtGetOperResSent
    uint32_t sessions;   // CtGetCurrentSession
    uint64_t tail[4];    // CtCommitConfig.., CtActionJson..
};
static_assert(offsetof(grpc_statistics_info_b, sessions) == 144, "statistics layout");
static_assert(offsetof(grpc_statistics_info_b, tail) == 152, "statistics layout");
static_assert(sizeof(grpc_statistics_info_b) == 184, "statistics layout");

struct grpc_status_info_b {
    char *Transport;
    char *AddressFamily;
    char *TLS;
    char *Trustpoint;
    int32_t ListeningPort;
    char *VrfSocketNsPath;
    uint32_t MaxReqPerUser;
    uint32_t MaxReqTotal;
    uint32_t MaxStreams;
    uint32_t MaxStreamsPerUser;
    uint32_t MinClientKAIntvl;
    char *LocalConnection;
    char *SvrName;
};
static_assert(offsetof(grpc_status_info_b, ListeningPort) == 32, "status layout");
static_assert(offsetof(grpc_status_info_b, VrfSocketNsPath) == 40, "status layout");
static_assert(offsetof(grpc_status_info_b, LocalConnection) == 72, "status layout");
static_assert(sizeof(grpc_status_info_b) == 88, "status layout");

const bag_layout_t kStatisLayout = {0, sizeof(grpc_statistics_info_b), nullptr};
const bag_layout_t kStatusLayout = {0, sizeof(grpc_status_info_b), nullptr};

const bag_desc_t kStatisDesc = {
    1, 0, "grpc_statistics_info_b", 5, 0, "libtessal_status_bag_desc.dll", &kStatisLayout,
    "$3={CtShowCmdTxtReqRecv}H{CtShowCmdTxtResSent}H{CtGetConfigReqRecv}H{CtGetConfigResSent}H"
    "{CtCliConfigReqRecv}H{CtCliConfigResSent}H{CtMergeConfigReqRecv}H{CtMergeConfigResSent}H"
    "{CtCommitReplaceReqRecv}H{CtCommitReplaceResSent}H{CtDeleteConfigReqRecv}H{CtDeleteConfigResSent}H"
    "{CtRemoveConfigReqRecv}H{CtRemoveConfigResSent}H{CtReplaceConfigReqRecv}H{CtReplaceConfigResSent}H"
    "{CtGetOperReqRecv}H{CtGetOperResSent}H{CtGetCurrentSession}D{CtCommitConfigReqRecv}H"
    "{CtCommitConfigResSent}H{CtActionJsonReqRecv}H{CtActionJsonResSent}H;",
    "$3=HHHHHHHHHHHHHHHHHHDHHHH;"};

const bag_desc_t kStatusDesc = {
    1, 0, "grpc_status_info_b", 5, 0, "libtessal_status_bag_desc.dll", &kStatusLayout,
    "$4={Transport}s{AddressFamily}s{TLS}s{Trustpoint}s{ListeningPort}d{VrfSocketNsPath}s{MaxReqPerUser}D"
    "{MaxReqTotal}D{MaxStreams}D{MaxStreamsPerUser}D{MinClientKAIntvl}D{LocalConnection}s{SvrName}s;",
    "$4=ssssdsDDDDDss;"};

tessal_infra_context_t *ifctx_tmp;
dravo_conn_t grpc_dravo_connid;
dravo_reg_t grpc_edm_handle;
grpc_statistics_info_b op_info_statistics;
grpc_status_info_b op_info_status;
int flag_status_statis;  // 1 status, 2 statistics

typedef int (*statis_fn)(uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint64_t *,
                         uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint64_t *,
                         uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint32_t *, uint64_t *, uint64_t *,
                         uint64_t *, uint64_t *);
typedef int (*status_fn)(char **, char **, char **, char **, char **, int32_t *, uint32_t *, uint32_t *, uint32_t *,
                         uint32_t *, uint32_t *, char **, char **);

void free_status_texts()
{
    grpc_status_info_b &s = op_info_status;
    for (char **t : {&s.Transport, &s.AddressFamily, &s.TLS, &s.Trustpoint, &s.VrfSocketNsPath, &s.LocalConnection,
                     &s.SvrName}) {
        free(*t);
        *t = nullptr;
    }
}

int tessald_get_encode_data(void *slot2, void *slot3)
{
    memset(&op_info_statistics, 0, sizeof op_info_statistics);
    free_status_texts();
    memset(&op_info_status, 0, sizeof op_info_status);
    int rc = 0;
    if (slot3) {
        uint64_t *c = op_info_statistics.c, *t = op_info_statistics.tail;
        rc = reinterpret_cast<statis_fn>(slot3)(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], &c[9],
                                                &c[10], &c[11], &c[12], &c[13], &c[14], &c[15], &c[16], &c[17],
                                                &op_info_statistics.sessions, &t[0], &t[1], &t[2], &t[3]);
        if (rc != 0)
            vesk_trace(VeskErr, "Tessal-ERR:%s %s tessald_encode_statis_data failed  %d", __func__, "slot3", rc);
    }
    if (slot2) {
        grpc_status_info_b &s = op_info_status;
        int r2 = reinterpret_cast<status_fn>(slot2)(&s.Transport, &s.AddressFamily, &s.TLS, &s.Trustpoint,
                                                    &s.VrfSocketNsPath, &s.ListeningPort, &s.MaxReqPerUser,
                                                    &s.MaxReqTotal, &s.MaxStreams, &s.MaxStreamsPerUser,
                                                    &s.MinClientKAIntvl, &s.LocalConnection, &s.SvrName);
        if (r2 != 0)
            vesk_trace(VeskErr, "Tessal-ERR:%s %s tessald_encode_status_data failed  %d", __func__, "slot2", r2);
        rc = rc ? rc : r2;
    }
    return rc;
}

zumet pack_data_get(dravo_edm_info_t *info, int32_t kind)
{
    if (!ifctx_tmp || !ifctx_tmp->slot[1] || !ifctx_tmp->slot[2])
        return DRAVO_ERR_NOT_SERVED;
    tessald_get_encode_data(ifctx_tmp->slot[1], ifctx_tmp->slot[2]);
    void *buf = nullptr;
    uint32_t len = 0;
    zumet st = flag_status_statis == 1 ? bag_encode(&buf, &len, &op_info_status, &kStatusDesc)
                                       : bag_encode(&buf, &len, &op_info_statistics, &kStatisDesc);
    free_status_texts();
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s %s bag_encode failed  0x%x", __func__, "pack_data_get", st);
        return st;
    }
    info->type = kind;
    info->data = buf;
    info->len = len;
    return 0;
}

zumet tessal_edm_info_get(dravo_conn_t, void *, dravo_edm_info_t *info)
{
    if (!info || !info->path)
        return DRAVO_ERR_BAD_REQUEST;
    if (strcmp(info->path, "status") == 0)
        flag_status_statis = 1;
    else if (strcmp(info->path, "statistics") == 0)
        flag_status_statis = 2;
    else
        return DRAVO_ERR_NOT_FOUND;
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s", __func__, info->path);
    zumet st = pack_data_get(info, DRAVO_ITEM_DATATYPE_BAG);
    if (st != 0)
        vesk_trace(VeskErr, "Tessal-ERR:%s %s tessal_edm_info_get_%s failed 0x%x", __func__, info->path,
                   info->path, st);
    return st;
}

}  // namespace

extern "C" {

uint32_t tessald_tunnel_edm_init(tessal_infra_context_t *ctx, dravo_conn_t conn);

const bag_desc_t *grpc_statistics_info_b_bag_getfn(void)
{
    return &kStatisDesc;
}

const bag_desc_t *grpc_status_info_b_bag_getfn(void)
{
    return &kStatusDesc;
}

zumet bag_register_all_tessal_status_bags(void)
{
    zumet st = bag_register_start();
    if (st != 0)
        return st;
    for (const bag_desc_t *d : {&kStatisDesc, &kStatusDesc}) {
        st = bag_register(d);
        if (st != 0) {
            bag_register_abort();
            return st;
        }
    }
    return bag_register_end();
}

uint32_t grpc_edm_init(tessal_infra_context_t *ctx)
{
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s", __func__, "grpc_edm_init");
    ifctx_tmp = ctx;
    if (grpc_dravo_connid) {
        dravo_unbind(grpc_dravo_connid);
        grpc_dravo_connid = nullptr;
    }
    zumet st = dravo_bind(&grpc_dravo_connid, "/oper/tessal/gl/", DRAVO_BIND_OPTION_DEFAULT);
    if (st != 0) {
        grpc_dravo_connid = nullptr;
        return st;
    }
    dravo_edm_fns_t *fns = nullptr;
    st = dravo_edm_fns_init(&fns);
    if (st == 0)
        st = dravo_edm_fns_get_init(fns, tessal_edm_info_get);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s EDM initialization ERROR: %s", __func__, dravo_strerror(st));
    } else {
        st = dravo_register_edm2(grpc_dravo_connid, "", fns, ctx->evm, ctx, 0, &grpc_edm_handle);
        if (st != 0)
            vesk_trace(VeskErr, "Tessal-ERR:%s EDM registration ERROR: %s", __func__, dravo_strerror(st));
    }
    dravo_edm_fns_free(fns);
    if (st != 0) {
        dravo_unbind(grpc_dravo_connid);
        grpc_dravo_connid = nullptr;
        return st;
    }
    st = bag_register_all_tessal_status_bags();
    if (st != 0)
        vesk_trace(VeskErr, "Tessal-ERR:%s  %s bag_register_all_tessal_status_bags failed, 0x%x", __func__,
                   "grpc_edm_register", st);
    if (st == 0)
        st = tessald_tunnel_edm_init(ctx, grpc_dravo_connid);
    return st;
}

}  // extern "C"
