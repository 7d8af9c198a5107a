// The statistics library's place in the data store: "/oper/g_stats/gl/"
// forwarded to the statistics library, and the descriptions of the records
// it publishes there. Also the gNMI health callback the daemon's
// service_callback reaches for "GNMI_*" names. Handlers run on the
// library's event thread.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend.h"
#include "bag.h"
#include "dravo.h"
#include "mgmt_stats.h"
#include "tessald_infra.h"

#include "tessald_slot_records.h"

extern "C" {
zumet stats_service_edm_list(dravo_conn_t conn, void *ctx, dravo_edm_info_t *info);
zumet stats_rpc_edm_get(dravo_conn_t conn, void *ctx, dravo_edm_info_t *info);
zumet stats_rpc_edm_list(dravo_conn_t conn, void *ctx, dravo_edm_info_t *info);
zumet stats_rpc_edm_datalist(dravo_conn_t conn, void *ctx, dravo_edm_info_t *info);
zumet bag_register_all_stats_bags(void);
extern const backend_schema_t stats_edm_bgen_data;
uint32_t gnmi_service_cb(const char *name, void *record, uint8_t op);
}

namespace {

#define STATS_DESC_LIB "libtessalstats_bag_desc.dll"

// Record definitions shared by several descriptions, named and unnamed.
#define D1 "$1=16x%s;"
#define D1T "$1=16x%s;"
#define D2 "$2={Enabled}b;"
#define D2T "$2=b;"
#define D3 "$3={ConfigRequests}H{OperationalRequests}H{StateRequests}H{ConfigResponses}H{OperationalResponses}H{StateResponses}H;"
#define D3T "$3=HHHHHH;"
#define D4 "$4={SetUpdatePaths}H{SetDeletePaths}H{SetReplacePaths}H;"
#define D4T "$4=HHH;"
#define D5 "$5=?(<ip_type,ip_type_enum>,0:{IPv4Address}N,1:{IPv6Address}$1);"
#define D5T "$5=?(,0:N,1:$1.);"
#define D6 "$6={Username}s{ClientIPAddress}$5{PortNumber}d{Authenticated}b;"
#define D6T "$6=s$5.db;"
#define D7 "$7={UserInfo}a($6);"
#define D7T "$7=a($6);"
#define D8 "$8=?(<service_rpc_type,service_rpc_type_enum>,0:{GNMIGetStats}$3,1:{GNMISetStats}$4,2:v,3:{SRTEAddStats}$2,4:{SRTEDeleteStats}$2,?:v);"
#define D8T "$8=?(,0:$3.,1:$4.,2:v,3:$2.,4:$2.,?:v);"
#define D9                                                                                                       \
    "$9={Requests}H{Responses}H{Unauthenticated}H{PermissionDenied}H{ResourceExhausted}H{Unavailable}H"        \
    "{Unimplemented}H{InvalidArgument}H{Internal}H{Aborted}H{Cancelled}H{Unknown}H{NotFound}H{AlreadyExists}H" \
    "{FailedPrecondition}H{DataLoss}H{OutOfRange}H{deadlineExceeded}H;"
#define D9T "$9=HHHHHHHHHHHHHHHHHH;"

const bag_layout_t kSrteLayout = {0, 4, nullptr};
const bag_layout_t kGetLayout = {0, 48, nullptr};
const bag_layout_t kSetLayout = {0, 24, nullptr};
const bag_layout_t kUserLayout = {2, sizeof(mgmt_stats_user_t), nullptr};
const bag_layout_t kAuditLayout = {3, 16, nullptr};
const bag_layout_t kCommonLayout = {0, 144, nullptr};
const bag_layout_t kStatisticsLayout = {9, offsetof(mgmt_stats_record_t, health) + 48, nullptr};

const bag_desc_t kSrteHealth = {1, 0, "srte_health_stats", 1, 1, STATS_DESC_LIB, &kSrteLayout, D2, D2T};
const bag_desc_t kGnmiGet = {1, 0, "gnmi_get_stats", 1, 1, STATS_DESC_LIB, &kGetLayout, D3, D3T};
const bag_desc_t kGnmiSet = {1, 0, "gnmi_set_stats", 1, 1, STATS_DESC_LIB, &kSetLayout, D4, D4T};
const bag_desc_t kUserInfo = {1, 0, "user_info", 1, 1, STATS_DESC_LIB, &kUserLayout,
                                "$6={Username}s{ClientIPAddress}$5{PortNumber}d{Authenticated}b;$1=16x%s;$5=?(<ip_type,ip_type_enum>,0:{IPv4Address}N,1:{IPv6Address}$1);",
                                D6T D1T D5T};
const bag_desc_t kAudit = {1, 0, "audit_stats", 1, 1, STATS_DESC_LIB, &kAuditLayout, D7 D1 D5 D6, D7T D1T D5T D6T};
const bag_desc_t kCommon = {1, 0, "common_stats", 1, 1, STATS_DESC_LIB, &kCommonLayout, D9, D9T};
const bag_desc_t kStatistics = {1, 0, "statistics", 1, 1, STATS_DESC_LIB, &kStatisticsLayout,
                                "$10={CommonStats}$9{AuditStats}$7{HealthStats}$8;" D1 D2 D3 D4 D5 D6 D7 D8 D9,
                                "$10=$9.$7.$8.;$1=16x%s;$2=b;$3=HHHHHH;$4=HHH;$5=?(,0:N,1:$1.);$6=s$5.db;$7=a($6);$8=?(,0:$3.,1:$4.,2:v,3:$2.,4:$2.,?:v);$9=HHHHHHHHHHHHHHHHHH;"};

const bag_desc_t *const kAll[] = {&kSrteHealth, &kGnmiGet, &kGnmiSet, &kUserInfo, &kAudit, &kCommon, &kStatistics};

dravo_conn_t stats_conn;
dravo_reg_t stats_handle;
bool stats_registered;
tessal_infra_context_t *gnmi_stats_ctx;

// The tree's handler entries: the data-store handlers below, called with
// the request the back end resolved.
zumet stats_bk_service_list(dravo_edm_info_t *info, const backend_args_t *)
{
    return stats_service_edm_list(stats_conn, nullptr, info);
}
zumet stats_bk_rpc_get(dravo_edm_info_t *info, const backend_args_t *)
{
    return stats_rpc_edm_get(stats_conn, nullptr, info);
}
zumet stats_bk_rpc_list(dravo_edm_info_t *info, const backend_args_t *)
{
    return stats_rpc_edm_list(stats_conn, nullptr, info);
}
zumet stats_bk_rpc_datalist(dravo_edm_info_t *info, const backend_args_t *)
{
    return stats_rpc_edm_datalist(stats_conn, nullptr, info);
}

// service/<service>/rpc/<rpc>
const backend_node_t kStatsNodes[4] = {
    {"service", BACKEND_NODE_NAME, 1, -1, -1, 1},
    {nullptr, BACKEND_NODE_STRKEY, 2, -1, 0, 1},
    {"rpc", BACKEND_NODE_NAME, 3, -1, -1, 1},
    {nullptr, BACKEND_NODE_STRKEY, -1, -1, 1, 0},
};
const backend_handler_t kStatsHandlers[2] = {
    {0, nullptr, stats_bk_service_list, nullptr, nullptr, nullptr, nullptr},
    {1, stats_bk_rpc_get, stats_bk_rpc_list, stats_bk_rpc_datalist, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {

zumet stats_service_edm_list(dravo_conn_t conn, void *ctx, dravo_edm_info_t *info)
{
    return list_service(conn, ctx, info);
}

zumet stats_rpc_edm_get(dravo_conn_t conn, void *ctx, dravo_edm_info_t *info)
{
    return get_rpc(conn, ctx, info);
}

zumet stats_rpc_edm_list(dravo_conn_t conn, void *ctx, dravo_edm_info_t *info)
{
    return list_rpc(conn, ctx, info);
}

zumet stats_rpc_edm_datalist(dravo_conn_t conn, void *ctx, dravo_edm_info_t *info)
{
    return datalist_rpc(conn, ctx, info);
}

const backend_schema_t stats_edm_bgen_data = {kStatsNodes, 4, kStatsHandlers, 2, nullptr};

const bag_desc_t *srte_health_stats_bag_getfn(void) { return &kSrteHealth; }
const bag_desc_t *gnmi_get_stats_bag_getfn(void) { return &kGnmiGet; }
const bag_desc_t *gnmi_set_stats_bag_getfn(void) { return &kGnmiSet; }
const bag_desc_t *user_info_bag_getfn(void) { return &kUserInfo; }
const bag_desc_t *audit_stats_bag_getfn(void) { return &kAudit; }
const bag_desc_t *common_stats_bag_getfn(void) { return &kCommon; }
const bag_desc_t *statistics_bag_getfn(void) { return &kStatistics; }

zumet bag_register_all_stats_bags(void)
{
    zumet st = bag_register_start();
    if (st != 0)
        return st;
    for (const bag_desc_t *d : kAll) {
        st = bag_register(d);
        if (st != 0) {
            bag_register_abort();
            return st;
        }
    }
    return bag_register_end();
}

void stats_edm_oper_cleanup(void)
{
    if (stats_registered) {
        dravo_edm_unregister(stats_conn, stats_handle);
        stats_registered = false;
    }
    if (stats_conn) {
        dravo_unbind(stats_conn);
        stats_conn = nullptr;
    }
}

uint32_t stats_edm_oper_init(void *evm)
{
    zumet st = dravo_bind(&stats_conn, "/oper/g_stats/gl/", DRAVO_BIND_OPTION_DEFAULT);
    dravo_edm_fns_t *fns = nullptr;
    if (st == 0)
        st = dravo_edm_fns_init(&fns);
    if (st == 0)
        st = dravo_edm_fns_get_init(fns, backend_edm_get_cb);
    if (st == 0)
        st = dravo_edm_fns_list_init(fns, backend_edm_list_cb);
    if (st == 0)
        st = dravo_edm_fns_datalist_init(fns, backend_edm_datalist_cb);
    if (st == 0) {
        st = dravo_register_edm2(stats_conn, "", fns, evm, const_cast<backend_schema_t *>(&stats_edm_bgen_data), 0,
                                 &stats_handle);
        stats_registered = st == 0;
    }
    dravo_edm_fns_free(fns);
    if (st == 0)
        st = bag_register_all_stats_bags();
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s STATS EDM oper init: %s", __func__, dravo_strerror(st));
        stats_edm_oper_cleanup();
        return st;
    }
    vesk_trace(VeskConf, "Tessal-CONF:%s STATS EDM oper init Success", __func__);
    return 0;
}

uint32_t gnmi_stats_init(tessal_infra_context_t *ctx)
{
    if (!ctx)
        return 22;
    gnmi_stats_ctx = ctx;
    return 0;
}

// The health part of a gNMI RPC's record, from the slot-4 counters.
uint32_t gnmi_service_cb(const char *name, void *record, uint8_t op)
{
    if (!name || !record)
        return 22;
    vesk_trace(VeskConf, "Tessal-CONF:%s GNMI service stats callback ", __func__);
    if (op != 0)
        return 0;
    typedef tessald_gnmi_statistic_t *(*slot4_fn)(void);
    if (!gnmi_stats_ctx || !gnmi_stats_ctx->slot[3])
        return 22;
    tessald_gnmi_statistic_t *s = reinterpret_cast<slot4_fn>(gnmi_stats_ctx->slot[3])();
    if (!s)
        return 22;
    auto *r = static_cast<mgmt_stats_record_t *>(record);
    if (strcmp(name, "GNMI_Get") == 0) {
        const auto &h = s->gnmi_get_health_stats;
        r->health_kind = MGMT_STATS_HEALTH_GET;
        r->health.get = {h.configRequests,  h.operationalRequests,  h.stateRequests,
                         h.configResponses, h.operationalResponses, h.stateResponses};
    } else if (strcmp(name, "GNMI_Set") == 0) {
        const auto &h = s->gnmi_set_health_stats;
        r->health_kind = MGMT_STATS_HEALTH_SET;
        r->health.set = {h.updatePaths, h.deletePaths, h.replacePaths};
    } else if (strcmp(name, "GNMI_Capability") == 0) {
        r->health_kind = MGMT_STATS_HEALTH_NONE;
    }
    free(s);
    return 0;
}

}  // extern "C"
