// RIB mode's AFT table: gRIBI next hops and groups as opaque records of
// type 18 in the IPv6 RIB (record layout in sl_aft_record.h), written by a
// libcoprin client of their own registered in the AFT table, and removed by
// VRF with the RIB's clear-AFT request; each group also as a route under
// the IID prefix of its context, a path per member, which the RIB's group
// view lists. Calls wait for the RIB: make them without Lib::mu held.
// Thread-safe (one mutex, innermost).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sl_api.h"
#include "sl_api_backend.h"

struct sl_api_route_s;
typedef struct rib_client_struct *coprin_conn_p;
typedef struct event_mgr event_mgr_t;

namespace slapi {

// One record to write: the object (next hop or group) of instance vrf, or
// its removal.
struct AftWrite {
    std::string vrf;
    const sl_api_route_s *obj;
    bool del;
};

// 0 when the record can be written (the VRF is known, the data fits);
// otherwise the code the operation fails with. Writes nothing.
sl_api_errcode_t rib_aft_check(const std::string &vrf, const sl_api_route_s &obj);
// Writes the added groups' routes, then the records in as few batches as
// they take, then frees the deleted groups' routes whose records went: 0,
// or the code the write fails with (the RIB refused a group's route or a
// batch, or the RIB client was lost). A refused group stops its own record
// alone; a new group's route the RIB did not take whole, or whose record
// was refused, is freed.
sl_api_errcode_t rib_aft_write(const std::vector<AftWrite> &w);
// Removes every record and group route of ours of instance vrf, or of all
// instances when vrf is empty, the records with one clear-AFT request: 0,
// or SL_API_INTERNAL when the RIB refused it (traced with the RIB's status).
sl_api_errcode_t rib_aft_clear(const std::string &vrf);

// The RIB's VRF id of instance vrf ("DEFAULT" the default VRF's); false
// when the RIB knows no such VRF.
bool rib_aft_vrf_id(const std::string &vrf, uint32_t *id);

// The next hops (kind 4) or groups (kind 5) of instance vrf that the AFT
// table holds now, read by a client of its own, as library objects (AFT id,
// path 0 with the record's address, interface and instance; or backup and
// members): 0, or the code the read fails with.
sl_api_errcode_t rib_aft_read(const std::string &vrf, uint8_t kind, std::vector<sl_api_route_s> *out);

// Drops the client: the next call binds and registers afresh (the IPv6 RIB
// is new, or will take over what the old client stored).
void rib_aft_reset();

// A feedback cookie in the AFT table behind every record written so far:
// done(true, refused) once forwarding has taken them (each consumer of the
// table acknowledged the buffer that carried them, having made again the
// routes through them), done(false, {}) when the client was lost first.
// 0 when sent, and done is called once, from the backend's feedback
// thread; otherwise it is never called and the code says why.
sl_api_errcode_t rib_aft_cookie(CookieDone done);
// Where the client's wake-ups go (the RIB backend's event manager, whose
// pulses rouse its feedback thread; none: answers are fetched once a
// second) and what wakes that thread for cookies lost with the client.
// Set before the client first binds.
void rib_aft_set_feedback(event_mgr_t *evm, std::function<void()> kick);
// The answers the client has for its cookies, and the cookies of a lost
// client: called by the backend's feedback thread, no lock held.
void rib_aft_feedback();

// The answers a RIB client's server has for the cookies it was given (by
// value in *given), each one answered moved from *given to *answered with
// the routes forwarding refused, in the RIB's order; who names the client
// in traces. The fetch's status. The client's own lock held.
uint32_t rib_cookie_fetch(coprin_conn_p conn, std::map<uint32_t, CookieDone> *given,
                          std::vector<std::pair<CookieDone, FibRefused>> *answered, const char *who);

}  // namespace slapi
