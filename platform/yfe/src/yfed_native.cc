#include "yfed_native.h"

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "instmgr.h"
#include "plat_io.h"
#include "plat_root.h"

namespace yfe {

namespace {

constexpr const char *kRebootAct = "Zorvane-Kelvo-Vesk-system-reboot-act:reboot-request";
constexpr const char *kRebootStatusAct = "Zorvane-Kelvo-Vesk-system-reboot-act:reboot-status-request";
constexpr const char *kCancelAct = "Zorvane-Kelvo-Vesk-system-reboot-act:cancel-reboot-request";
constexpr const char *kRebootOut = "Zorvane-Kelvo-Vesk-system-reboot-act:output";
constexpr const char *kSmOper = "Zorvane-Kelvo-Vesk-sysadmin-sm:oper";
constexpr const char *kComponents = "openconfig-platform:components";
constexpr const char *kInstallAct = "Zorvane-Kelvo-Vesk-install-act:install-replace";
constexpr const char *kInstallOper = "Zorvane-Kelvo-Vesk-install-oper:install";

struct Reboot {
    uint64_t when = 0;  // ns since the epoch
    std::string reason, method;
    uint32_t count = 0;
};

// Pending reboots by location ("all" for the whole device). Lock: g_mu.
std::mutex g_mu;
std::map<std::string, Reboot> g_reboots;
std::map<std::string, size_t> g_table_pos;

uint64_t now_ns()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

std::string host(const char *p)
{
    char buf[PLAT_PATH_MAX];
    return plat_path(p, buf, sizeof buf) == 0 ? buf : "";
}

void journal(const char *kind, const Json &req)
{
    std::string h = host("/var/log/yfed/native.log");
    if (h.empty() || plat_mkdirs_for(h.c_str()) != 0)
        return;
    int fd = open(h.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0)
        return;
    std::string line = std::string(kind) + " " + mask_secrets(req) + "\n";
    plat_write_all(fd, line.data(), line.size());
    close(fd);
}

std::string mask_text(const std::string &t)
{
    char *m = instmgr_mask_password(t.c_str());
    std::string out = m ? m : "";
    free(m);
    return out;
}

void mask_in(Json *j)
{
    if (j->is_object()) {
        for (auto it = j->begin(); it != j->end(); ++it) {
            std::string k = it.key();
            for (char &c : k)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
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

std::string str_of(const Json &o, const char *k)
{
    if (!o.is_object() || !o.contains(k))
        return "";
    const Json &v = o[k];
    return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : dump(v);
}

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

std::string record_reboot(const std::string &location, uint64_t delay, const std::string &reason,
                          const std::string &method)
{
    std::lock_guard<std::mutex> lk(g_mu);
    Reboot &r = g_reboots[location.empty() ? "all" : location];
    r.when = now_ns() + delay;
    r.reason = reason;
    r.method = method;
    r.count++;
    return "reboot of " + (location.empty() ? std::string("all") : location) + " pending in " +
           std::to_string(delay) + " ns (front-end stand-in: nothing is rebooted)";
}

// The pending reboot of location (or of "all"); false when none.
bool pending_locked(const std::string &location, Reboot *out)
{
    auto it = g_reboots.find(location);
    if (it == g_reboots.end())
        it = g_reboots.find("all");
    if (it == g_reboots.end())
        return false;
    *out = it->second;
    return true;
}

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

bool reboot_action(const std::string &key, const Json &body, std::string *reply)
{
    if (key == kRebootAct) {
        std::string msg = record_reboot(str_of(body, "location"), num_of(body, "delay"), str_of(body, "message"),
                                        str_of(body, "method"));
        *reply = dump(Json{{kRebootOut, {{"result", msg}}}});
        return true;
    }
    if (key == "vandry-actions:action") {
        const Json *hw = nullptr;
        if (body.is_object() && body.contains("data") && body["data"].is_object())
            for (auto it = body["data"].begin(); it != body["data"].end(); ++it)
                if (it.key().size() > 10 && it.key().compare(it.key().size() - 10, 10, ":hw-module") == 0)
                    hw = &it.value();
        if (!hw)
            return false;
        Json loc = (*hw).value("oper", Json::object()).value("location", Json::object());
        Json dr = loc.value("actions", Json::object()).value("delayed_reload", Json::object());
        std::string msg = record_reboot(str_of(loc, "location"), num_of(dr, "delay_time"),
                                        str_of(dr, "reboot_reason"), str_of(dr, "reboottype"));
        *reply = dump(Json{{"vandry-actions:output", {{"result", msg}}}});
        return true;
    }
    if (key == kRebootStatusAct) {
        std::string loc = str_of(body, "location");
        Reboot r;
        std::lock_guard<std::mutex> lk(g_mu);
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

// A component's location: its own name when it is a listed node, else the
// fact "component.<name>"; "" when unknown.
std::string component_location(const std::string &name)
{
    std::string nodes = std::string(",") + plat_fact("nodes", "0/RP0/CPU0,0/RP1/CPU0") + ",";
    if (!name.empty() && nodes.find("," + name + ",") != std::string::npos)
        return name;
    return plat_fact(("component." + name).c_str(), "");
}

}  // namespace

std::string mask_secrets(const Json &req)
{
    Json j = req;
    mask_in(&j);
    return dump(j);
}

bool native_action(const std::string &ns, const Json &req, std::string *reply, std::string *err_body)
{
    if (!req.is_object() || req.size() != 1)
        return false;
    const std::string key = req.begin().key();
    const Json &body = req.begin().value();
    journal("action", req);
    if (from_table(ns, key, reply, err_body))
        return true;
    return reboot_action(key, body, reply) || install_action(key, body, reply);
}

bool native_get(const std::string &ns, const Json &req, std::string *reply, std::string *err_body)
{
    if (!req.is_object() || req.size() != 1)
        return false;
    const std::string key = req.begin().key();
    const Json &body = req.begin().value();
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
        std::lock_guard<std::mutex> lk(g_mu);
        for (auto &[loc, r] : g_reboots)
            locs.push_back({{"location", loc},
                            {"delay_events", Json::array({{{"delay_event_idx", 0}, {"delay_event", status_record(r)}}})}});
        *reply = dump(Json{{kSmOper, {{"reboot-pending", {{"card", {{"location", locs}}}}}}}});
        return true;
    }
    char rq[512], state[32], error[256];
    uint32_t op = 0;
    if (instmgr_last_request(rq, sizeof rq, state, sizeof state, error, sizeof error, &op) != 0) {
        *reply = "";
        return true;
    }
    *reply = dump(Json{{kInstallOper,
                        {{"request",
                          {{"request", rq}, {"state", state}, {"error", error}, {"operation-id", std::to_string(op)}}}}}});
    return true;
}

}  // namespace yfe
