// Where the library's routes and VRF registrations go beyond its own index.
// The library checks every request and keeps its own index of what it
// programmed (existence, paging, counts); a backend is told each change that
// passed those checks and may refuse it with a code, which becomes the
// entry's result. The in-memory backend takes everything; a backend bound to
// the RIB servers (one client per family, VRF registration as table and
// protocol registration, changes as route batches) plugs in here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sl_api.h"

struct sl_api_route_s;

namespace slapi {

// The routes of a table forwarding did not install, as the answer of a
// feedback cookie names them: prefix bytes (16), length and why; more
// when it refused others the answer does not name.
struct FibRefused {
    struct Route {
        uint8_t prefix[16];
        uint8_t len;
        std::string why;
    };
    std::vector<Route> routes;
    bool more = false;
    // Names every refusal of the table still standing (a cookie given with
    // nothing pending): a route not named, and no more, is installed.
    bool whole = false;
};
using CookieDone = std::function<void(bool, const FibRefused &)>;

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char *name() const = 0;
    // True once the backend can take changes (readiness also waits for it).
    virtual bool bound() const = 0;
    // ai: 0 IPv4, 1 IPv6.
    virtual sl_api_errcode_t vrf_register(int ai, const std::string &vrf, uint32_t distance, uint32_t purge) = 0;
    virtual sl_api_errcode_t vrf_unregister(int ai, const std::string &vrf) = 0;
    virtual sl_api_errcode_t vrf_eof(int ai, const std::string &vrf) = 0;
    // A feedback cookie to go with a program call's routes (fib_cookie's
    // request without a send of its own): sent tells whether it went; when
    // it did, done is the backend's, called as fib_cookie's would be; when
    // not, done is left here and never called.
    struct CookieReq {
        CookieDone done;
        bool sent = false;
    };
    // op: 1 add, 2 update, 3 delete. codes has one slot per route, 0 on
    // entry; the backend sets the code of each route it refuses. With
    // cookie, the last send of the routes also carries a feedback cookie.
    virtual void program(int ai, const std::string &vrf, uint32_t op, const std::vector<const sl_api_route_s *> &routes,
                         std::vector<sl_api_errcode_t> &codes, CookieReq *cookie = nullptr) = 0;
    // program in two halves, so one batch is written while an earlier one
    // is with the backend: prepare may set codes as program would and
    // returns null, codes untouched, when it has nothing to send or no
    // room to write it (call program instead);
    // send_prepared returns false, having sent nothing, when the backend
    // changed since (codes back to 0 and program instead).
    struct Prepared {
        virtual ~Prepared() = default;
    };
    virtual std::unique_ptr<Prepared> prepare(int, const std::string &, uint32_t,
                                              const std::vector<const sl_api_route_s *> &,
                                              std::vector<sl_api_errcode_t> &)
    {
        return nullptr;
    }
    virtual bool send_prepared(Prepared &, std::vector<sl_api_errcode_t> &) { return false; }
    // Counts the binds of family ai: a change means the family's server is
    // new and holds none of what was programmed before (replay it).
    virtual uint64_t generation(int) const { return 0; }
    // Called from the backend's own thread, no lock held, whenever bound()
    // or a generation changed.
    virtual void set_listener(std::function<void()>) {}

    // True when route notifications come from the backend (what the RIB
    // holds, whoever put it there) rather than from the library's index.
    virtual bool notifies() const { return false; }
    // Follow the routes of VRF vrf of family ai. The sink gets the VRF's
    // whole table once (dump) as soon as it is known, again after each
    // watch call, and every later change (a route without paths is gone).
    virtual sl_api_errcode_t notif_watch(int, const std::string &) { return 0; }
    using RouteSink = std::function<void(int ai, const std::string &vrf, std::vector<sl_api_route_s> routes,
                                         bool dump)>;
    // Called from the backend's own thread, no lock held.
    virtual void set_route_sink(RouteSink) {}

    // True when gRIBI reads come from the backend rather than the index.
    virtual bool reads_aft() const { return false; }
    // The routes of VRF vrf of family ai that the library programmed with
    // an AFT id, as the backend holds them now (kind, prefix, the group's
    // id in aft_id/aft_vrf_id; no paths): 0, or the code the read fails
    // with. Waits for the backend: call without Lib::mu held.
    virtual sl_api_errcode_t aft_entries(int, const std::string &, std::vector<sl_api_route_s> *) { return 0; }

    // True when forwarding acknowledges what was programmed (fib_cookie).
    virtual bool fib_feedback() const { return false; }
    // Asks forwarding to acknowledge every change programmed so far in VRF
    // vrf of family ai: done(true, refused) once forwarding has taken them,
    // refused naming those it did not install; done(false, {}) when that
    // can no longer be known (the client was lost).
    // done is called once, from the backend's own thread, no lock held;
    // when the request cannot be sent it is not called and the code says
    // why.
    virtual sl_api_errcode_t fib_cookie(int, const std::string &, CookieDone)
    {
        return SL_API_EINVAL;
    }
};

std::unique_ptr<Backend> make_memory_backend();
// Bound to the RIB servers of both families through libcoprin clients.
std::unique_ptr<Backend> make_rib_backend();

}  // namespace slapi
