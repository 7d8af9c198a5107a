// Software activation: the device's install-replace action, then the
// install followed to its end through the install logs or, on the
// reduced-image platform, the install operational data and reload marker.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "gnoi/gnoi_frame.h"
#include "gnoi/tessal_gnoi.h"
#include "gnoi/tessal_vesk_yang.h"
#include "instmgr.h"
#include "kit/json_error.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "kit/utils/input_bounds.h"
#include "kit/utils/utils.h"
#include "plat_root.h"

namespace tessal::gnoi {

using grpc::Status;
using grpc::StatusCode;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kLogPoll = std::chrono::seconds(2);
constexpr int kLogAppearChecks = 30;
constexpr auto kOperPoll = std::chrono::seconds(90);
// The device's install ends well within this; the follow-up stops then.
constexpr auto kInstallLimit = std::chrono::hours(1);
constexpr const char *kReloadDir = "/var/volatile/tmp/zorvane/kelvovesk/install/";
constexpr const char *kReloadName = "reload-pending";

// Watches the reload-marker directory for creations from the moment it is
// armed: a marker left by an earlier install is not this one's reload.
class ReloadWatch {
public:
    ~ReloadWatch()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // "" or the error, already logged.
    std::string arm()
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            std::string e = strerror(errno);
            logger().Println({"gNOI: reload marker watcher failed to start: ", e});
            return e;
        }
        dir_ = host_path(kReloadDir);
        // The install system keeps this directory; it may not exist yet.
        if (dir_.empty() || plat_mkdirs(dir_.c_str(), 0755) != 0 ||
            inotify_add_watch(fd_, dir_.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
            std::string e = dir_.empty() ? std::string("no runtime path") : std::string(strerror(errno));
            logger().Println({"gNOI: Error watching reload marker dir", e});
            return e;
        }
        return "";
    }
    // Reads what was created since the last look: *created when the marker
    // was; "" or the watcher's error, already logged.
    std::string poll(bool *created)
    {
        *created = false;
        alignas(struct inotify_event) char buf[4096];
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return "";
            if (n <= 0) {
                std::string e = n == 0 ? std::string("watcher closed") : std::string(strerror(errno));
                logger().Printf("gNOI: Error on watcher %s", e.c_str());
                return e;
            }
            for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
                const auto *ev = reinterpret_cast<const struct inotify_event *>(buf + off);
                off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
                if (ev->len == 0 || off > n)
                    continue;
                std::string name(ev->name, strnlen(ev->name, ev->len));
                logger().Println({"gNOI: File Created", std::string(kReloadDir) + name});
                if (name == kReloadName)
                    *created = true;
            }
        }
    }

private:
    int fd_ = -1;
    std::string dir_;
};

std::string masked(const std::string &t)
{
    char *m = instmgr_mask_password(t.c_str());
    std::string out = m ? m : "";
    free(m);
    return out;
}

// Waits d, or less when the call is cancelled. false when cancelled.
bool pause(grpc::ServerContextBase *ctx, Clock::duration d)
{
    auto end = Clock::now() + d;
    while (Clock::now() < end) {
        if (ctx && ctx->IsCancelled())
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100), end - Clock::now()));
    }
    return !(ctx && ctx->IsCancelled());
}

bool read_all(const std::string &path, std::string *out, std::string *err)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *err = "open " + path + ": no such file or directory";
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

Status cancelled()
{
    return Err(StatusCode::CANCELLED, "gNOI: setPackage: install follow-up cancelled");
}

Status too_long()
{
    return Err(StatusCode::DEADLINE_EXCEEDED, "gNOI: setPackage: install operation did not end within one hour");
}

Status activateSoftwareQuillon(tessalSev::Tessal &sv, grpc::ServerContextBase *ctx)
{
    // One task follows both the reload marker's creation (looked at every
    // second) and the install operational data (every 90 s), up to one hour.
    auto end = Clock::now() + kInstallLimit;
    auto next_oper = Clock::now();
    ReloadWatch watch;
    if (std::string e = watch.arm(); !e.empty()) {
        logger().Println({"gNOI activate software Error:", e});
        return Err(StatusCode::UNKNOWN, e);
    }
    for (;;) {
        bool reloaded = false;
        if (std::string e = watch.poll(&reloaded); !e.empty()) {
            logger().Println({"gNOI activate software Error:", e});
            return Err(StatusCode::UNKNOWN, e);
        }
        if (reloaded) {
            logger().Println({"gNOI received on reload chan", true});
            return Status::OK;
        }
        if (Clock::now() >= next_oper) {
            std::string reply;
            Status st = sv.YangGet(ctx, R"({"Zorvane-Kelvo-Vesk-install-oper:install":{"request":{}}})", 1, 2, "",
                                   &reply);
            logger().Println({"gNOI: yang get res : ", reply});
            auto e = yfedAPIReplyError("gNOI install update request",
                                       st.ok() ? std::nullopt : std::optional<std::string>(errText(st)), reply, false);
            if (e && e->find("try again") == std::string::npos) {
                logger().Println({"gNOI install update request: Error:", *e});
                logger().Println({"gNOI activate software Error:", *e});
                return Err(StatusCode::UNKNOWN, *e);
            }
            if (!e) {
                QuillonResult r = getInstallResultQuillon(reply);
                logger().Printf("completed: %s success: %s", r.completed ? "true" : "false",
                                r.succeeded ? "true" : "false");
                if (r.completed && r.succeeded) {
                    logger().Println({"gNOI received on commit chan", true});
                    return Status::OK;
                }
                if (r.completed) {
                    logger().Println({"gNOI:setPackage unsuccessful: ", reply});
                    logger().Println({"gNOI activate software Error:", r.err});
                    return Err(StatusCode::UNKNOWN, r.err);
                }
            }
            next_oper = Clock::now() + kOperPoll;
        }
        if (Clock::now() >= end) {
            logger().Println({"gNOI setpackage timeout"});
            return Err(StatusCode::UNKNOWN, "setpackage timeout");
        }
        if (!pause(ctx, std::chrono::seconds(1)))
            return cancelled();
    }
}

}  // namespace

std::string getInstallLogForOpId(const std::string &id)
{
    return host_path("/var/log/install/instdb/log/install_operation_" + id + ".log");
}

bool getOpId(const std::string &reply, std::string *id, std::string *err)
{
    Json j = parseJsonOrDiscarded<Json>(reply);
    if (j.is_discarded() || !j.is_object()) {
        *err = "invalid character in install reply";
        return false;
    }
    if (j.size() != 1) {
        *err = "getOpId failed";
        return false;
    }
    const Json &v = j.begin().value();
    if (!v.is_object()) {
        *err = "install reply is not an object";
        return false;
    }
    if (v.contains("op-id")) {
        if (!v["op-id"].is_string() || v["op-id"].get<std::string>().empty()) {
            *err = "install reply op-id is not a text";
            return false;
        }
        *id = v["op-id"].get<std::string>();
        return true;
    }
    if (v.contains("Error")) {
        *err = v["Error"].is_string() ? v["Error"].get<std::string>() : "install reply Error is not a text";
        return false;
    }
    *err = "getOpId failed";
    return false;
}

ActivateIdResult getActivateOperationId(const std::string &log_path)
{
    ActivateIdResult r;
    std::string text, err;
    if (!read_all(log_path, &text, &err)) {
        logger().Println({"gNOI: Could not read install log file: ", log_path});
        r.has_err = true;
        r.err = Err(StatusCode::INTERNAL, "Could not read install log file " + err);
        return r;
    }
    if (text.find("Install log not found") != std::string::npos) {
        logger().Println({"Install log not found!"});
        r.has_err = true;
        r.err = Err(StatusCode::UNKNOWN, text);
        return r;
    }
    if (text.find("Ending operation") != std::string::npos) {
        logger().Println({"Install operation aborted!"});
        r.has_err = true;
        r.err = Err(StatusCode::UNKNOWN, text);
        return r;
    }
    if ((text.find("Exiting") != std::string::npos ||
         text.find("There is nothing to add and activate") != std::string::npos) &&
        text.find("finished successfully") != std::string::npos) {
        logger().Println({"Install return success: "});
        r.finished = true;
        r.has_err = true;
        r.err = Err(StatusCode::UNKNOWN, text);
        return r;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("Activate operation ID") == std::string::npos)
            continue;
        std::string head = line.substr(0, line.find("for"));
        std::istringstream words(head);
        std::string w, last;
        while (words >> w)
            last = w;
        r.id = last;
        r.finished = true;
        return r;
    }
    return r;
}

InstallResult getInstallResult(const std::string &log_path)
{
    InstallResult r;
    std::string err;
    if (!read_all(log_path, &r.text, &err)) {
        logger().Println({"gNOI: Could not read install log file: ", log_path});
        r.finished = true;
        r.text = "Could not read install log file " + err;
        return r;
    }
    if (r.text.find("Install log not found") != std::string::npos) {
        r.finished = true;
        return r;
    }
    if (r.text.find("Ending operation") == std::string::npos)
        return r;
    r.finished = true;
    r.succeeded = r.text.find("completed successfully") != std::string::npos;
    return r;
}

QuillonResult getInstallResultQuillon(const std::string &reply)
{
    QuillonResult r;
    if (reply.empty()) {
        logger().Println({"gNOI: Empty install response"});
        r.err = "empty install response";
        return r;
    }
    Json j = parseJsonOrDiscarded<Json>(reply);
    const Json *rec = nullptr;
    if (!j.is_discarded() && j.is_object() && j.contains("Zorvane-Kelvo-Vesk-install-oper:install")) {
        const Json &top = j["Zorvane-Kelvo-Vesk-install-oper:install"];
        if (top.is_object() && top.contains("request") && top["request"].is_object())
            rec = &top["request"];
    }
    if (!rec) {
        logger().Println({"gNOI: OS.proto: Verify: Response unmarshalling error:", "invalid install record"});
        r.err = "invalid install record";
        return r;
    }
    auto str = [&](const char *k) {
        return rec->contains(k) && (*rec)[k].is_string() ? (*rec)[k].get<std::string>() : std::string();
    };
    std::string state = str("state");
    r.err = str("error");
    logger().Println({"gNOI: install oper result state:", state});
    logger().Println({"gNOI: install oper result error:", r.err});
    if (state == "in-progress")
        return r;
    r.completed = true;
    r.succeeded = state == "success" && str("request").find("install replace") != std::string::npos;
    return r;
}

Status activateSoftware(tessalSev::Tessal &sv, grpc::ServerContextBase *ctx, const std::string &source,
                        const std::string &file)
{
    logger().Println({"gNOI: Initiating Vesk install update request, file: ", file, "file path:", masked(source)});
    VeskInstallUpdate u;
    size_t sep = source.find("://");
    bool scheme = sep != std::string::npos && sep > 0 &&
                  source.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") == sep;
    if (scheme) {
        for (size_t i = 0; i < sep; i++)
            u.SrcType += static_cast<char>(tolower(static_cast<unsigned char>(source[i])));
        u.Pathname = source.substr(sep + 3);
    } else {
        u.Pathname = source;
    }
    u.Filename = file;
    VeskJson j = u.EmitVeskYangJson();
    if (!j.err.empty()) {
        logger().Println({"gNOI: vesk_yang: ", j.err});
        return Err(StatusCode::INTERNAL, "vesk_yang: " + j.err);
    }
    std::string reply;
    auto e = yangAction(sv, ctx, "gNOI install update request", j.text, &reply);
    if (e) {
        logger().Println({"gNOI: YangAction return error", *e});
        return Err(StatusCode::INTERNAL, *e);
    }
    if (tessald_is_platform_sparvel() == 1)
        return activateSoftwareQuillon(sv, ctx);
    std::string id, err;
    if (!getOpId(reply, &id, &err)) {
        logger().Println({"gNOI: ", err});
        return Err(StatusCode::INTERNAL, err);
    }
    logger().Println({"gNOI: Install update request is sent. Start polling with operation Id: ", id});
    std::string log = getInstallLogForOpId(id);
    for (int i = 0; i < kLogAppearChecks && !path_exists(log); i++)
        if (!pause(ctx, kLogPoll))
            return cancelled();
    auto end = Clock::now() + kInstallLimit;
    ActivateIdResult a;
    for (;;) {
        a = getActivateOperationId(log);
        if (a.has_err || !a.id.empty())
            break;
        if (Clock::now() >= end)
            return too_long();
        if (!pause(ctx, kLogPoll))
            return cancelled();
    }
    if (a.has_err) {
        logger().Println({"gNOI: setPackage: getActivateOperationId failed, check install log"});
        if (a.finished)
            return Err(StatusCode::ALREADY_EXISTS, "gNOI: setPackage: package is active " + a.err.error_message());
        return Err(StatusCode::ABORTED, "gNOI: setPackage: install operation failed" + a.err.error_message());
    }
    logger().Println({"gNOI: setPackage: Activate operation id is: ", a.id});
    logger().Println({"gNOI: We got the activation id, let's start polling with it: ", a.id});
    std::string alog = getInstallLogForOpId(a.id);
    for (;;) {
        InstallResult r = getInstallResult(alog);
        if (r.finished) {
            if (r.succeeded)
                return Status::OK;
            logger().Println({"gNOI: setPackage: ", r.text});
            return Err(StatusCode::ABORTED, "gNOI: setPackage: " + r.text);
        }
        if (Clock::now() >= end)
            return too_long();
        if (!pause(ctx, kLogPoll))
            return cancelled();
    }
}

}  // namespace tessal::gnoi
