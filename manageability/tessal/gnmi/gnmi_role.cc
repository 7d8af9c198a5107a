/*
 * Keeps the last accepted master election id of each role in memory and mirrors the map to a JSON
 * file. gnmiRoleMapInit loads the file, and parseMasterArbExt compares a caller's id with the
 * stored one, updates the map and saves it in one hold of mapMu. loadRoleMap and saveRoleMapLocked
 * lock only the file, so their caller must already hold mapMu. Saving is refused until a load has
 * succeeded, which keeps a file that could not be read from being overwritten.
 */
#include "gnmi/gnmi_role.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "kit/utils/input_bounds.h"
#include "kit/utils/utils.h"
#include "plat_io.h"
#include "plat_root.h"

namespace tessal::gnmi_srv {

namespace {

constexpr const char *kRoleDir = "/misc/config/grpc/";
constexpr const char *kRoleFile = "/misc/config/grpc/gnmiRoleFile";

std::mutex mapMu;   // role-map lock
std::mutex fileMu;  // role-file lock, taken inside mapMu
RoleMap roleMap;    // guarded by mapMu
bool initialised;   // guarded by mapMu

grpc::Status internal(const std::string &m) { return grpc::Status(grpc::StatusCode::INTERNAL, m); }

// A zero half is left out: high 0 and low 5 give "low:5", and two zeros give an empty text.
std::string idText(const ElectionId &e)
{
    std::string s;
    if (e.high)
        s += "high:" + std::to_string(e.high);
    if (e.low)
        s += std::string(s.empty() ? "" : " ") + "low:" + std::to_string(e.low);
    return s;
}

std::string mapText(const RoleMap &m)
{
    std::string s = "map[";
    bool first = true;
    for (const auto &[k, v] : m) {
        s += std::string(first ? "" : " ") + k + ":{" + idText(v) + "}";
        first = false;
    }
    return s + "]";
}

}  // namespace

bool encodeRoleMap(const RoleMap &m, std::string *text, std::string *err)
{
    try {
        *text = encodeRoleMap(m);
    } catch (const nlohmann::json::exception &e) {
        *err = e.what();  // a role id that is not UTF-8 has no JSON text
        return false;
    }
    return true;
}

std::string encodeRoleMap(const RoleMap &m)
{
    // std::map iterates in byte order of the keys, which the file keeps.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // Zero halves are omitted, so a role with two zeros is written as an empty object.
    // decodeRoleMap accepts missing halves in turn.
    for (const auto &[k, v] : m) {
        nlohmann::ordered_json e = nlohmann::ordered_json::object();
        if (v.high)
            e["high"] = v.high;
        if (v.low)
            e["low"] = v.low;
        j[k] = e;
    }
    return j.dump();
}

bool decodeRoleMap(const std::string &text, RoleMap *m, std::string *err)
{
    nlohmann::json j;
    if (!parseJson(text, &j, err))
        return false;
    if (!j.is_object()) {
        *err = "not an object";
        return false;
    }
    // Collected apart and merged only when the whole text is good, so an error leaves *m
    // unchanged. The merge overwrites roles named in the text and keeps the others.
    RoleMap out;
    for (auto &[k, v] : j.items()) {
        // A null role is skipped, and a null half below is treated like a missing one.
        if (v.is_null())
            continue;
        if (!v.is_object()) {
            *err = "role " + k + ": not an object";
            return false;
        }
        ElectionId e;
        for (const char *half : {"high", "low"}) {
            if (!v.contains(half) || v[half].is_null())
                continue;
            // Negative numbers, fractions and quoted numbers are refused, as is a number past 64
            // bits, which the parser holds as floating point.
            if (!v[half].is_number_unsigned()) {
                *err = "role " + k + ": " + half + " is not an unsigned number";
                return false;
            }
            (std::strcmp(half, "high") == 0 ? e.high : e.low) = v[half].get<uint64_t>();
        }
        out[k] = e;
    }
    for (auto &[k, v] : out)
        (*m)[k] = v;
    return true;
}

grpc::Status loadRoleMap()
{
    tessalLogInfo("%s", "loadRoleMap()-Locking role map file...");
    std::lock_guard<std::mutex> fl(fileMu);
    std::string path = host_path(kRoleFile);
    struct stat st;
    // A missing or empty file is a normal first start and gives OK, so the caller goes on with an
    // empty map.
    if (stat(path.c_str(), &st) != 0 || st.st_size == 0) {
        tessalLogInfo("%s", "gnmiRoleFile does not exist, nothing to load");
        return grpc::Status::OK;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        tessalLogError("%s", "gNMI: failed to open role file");
        return internal(std::string("gNMI: failed to open role file +") + strerror(errno));
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string err;
    // Writes straight into the shared map, which is why mapMu must be held here.
    if (!decodeRoleMap(ss.str(), &roleMap, &err)) {
        tessalLogError("%s", "gNMI: failed to unmarshal role file");
        return internal("gNMI: failed to unmarshal role file " + err);
    }
    tessalLogInfo("Role Map %s", mapText(roleMap).c_str());
    return grpc::Status::OK;
}

// *unencodable is set only when the map has no JSON text and is otherwise left alone, so the
// caller must start it as false. Null is allowed.
grpc::Status saveRoleMapLocked(bool *unencodable)
{
    tessalLogInfo("%s", "saveRoleMap()-Locking role map file ...");
    std::lock_guard<std::mutex> fl(fileMu);
    if (!initialised) {
        tessalLogError("%s", "gNMI role Map not initialized");
        return internal("gNMI: Role Map is NOT initialized");
    }
    std::string dir = host_path(kRoleDir);
    if (plat_mkdirs(dir.c_str(), 0755) != 0) {
        tessalLogError("%s", "gNMI: failed to create role map dir");
        return internal(std::string("gNMI: failed to create role map dir ") + strerror(errno));
    }
    tessalLogInfo("Success creating dir %s", kRoleDir);
    std::string text, err;
    if (!encodeRoleMap(roleMap, &text, &err)) {
        tessalLogError("%s", "gNMI: failed to marshal rolemap");
        if (unencodable)
            *unencodable = true;
        return internal("gNMI: failed to marshal role map " + err);
    }
    // Written whole beside the old file and renamed in, owner-only: a crash
    // never leaves half a file and other users cannot read the election ids.
    if (plat_replace_file(host_path(kRoleFile).c_str(), text.data(), text.size(), 0600, 1) != 0) {
        tessalLogError("%s", "gNMI: failed to write to role file");
        return internal(std::string("gNMI: failed to write to role file ") + strerror(errno));
    }
    tessalLogInfo("Successfully wrote to role file %s", text.c_str());
    // Called only once the new file is in place under its final name.
    tessald_chkpt_sync_file(kRoleFile);
    return grpc::Status::OK;
}

void gnmiRoleMapInit()
{
    std::lock_guard<std::mutex> ml(mapMu);
    // Decoding merges into the map, so old roles must go first or they would survive a reload.
    roleMap.clear();
    grpc::Status s = loadRoleMap();
    if (!s.ok()) {
        roleMap.clear();
        tessalLogError("Error initializing gNMI Role Map %s!", s.error_message().c_str());
        // Leaves without setting the flag: after a failed first load, every save answers INTERNAL.
        return;
    }
    initialised = true;
    tessalLogInfo("gNMI roleMap initialized: %s", mapText(roleMap).c_str());
}

grpc::Status parseMasterArbExt(const gnmi_ext::MasterArbitration &ma)
{
    tessalLogInfo("%s", "Locking roleMap....");
    // Held across comparison, update and save. Otherwise two callers with ids 5 and 6 could both
    // pass the comparison, and the lower one could be stored last.
    std::lock_guard<std::mutex> ml(mapMu);
    if (!ma.has_election_id())
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "election Id is empty");
    // A missing role and an empty role id share one entry, also used by a client that names its
    // role "default".
    std::string role = ma.has_role() && !ma.role().id().empty() ? ma.role().id() : "default";
    ElectionId id{ma.election_id().high(), ma.election_id().low()};
    tessalLogInfo("gNMI: Master Arb:  electiom id, role: %s %s", idText(id).c_str(), role.c_str());
    auto it = roleMap.find(role);
    bool added = it == roleMap.end();
    if (!added) {
        // Only a lower id is refused, so the current master may repeat its own. With low 7 stored,
        // 7 is accepted, while 6 is refused with "low:7" in the reply.
        if (id < it->second)
            return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "master election Id: " + idText(it->second));
        it->second = id;
        tessalLogInfo("gNMI: Master Arb: New Master Id for role: %s %s", idText(id).c_str(), role.c_str());
    } else {
        tessalLogInfo("gNMI: Master Arb: Add role/masterId: %s %s", role.c_str(), idText(id).c_str());
        roleMap[role] = id;
    }
    // Separates a role id that can never be written from other save failures, after which a new
    // role stays in the map.
    bool unencodable = false;
    grpc::Status s = saveRoleMapLocked(&unencodable);
    // A role id the file cannot hold would fail every later save: it is
    // not kept (an id that can be encoded is only replaced as accepted).
    if (unencodable && added)
        roleMap.erase(role);
    return s;
}

RoleMap roleMapSnapshot(bool *init)
{
    std::lock_guard<std::mutex> ml(mapMu);
    if (init)
        *init = initialised;
    // The copy is made before the guard releases the lock, so the caller can read it without
    // locking.
    return roleMap;
}

}  // namespace tessal::gnmi_srv
