// gNOI OS: Install streams an image into /misc/disk1/ (and to or from the
// partner route processor), Activate hands it to the install system,
// Verify reports the running version.
//
// Partner commands (ssh and rsync) run with argument vectors, inside the
// internal network's namespace when the platform has one, with the host key
// checked against the runtime root's known_hosts and a time limit each.
#include <fcntl.h>
#include <linux/nsfs.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "gnoi/gnoi_frame.h"
#include "gnoi/gnoi_os.h"
#include "gnoi/gnoi_stats.h"
#include "gnoi/os_going_down.h"
#include "gnoi/staging.h"
#include "gnoi/tessal_gnoi.h"
#include "kit/json_error.h"
#include "plat_root.h"
#include "front/services.h"
#include "src/tessald_node.h"
#include "kit/tessallog.h"
#include "stream_read.h"
#include "front/user_auth.h"
#include "kit/utils/input_bounds.h"

namespace tessal::gnoi {

using grpc::Status;
using grpc::StatusCode;
using ::gnoi::os::InstallError;
using ::gnoi::os::InstallRequest;
using ::gnoi::os::InstallResponse;

namespace {

constexpr const char *kImageDir = "/misc/disk1/";
constexpr uint64_t kProgressBytes = 5242880;
constexpr int kDiskFull = 96;
constexpr int kSshSeconds = 30;
constexpr int kCopySeconds = 600;

gnoiOSStatistics &st()
{
    return gnoiOSStatis();
}

std::mutex g_partner_mu;
std::string g_partner_ip;  // guarded by g_partner_mu
std::atomic<bool> g_install_busy{false};

std::string host(const std::string &p)
{
    char buf[PLAT_PATH_MAX];
    return plat_path(p.c_str(), buf, sizeof buf) == 0 ? buf : "";
}

// argv0 on the usual folders; empty when none holds it.
std::string findProgram(const std::string &argv0)
{
    for (const char *d : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
        if (access((std::string(d) + argv0).c_str(), X_OK) == 0)
            return std::string(d) + argv0;
    return "";
}

// Reads the child's output from fd until its end or the deadline, when it
// kills the child; true when the deadline ended it.
bool readBounded(int fd, pid_t pid, int seconds, std::string *out)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            return true;
        }
        struct pollfd pf = {fd, POLLIN, 0};
        int n = poll(&pf, 1, static_cast<int>(left.count()));
        if (n <= 0)
            continue;
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (out->size() < 65536)
            out->append(buf, static_cast<size_t>(got));
    }
}

// The run's outcome from the child's wait status: "" or the failure.
std::string runOutcome(const std::string &argv0, int ws, bool timed_out, int seconds, const std::string &out)
{
    if (timed_out)
        return argv0 + " stopped after " + std::to_string(seconds) + " s";
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0)
        return "";
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 126)
        return "cannot enter the internal network namespace";
    std::string first = out.substr(0, out.find('\n'));
    return argv0 + " failed (status " + std::to_string(WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws)) +
           (first.empty() ? ")" : "): " + first);
}

// Runs argv[0] (found on the usual folders) with argv, inside the network
// namespace file ns_host when it is one, ending it after seconds. "" or
// the failure; *out the output (both streams, at most 64 KiB).
std::string runBounded(const std::vector<std::string> &argv, const std::string &ns_host, int seconds,
                       std::string *out)
{
    std::string prog = findProgram(argv[0]);
    if (prog.empty())
        return argv[0] + " is not installed";
    int nsfd = ns_host.empty() ? -1 : open(ns_host.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd >= 0 && ioctl(nsfd, NS_GET_NSTYPE) != CLONE_NEWNET) {
        close(nsfd);
        nsfd = -1;
    }
    std::vector<char *> av;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    char e1[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin", e2[] = "LC_ALL=C";
    char *envp[] = {e1, e2, nullptr};
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        if (nsfd >= 0)
            close(nsfd);
        return std::string("pipe: ") + strerror(errno);
    }
    pid_t pid = fork();
    if (pid == 0) {
        int dn = open("/dev/null", O_RDONLY);
        if (dn >= 0)
            dup2(dn, 0);
        dup2(p[1], 1);
        dup2(p[1], 2);
        if (nsfd >= 0 && setns(nsfd, CLONE_NEWNET) != 0)
            _exit(126);
        execve(prog.c_str(), av.data(), envp);
        _exit(127);
    }
    close(p[1]);
    if (nsfd >= 0)
        close(nsfd);
    if (pid < 0) {
        close(p[0]);
        return std::string("fork: ") + strerror(errno);
    }
    bool timed_out = readBounded(p[0], pid, seconds, out);
    close(p[0]);
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    return runOutcome(argv[0], ws, timed_out, seconds, *out);
}

// The options every partner ssh takes; "" or why the key cannot be used.
std::string sshOptions(std::vector<std::string> *opts)
{
    std::string kh = host(plat_fact("known_hosts", "/misc/config/grpc/known_hosts"));
    *opts = {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + kh,
             "-o", "ConnectTimeout=10", "-o", "LogLevel=ERROR"};
    std::string id = plat_fact("ssh_identity", "");
    if (id.empty())
        return "";
    std::string h = host(id);
    struct stat sb;
    if (stat(h.c_str(), &sb) != 0)
        return "ssh identity " + id + ": " + strerror(errno);
    if (sb.st_mode & 077)
        return "ssh identity " + id + " is open to others (mode must be 0600)";
    opts->insert(opts->end(), {"-i", h});
    return "";
}

std::string internalNs()
{
    return host("/var/run/netns/vesknns");
}

// The partner's path of a platform path: under its own runtime root.
std::string partnerPath(const std::string &p)
{
    return std::string(plat_fact("partner_root", "")) + p;
}

// One word for the remote shell.
std::string shellWord(const std::string &s)
{
    std::string o = "'";
    for (char c : s)
        o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o + "'";
}

std::string partnerIp()
{
    std::lock_guard<std::mutex> l(g_partner_mu);
    return g_partner_ip;
}

// Runs a command on the partner: "" or the failure.
std::string onPartner(const std::vector<std::string> &remote, std::string *out)
{
    std::vector<std::string> opts;
    std::string e = sshOptions(&opts);
    if (!e.empty())
        return e;
    std::string ip = partnerIp();
    if (ip.empty())
        return "partner address unknown";
    std::vector<std::string> argv = {"ssh"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.push_back("root@" + ip);
    argv.push_back("--");
    std::string cmd;
    for (const auto &w : remote)
        cmd += (cmd.empty() ? "" : " ") + w;
    argv.push_back(cmd);
    return runBounded(argv, internalNs(), kSshSeconds, out);
}

std::string rsyncCopy(const std::string &src, const std::string &dst)
{
    std::vector<std::string> opts;
    std::string e = sshOptions(&opts);
    if (!e.empty())
        return e;
    std::string rsh = "ssh";
    for (const auto &o : opts)
        rsh += " " + o;
    std::string out;
    return runBounded({"rsync", "-a", "--protect-args", "-e", rsh, "--", src, dst}, internalNs(), kCopySeconds,
                      &out);
}

}  // namespace

bool validOsVersion(const std::string &v)
{
    if (v.empty() || v.size() > 200 || v[0] == '.' || v[0] == '-')
        return false;
    for (unsigned char c : v)
        if (!isalnum(c) && c != '.' && c != '_' && c != '+' && c != '-')
            return false;
    return true;
}

std::string getInstallFilename(const std::string &version)
{
    return std::string(tessald_get_platform_name_string()) + "-golden-x-" + version + ".iso";
}

Status getPartnerRPIPAddr()
{
    uint32_t a = tessal_get_partner_internalIPaddr();
    if (a == 0)
        return Err(StatusCode::INTERNAL, "failed to get the partner IP address");
    char buf[32];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    std::lock_guard<std::mutex> l(g_partner_mu);
    g_partner_ip = buf;
    return Status::OK;
}

bool fileExistsOnPartnerRP(const std::string &dir, const std::string &name)
{
    std::string out;
    std::string e = onPartner({"test", "-f", shellWord(partnerPath(dir + name))}, &out);
    if (!e.empty())
        logger().Println({"gNOI: file doesn't exist on the partner RP: ", e, " ", dir + name});
    return e.empty();
}

std::string copyFileToPartnerRP(const std::string &dir, const std::string &name)
{
    std::string src = host(dir + name), dst = partnerIp() + ":" + partnerPath(dir);
    std::string e = rsyncCopy(src, dst);
    if (!e.empty())
        logger().Println({"gNOI: copy file to partner RP has failed with error ", e, " ", src, " ", dst});
    return e;
}

std::string copyFileFromPartnerRP(const std::string &dir, const std::string &name)
{
    std::string src = partnerIp() + ":" + partnerPath(dir + name), dst = host(dir + name);
    std::string e = rsyncCopy(src, dst);
    if (!e.empty())
        logger().Println({"gNOI: copy file from partner RP has failed with error ", e, " ", src, " ", dst});
    return e;
}

int getDiskUsageGuts(bool partner, std::string *err)
{
    if (partner) {
        std::string out;
        std::string e = onPartner({"df", "-P", shellWord(partnerPath("/misc/disk1"))}, &out);
        if (!e.empty()) {
            logger().Println({"gNOI:Failed to execute command: df on the partner: ", e});
            *err = e;
            return -1;
        }
        // "Filesystem 1024-blocks Used Available Capacity Mounted on", then
        // the file system's line.
        size_t nl = out.find('\n');
        std::vector<std::string> w;
        std::string word;
        for (char c : nl == std::string::npos ? std::string() : out.substr(nl + 1))
            if (isspace(static_cast<unsigned char>(c))) {
                if (!word.empty())
                    w.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        if (w.size() < 5 || w[4].empty() || w[4].back() != '%') {
            *err = "unexpected df output";
            return -1;
        }
        char *end = nullptr;
        long v = strtol(w[4].c_str(), &end, 10);
        if (*end != '%' || v < 0 || v > 100) {
            *err = "unexpected df output";
            return -1;
        }
        return static_cast<int>(v);
    }
    std::string forced = plat_fact("disk_use_percent", "");
    if (!forced.empty()) {
        char *end = nullptr;
        long v = strtol(forced.c_str(), &end, 10);
        if (*end != 0 || v < 0 || v > 100) {
            *err = "fact disk_use_percent is not a percentage";
            return -1;
        }
        return static_cast<int>(v);
    }
    struct statvfs sv;
    std::string h = host("/misc/disk1");
    if (h.empty() || plat_mkdirs(h.c_str(), 0755) != 0 || statvfs(h.c_str(), &sv) != 0 || sv.f_blocks == 0) {
        *err = std::string("statvfs of /misc/disk1: ") + strerror(errno);
        return -1;
    }
    // As df counts it: used over what a user could have.
    uint64_t used = sv.f_blocks - sv.f_bfree, avail = sv.f_bavail;
    return static_cast<int>((used * 100 + (used + avail) - 1) / (used + avail));
}

void gNOIOSImageExists(const std::string &version, ImageDest *dest, bool *here, bool *partner)
{
    if (version.empty()) {
        logger().Println({"gNOIOSImage exists check: null version, forced transfer request"});
        st().OSProtoForcedTransferRequests++;
        *here = *partner = false;
        return;
    }
    dest->name = getInstallFilename(version);
    dest->path = kImageDir + dest->name;
    dest->set = true;
    *here = access(host(dest->path).c_str(), W_OK) == 0;
    *partner = osDualRP() ? fileExistsOnPartnerRP(kImageDir, dest->name) : *here;
}

namespace {

// The running version, the install request's state and error.
struct VerifyParams {
    std::string version, state, err;
};

// The install record as decoded: only the members the query reads, each a
// text ("" when absent or not a text), the packages a list of records.
nlohmann::json installRecord(const nlohmann::json &inst)
{
    static const char *const kVersion[] = {"label", "copyright-info", "hardware-info", "uptime", "processor",
                                           "chassis-pid", "chassis-description", "vesk-host-name", "total-ram"};
    static const char *const kPackage[] = {"name", "version", "built-by", "built-on", "workspace", "build-host"};
    static const char *const kRequest[] = {"request", "state", "error"};
    auto texts = [](const nlohmann::json &o, const auto &names) {
        nlohmann::json out = nlohmann::json::object();
        for (const char *k : names) {
            auto it = o.is_object() ? o.find(k) : o.end();
            out[k] = it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
        }
        return out;
    };
    nlohmann::json v = inst.value("version", nlohmann::json::object());
    nlohmann::json rec = nlohmann::json::object();
    rec["version"] = texts(v, kVersion);
    nlohmann::json pkgs = nlohmann::json::array();
    if (v.is_object() && v.contains("Packages") && v["Packages"].is_array())
        for (const auto &p : v["Packages"])
            pkgs.push_back(texts(p, kPackage));
    rec["version"]["Packages"] = pkgs;
    rec["request"] = texts(inst.value("request", nlohmann::json::object()), kRequest);
    return rec;
}

Status verifyVersion(OSServer &s, grpc::ServerContext *ctx, VerifyParams *p)
{
    logger().Println({"gNOI:OS.proto:Verify version"});
    std::string reply;
    Status r = s.sv.YangGet(ctx, R"({"Zorvane-Kelvo-Vesk-install-oper:install":{"version":{},"request":{}}})", 1, 2,
                            "", &reply);
    logger().Println({"gNOI:OS.proto:Verify: install oper request result : ", reply});
    auto e = yfedAPIReplyError("gNOI OS.proto verify request", r.ok() ? std::nullopt : std::optional(errText(r)),
                               reply, false);
    if (e) {
        st().OSProtoVerifyVersionAPIError++;
        logger().Println({"gNOI:OS.proto:Verify: install oper request: Error:", *e});
        return Err(StatusCode::INTERNAL, *e);
    }
    auto doc = parseJsonOrDiscarded<nlohmann::json>(reply);
    auto text = [](const nlohmann::json &o, const char *k) {
        auto it = o.find(k);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (doc.is_discarded() || !doc.is_object()) {
        st().OSProtoVerifyVersionUnmarshallError++;
        logger().Println({"gNOI:OS.proto:Verify: Response unmarshalling error: not a JSON object"});
        return Err(StatusCode::INTERNAL, "Response unmarshalling error");
    }
    nlohmann::json inst = doc.value("Zorvane-Kelvo-Vesk-install-oper:install", nlohmann::json::object());
    if (!inst.is_object())
        inst = nlohmann::json::object();
    nlohmann::json rec = installRecord(inst);
    p->version = text(rec["version"], "label");
    p->state = text(rec["request"], "state");
    p->err = text(rec["request"], "error");
    logger().Println({"gNOI:OS.proto:Verify: ", rec.dump()});
    return Status::OK;
}

// One admitted Install.
class InstallSession {
public:
    InstallSession(OSServer &os, grpc::ServerContext *ctx,
                   grpc::ServerReaderWriter<InstallResponse, InstallRequest> *s)
        : os_(os), ctx_(ctx), s_(s)
    {
    }

    bool send(const InstallResponse &r)
    {
        std::lock_guard<std::mutex> l(send_mu_);
        return s_->Write(r);
    }
    bool sendError(InstallError::Type t, const std::string &detail)
    {
        InstallResponse r;
        r.mutable_install_error()->set_type(t);
        r.mutable_install_error()->set_detail(detail);
        return send(r);
    }
    bool sendValidated(const std::string &desc)
    {
        InstallResponse r;
        r.mutable_validated()->set_version(version_);
        r.mutable_validated()->set_description(desc);
        return send(r);
    }

    Status installGuts();

private:
    enum class State { Idle, Ready, Receiving };
    // Outcome of one TransferRequest: go on, or end with this status.
    Status processTransferRequest(const ::gnoi::os::TransferRequest &tr, bool *finished);
    Status processTransferContent(const std::string &chunk);
    void processTransferEnd();
    // Reports the node going down on this stream; ends with the Install.
    void waitForGoingDown(const Cancel *stop);
    Status diskFull(bool partner, bool *full);

    OSServer &os_;
    grpc::ServerContext *ctx_;
    grpc::ServerReaderWriter<InstallResponse, InstallRequest> *s_;
    std::mutex send_mu_;
    std::string version_;
    bool standby_ = false;
    ImageDest dest_;
    State state_ = State::Idle;
    uint64_t since_progress_ = 0, received_ = 0;
    Staging stage_;
};

Status InstallSession::diskFull(bool partner, bool *full)
{
    std::string err;
    int use = getDiskUsageGuts(partner, &err);
    if (use < 0) {
        // Unknown room is no room: the client is told, and the call fails.
        sendError(InstallError::UNSPECIFIED, "failed to get disk usage");
        return Err(StatusCode::INTERNAL, "gNOI:OS.proto: failed to get disk usage: " + err);
    }
    *full = use >= kDiskFull;
    if (*full) {
        logger().Println({"gNOI:OS.proto:Processed transfer request, not enough disk space, disk usage is ",
                          std::to_string(use)});
        sendError(InstallError::TOO_LARGE, "Too large, no disk space");
    }
    return Status::OK;
}

Status InstallSession::processTransferRequest(const ::gnoi::os::TransferRequest &tr, bool *finished)
{
    *finished = true;
    version_ = tr.version();
    standby_ = tr.standby_supervisor();
    logger().Println({"gNOI:OS.proto:Transfer request with version: ", version_});
    // The version names a file here and on the partner: nothing else.
    if (!version_.empty() && !validOsVersion(version_)) {
        sendError(InstallError::UNSPECIFIED,
                  "invalid version: only letters, digits, '.', '_', '+' and '-', not starting with '.' or '-'");
        return Status::OK;
    }
    if (standby_) {
        st().OSProtoSupervisorTransferRequests++;
        if (!osDualRP()) {
            sendError(InstallError::UNSPECIFIED, "Standby supervisor doesnt exist for fixed platform");
            return Status::OK;
        }
    }
    dest_ = ImageDest();
    bool here = false, partner = false;
    gNOIOSImageExists(version_, &dest_, &here, &partner);
    // The version the device runs is installed, though its image file is
    // not kept by that name: a client asking for it expects Validated, not
    // TransferReady.
    if (!here && !version_.empty()) {
        VerifyParams vp;
        if (verifyVersion(os_, ctx_, &vp).ok() && vp.version == version_)
            here = partner = true;
    }
    if (here && partner) {
        st().OSProtoValidatedRespImageExists++;
        sendValidated("Image with the specified version exists on the target");
        return Status::OK;
    }
    bool full = false;
    Status s = diskFull(standby_, &full);
    if (!s.ok() || full)
        return s;
    if (!here && !partner) {
        st().OSProtoTransferReadyMsgs++;
        InstallResponse r;
        r.mutable_transfer_ready();
        send(r);
        state_ = State::Ready;
        *finished = false;
        return Status::OK;
    }
    std::string e;
    if (standby_ && here) {
        e = copyFileToPartnerRP(kImageDir, dest_.name);
        st().OSProtoTransferToPartner++;
    } else if (!standby_ && partner) {
        e = copyFileFromPartnerRP(kImageDir, dest_.name);
        st().OSProtoTransferFromPartner++;
    }
    if (!e.empty()) {
        st().OSProtoSyncFailures++;
        sendError(InstallError::SYNC_FAIL, "Failed to transfer image from the supervisor");
        return Status::OK;
    }
    st().OSProtoLocalTransferValidatedMsgsSent++;
    static const char kSynced[] =
        "Image with the specified version either already exists on the supervisor or got transferred from the other supervisor";
    sendValidated(kSynced);
    return Status::OK;
}

Status InstallSession::processTransferContent(const std::string &chunk)
{
    std::string e = stage_.append(chunk);
    if (!e.empty()) {
        logger().Println({"gNOI:OS.proto: processTransferContent: ", e});
        st().OSProtoTransferContentWriteFileErr++;
        return Err(StatusCode::FAILED_PRECONDITION,
                   "gNOI:OS.proto: processTransferContent: could not write into file" + e);
    }
    since_progress_ += chunk.size();
    received_ += chunk.size();
    if (since_progress_ > kProgressBytes) {
        st().OSProtoTransferProgressMsgsSent++;
        since_progress_ = 0;
        InstallResponse r;
        r.mutable_transfer_progress()->set_bytes_received(received_);
        send(r);
        // The disk fills as the image arrives, not only before it.
        bool full = false;
        Status s = diskFull(standby_, &full);
        if (!s.ok())
            return s;
        if (full)
            return Err(StatusCode::RESOURCE_EXHAUSTED, "gNOI:OS.proto: no disk space");
    }
    state_ = State::Receiving;
    return Status::OK;
}

void InstallSession::processTransferEnd()
{
    stage_.closeFile();
    std::string e = dest_.set ? "" : "no destination for an empty version";
    if (e.empty()) {
        std::string dir = host(kImageDir);
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        e = dfd < 0 ? std::string(strerror(errno)) : stage_.moveTo(dfd, dest_.name, 0644);
        if (dfd >= 0)
            close(dfd);
    }
    if (!e.empty()) {
        logger().Println({"gNOI:OS.Proto: Could not move staging file to destination ", e});
        sendError(InstallError::PARSE_FAIL, "Failed to parse the file");
        st().OSProtoTransferEndParseFail++;
        return;
    }
    if (standby_) {
        logger().Println({"gNOI:OS.Proto: TransferEnd received, supervisor operation, moving file to the partner RP"});
        if (!copyFileToPartnerRP(kImageDir, dest_.name).empty()) {
            st().OSProtoSyncFailures++;
            sendError(InstallError::SYNC_FAIL, "Failed to transfer image from the supervisor");
            return;
        }
        unlink(host(dest_.path).c_str());
    }
    sendValidated("TransferEnd received, image validated");
    st().OSProtoTransferEndValidatedMsgsSent++;
}

void InstallSession::waitForGoingDown(const Cancel *stop)
{
    logger().Println({"gNOI:OS.proto: waiting for going down notification"});
    if (waitGoingDown(stop, no_deadline())) {
        logger().Println({"gNOI:OS.proto: got going down notification"});
        sendError(InstallError::UNEXPECTED_SWITCHOVER, "Unexpected switchover");
        st().OSProtoUnexpectedSwitchoverMsgs++;
    }
}

Status InstallSession::installGuts()
{
    Cancel stop;
    std::thread waiter;
    if (osDualRP())
        waiter = std::thread([this, &stop] { waitForGoingDown(&stop); });
    struct Join {
        Cancel &c;
        std::thread &t;
        ~Join()
        {
            c.cancel();
            if (t.joinable())
                t.join();
        }
    } join{stop, waiter};
    std::string dir = host(kImageDir);
    if (dir.empty() || plat_mkdirs(dir.c_str(), 0755) != 0)
        return Err(StatusCode::INTERNAL, "gNOI:OS.proto: createStagingDir: could not create staging directory: " +
                                             std::string(strerror(errno)));
    std::string e = stage_.create(-1);
    if (!e.empty())
        return Err(StatusCode::INTERNAL, "gNOI:OS.proto: createStagingDir: could not create staging directory: " + e);
    InstallRequest req;
    for (;;) {
        Status end;
        if (!tessal::wire::streamRead(s_, &req, &end)) {
            if (end.ok())
                logger().Println({"gNOI:OS.proto: EOF received."});
            return Err(StatusCode::FAILED_PRECONDITION,
                       "gNOI:InstallGuts: stream receive returned error: " + tessal::wire::readErrorText(end));
        }
        switch (req.request_case()) {
        case InstallRequest::kTransferRequest: {
            st().OSProtoTransferRequestMsgs++;
            bool finished = true;
            Status s = processTransferRequest(req.transfer_request(), &finished);
            if (!s.ok() || finished)
                return s;
            break;
        }
        case InstallRequest::kTransferContent:
            st().OSProtoTransferContentMsgs++;
            if (state_ == State::Idle) {
                logger().Println({"gNOI:OS.proto: InstallGuts: Ignoring TransferContent request"});
                return Err(StatusCode::FAILED_PRECONDITION, "gNOI:OS.proto: TransferContent before TransferReady");
            }
            if (Status s = processTransferContent(req.transfer_content()); !s.ok())
                return s;
            break;
        case InstallRequest::kTransferEnd:
            st().OSProtoTransferEndMsgs++;
            processTransferEnd();
            return Status::OK;
        default: return Err(StatusCode::UNIMPLEMENTED, "gNOI:OS.proto: request kind not supported");
        }
    }
}

void countInstallEnd(const Status &s)
{
    switch (s.error_code()) {
    case StatusCode::OK: st().OSProtoErrFreeInstallRPCs++; break;
    case StatusCode::UNAUTHENTICATED: st().OSProtoUnauthenticated++; break;
    case StatusCode::RESOURCE_EXHAUSTED: st().OSProtoResourceExhausted++; break;
    case StatusCode::UNAVAILABLE: st().OSProtoUnavailable++; break;
    case StatusCode::INVALID_ARGUMENT: st().OSProtoInvalidArg++; break;
    case StatusCode::INTERNAL: st().OSProtoInternal++; break;
    case StatusCode::ABORTED: st().OSProtoAborted++; break;
    case StatusCode::UNIMPLEMENTED: st().OSProtoUnimplemented++; break;
    case StatusCode::PERMISSION_DENIED: st().OSProtoPermissionDenied++; break;
    case StatusCode::FAILED_PRECONDITION: st().OSProtoFailedPrecondition++; break;
    case StatusCode::ALREADY_EXISTS: st().OSProtoAlreadyExists++; break;
    default: logger().Println({status_text(s)}); break;
    }
}

Status installWork(OSServer &os, grpc::ServerContext *ctx,
                   grpc::ServerReaderWriter<InstallResponse, InstallRequest> *stream)
{
    if (!ctx)
        return Err(StatusCode::FAILED_PRECONDITION, "gNOI: Install: no context in stream");
    auto [user, aerr] = authenticateUser(ctx);
    if (aerr)
        return Err(StatusCode::UNAUTHENTICATED, "gNOI:OSproto: " + *aerr);
    auto [zuser, zerr] = authorizeUser(ctx, 15);
    if (zerr)
        return Err(StatusCode::PERMISSION_DENIED, "gNOI:OSproto: Authorization failure");
    std::string text;
    if (admitRequest(user, &text) != 0)
        return Err(StatusCode::RESOURCE_EXHAUSTED, "gNOI:OS.proto: exceeded requests limit: " + text);
    Admission adm(user);
    setOsDualRP(tessald_platform_supports_red() == 1);
    if (osDualRP()) {
        Status p = getPartnerRPIPAddr();
        if (!p.ok())
            logger().Println({p.error_message()});
        logger().Println({"Partner IP address is ", partnerIp()});
    }
    InstallSession session(os, ctx, stream);
    bool expected = false;
    if (!g_install_busy.compare_exchange_strong(expected, true)) {
        session.sendError(InstallError::INSTALL_IN_PROGRESS, "Another install operation is in progress");
        logger().Println({"gNOI:OS.proto:another install operation is in progress, ignoring the current request"});
        return Err(StatusCode::UNAVAILABLE, "gNOI:OS.proto: another install operation is in progress!");
    }
    struct Release {
        ~Release()
        {
            g_install_busy = false;
            logger().Println({"gNOI: OSproto: install no longer in progress"});
        }
    } release;
    return session.installGuts();
}

Status activateWork(OSServer &s, grpc::ServerContext *ctx, const ::gnoi::os::ActivateRequest &req,
                    ::gnoi::os::ActivateResponse *rsp)
{
    std::string user;
    Status a = authUserAndSessionLimitIncr(ctx, &user);
    if (!a.ok())
        return a;
    Admission adm(user);
    auto [zuser, zerr] = authorizeUser(ctx, 17);
    if (zerr)
        return Err(StatusCode::PERMISSION_DENIED, "gNOI:OS.proto: Authorization failure");
    setOsDualRP(tessald_platform_supports_red() == 1);
    logger().Println({"gNOI:OS.proto:Activate: version", req.version()});
    auto fail = [&](::gnoi::os::ActivateError::Type t, const std::string &d) {
        rsp->mutable_activate_error()->set_type(t);
        rsp->mutable_activate_error()->set_detail(d);
        return Status::OK;
    };
    if (req.standby_supervisor()) {
        st().OSProtoActivateErrorSupervisor++;
        return fail(::gnoi::os::ActivateError::UNSPECIFIED, osDualRP()
                                                                 ? "activate operation on standby supervisor is not supported"
                                                                 : "activate operation on a fixed chassis");
    }
    if (req.no_reboot()) {
        st().OSProtoActivateErrorNoReboot++;
        return fail(::gnoi::os::ActivateError::UNSPECIFIED, "no_reboot not supported");
    }
    if (!req.version().empty() && !validOsVersion(req.version())) {
        st().OSProtoActivateErrorNoImage++;
        return fail(::gnoi::os::ActivateError::NON_EXISTENT_VERSION, "invalid version");
    }
    VerifyParams vp;
    // An empty version names no image, whatever runs.
    if (!req.version().empty()) {
        if (!verifyVersion(s, ctx, &vp).ok()) {
            st().OSProtoActivateErrorFailedVersionVerify++;
            return fail(::gnoi::os::ActivateError::NON_EXISTENT_VERSION, "failed to verify the current version");
        }
        logger().Println({"gNOI:OS.proto:Activate: current version", vp.version});
        if (req.version() == vp.version) {
            st().OSProtoActivateOKAlreadyActivated++;
            rsp->mutable_activate_ok();
            return Status::OK;
        }
    }
    ImageDest d;
    bool here = false, partner = false;
    gNOIOSImageExists(req.version(), &d, &here, &partner);
    if (!here) {
        st().OSProtoActivateErrorNoImage++;
        return fail(::gnoi::os::ActivateError::NON_EXISTENT_VERSION, req.version() + " doesn't exist");
    }
    logger().Println({"gNOI:OS.proto:Activate: activating"});
    Status r = activateSoftware(s.sv, ctx, kImageDir, d.name);
    if (!r.ok()) {
        st().OSProtoActivateErrorActivationFailed++;
        return fail(::gnoi::os::ActivateError::UNSPECIFIED, r.error_message());
    }
    st().OSProtoActivateOKActivated++;
    rsp->mutable_activate_ok();
    return Status::OK;
}

Status verifyWork(OSServer &s, grpc::ServerContext *ctx, ::gnoi::os::VerifyResponse *rsp)
{
    std::string user;
    Status a = authUserAndSessionLimitIncr(ctx, &user);
    if (!a.ok())
        return a;
    Admission adm(user);
    auto [zuser, zerr] = authorizeUser(ctx, 18);
    if (zerr)
        return Err(StatusCode::PERMISSION_DENIED, "gNOI:OS.proto: Authorization failure");
    setOsDualRP(tessald_platform_supports_red() == 1);
    bool standby_rsp = false;
    if (osDualRP()) {
        standby_rsp = getPartnerRPIPAddr().ok();
        if (!standby_rsp)
            rsp->mutable_verify_standby()->mutable_standby_state()->set_state(::gnoi::os::StandbyState::NON_EXISTENT);
    } else {
        rsp->mutable_verify_standby()->mutable_standby_state()->set_state(::gnoi::os::StandbyState::UNSUPPORTED);
    }
    VerifyParams vp;
    std::string version = "unknown", failmsg;
    if (!verifyVersion(s, ctx, &vp).ok()) {
        failmsg = "Failed to verify version";
    } else if (vp.state == "success") {
        version = vp.version;
    } else {
        failmsg = vp.err;
    }
    if (standby_rsp) {
        const char *id = tessal_get_partner_nodename();
        auto *sr = rsp->mutable_verify_standby()->mutable_verify_response();
        sr->set_id(id ? id : "");
        sr->set_version(version);
        sr->set_activation_fail_message(failmsg);
        logger().Println({"gNOI:OS.proto:Verify: sending VerifyResponse along with StandbyResponse"});
    } else {
        logger().Println(
            {"gNOI:OS.proto:Verify: sending VerifyResponse along with StandbyState as system is either fixed chassis or modular with single RP"});
    }
    rsp->set_version(version);
    rsp->set_activation_fail_message(failmsg);
    st().OSProtoVerifyResponses++;
    return Status::OK;
}

}  // namespace

Status OSServer::Install(grpc::ServerContext *ctx,
                         grpc::ServerReaderWriter<InstallResponse, InstallRequest> *stream)
{
    logger().Println({"gNOI Install request"});
    st().OSProtoInstallRequests++;
    Status s = installWork(*this, ctx, stream);
    countInstallEnd(s);
    logger().Println({"gNOI: OSproto: wrapping up the session"});
    return s;
}

Status OSServer::Activate(grpc::ServerContext *ctx, const ::gnoi::os::ActivateRequest *req,
                          ::gnoi::os::ActivateResponse *rsp)
{
    logger().Println({"gNOI Activate request"});
    st().OSProtoActivateRequests++;
    return activateWork(*this, ctx, *req, rsp);
}

Status OSServer::Verify(grpc::ServerContext *ctx, const ::gnoi::os::VerifyRequest *, ::gnoi::os::VerifyResponse *rsp)
{
    logger().Println({"gNOI Verify request"});
    st().OSProtoVerifyRequests++;
    return verifyWork(*this, ctx, rsp);
}

void gnoiOSInit()
{
    static tessalSev::TessalService bridge;
    set_service_factory("gnoi.os.OS", [] { return std::make_unique<OSServer>(bridge); });
}

}  // namespace tessal::gnoi
