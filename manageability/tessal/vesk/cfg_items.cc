// The daemon's configuration items as they change: each item is applied
// where it belongs (memory limit, request counts, authorisation lists,
// credential caches, the node-down hand-over), and the verifier checks an
// item's value before it is stored.
#include "vesk/cfg_items.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "net/file_watcher.h"
#include "kit/flags.h"
#include "gnoi/os_going_down.h"
#include "net/netns.h"
#include "front/services.h"
#include "mdt_cfg.h"
#include "vesk_srte.h"
#include "net/vrf.h"
#include "svr/svr_mgmt.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "svr/tls_material.h"
#include "kit/utils/utils.h"
#include "front/user_auth.h"
#include "chan/yfed_mgmt.h"

using namespace tessal;

namespace {

std::string str(const void *p)
{
    return p ? static_cast<const char *>(p) : "";
}

void vrf_watch(const std::string &vrf)
{
    std::string e;
    setWatchedVrfPath(vrfAddWatcher(vrf, &e));
}

void unwatch_vrf()
{
    std::string p = watchedVrfPath();
    if (!p.empty() && fileWatcher())
        fileWatcher()->Remove(p);
}

// One item as slot 1 hands it over; t is the first text (none for the
// listen-address list, which comes as an array in text), t2 the second.
struct Item {
    uint32_t code = 0, v = 0;
    const void *text = nullptr;
    std::string t, t2;
};

// The server itself: enable, port, address family, readiness, the end of a
// batch and exit requests.
bool items_server(const Item &it)
{
    CfgMgmt &c = cfg();
    switch (it.code) {
    case TESSALD_ITEM_ENABLE:
        c.SetSvrEnable(true);
        setSvrDisabledByCfg(false);
        break;
    case TESSALD_ITEM_PORT_SET:
        c.Setlport(it.v);
        break;
    case TESSALD_ITEM_PORT_UNSET:
        c.Setlport(flags().port);
        break;
    case TESSALD_ITEM_ADDR_FAMILY_SET:
        c.SetNetProto(it.v == 1 ? "tcp4" : it.v == 2 ? "tcp6" : "tcp");
        break;
    case TESSALD_ITEM_ADDR_FAMILY_UNSET:
        c.SetNetProto(flags().net_proto);
        break;
    case TESSALD_ITEM_DISABLE:
        c.SetSvrEnable(false);
        setSvrDisabledByCfg(true);
        break;
    case TESSALD_ITEM_BAND_READY:
        tessalLogConf("%s", "tessald go svr");
        c.SetBandRdy(true);
        c.StartSvr();
        break;
    case TESSALD_ITEM_CFG_DONE:
        if (svrDisabledByCfg() || c.GetNsProcShut()) {
            tessalLogConf("%s", "Config change triggered gRPC server shutdown");
            c.StopSvr();
        } else {
            tessalLogConf("%s", "start/restart service");
            c.StartSvr();
        }
        c.CloseOrReconnectTunnels();
        break;
    case TESSALD_ITEM_PROC_EXIT_CHECK:
        tessalLogConf("%s", "Process shudown requested");
        svr().SetSvrRunning(false);
        if (!flags().shell_start)
            exitRequestQueue().send(1, &svr().stopping());
        break;
    case TESSALD_ITEM_CFG_ROOT_VERIFY:
        tessalLogConf("%s", "Verify if no grpc can reach here");
        break;
    case TESSALD_ITEM_PROC_KEEP_RUNNING:
        tessalLogConf("%s", "Process keep running requested");
        svr().SetSvrRunning(true);
        break;
    default:
        return false;
    }
    return true;
}

// The Unix socket, the server name, the keepalive minimum and the memory
// limit.
bool items_settings(const Item &it)
{
    CfgMgmt &c = cfg();
    switch (it.code) {
    case TESSALD_ITEM_MIN_KA_INTVL_SET:
        tessalLogInfo("%s", "Set Minimum keepalive time");
        c.SetMinKAIntvl(it.v);
        break;
    case TESSALD_ITEM_MIN_KA_INTVL_UNSET:
        tessalLogInfo("%s", "Set Minimum keepalive time to default");
        c.SetMinKAIntvl(flags().min_client_ka_interval);
        break;
    case TESSALD_ITEM_LOCAL_CONN_SET:
        tessalLogConf("%s", "Enable unix socket");
        c.SetLocalConn(true);
        break;
    case TESSALD_ITEM_LOCAL_CONN_UNSET:
        tessalLogConf("%s", "Disable unix socket");
        c.SetLocalConn(false);
        break;
    case TESSALD_ITEM_SERVER_NAME_SET:
        tessalLogInfo("gRPC server name %s", it.t.c_str());
        c.SetServerName(it.t);
        break;
    case TESSALD_ITEM_SERVER_NAME_UNSET:
        tessalLogInfo("%s", "gRPC server name Set to default");
        c.SetServerName(flags().svrNameDefault);
        break;
    case TESSALD_ITEM_MEMORY_LIMIT_SET:
        tessalLogConf("Set soft memory limit=%u", it.v);
        c.SetMemoryLimit(static_cast<uint16_t>(it.v));
        break;
    case TESSALD_ITEM_MEMORY_LIMIT_UNSET:
        tessalLogConf("%s", "Set soft memory limit to default.");
        c.SetMemoryLimit(1024);
        break;
    default:
        return false;
    }
    return true;
}

// Role changes and the node going down.
bool items_role(const Item &it)
{
    CfgMgmt &c = cfg();
    switch (it.code) {
    case TESSALD_ITEM_ROLE_ACTIVE:
    case TESSALD_ITEM_ROLE_STANDBY_TO_ACTIVE:
        tessalLogInfo("%s", it.code == TESSALD_ITEM_ROLE_ACTIVE ? "Receive role signal set active"
                                                               : "Receive role signal standby to active");
        c.SetActiveRole(true);
        c.StartSvr();
        if (flags().sl)
            tell_sl_role(true);
        // The runtime-control service follows the service layer's switch.
        if (flags().p4rt)
            P4RTServerSetActive();
        if (it.code == TESSALD_ITEM_ROLE_STANDBY_TO_ACTIVE)
            SRTEServiceGoActive();
        mdt_sub_sync_init();
        break;
    case TESSALD_ITEM_ROLE_STANDBY:
        tessalLogInfo("%s", "Receive role signal set standby");
        if (flags().sl)
            tell_sl_role(false);
        if (flags().p4rt)
            P4RTServerSetStandby();
        mdt_sub_sync_init();
        break;
    case TESSALD_ITEM_ROLE_ACTIVE_TO_STANDBY:
        tessalLogInfo("%s", "Receive role signal active to standby");
        if (flags().sl)
            tell_sl_role(false);
        if (flags().p4rt)
            P4RTServerSetStandby();
        SRTEServiceGoStandby();
        mdt_sub_sync_init();
        break;
    case TESSALD_ITEM_NODE_DOWN:
        if (gnoi::osDualRP()) {
            tessalLogConf("%s", "tessald node going down");
            logger().Println({"gNOI:OS.proto: sending going down signal"});
            gnoi::raiseGoingDown();
        }
        break;
    default:
        return false;
    }
    return true;
}

// TLS: on or off, trustpoint and its events, mutual authentication, the
// TLS 1.0 switch.
bool items_tls(const Item &it)
{
    CfgMgmt &c = cfg();
    switch (it.code) {
    case TESSALD_ITEM_NO_TLS_UNSET:
        c.SetTLS(true);
        mdt_sub_set_dialin_tls(1);
        break;
    case TESSALD_ITEM_NO_TLS_SET:
        c.SetTrustpoint("");
        c.SetTLS(false);
        mdt_sub_set_dialin_tls(0);
        break;
    case TESSALD_ITEM_TRUSTPOINT_SET:
        tessalLogConf("set trustpoint %s", it.t.c_str());
        c.SetTLS(true);
        c.SetTrustpoint(it.t);
        mdt_sub_set_dialin_tls(1);
        break;
    case TESSALD_ITEM_TRUSTPOINT_UNSET:
        tessalLogConf("%s", "unset trustpoint ");
        c.SetTrustpoint("");
        mdt_sub_set_dialin_tls(0);
        setTrustpointDeleted(true);
        break;
    case TESSALD_ITEM_TLS_MUTUAL_SET:
        tessalLogConf("%s", "Set TLS mutual");
        c.SetTLS(true);
        c.SetTLSMutual(true);
        mdt_sub_set_dialin_tls_mutual(1);
        break;
    case TESSALD_ITEM_TLS_MUTUAL_UNSET:
        tessalLogConf("%s", "Unset TLS mutual");
        c.SetTLSMutual(false);
        mdt_sub_set_dialin_tls_mutual(0);
        break;
    case TESSALD_ITEM_TLSV1_DISABLE_SET:
        tessalLogConf("%s", "Disable support for TLS v1.0");
        c.SetTLSv1Disable(true);
        break;
    case TESSALD_ITEM_TLSV1_DISABLE_UNSET:
        tessalLogConf("%s", "Enable support for TLS v1.0");
        c.SetTLSv1Disable(false);
        break;
    case TESSALD_ITEM_TRUSTPOINT_EVENT: {
        std::string inuse = trustpointInUse();
        tessalLogConf("Trustpoint Event: %s", it.t.c_str());
        tessalLogConf("Trustpoint: %s", inuse.c_str());
        if (!inuse.empty()) {
            if (it.t == "delete")
                setTrustpointDeleted(true);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            svr().StartSvr();
        }
        break;
    }
    default:
        return false;
    }
    return true;
}

// The cipher selection and the certificate id.
bool items_cert(const Item &it)
{
    CfgMgmt &c = cfg();
    switch (it.code) {
    case TESSALD_ITEM_CIPHER_DEFAULT_SET:
        c.SetTLSCipherDefault(it.v == 1 ? 1 : it.v == 2 ? 2 : 0);
        break;
    case TESSALD_ITEM_CIPHER_DEFAULT_UNSET:
        c.UnsetTLSCipherDefault();
        break;
    case TESSALD_ITEM_CIPHER_DISABLE_SET: {
        std::string e = c.SetTLSCipherDisable(it.t);
        if (!e.empty())
            tessalLogError("%s", e.c_str());
        break;
    }
    case TESSALD_ITEM_CIPHER_DISABLE_UNSET:
        c.UnsetTLSCipherDisable();
        break;
    case TESSALD_ITEM_CIPHER_ENABLE_SET: {
        std::string e = c.SetTLSCipherEnable(it.t);
        if (!e.empty())
            tessalLogError("%s", e.c_str());
        break;
    }
    case TESSALD_ITEM_CIPHER_ENABLE_UNSET:
        c.UnsetTLSCipherEnable();
        break;
    case TESSALD_ITEM_CERT_ID_SET: {
        std::lock_guard<std::mutex> g(CertificateUpdateLock());
        tessalLogConf("Set CertID : %s", it.t.c_str());
        c.SetCert(it.t);
        if (svr().HasServer()) {
            tessalLogConf("Load certificate on set :%s", it.t.c_str());
            loadCertificate(it.t);
        }
        break;
    }
    case TESSALD_ITEM_CERT_ID_UNSET: {
        tessalLogConf("%s", "Unset CertID. Set back to default");
        std::lock_guard<std::mutex> g(CertificateUpdateLock());
        if (!c.TLS()) {
            tessalLogConf("%s", "Set CertID to UNKNOWN ");
            c.SetCert("");
            break;
        }
        tessalLogConf("%s", "Set CertID to Default during unset: --DEFAULT--");
        c.SetCert("--DEFAULT--");
        std::string e = retryWithCount(10, std::chrono::seconds(1), [] { return loadCertificate("--DEFAULT--"); });
        if (!e.empty()) {
            tessalLogError("Failed to load default certificate after retry : %s", e.c_str());
            tessald_kelvomsg_failure("Failed to load default Certificate. Shutting down gRPC server");
            c.StopSvr();
        }
        break;
    }
    default:
        return false;
    }
    return true;
}

// The VRF and its namespace, and the listeners' DSCP, TTL and addresses.
bool items_net(const Item &it)
{
    CfgMgmt &c = cfg();
    switch (it.code) {
    case TESSALD_ITEM_VRF_SET: {
        c.SetNsProcShut(false);
        if (it.t == c.VRFName()) {
            tessalLogInfo("VRF %s already set", it.t.c_str());
            break;
        }
        std::string old = watchedVrfPath();
        if (!old.empty()) {
            tessalLogInfo("Removing watcher on previous VRF %s", old.c_str());
            unwatch_vrf();
        }
        std::string nns_err;
        c.SetSocketNsPath("/var/run/netns/" + VRFToNNS(it.t, &nns_err));
        c.SetVRFName(it.t);
        vrf_watch(it.t);
        std::string p = watchedVrfPath();
        if (p.empty() || !path_exists(host_path(p))) {
            tessalLogInfo("Namespace %s does not exist", p.c_str());
            c.SetNsProcShut(true);
        }
        break;
    }
    case TESSALD_ITEM_VRF_UNSET:
        c.SetNsProcShut(false);
        tessalLogInfo("Removing watcher on VRF %s", watchedVrfPath().c_str());
        unwatch_vrf();
        c.SetSocketNsPath(flags().socket_ns_path);
        c.SetVRFName("default");
        vrf_watch("default");
        break;
    case TESSALD_ITEM_DSCP_SET:
        c.SetDSCP(static_cast<uint8_t>(it.v));
        setTCPSocketTOSAllListeners(svr());
        break;
    case TESSALD_ITEM_DSCP_UNSET:
        c.SetDSCP(0);
        setTCPSocketTOSAllListeners(svr());
        break;
    case TESSALD_ITEM_TTL_SET:
        tessalLogInfo("Set TTL to : %u", it.v & 0xff);
        c.SetTTL(static_cast<uint8_t>(it.v));
        setTCPSocketTTLAllListeners(svr());
        break;
    case TESSALD_ITEM_TTL_UNSET:
        tessalLogInfo("Set TTL to default : %d", 64);
        c.SetTTL(64);
        setTCPSocketTTLAllListeners(svr());
        break;
    case TESSALD_ITEM_LISTEN_ADDRS_SET: {
        std::vector<std::string> list;
        auto *arr = static_cast<const char *const *>(it.text);
        for (uint32_t i = 0; arr && i < it.v && i < 32; i++)
            list.push_back(arr[i] ? arr[i] : "");
        std::string joined;
        for (auto &a : list)
            joined += (joined.empty() ? "" : " ") + a;
        tessalLogInfo("Configuring gRPC listen-address list: [%s]", joined.c_str());
        c.SetListenAddresses(list);
        if (svr().HasServer())
            updateListenAddrs(svr(), false);
        break;
    }
    case TESSALD_ITEM_LISTEN_ADDRS_UNSET:
        tessalLogInfo("%s", "Unsetting gRPC listen-address list");
        if (svr().HasServer())
            updateListenAddrs(svr(), true);
        else
            c.SetListenAddresses({});
        break;
    default:
        return false;
    }
    return true;
}

// Limits and authentication: stream and request limits, the AAA method
// lists, certificate authentication and credential changes.
bool items_auth(const Item &it)
{
    CfgMgmt &c = cfg();
    switch (it.code) {
    case TESSALD_ITEM_MAX_STREAMS_SET:
        c.SetConfigMaxStreams(it.v);
        break;
    case TESSALD_ITEM_MAX_STREAMS_UNSET:
        c.UnsetConfigMaxStreams();
        break;
    case TESSALD_ITEM_MAX_STREAMS_PER_USER_SET:
        c.SetConfigMaxStreamsPerUser(it.v);
        break;
    case TESSALD_ITEM_MAX_STREAMS_PER_USER_UNSET:
        c.UnsetConfigMaxStreamsPerUser();
        break;
    case TESSALD_ITEM_AUTHEN_LIST_SET:
        tessalLogConf("Set AAA authentication method list: %s", it.t.c_str());
        c.SetAuthen(it.t);
        break;
    case TESSALD_ITEM_AUTHEN_LIST_UNSET:
        tessalLogConf("%s", "Unset AAA authentication method list");
        c.SetAuthen("");
        break;
    case TESSALD_ITEM_CERT_AUTH_SET:
        tessalLogConf("%s", "Set Certificate authentication");
        c.SetCertAuth(true);
        break;
    case TESSALD_ITEM_CERT_AUTH_UNSET:
        tessalLogConf("%s", "Unset Certificate authentication");
        c.SetCertAuth(false);
        break;
    case TESSALD_ITEM_CREDENTIALS_CHANGED:
        tessalLogInfo("%s", "Credentials modified");
        userAuth().Flush();
        telemetryAuth().ClearCache();
        break;
    case TESSALD_ITEM_MAX_REQ_SET:
        yfedMgmt().Setmaxreq(it.v);
        break;
    case TESSALD_ITEM_MAX_REQ_UNSET:
        yfedMgmt().Setmaxreq(static_cast<uint32_t>(flags().max_request_total));
        break;
    case TESSALD_ITEM_MAX_REQ_PER_USER_SET:
        yfedMgmt().Setpureq(it.v);
        break;
    case TESSALD_ITEM_MAX_REQ_PER_USER_UNSET:
        yfedMgmt().Setpureq(static_cast<uint32_t>(flags().max_request_per_user));
        break;
    case TESSALD_ITEM_AUTHOR_LIST_SET:
        tessalLogConf("Set AAA authorization method list: %s", it.t.c_str());
        yfedMgmt().SetAuthor(1, it.t);
        break;
    case TESSALD_ITEM_AUTHOR_LIST_UNSET:
        tessalLogConf("%s", "Unset AAA authorization method list");
        yfedMgmt().SetAuthor(0, "");
        break;
    default:
        return false;
    }
    return true;
}

// Tunnel destinations and the SR-TE policy service.
bool items_tunnel(const Item &it)
{
    CfgMgmt &c = cfg();
    switch (it.code) {
    case TESSALD_ITEM_TUNNEL_DEST_SET:
        c.SetTunnelDialout(it.t);
        break;
    case TESSALD_ITEM_TUNNEL_DEST_UNSET:
        c.UnsetTunnelDialout(it.t);
        break;
    case TESSALD_ITEM_TUNNEL_VRF_SET:
        c.SetTunnelDialoutVrf(it.t, it.t2);
        break;
    case TESSALD_ITEM_TUNNEL_VRF_UNSET:
        c.UnsetTunnelDialoutVrf(it.t, it.t2);
        break;
    case TESSALD_ITEM_TUNNEL_SRC_INTF_SET:
        c.SetTunnelDialoutSrcIntf(it.t, it.t2);
        break;
    case TESSALD_ITEM_TUNNEL_SRC_INTF_UNSET:
        c.UnsetTunnelDialoutSrcIntf(it.t);
        break;
    case TESSALD_ITEM_TUNNEL_SRC_INTF_UPDATE:
        tessalLogInfo("Source interface %s", it.t2.c_str());
        c.SetTunnelDialoutSrcIntfUpdate(it.t, it.t2);
        c.CloseOrReconnectTunnels();
        break;
    case TESSALD_ITEM_TUNNEL_TARGET:
        c.SetTunnelDialoutTarget(it.t, it.t2);
        break;
    case TESSALD_ITEM_SRTE_SERVICE_SET:
        EnableSRTEPolicyServices();
        break;
    case TESSALD_ITEM_SRTE_SERVICE_UNSET:
        DisableSRTEPolicyServices();
        break;
    case TESSALD_ITEM_TUNNEL_ADDR_FAMILY_SET:
        c.SetTunnelDialoutAddrFamily(it.t, it.v == 1 ? "ipv4" : "ipv6");
        break;
    case TESSALD_ITEM_TUNNEL_ADDR_FAMILY_UNSET:
        c.SetTunnelDialoutAddrFamily(it.t, "");
        break;
    case TESSALD_ITEM_TUNNEL_SRC_VIP4_SET:
        c.SetTunnelSourceVirtualIPv4(it.t);
        break;
    case TESSALD_ITEM_TUNNEL_SRC_VIP4_UNSET:
        c.UnsetTunnelSourceVirtualIPv4(it.t);
        break;
    case TESSALD_ITEM_TUNNEL_SRC_VIP6_SET:
        c.SetTunnelSourceVirtualIPv6(it.t);
        break;
    case TESSALD_ITEM_TUNNEL_SRC_VIP6_UNSET:
        c.UnsetTunnelSourceVirtualIPv6(it.t);
        break;
    default:
        return false;
    }
    return true;
}

}  // namespace

extern "C" void *tessald_cfg_notif_pc(uint64_t code64, uint64_t value64, const void *text, const char *text2)
{
    Item it;
    it.code = static_cast<uint32_t>(code64);
    it.v = static_cast<uint32_t>(value64);
    tessalLogConf("called with (%u,%u)", it.code, it.v);
    it.text = text;
    it.t = it.code == TESSALD_ITEM_LISTEN_ADDRS_SET ? "" : str(text);
    it.t2 = text2 ? text2 : "";
    if (!items_server(it) && !items_settings(it) && !items_role(it) && !items_tls(it) && !items_cert(it) &&
        !items_net(it) && !items_auth(it) && !items_tunnel(it))
        tessalLogConf("%s", "Unhandled notification type. Ignore.");
    return nullptr;
}

extern "C" int tessald_cfg_verify_pc(uint64_t code, uint64_t value, const void *text, const char *)
{
    tessalLogConf("called with (%u,%u)", static_cast<uint32_t>(code), static_cast<uint32_t>(value));
    if (code == TESSALD_ITEM_CERT_ID_SET) {
        StoredCertificate sc;
        std::string id = str(text);
        if (certificateStore().GetCertificate(id, &sc).empty())
            return 1;
        tessalLogConf("Invalid CertID : %s", id.c_str());
        return 0;
    }
    tessalLogConf("%s", "Unhandled verification type. Ignore.");
    return 0;
}
