// The gNMI role map: per role, the highest election id accepted from a
// master-arbitration extension, kept in the role file and checkpointed to
// the standby. Lock order: role-map lock, then role-file lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <grpcpp/grpcpp.h>

#include "gnmi_ext.pb.h"

namespace tessal::gnmi_srv {

struct ElectionId {
    uint64_t high = 0, low = 0;
    bool operator<(const ElectionId &o) const { return high != o.high ? high < o.high : low < o.low; }
};
using RoleMap = std::map<std::string, ElectionId>;

// The role file's JSON text: members in ascending byte order of role ids,
// zero halves left out.
std::string encodeRoleMap(const RoleMap &m);
// The same without throwing: false and *err when a role id has no JSON text.
bool encodeRoleMap(const RoleMap &m, std::string *text, std::string *err);
// Decodes a role file's text; false and *err when it is not that shape.
bool decodeRoleMap(const std::string &text, RoleMap *m, std::string *err);

// Empties and reloads the map from the file (started at each server start).
void gnmiRoleMapInit();
// The election of one master-arbitration extension: OK, or the status to
// end the Set with.
grpc::Status parseMasterArbExt(const gnmi_ext::MasterArbitration &ma);
grpc::Status loadRoleMap();
// Needs the role-map lock held; *unencodable set when the map has no JSON
// text.
grpc::Status saveRoleMapLocked(bool *unencodable = nullptr);

// For tests: the current map and the initialised flag.
RoleMap roleMapSnapshot(bool *initialised);

}  // namespace tessal::gnmi_srv
