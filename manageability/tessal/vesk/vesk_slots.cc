#include "vesk/vesk_slots.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "cfgsvc/config_oper.h"
#include "chan/yfed_mgmt.h"
#include "gnmi/gnmi_stats.h"
#include "kit/tessallog.h"
#include "kit/virtual_ip.h"
#include "vesk/cfg_items.h"
#include "yfed_api.h"

using namespace tessal;

namespace {

int tessald_edm_get_statis_go(uint64_t *f[23], uint32_t *sessions)
{
    SvcStats &s = svcStats();
    std::atomic<uint64_t> *order[22] = {
        &s.CtShowCmdTxtReqRecv, &s.CtShowCmdTxtResSent, &s.CtGetConfigReqRecv, &s.CtGetConfigResSent,
        &s.CtCliConfigReqRecv, &s.CtCliConfigResSent, &s.CtMergeConfigReqRecv, &s.CtMergeConfigResSent,
        &s.CtCommitReplaceReqRecv, &s.CtCommitReplaceResSent, &s.CtDeleteConfigReqRecv, &s.CtDeleteConfigResSent,
        &s.CtRemoveConfigReqRecv, &s.CtRemoveConfigResSent, &s.CtReplaceConfigReqRecv, &s.CtReplaceConfigResSent,
        &s.CtGetOperReqRecv, &s.CtGetOperResSent, &s.CtCommitConfigReqRecv, &s.CtCommitConfigResSent,
        &s.CtActionJsonReqRecv, &s.CtActionJsonResSent,
    };
    int k = 0;
    for (int i = 0; i < 23; i++) {
        if (i == 18)
            continue;  // place 19 is the session count
        if (f[i])
            *f[i] = order[k]->load();
        k++;
    }
    if (sessions)
        *sessions = static_cast<uint32_t>(yfed_api_grpc_current_session());
    return 0;
}

char *dup(const std::string &s)
{
    char *p = strdup(s.c_str());
    if (!p)
        abort();  // no partly built record reaches the library
    return p;
}

int tessald_edm_get_status_go(char **transport, char **af, char **tls, char **trustpoint, char **vrf_ns,
                              int32_t *port, uint32_t *per_user, uint32_t *total, uint32_t *streams,
                              uint32_t *streams_per_user, uint32_t *min_ka, char **local_conn, char **svr_name)
{
    CfgMgmt &c = cfg();
    bool on = c.TLS();
    std::string ns = c.GetSocketNsPath();
    *transport = dup("grpc");
    *af = dup(c.GetNetProto());
    *tls = dup(on ? "enabled" : "disabled");
    *trustpoint = dup(on ? c.GetTrustpoint() : "NotSet");
    *vrf_ns = dup(ns.size() >= 15 ? ns.substr(15) : "");
    *port = static_cast<int32_t>(c.Getlport());
    *per_user = yfedMgmt().Getpureq();
    *total = yfedMgmt().Getmaxreq();
    *streams = static_cast<uint32_t>(c.ConfigMaxStreams());
    *streams_per_user = static_cast<uint32_t>(c.ConfigMaxStreamsPerUser());
    *min_ka = static_cast<uint32_t>(c.GetMinKAIntvl());
    *local_conn = dup(c.GetLocalConn() ? "enabled" : "disabled");
    *svr_name = dup(c.GetServerName());
    return 0;
}

int tessald_edm_clear_statis_go()
{
    SvcStats &s = svcStats();
    for (std::atomic<uint64_t> *c :
         {&s.CtShowCmdTxtReqRecv, &s.CtShowCmdTxtResSent, &s.CtGetConfigReqRecv, &s.CtGetConfigResSent,
          &s.CtCliConfigReqRecv, &s.CtCliConfigResSent, &s.CtMergeConfigReqRecv, &s.CtMergeConfigResSent,
          &s.CtCommitReplaceReqRecv, &s.CtCommitReplaceResSent, &s.CtDeleteConfigReqRecv, &s.CtDeleteConfigResSent,
          &s.CtRemoveConfigReqRecv, &s.CtRemoveConfigResSent, &s.CtReplaceConfigReqRecv, &s.CtReplaceConfigResSent,
          &s.CtGetOperReqRecv, &s.CtGetOperResSent, &s.CtCommitConfigReqRecv, &s.CtCommitConfigResSent,
          &s.CtActionJsonReqRecv, &s.CtActionJsonResSent, &s.CtGetProtoFileReqRecv, &s.CtGetProtoFileResSent})
        c->store(0);
    tessalLogInfo("%s", "Cleared grpc statistics\n");
    return 0;
}

int tessald_hostname_cb(const char *name)
{
    std::string h = name ? name : "";
    tessalLogConf("hostname %s", h.c_str());
    cfg().SetHostname(h);
    cfg().CloseOrReconnectTunnels();
    return 0;
}

int tessal_virtual_addr_cb(const char *entry)
{
    std::string t = entry ? entry : "";
    std::vector<std::string> f;
    size_t b = 0;
    for (;;) {
        size_t e = t.find('#', b);
        f.push_back(t.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    if (f.size() != 5)
        return -1;
    AddVirtualIPEntry(f[3], f[0], f[1], f[2], f[4] != "0");
    return 0;
}

}  // namespace

extern "C" int tessald_edm_get_statis_c(uint64_t *f1, uint64_t *f2, uint64_t *f3, uint64_t *f4, uint64_t *f5,
                                        uint64_t *f6, uint64_t *f7, uint64_t *f8, uint64_t *f9, uint64_t *f10,
                                        uint64_t *f11, uint64_t *f12, uint64_t *f13, uint64_t *f14, uint64_t *f15,
                                        uint64_t *f16, uint64_t *f17, uint64_t *f18, uint32_t *f19, uint64_t *f20,
                                        uint64_t *f21, uint64_t *f22, uint64_t *f23)
{
    uint64_t *f[23] = {f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, nullptr, f20,
                       f21, f22, f23};
    return tessald_edm_get_statis_go(f, f19);
}

extern "C" int tessald_edm_get_status_c(char **transport, char **af, char **tls, char **trustpoint, char **vrf_ns,
                                        int32_t *port, uint32_t *max_req_per_user, uint32_t *max_req_total,
                                        uint32_t *max_streams, uint32_t *max_streams_per_user, uint32_t *min_ka,
                                        char **local_conn, char **svr_name)
{
    return tessald_edm_get_status_go(transport, af, tls, trustpoint, vrf_ns, port, max_req_per_user, max_req_total,
                                     max_streams, max_streams_per_user, min_ka, local_conn, svr_name);
}

extern "C" int tessald_edm_clear_statis_c(void) { return tessald_edm_clear_statis_go(); }
extern "C" int tessald_gnmi_clear_statis_c(void)
{
    tessald_gnmi_clear_statis_go();
    return 0;
}

extern "C" int tessald_hostname_cb_c(const char *name) { return tessald_hostname_cb(name); }
extern "C" int tessal_virtual_addr_cb_c(const char *entry) { return tessal_virtual_addr_cb(entry); }

extern "C" void *tessald_cfg_notif_cb(uint64_t code, uint64_t value, const void *text, const char *text2)
{
    return tessald_cfg_notif_pc(code, value, text, text2);
}

extern "C" int tessald_cfg_verify_cb(uint64_t code, uint64_t value, const void *text, const char *text2)
{
    return tessald_cfg_verify_pc(code, value, text, text2);
}

extern "C" tessald_gnmi_statistic_t *tessald_gnmi_statistics_get_c(void) { return tessald_gnmi_statistics_get_go(); }
