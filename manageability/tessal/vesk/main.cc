// tessald: start-up in the fixed order, then the server manager's run loop.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <openssl/ssl.h>

#include "brindle/brindle_service.h"
#include "brindle_store.h"
#include "front/call_guard.h"
#include "vesk/cfg_items.h"
#include "cfg/cfg_mgmt.h"
#include "cfgsvc/config_oper.h"
#include "cfg/daemon.h"
#include "net/file_watcher.h"
#include "kit/flags.h"
#include "gnmi/gnmi_server.h"
#include "gnmi/gnmi_stats.h"
#include "gnoi/gnoi_stats.h"
#include "gnoi/tessal_gnoi.h"
#include "net/netns.h"
#include "p4rt_error.h"
#include "plat_root.h"
#include "front/services.h"
#include "svr/svr_mgmt.h"
#include "kit/tessald_vesk.h"
#include "chan/yfed_mgmt.h"
#include "kit/tessallog.h"
#include "svr/tls_material.h"
#include "svr/trace_http.h"
#include "kit/utils/utils.h"
#include "kit/vesk_oper_records.h"
#include "vesk/vesk_slots.h"
#include "vesk_srte.h"
#include "src/tessald_tunnel_rec.h"
#include "gnoi/cert_svc.h"
#include "gnoi/file_svc.h"
#include "gnoi/setpkg.h"

using namespace tessal;

namespace {

// 2. Flags, read before the log file takes the output: a help request is
//    answered on the terminal and leaves nothing behind (false: main ends
//    here); a bad flag is shown on the terminal and, once the log is open,
//    in the log (*bad_flags).
bool startupFlags(int argc, char **argv, std::string *bad_flags)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string perr;
    ParseResult parsed = parse_flags(args, &flags(), &perr);
    if (parsed == ParseResult::Help) {
        fputs(usage_text().c_str(), stdout);
        return false;
    }
    *bad_flags = parsed == ParseResult::Error ? perr + "\n" + usage_text() : "";
    fputs(bad_flags->c_str(), stderr);
    return true;
}

// 1. The log file takes standard output and error; it is not readable by
//    others. Its descriptor, or -1 when it cannot be opened. A bad flag ends
//    the process once it is logged.
int startupLogFile(const Flags &f, const std::string &bad_flags)
{
    std::string log = host_path("/var/log/tessald_go.log");
    if (!log.empty())
        plat_mkdirs_for(log.c_str());
    int lfd = log.empty() ? -1 : open(log.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lfd < 0) {
        fprintf(stderr, "Error opening log file: %s\n", strerror(errno));
        return -1;
    }
    fchmod(lfd, 0600);
    dup2(lfd, STDOUT_FILENO);
    dup2(lfd, STDERR_FILENO);
    setvbuf(stdout, nullptr, _IONBF, 0);
    tessald_log_bound(log.c_str(), f.max_log_bytes > 0 ? static_cast<uint64_t>(f.max_log_bytes) : 0);
    signal(SIGPIPE, SIG_IGN);
    if (!bad_flags.empty()) {
        fputs(bad_flags.c_str(), stderr);
        _exit(2);
    }
    return lfd;
}

// 8. Configuration state.
void startupCfgState(CfgMgmt &c, const Flags &f)
{
    c.SetTLS(true);
    c.Setlport(f.port);
    c.SetSocketNsPath(f.socket_ns_path);
    c.SetVRFName("default");
    c.SetNetProto(f.net_proto);
    c.SetTrustpoint(f.trustpoint);
    setTrustpointInUse(f.trustpoint);
    c.SetActiveRole(false);
    c.SetSvrEnable(false);
    c.SetBandRdy(false);
    c.SetConfigMaxStreams(32);
    c.SetConfigMaxStreamsPerUser(32);
    c.SetMinKAIntvl(f.min_client_ka_interval);
    c.SetServerName(f.svrNameDefault);
    c.SetTTL(64);
    c.SetMemoryLimit(1024);
}

// 9-10. Server manager.
void startupServerManager(const DaemonContext &d)
{
    d.svr.Init(&d.cfg);
    d.cfg.Server = &d.svr;
    setSvrDisabledByCfg(false);
    setTrustpointDeleted(false);
    d.cfg.SetNsProcShut(false);
}

// 11. The daemon logger and the framework's log output go to the trace
// buffers from now on. Then the channel table, the front-end client, the
// authenticators and their services.
void startupServices(const DaemonContext &d)
{
    static tessalLogger daemon_logger;
    setLogger(&daemon_logger);
    install_grpc_logger();
    startTraceWriter();
    OPENSSL_init_ssl(0, nullptr);

    configServicesInit(d);
    brindle::BrindleServiceInit();
    gnmi_srv::gnmiInit();
    tessal::gnoi::gnoiSystemInit();
    gnoiFileInit();
    gnoiCertInit();
    gnoiSetPackageInit();
}

// 12-14. Neighbouring services; false when P4Runtime cannot start.
bool startupNeighbours(Flags &f)
{
    if (f.sl) {
        SlLibInit();
        f.max_tcp_con += 12;
    }
    if (f.p4rt) {
        int rc = P4RTServerInit();
        if (rc != 0) {
            tessalLogError("Failed to initialize P4RT: %s",
                           p4rt::P4RTErrorString(static_cast<uint32_t>(rc)).c_str());
            return false;
        }
        if (p4rt_is_supported() != 0)
            f.max_tcp_con += 288;
    }
    GRIBIInstall();
    SRTEInit();
    return true;
}

// 16. Secure-object store and the certificate store's login.
void startupStores()
{
    brindle_init();
    std::string cs_err = certificateStore().Init();
    if (!cs_err.empty())
        tessalLogError("%s", cs_err.c_str());
}

// 17-18. VRF watcher.
void startupVrfWatcher(const DaemonContext &d)
{
    std::thread(vrfWatch, &vrfWatchQueue(), d).detach();
    std::string werr;
    FileWatcher *w = FileWatcher::NewFileWatcher(&werr);
    if (!w) {
        tessalLogError("Failed to create VRF watcher : %s", werr.c_str());
    } else {
        setFileWatcher(w);
        std::string e;
        setWatchedVrfPath(vrfAddWatcher(d.cfg.VRFName(), &e));
    }
}

// 19. Platform library.
void startupPlatformLibrary(const DaemonContext &d, const Flags &f)
{
    if (f.shell_start) {
        tessald_init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr);
        d.cfg.SetSvrEnable(true);
        d.cfg.SetActiveRole(true);
        d.cfg.SetBandRdy(true);
        tessalLogInfo("%s", "shell start, ignoring dravo sysmgr");
        std::thread([&c = d.cfg] { c.StartSvr(); }).detach();
        return;
    }
    std::thread(toExitOrNotToExit, &d.svr).detach();
    auto slot = [](auto fn) { return reinterpret_cast<void *>(fn); };
    tessald_init(slot(&tessald_cfg_notif_cb), slot(&tessald_edm_get_status_c), slot(&tessald_edm_get_statis_c),
                 slot(&tessald_gnmi_statistics_get_c), slot(&tessald_edm_clear_statis_c),
                 slot(&tessald_grpc_streams_get_c), slot(&tessald_grpc_state_get_c),
                 slot(&tessald_gnoi_statistics_get_c), slot(&tessald_cfg_verify_cb),
                 slot(&tessald_gnmi_clear_statis_c), slot(&tessald_gnoi_clear_statis_c), slot(&tessald_grpc_tunnels_get_c),
                 slot(&tessald_hostname_cb_c), slot(&tessal_virtual_addr_cb_c));
}

// 20. Show-command program link.
void startupShowLink()
{
    const char *acc = "/pkg/bin/vesk_cli_acc";
    std::string acc_host = host_path(acc);
    struct stat st;
    if (lstat(acc_host.c_str(), &st) != 0) {
        tessalLogInfo("%s does not exist, creating symlink", acc);
        plat_mkdirs_for(acc_host.c_str());
        if (symlink(host_path("/pkg/bin/showtech_helper").c_str(), acc_host.c_str()) != 0) {
            tessalLogInfo("Symlink failed,  %s", strerror(errno));
            flushTraces();
            tessald_proc_exit();
        }
    } else {
        tessalLogInfo("%s already exists", acc);
    }
}

// 21. Certificate directory; 22. the front end's set-up; 23-24. memory
// report and collection target (reported only).
void startupCertDirAndMemory(Flags &f)
{
    std::string gdir = host_path("/misc/config/grpc");
    if (!path_exists(gdir) && plat_mkdirs(gdir.c_str(), 0755) != 0)
        tessalLogError("Failed to create %s", "/misc/config/grpc");

    tessalLogInfo("%s", "Starting routine dataInit...");
    dataInit();

    getMemStats();
    f.gc_percent = getNumFromFile(host_path("/var/volatile/gcpercent"), f.gc_percent);
    tessalLogInfo("GC percentage %lld", static_cast<long long>(f.gc_percent));
    tessalLogInfo("Debug: GC percentage %lld", static_cast<long long>(f.gc_percent));
    tessalLogInfo("Debug: GC percentage %lld", static_cast<long long>(f.gc_percent));
}

}  // namespace

int main(int argc, char **argv)
{
    // Blocks of a large request or reply are mapped apart and unmapped when
    // freed; left to itself the allocator raises this bound to the largest
    // block freed so far and keeps such blocks on its heaps afterwards.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kTrimAfterBytes));
    lockOrderChecksForBuild();
    std::string bad_flags;
    if (!startupFlags(argc, argv, &bad_flags))
        return 0;
    Flags &f = flags();
    int lfd = startupLogFile(f, bad_flags);
    if (lfd < 0)
        return 0;

    // 3-7: the namespace table is built in; the tunnel table is the
    // configuration state's own.
    (void)namespaceTable();
    startupTables();

    // The daemon's one configuration state and server manager, handed to
    // every part the start-up makes.
    DaemonContext d = daemonContext();
    startupCfgState(d.cfg, f);
    startupServerManager(d);
    startupServices(d);
    if (!startupNeighbours(f))
        return 0;
    startupStores();
    startupVrfWatcher(d);
    startupPlatformLibrary(d, f);
    startupShowLink();
    startupCertDirAndMemory(f);

    // 25. Trace page.
    if (f.grpc_tracing)
        start_trace_http();

    // 26-27.
    d.svr.Run();
    sleep(1);
    tessalLogError("%s", "Reached unexpected end of tessald");
    close(lfd);
    return 0;
}
