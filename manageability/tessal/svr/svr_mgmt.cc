#include "svr/svr_mgmt.h"

#include <thread>

#include <grpc/grpc.h>

#include "cfg/daemon.h"
#include "front/services.h"
#include "gnmi/gnmi_role_map.h"
#include "gnmi/grpc_tunnel.h"
#include "kit/flags.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "kit/utils/utils.h"
#include "svr/tls_material.h"
#include "vesk/stats/stats.h"
#include "yfed_api.h"

namespace tessal {

namespace {

constexpr int kServerKeepaliveMs = 30000;
constexpr int kKeepaliveTimeoutMs = 20000;
constexpr int kMaxRecvMsg = 33554432;
constexpr int kMaxStreams = 128;
constexpr int kMaxPollers = 16;
// No command is taken this long after a start.
constexpr std::chrono::seconds kStartSpacing{5};

// Sleeps unless the process is ending.
void nap(Cancel &c, std::chrono::milliseconds d)
{
    Waiter w;
    CancelWatch cw(&c, &w);
    auto until = Clock::now() + d;
    while (!c.cancelled() && Clock::now() < until)
        w.wait(until);
}

}  // namespace

void SvrMgmt::Init(CfgMgmt *c)
{
    std::lock_guard<std::mutex> g(svrToken);
    server.reset();
    grpcCfg = c;
    svrRunning = false;
    err.clear();
    listenerMap.clear();
}

void SvrMgmt::Run()
{
    tessalLogConf("%s", "Start service");
    for (;;) {
        ConfigChMsg m;
        if (svrExc.recv(&m, &stop_) != ChanStatus::Ok)
            return;
        switch (m) {
        case 0:
            startGrpc();
            if (startPause_)
                startPause_(kStartSpacing);
            else
                nap(stop_, kStartSpacing);
            break;
        case 1:
            stopGrpc();
            break;
        case 2:
            return;
        default:
            tessalLogInfo("%s", "Unhandled msg in Run()");
        }
    }
}

void SvrMgmt::StartSvr()
{
    tessalLogConf("%s", "Initialize gNMI role map...");
    startGnmiRoleMapInit();
    tessalLogConf("%s", "Request service start ...");
    std::string path = watchedVrfPath();
    if (!path_exists(host_path(path))) {
        std::string why = path.empty() ? "no VRF registration path is watched" : "stat " + path + ": no such file or directory";
        tessalLogInfo("Failed to start gRPC server: %s", why.c_str());
        return;
    }
    svrExc.send(0, &stop_);
    tessalLogConf("%s", "Request service start done");
}

void SvrMgmt::StopSvr()
{
    tessalLogConf("%s", "Request service stop ...");
    svrExc.send(1, &stop_);
    tessalLogConf("%s", "Request service stop done");
}

void SvrMgmt::ExitTessald()
{
    tessalLogInfo("%s", "Request exit..");
    // Every wait of the run loop (a start-up retry among them) watches the
    // stopping flag: the loop leaves at its next step wherever it waits.
    stop_.cancel();
    tessalLogInfo("%s", "Request exit don");
}

bool SvrMgmt::SvrRunning()
{
    std::lock_guard<std::mutex> g(svrToken);
    return svrRunning;
}

void SvrMgmt::SetSvrRunning(bool v)
{
    std::lock_guard<std::mutex> g(svrToken);
    svrRunning = v;
}

bool SvrMgmt::HasServer()
{
    std::lock_guard<std::mutex> g(svrToken);
    return server != nullptr;
}

std::string SvrMgmt::LastListenError()
{
    std::lock_guard<std::mutex> g(svrToken);
    return err;
}

std::shared_ptr<ServingServer> SvrMgmt::ServingNow()
{
    std::lock_guard<std::mutex> g(svrToken);
    return server;
}

void SvrMgmt::StartGrpcTunnel(const CfgTunnel &t) { tessal::StartGrpcTunnel(this, t); }

void SvrMgmt::StopGrpcTunnel(const std::string &dest) { tessal::StopGrpcTunnel(this, dest); }

void SvrMgmt::startGrpc()
{
    bool running;
    {
        std::lock_guard<std::mutex> g(svrToken);
        running = server != nullptr;
    }
    if (running) {
        tessalLogConf("%s", "Server is already running. Shutting down...");
        stopGrpc();
    }
    grpcCfg->SetNsProcShut(false);
    tessalLogInfo("%s", "Create New GRPC Cert Management Server:");
    std::shared_ptr<SSL_CTX> tls;
    if (grpcCfg->TLS()) {
        tls = tls_setup({*grpcCfg, *this});
        if (!tls)
            return;
    }
    auto srv = std::make_shared<ServingServer>();
    srv->tls = tls;
    srv->cfg = grpcCfg;
    grpc::ServerBuilder b;
    b.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, kServerKeepaliveMs);
    b.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepaliveTimeoutMs);
    int64_t ka = grpcCfg->GetMinKAIntvl();
    tessalLogConf("Setting client keep alive enforcement policy MinTime to %lld", static_cast<long long>(ka));
    b.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS,
                         static_cast<int>(std::min<int64_t>(ka, INT32_MAX / 1000) * 1000));
    b.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
    // A connection without calls is never pinged, so a silent peer would
    // keep its slot for good: past the time a ping would have taken, it is
    // asked to go (clients reconnect for their next call).
    b.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, kServerKeepaliveMs + kKeepaliveTimeoutMs);
    b.SetMaxReceiveMessageSize(kMaxRecvMsg);
    b.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, kMaxStreams);
    // Handlers wait for the front end, so many are busy at once; a thread
    // that finished one stays to poll for the next instead of exiting and
    // being created again for the next burst.
    b.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, kMaxPollers);
    srv->services = register_services(b, &srv->queued);
    srv->server = b.BuildAndStart();
    if (!srv->server) {
        tessalLogError("%s", "gRPC server could not be built");
        return;
    }
    {
        std::lock_guard<std::mutex> g(svrToken);
        server = srv;
    }
    std::string e = updateListenAddrs(*this, false);
    if (!e.empty())
        tessalLogError("Failed to create gRPC listener(s) for TCP %s", e.c_str());
    if (grpcCfg->GetLocalConn()) {
        e = CreateAndAddListener("", true);
        if (!e.empty())
            tessalLogError("Failed to create gRPC listener for UDS %s", e.c_str());
    }
    tessalLogConf("tessal cfg: lport(%lld), tls(%s), socketnspath(%s), netProto(%s)",
                  static_cast<long long>(grpcCfg->Getlport()), grpcCfg->TLS() ? "true" : "false",
                  grpcCfg->GetSocketNsPath().c_str(), grpcCfg->GetNetProto().c_str());
    tessald_kelvomsg_service_start();
    tessald_syslog_info(grpcCfg->TLS() ? "gRPC is secure with TLS" : "gRPC is insecure without TLS");
    RegisterStats(10, "GNMI", {"Get", "Set", "Capability"});
}

void SvrMgmt::stopGrpc()
{
    tessalLogConf("%s", "Stopping server");
    if (flags().sl)
        tell_sl_trace("SlDeInit ...");
    if (flags().p4rt)
        P4RTServerDeRegister();
    bool local = grpcCfg->GetLocalConn();
    std::shared_ptr<ServingServer> srv;
    {
        std::lock_guard<std::mutex> g(svrToken);
        srv = std::move(server);
        server.reset();
    }
    if (srv) {
        srv->stop();
        tessald_kelvomsg_service_stop();
        tessalLogInfo("%s", "Deleting listener");
        std::lock_guard<std::mutex> g(svrToken);
        if (local)
            deleteUnixListenerConnectionUnsafe();
        if (listenerMap.count("any")) {
            deleteListenerConnectionUnsafe("");
        } else {
            std::vector<std::string> keys;
            for (auto &kv : listenerMap)
                keys.push_back(kv.first);
            for (auto &k : keys)
                deleteListenerConnectionUnsafe(k);
        }
    }
    UnRegisterStats("GNMI");
}

void SvrMgmt::exitOrNot()
{
    tessalLogConf("%s", "Shutdown if possible ...");
    if (SvrRunning() || yfed_is_snapshot_id_present() == 1) {
        tessalLogConf("%s", "Shutdown not possible, process continuing");
        return;
    }
    tessalLogConf("%s", "Shutdown possible, in progress");
    nap(stop_, std::chrono::milliseconds(600));
    if (SvrRunning() || yfed_is_snapshot_id_present() == 1) {
        tessalLogConf("%s", "Shutdown not possible at recheck, process continuing");
        return;
    }
    tessalLogConf("%s", "Shutdown still possible, going ahead");
    if (flags().coverage) {
        ExitTessald();
    } else {
        flushTraces();
        tessald_async_proc_exit();
    }
}

Chan<int> &exitRequestQueue()
{
    static auto *q = new Chan<int>(0);
    return *q;
}

void toExitOrNotToExit(SvrMgmt *s)
{
    tessalLogConf("%s", "toExitOrNotToExit started");
    for (;;) {
        int v;
        if (exitRequestQueue().recv(&v, &s->stopping()) != ChanStatus::Ok)
            return;
        tessalLogConf("%s", "call exitOrNot");
        s->exitOrNot();
    }
}

bool retry(std::chrono::milliseconds delay, const std::function<std::string()> &op, Cancel *stop)
{
    for (long n = 1;; n++) {
        if (stop && stop->cancelled())
            return false;
        std::string e = op();
        if (e.empty())
            return true;
        if (stop)
            nap(*stop, delay);
        else
            std::this_thread::sleep_for(delay);
        if (n == 1 || n % 10 == 0) {
            tessalLogInfo("Read SN retry %ld: %s", n, e.c_str());
            tessalSyslogInfo("Read SN retry %ld: %s", n, e.c_str());
        }
    }
}

std::string retryWithCount(int count, std::chrono::milliseconds delay, const std::function<std::string()> &op)
{
    std::string last;
    for (int i = 0; i < count; i++) {
        last = op();
        if (last.empty())
            return "";
        tessalLogInfo("Retry %d failed : %s", i, last.c_str());
        std::this_thread::sleep_for(delay);
    }
    return last;
}

}  // namespace tessal
