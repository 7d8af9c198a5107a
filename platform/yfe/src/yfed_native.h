// Native requests of the gNOI services: actions and operational queries on
// device models that only a router could serve. The stand-in answers them
// from a reply table, from its own small state (pending reboots) or from
// the install manager stand-in, and journals each one without secrets.
//
// Reply table: /etc/yfed/native.json under the runtime root (read at every
// request), an object keyed by the request's top member ("module:node"):
//   {"reply": <JSON or text>}     answer this
//   {"error": "text"}             answer an error body with this message
//   [entry, entry, ...]           successive requests take successive
//                                 entries; the last one then stays
// Journal: /var/log/yfed/native.log, one line per request: the kind
// ("action" or "get") and the request with passwords masked.
// Platform facts: "nodes" and "component.<name>" (component locations);
// "file_root" (default "/misc": the only place delete and copy reach, links
// never followed, regular files only), "filesystem.<fs>" (folder of a file
// system name, default "/misc/<fs>"), "upload_hosts" (hosts a copy may
// upload to over HTTP(S), with curl) and "upload_cafile".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "yfed_store.h"

namespace yfe {

// Answers an action. false: not a native action this file serves (the
// caller goes on); true with *reply, or with *err_body for an error.
bool native_action(const std::string &ns, const Json &req, std::string *reply, std::string *err_body);

// The same for an operational query (a path request).
bool native_get(const std::string &ns, const Json &req, std::string *reply, std::string *err_body);

// The native interface configuration tree the loopback mode is kept in.
constexpr const char *kInterfaceCfg = "Zorvane-Kelvo-Vesk-um-interface-cfg:interfaces";

// Whether req is the interface operational query of a loopback mode; the
// interface it names in *iface.
bool loopback_query(const Json &req, std::string *iface);
// Its answer from the running native interface configuration cfg (a read
// of kInterfaceCfg): "" for an interface that has none.
std::string loopback_reply(const std::string &iface, const Json &cfg);

// Journals a committed session whose edits touch native device models
// (one "commit" line: the session and its edits with their operations).
void journal_commit(uint32_t session, const std::vector<std::pair<Json, int>> &edits);

// The request text with every password masked (members whose name holds
// "password", and "user:password@" in texts).
std::string mask_secrets(const Json &req);

}  // namespace yfe
