/*
 * Answers the device's own actions and reads that arrive as a JSON object with one top-level key.
 * An action is written to the journal, looked up in the reply table, then offered to the handlers
 * in turn until one returns true; a read takes the same road with its answers built in place. A
 * true result means the request was answered, through the reply or the error body, and false
 * leaves it to the caller. Reboots are recorded in memory, never carried out, and later status,
 * cancel and read requests work from those records under one mutex. Delete and copy do touch real
 * files, reached through a walk that starts at the file root.
 */
#include "yfed_native.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "instmgr.h"
#include "plat_io.h"
#include "plat_root.h"
#include "yfed_probe.h"

// Handed to curl in upload, so the child runs with this process's environment.
extern char **environ;

namespace yfe {

namespace {

// These keys are the module name, a colon and the node name, and are compared as whole strings.
// The reboot, status and cancel actions share one output key.
constexpr const char *kRebootAct = "Zorvane-Kelvo-Vesk-system-reboot-act:reboot-request";
constexpr const char *kRebootStatusAct = "Zorvane-Kelvo-Vesk-system-reboot-act:reboot-status-request";
constexpr const char *kCancelAct = "Zorvane-Kelvo-Vesk-system-reboot-act:cancel-reboot-request";
constexpr const char *kRebootOut = "Zorvane-Kelvo-Vesk-system-reboot-act:output";
constexpr const char *kSmOper = "Zorvane-Kelvo-Vesk-sysadmin-sm:oper";
constexpr const char *kComponents = "openconfig-platform:components";
constexpr const char *kInstallAct = "Zorvane-Kelvo-Vesk-install-act:install-replace";
constexpr const char *kInstallOper = "Zorvane-Kelvo-Vesk-install-oper:install";
constexpr const char *kDeleteAct = "Zorvane-Kelvo-Vesk-shellutil-delete-act:delete";
constexpr const char *kDeleteOut = "Zorvane-Kelvo-Vesk-shellutil-delete-act:output";
constexpr const char *kCopyAct = "Zorvane-Kelvo-Vesk-shellutil-copy-act:copy";
constexpr const char *kCopyOut = "Zorvane-Kelvo-Vesk-shellutil-copy-act:output";
constexpr const char *kLoopbackOper = "Zorvane-Kelvo-Vesk-pfi-im-cmd-oper:interfaces";

struct Reboot {
    uint64_t when = 0;  // ns since the epoch
    std::string reason, method;
    // 1 after the first recorded reboot of a location and one more for each later one. Clearing
    // the map starts the count again, except for the location whose new reboot caused the
    // clearing.
    uint32_t count = 0;
};

// Pending reboots by location ("all" for the whole device). Lock: g_mu.
std::mutex g_mu;
// A record stays here after its time has passed; status_record works out whether it is still
// active. It goes when it is cancelled, replaced, or cleared by a route processor's reboot.
std::map<std::string, Reboot> g_reboots;
// How many replies of a list entry have been handed out, by request key. It lives in memory, so a
// restart begins again at the first reply. Guarded by g_mu.
std::map<std::string, size_t> g_table_pos;

// Wall-clock time, because the due time is reported to clients as nanoseconds since the epoch.
// Setting the system clock forward therefore makes pending reboots fall due sooner.
uint64_t now_ns()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Maps a platform path to the path to open on this host. An empty string means it could not be
// mapped or did not fit the buffer, so callers that hand the result to open test for it first.
std::string host(const char *p)
{
    char buf[PLAT_PATH_MAX];
    return plat_path(p, buf, sizeof buf) == 0 ? buf : "";
}

// Appends one line per request, with secrets masked before anything reaches the file. Failing to
// make the folder or open the log drops the line without an error, so a log that cannot be opened
// does not stop the request.
void journal(const char *kind, const Json &req)
{
    std::string h = host("/var/log/yfed/native.log");
    if (h.empty() || plat_mkdirs_for(h.c_str()) != 0)
        return;
    // O_APPEND puts each write at the current end even when the log is open elsewhere, and
    // O_NOFOLLOW refuses a log whose last path component is a symbolic link.
    int fd = open(h.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0)
        return;
    std::string line = std::string(kind) + " " + mask_secrets(req) + "\n";
    plat_write_all(fd, line.data(), line.size());
    close(fd);
}

// The masked copy is owned here and must be freed. When masking gives null the text becomes empty,
// so the unmasked text is not used in its place.
std::string mask_text(const std::string &t)
{
    char *m = instmgr_mask_password(t.c_str());
    std::string out = m ? m : "";
    free(m);
    return out;
}

// Masks in place, going down through objects and arrays. Callers pass a copy, since the request
// itself is still needed with its real values.
void mask_in(Json *j)
{
    if (j->is_object()) {
        for (auto it = j->begin(); it != j->end(); ++it) {
            // The lower-cased copy is used for the test alone; the member keeps its own spelling.
            // "Admin-Password" and "password" both match.
            std::string k = it.key();
            for (char &c : k)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            // The value is replaced whole whatever its type, so an object or list under such a key
            // leaves nothing behind. Strings under other keys still go through mask_text.
            if (k.find("password") != std::string::npos)
                it.value() = "*****";
            else
                mask_in(&it.value());
        }
    } else if (j->is_array()) {
        for (Json &e : *j)
            mask_in(&e);
    } else if (j->is_string()) {
        *j = mask_text(j->get<std::string>());
    }
}

// The reply table's entry for key; false when the table has none.
bool table_entry(const std::string &key, Json *entry)
{
    // The file is read again on each call, so an edited table takes effect without a restart. A
    // file that is missing, does not parse or is not an object counts as having no entry, and the
    // built-in answers apply.
    std::ifstream in(host("/etc/yfed/native.json"), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    Json t;
    std::string err;
    if (!parse_json(ss.str(), &t, &err) || !t.is_object() || !t.contains(key))
        return false;
    Json e = t[key];
    // A list scripts successive answers: with three elements, four calls give the first, second,
    // third and third again. An empty list counts as no entry. Each call moves the position on, so
    // a call made merely to test for a key also uses up a step.
    if (e.is_array()) {
        if (e.empty())
            return false;
        std::lock_guard<std::mutex> lk(g_mu);
        size_t &pos = g_table_pos[key];
        *entry = e[pos < e.size() ? pos : e.size() - 1];
        pos++;
        return true;
    }
    *entry = e;
    return true;
}

// On true, one of *reply and *err_body has been set. "error" wins when an entry has both members,
// and an entry with neither is answered with an error instead of falling through to the built-in
// answer.
bool from_table(const std::string &ns, const std::string &key, std::string *reply, std::string *err_body)
{
    Json e;
    if (!table_entry(key, &e))
        return false;
    if (e.is_object() && e.contains("error")) {
        *err_body = error_body(ns, "operation-failed",
                               e["error"].is_string() ? e["error"].get<std::string>() : dump(e["error"]));
    } else if (e.is_object() && e.contains("reply")) {
        *reply = e["reply"].is_string() ? e["reply"].get<std::string>() : dump(e["reply"]);
    } else {
        *err_body = error_body(ns, "operation-failed", "reply table entry for " + key + " has no reply");
    }
    return true;
}

// Missing and null both give "", so callers need one test for "not given". Other values come back
// as their JSON text: the number 5 gives "5".
std::string str_of(const Json &o, const char *k)
{
    if (!o.is_object() || !o.contains(k))
        return "";
    const Json &v = o[k];
    return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : dump(v);
}

// Accepts numbers as well as decimal strings, since JSON encoded from YANG carries 64-bit integers
// as strings. "60000000000" gives a delay of 60 seconds in nanoseconds. Negative integers,
// fractions and missing members give 0.
uint64_t num_of(const Json &o, const char *k)
{
    if (!o.is_object() || !o.contains(k))
        return 0;
    const Json &v = o[k];
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer())
        return v.get<int64_t>() < 0 ? 0 : static_cast<uint64_t>(v.get<int64_t>());
    if (v.is_string())
        return strtoull(v.get<std::string>().c_str(), nullptr, 10);
    return 0;
}

// A route processor's or the whole device's reboot takes the control plane
// down with it.
bool route_processor(const std::string &location)
{
    // "0/RP0/CPU0" matches and "0/0/CPU0" does not.
    return location == "all" || location.find("/RP") != std::string::npos;
}

// Records a reboot, or refuses it while one of a route processor is still
// pending; a route processor's reboot replaces every other pending one.
// *refused tells which, for the device's "failed" result line.
std::string record_reboot(const std::string &location, uint64_t delay, const std::string &reason,
                          const std::string &method, bool *refused)
{
    const std::string loc = location.empty() ? std::string("all") : location;
    std::lock_guard<std::mutex> lk(g_mu);
    uint64_t now = now_ns();
    // The test looks at every record, so a pending route processor reboot also refuses one for a
    // line card. Records whose time has passed do not block.
    for (const auto &[l, r] : g_reboots)
        if (route_processor(l) && r.when > now) {
            *refused = true;
            return "reboot of " + loc + " failed: a reboot of " + l + " is pending";
        }
    *refused = false;
    // Read before the clear below, which would otherwise lose this location's own count. For
    // example, a route processor with a count of 2 and a due time in the past goes to 3, while the
    // other locations' records are dropped.
    uint32_t count = g_reboots.count(loc) ? g_reboots[loc].count : 0;
    if (route_processor(loc))
        g_reboots.clear();
    Reboot &r = g_reboots[loc];
    r.when = now + delay;
    r.reason = reason;
    r.method = method;
    r.count = count + 1;
    return "reboot of " + loc + " pending in " + std::to_string(delay) +
           " ns (front-end stand-in: nothing is rebooted)";
}

// The reply of a reboot action; a refusal puts its result on a line of its
// own, where the device's reader finds it.
std::string reboot_reply(const char *top, const std::string &msg, bool refused)
{
    Json j{{top, {{"result", msg}}}};
    return refused ? j.dump(1) : dump(j);
}

// The pending reboot of location (or of "all"); false when none.
bool pending_locked(const std::string &location, Reboot *out)
{
    // The caller must hold g_mu. The location's own record comes before the device-wide one, and a
    // record whose time has passed is still found, so "found" does not mean "active".
    auto it = g_reboots.find(location);
    if (it == g_reboots.end())
        it = g_reboots.find("all");
    if (it == g_reboots.end())
        return false;
    *out = it->second;
    return true;
}

// Takes no lock itself, because its callers already hold g_mu and the mutex is not recursive. With
// 5000 ns left it gives active true and wait "5000"; once the time has passed, active false and
// wait "0", with "when" unchanged.
Json status_record(const Reboot &r)
{
    uint64_t now = now_ns();
    bool active = r.when > now;
    return Json{{"active", active},
                {"wait", std::to_string(active ? r.when - now : 0)},
                {"when", std::to_string(r.when)},
                {"reason", r.reason},
                {"count", r.count}};
}

// Returns false for a key it does not handle, so that native_action goes on to the next handler.
bool reboot_action(const std::string &key, const Json &body, std::string *reply)
{
    if (key == kRebootAct) {
        bool refused = false;
        std::string msg = record_reboot(str_of(body, "location"), num_of(body, "delay"), str_of(body, "message"),
                                        str_of(body, "method"), &refused);
        *reply = reboot_reply(kRebootOut, msg, refused);
        return true;
    }
    if (key == "vandry-actions:action") {
        // The member is found by its ending because its module name may vary. The length test asks
        // for at least one character before ":hw-module". Without such a member the action is left
        // to the other handlers.
        const Json *hw = nullptr;
        if (body.is_object() && body.contains("data") && body["data"].is_object())
            for (auto it = body["data"].begin(); it != body["data"].end(); ++it)
                if (it.key().size() > 10 && it.key().compare(it.key().size() - 10, 10, ":hw-module") == 0)
                    hw = &it.value();
        if (!hw)
            return false;
        Json loc = (*hw).value("oper", Json::object()).value("location", Json::object());
        Json dr = loc.value("actions", Json::object()).value("delayed_reload", Json::object());
        bool refused = false;
        std::string msg = record_reboot(str_of(loc, "location"), num_of(dr, "delay_time"),
                                        str_of(dr, "reboot_reason"), str_of(dr, "reboottype"), &refused);
        *reply = reboot_reply("vandry-actions:output", msg, refused);
        return true;
    }
    if (key == kRebootStatusAct) {
        std::string loc = str_of(body, "location");
        Reboot r;
        std::lock_guard<std::mutex> lk(g_mu);
        // No location asks about the whole device. With no record at all the reply still has each
        // member, set to false, zero or empty, so a reader need not test for missing ones.
        Json rec = pending_locked(loc.empty() ? "all" : loc, &r)
                       ? status_record(r)
                       : Json{{"active", false}, {"wait", "0"}, {"when", "0"}, {"reason", ""}, {"count", 0}};
        *reply = dump(Json{{kRebootOut, {{"reboot-status-response", rec}}}});
        return true;
    }
    if (key == kCancelAct) {
        std::string loc = str_of(body, "location");
        std::lock_guard<std::mutex> lk(g_mu);
        size_t n = 0;
        // Without a location, or with "all", every record goes. A named location removes its own
        // record alone: unlike the status request, it does not fall back to the "all" record.
        if (loc.empty() || loc == "all") {
            n = g_reboots.size();
            g_reboots.clear();
        } else {
            n = g_reboots.erase(loc);
        }
        *reply = dump(Json{{kRebootOut, {{"result", "cancelled " + std::to_string(n) + " pending reboot(s)"}}}});
        return true;
    }
    return false;
}

// A failed install is still an answered request: its text goes out under "Error" in the normal
// output and not through the error body. On success the client gets the operation id as a string.
bool install_action(const std::string &body_key, const Json &body, std::string *reply)
{
    if (body_key != kInstallAct)
        return false;
    uint32_t id = 0;
    char err[256] = "";
    if (instmgr_install_replace(str_of(body, "source-type").c_str(), str_of(body, "source").c_str(),
                                str_of(body, "file").c_str(), &id, err, sizeof err) != 0)
        *reply = dump(Json{{"Zorvane-Kelvo-Vesk-install-act:output", {{"Error", err}}}});
    else
        *reply = dump(Json{{"Zorvane-Kelvo-Vesk-install-act:output", {{"op-id", std::to_string(id)}}}});
    return true;
}

// ---- Files: delete and copy inside the file root ----

// The platform folder of a file-system name ("disk0:" or "disk0"): fact
// "filesystem.<name>", default "/misc/<name>".
std::string fs_dir(std::string fs)
{
    if (!fs.empty() && fs.back() == ':')
        fs.pop_back();
    // The name becomes one path component and part of a fact name, so a slash, "." or ".." is
    // refused. The empty result tells callers that the file system is bad.
    if (fs.empty() || fs.find('/') != std::string::npos || fs == "." || fs == "..")
        return "";
    return plat_fact(("filesystem." + fs).c_str(), ("/misc/" + fs).c_str());
}

// Opens the folder holding path (a platform path inside the file root,
// fact "file_root", default "/misc") without following any link; *base is
// the last component. -1 with *why when refused.
int open_parent(const std::string &path, std::string *base, std::string *why)
{
    std::string root = plat_fact("file_root", "/misc");
    std::string rel;
    // The character after the root must be a slash or the end of the path. With root "/misc",
    // "/misc/disk0/a" passes and "/miscellany/a" is refused.
    if (path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/'))
        rel = path.substr(root.size());
    else {
        *why = "path is outside the file root";
        return -1;
    }
    // Splits on slashes, dropping empty parts and ".". "/disk0//logs/./a.txt" gives disk0, logs
    // and a.txt. Any ".." is refused, even one that would lead back inside the root.
    std::vector<std::string> parts;
    size_t b = 0;
    while (b <= rel.size()) {
        size_t e = rel.find('/', b);
        std::string part = rel.substr(b, e == std::string::npos ? std::string::npos : e - b);
        if (part == "..") {
            *why = "path names a parent folder";
            return -1;
        }
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    if (parts.empty()) {
        *why = "path names no file";
        return -1;
    }
    std::string h = host(root.c_str());
    int fd = h.empty() ? -1 : open(h.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Opens one folder at a time, each relative to the last, with O_NOFOLLOW so that a link below
    // the root ends the walk. It stops before the last part, which the caller opens or removes
    // itself. Each folder is closed once the next has been tried, leaving one descriptor for the
    // caller to close.
    for (size_t i = 0; fd >= 0 && i + 1 < parts.size(); i++) {
        int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    if (fd < 0)
        *why = "No such file or directory";
    *base = parts.back();
    return fd;
}

// A client path: "<fs>:<path>" inside that file system's folder, or an
// absolute platform path.
std::string platform_path_of(const std::string &name)
{
    size_t colon = name.find(':');
    // A colon marks a file system only when no slash comes before it. "disk0:a.txt" becomes
    // "/misc/disk0/a.txt" with the default folder, while "/misc/a:b" is kept as an absolute path.
    // A bad file-system name gives "".
    if (colon != std::string::npos && name.find('/') > colon) {
        std::string d = fs_dir(name.substr(0, colon));
        std::string rest = name.substr(colon + 1);
        return d.empty() ? "" : d + (rest.empty() || rest[0] == '/' ? "" : "/") + rest;
    }
    return name;
}

// Puts the error text directly under the output key, where a success has an object with "result";
// that difference tells a client which it got.
std::string file_error(const char *out_key, const std::string &why)
{
    return dump(Json{{out_key, "ERROR: " + why}});
}

bool delete_action(const std::string &key, const Json &body, std::string *reply)
{
    if (key != kDeleteAct)
        return false;
    std::string name = str_of(body, "name"), base, why;
    std::string p = platform_path_of(name);
    // A bad file system leaves the reason empty, and the message below supplies one. Both cases
    // end as an answered request.
    int dfd = p.empty() ? -1 : open_parent(p, &base, &why);
    if (dfd < 0) {
        *reply = file_error(kDeleteOut, "cannot delete " + name + ": " + (why.empty() ? "bad file system" : why));
        return true;
    }
    struct stat st;
    // AT_SYMLINK_NOFOLLOW looks at the entry itself, so a symbolic link is refused as not a
    // regular file, as is a folder. An empty reason after this chain means the file was removed.
    if (fstatat(dfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        why = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (unlinkat(dfd, base.c_str(), 0) != 0)
        why = strerror(errno);
    close(dfd);
    *reply = why.empty() ? dump(Json{{kDeleteOut, {{"result", "deleted " + name}}}})
                         : file_error(kDeleteOut, "cannot delete " + name + ": " + why);
    return true;
}

// Uploads the open file with curl (argument vector, the file on standard
// input): 0, or the reason.
std::string upload(int fd, const std::string &url, const std::string &cafile)
{
    // --fail makes HTTP error statuses a non-zero exit, which is how they are noticed here. The
    // caller waits for the whole transfer, which curl limits to 300 seconds.
    std::vector<std::string> args = {"curl", "-sS", "--fail", "--max-time", "300", "-T", "/dev/stdin"};
    if (!cafile.empty())
        args.insert(args.end(), {"--cacert", cafile});
    // "--" ends the options, so the URL is taken as an argument whatever it begins with.
    args.insert(args.end(), {"--", url});
    std::vector<char *> argv;
    // The pointers refer to the strings in args, so args must not be changed or destroyed before
    // the spawn.
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The source was opened close-on-exec; the duplicate on descriptor 0 does not carry that flag
    // and so stays open in curl.
    posix_spawn_file_actions_adddup2(&fa, fd, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns the error number itself, so rc and not errno goes to strerror.
    if (rc != 0)
        return std::string("cannot start curl: ") + strerror(rc);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0)
        return "";
    // A curl ended by a signal is reported as 128 plus the signal number, as a shell does: signal
    // 9 gives 137.
    return "upload failed (curl status " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) + ")";
}

bool copy_action(const std::string &key, const Json &body, std::string *reply)
{
    if (key != kCopyAct)
        return false;
    std::string dfs = str_of(body, "destinationfilesystem"), dname = str_of(body, "destinationname");
    std::string sdir = fs_dir(str_of(body, "sourcefilesystem")), sname = str_of(body, "sourcename");
    if (dfs != "http:" && dfs != "https:") {
        *reply = file_error(kCopyOut, "destination file system " + dfs + " is not served");
        return true;
    }
    // "//host[:port]/path": the host must be one the facts list.
    std::string hostport = dname.rfind("//", 0) == 0 ? dname.substr(2, dname.find('/', 2) - 2) : "";
    // Drops the port before the comparison, so "store1:8080" is looked up as "store1" and a listed
    // host is accepted on any port.
    std::string h = hostport.substr(0, hostport.rfind(':') == std::string::npos ? hostport.size()
                                                                                : hostport.rfind(':'));
    // Commas on both sides make a name match a whole list entry: with "store10" listed, "store1"
    // is not found. Without the fact the list has no hosts and the copy is refused.
    std::string list = std::string(",") + plat_fact("upload_hosts", "") + ",";
    if (h.empty() || list.find("," + h + ",") == std::string::npos ||
        hostport.find_first_of("@ \\") != std::string::npos) {
        *reply = file_error(kCopyOut, "destination host " + h + " is not reachable");
        return true;
    }
    std::string base, why;
    int dfd = sdir.empty() ? -1 : open_parent(sdir + "/" + sname, &base, &why);
    int fd = dfd < 0 ? -1 : openat(dfd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd >= 0)
        close(dfd);
    struct stat st;
    // fstat looks at the descriptor already opened, so the file that is tested is the one that is
    // sent, even if its name is given to another file meanwhile.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        *reply = file_error(kCopyOut, "cannot read " + sname + ": " + (why.empty() ? "not a regular file" : why));
        return true;
    }
    std::string ca = plat_fact("upload_cafile", "");
    // The scheme arrives with its colon, which is taken off and put back to form the URL. The
    // certificate file is a platform path and needs mapping for curl; without the fact, curl uses
    // its default certificates.
    std::string err = upload(fd, dfs.substr(0, dfs.size() - 1) + ":" + dname, ca.empty() ? "" : host(ca.c_str()));
    close(fd);
    *reply = err.empty() ? dump(Json{{kCopyOut, {{"result", "copied " + std::to_string(st.st_size) + " bytes"}}}})
                         : file_error(kCopyOut, err);
    return true;
}

// Clears and the factory reset that the device would carry out:
// journalled (by native_action) and answered, nothing else happens.
bool recorded_action(const std::string &key, std::string *reply)
{
    static const char *prefixes[] = {"Zorvane-Kelvo-Vesk-ipv4-bgp-act:clear-bgp-",
                                     "Zorvane-Kelvo-Vesk-infra-statsd-act:clear-counters-interface",
                                     "Zorvane-Kelvo-Vesk-lldp-clear-act:clear-lldp-adj",
                                     "Zorvane-Kelvo-Vesk-mpls-te-act:",
                                     "Zorvane-Kelvo-Vesk-linux-security-factory-reset-act:factory-reset-reload"};
    // Keys are matched by their beginning, so the entry that ends at the colon takes every action
    // of its module. The reply goes under that module's own output key: "clear-bgp-all" is
    // answered with "clear-bgp-all recorded" and the note that follows.
    for (const char *p : prefixes) {
        if (key.compare(0, strlen(p), p) != 0)
            continue;
        std::string module = key.substr(0, key.find(':'));
        *reply = dump(Json{{module + ":output", {{"result", key.substr(key.find(':') + 1) +
                                                                " recorded (front-end stand-in: nothing is carried out)"}}}});
        return true;
    }
    return false;
}

// A component's location: its own name when it is a listed node, else the
// fact "component.<name>"; "" when unknown.
std::string component_location(const std::string &name)
{
    // Commas on both sides again ask for a whole entry: "0/RP0" does not match "0/RP0/CPU0" and is
    // looked up as a fact.
    std::string nodes = std::string(",") + plat_fact("nodes", "0/RP0/CPU0,0/RP1/CPU0") + ",";
    if (!name.empty() && nodes.find("," + name + ",") != std::string::npos)
        return name;
    return plat_fact(("component." + name).c_str(), "");
}

// Actions whose answers only a script can give (echo replies of a label
// switched path): without a reply table entry they say so.
bool unscripted(const std::string &ns, const std::string &key, std::string *err_body)
{
    if (key != "Zorvane-Kelvo-Vesk-mpls-ping-act:mpls-ping")
        return false;
    *err_body = error_body(ns, "operation-failed",
                           "front-end stand-in: no scripted answer for " + key + " in /etc/yfed/native.json");
    return true;
}

}  // namespace

// One top-level key beginning "Zorvane-" in any edit is enough to have the whole commit
// journalled, including its other edits, in order. A commit without such a key leaves no line.
void journal_commit(uint32_t session, const std::vector<std::pair<Json, int>> &edits)
{
    Json list = Json::array();
    bool native = false;
    for (const auto &[content, op] : edits) {
        list.push_back({{"op", op}, {"content", content}});
        if (content.is_object())
            for (auto it = content.begin(); it != content.end(); ++it)
                native = native || it.key().rfind("Zorvane-", 0) == 0;
    }
    if (native)
        journal("commit", Json{{"yfed-commit", {{"session", session}, {"edits", list}}}});
}

// True says that this is a loopback query, even when it names no interface and *iface is empty.
// Just the first list entry is read.
bool loopback_query(const Json &req, std::string *iface)
{
    if (!req.is_object() || req.size() != 1 || !req.contains(kLoopbackOper))
        return false;
    const Json &l = req[kLoopbackOper].value("interface-vesk", Json::object()).value("interface", Json::array());
    *iface = l.is_array() && !l.empty() ? str_of(l[0], "interface-name") : "";
    return true;
}

std::string loopback_reply(const std::string &iface, const Json &cfg)
{
    Json list = Json::array();
    if (cfg.is_object() && cfg.contains(kInterfaceCfg) && cfg[kInterfaceCfg].is_object()) {
        // The store gives a list of one entry as that entry, and members
        // by their local names.
        Json l = cfg[kInterfaceCfg].value("interface", Json::array());
        if (l.is_object())
            l = Json::array({l});
        for (const Json &e : l.is_array() ? l : Json::array())
            if (str_of(e, "interface-name") == iface) {
                std::string mode = str_of(e, "loopback");
                // The mode may be stored under the plain name or the module-qualified one; the
                // plain one is tried first. A configured interface with neither is reported as
                // "no-loopback".
                if (mode.empty())
                    mode = str_of(e, "Zorvane-Kelvo-Vesk-um-if-ethernet-cfg:loopback");
                list.push_back({{"interface-name", iface}, {"loopback-configuration", mode.empty() ? "no-loopback" : mode}});
            }
    }
    // An interface without configuration is one the device does not know.
    if (list.empty())
        return "";
    return dump(Json{{kLoopbackOper, {{"interface-vesk", {{"interface", list}}}}}});
}

std::string mask_secrets(const Json &req)
{
    Json j = req;
    mask_in(&j);
    return dump(j);
}

// Requires an object with exactly one member; anything else is left to the caller without a
// journal line.
bool native_action(const std::string &ns, const Json &req, std::string *reply, std::string *err_body)
{
    if (!req.is_object() || req.size() != 1)
        return false;
    const std::string key = req.begin().key();
    const Json &body = req.begin().value();
    // Comes before any answer is sought, so actions that fail or that no handler knows are
    // journalled too.
    journal("action", req);
    // The table comes before the handlers, so a scripted action replaces the built-in one: with an
    // entry for delete, no file is removed.
    if (from_table(ns, key, reply, err_body))
        return true;
    // The first handler to return true ends the chain, so the later ones do not run.
    return reboot_action(key, body, reply) || install_action(key, body, reply) || delete_action(key, body, reply) ||
           copy_action(key, body, reply) || probe_action(ns, key, body, reply, err_body) ||
           recorded_action(key, reply) || unscripted(ns, key, err_body);
}

bool native_get(const std::string &ns, const Json &req, std::string *reply, std::string *err_body)
{
    if (!req.is_object() || req.size() != 1)
        return false;
    const std::string key = req.begin().key();
    const Json &body = req.begin().value();
    // These three keys have built-in answers and go on without a table entry. Any other key needs
    // one, and without it the read is returned to the caller with no journal line.
    if (key != kComponents && key != kSmOper && key != kInstallOper) {
        Json e;
        if (!table_entry(key, &e))
            return false;
    }
    journal("get", req);
    if (from_table(ns, key, reply, err_body))
        return true;
    if (key == kComponents) {
        std::string name = str_of(body.value("component", Json::object()), "name");
        std::string loc = component_location(name);
        // Unknown components answer nothing, as the device does.
        *reply = loc.empty() ? ""
                             : dump(Json{{kComponents,
                                          {{"component", Json::array({{{"state", {{"location", loc}, {"type", "CPU"}}},
                                                                       {"name", name}}})}}}});
        return true;
    }
    if (key == kSmOper) {
        Json locs = Json::array();
        // Held until the reply is built, since the iterator to the "all" record and the tests for
        // a card's own record must see the same map.
        std::lock_guard<std::mutex> lk(g_mu);
        for (auto &[loc, r] : g_reboots)
            locs.push_back({{"location", loc},
                            {"delay_events", Json::array({{{"delay_event_idx", 0}, {"delay_event", status_record(r)}}})}});
        // Every card is listed: a whole-device reboot is pending on each card
        // without one of its own, the others have no delay events, as the
        // device does.
        auto all = g_reboots.find("all");
        std::stringstream nodes(plat_fact("nodes", "0/RP0/CPU0,0/RP1/CPU0"));
        std::string node;
        while (std::getline(nodes, node, ','))
            if (!node.empty() && !g_reboots.count(node))
                locs.push_back({{"location", node},
                                {"delay_events", all == g_reboots.end()
                                                     ? Json::array()
                                                     : Json::array({{{"delay_event_idx", 0},
                                                                     {"delay_event", status_record(all->second)}}})}});
        *reply = dump(Json{{kSmOper, {{"reboot-pending", {{"card", {{"location", locs}}}}}}}});
        return true;
    }
    char rq[512], state[32], error[256];
    uint32_t op = 0;
    // The label of the running package "<family>-golden-x-<label>.iso".
    char running[512];
    instmgr_running_version(running, sizeof running);
    std::string label = running;
    size_t g = label.find("-golden-x-");
    // The marker "-golden-x-" is 10 characters and ".iso" is 4. For "fam-golden-x-7.iso", 18
    // characters with the marker at 3, this takes 18 - 4 - 3 - 10 = 1 character from position 13,
    // "7". A name of another shape is reported whole.
    if (g != std::string::npos && label.size() > 4 && label.compare(label.size() - 4, 4, ".iso") == 0)
        label = label.substr(g + 10, label.size() - 4 - g - 10);
    Json out = {{"version", {{"label", label}}}};
    // The image the device booted was installed: no request is a success.
    if (instmgr_last_request(rq, sizeof rq, state, sizeof state, error, sizeof error, &op) != 0)
        out["request"] = {{"request", ""}, {"state", "success"}, {"error", ""}, {"operation-id", "0"}};
    else
        out["request"] = {{"request", rq}, {"state", state}, {"error", error}, {"operation-id", std::to_string(op)}};
    *reply = dump(Json{{kInstallOper, out}});
    return true;
}

}  // namespace yfe
