// Next-hop objects of the forwarding stand-in in one namespace's kernel: a
// multipath route refers to a group made once for its set of next hops,
// rather than carrying every next hop itself, which the kernel would then
// set up afresh for each route.
#pragma once

#include <libmnl/libmnl.h>
#include <stdint.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fib_nhobj {

// Whether a whole netlink message is at m with len bytes left: as
// mnl_nlmsg_ok, but a length past 2 GiB is not taken for a short one.
inline bool nl_msg_ok(const nlmsghdr *m, int len)
{
    return len >= static_cast<int>(sizeof(nlmsghdr)) && m->nlmsg_len >= sizeof(nlmsghdr) &&
           m->nlmsg_len <= static_cast<uint32_t>(len);
}

// A next-hop object of the kernel as its dump or notice gives it.
struct dumped {
    uint8_t protocol = 0;
    std::vector<std::string> gateways;
    std::vector<uint32_t> members;
    std::vector<uint32_t> weights;  // of the members, 1 to 256
    uint8_t gw[16] = {};            // a next hop's gateway, zero padded
    uint32_t oif = 0;
};
// A next-hop message of the kernel into *d: its id, or 0 when it is none.
uint32_t parse_nexthop(const nlmsghdr *m, dumped *d);

// A route of the kernel (a notice's or a dump's) as far as it refers to
// a next-hop object.
struct routed {
    uint8_t family = 0, len = 0, protocol = 0, tos = 0;
    uint32_t table = 0, priority = 0, nhid = 0;
    uint8_t dst[16] = {};
};
// A route message of the kernel into *out; false when too short for one.
bool parse_route(const nlmsghdr *m, routed *out);

// One next hop of a group or of a route: a gateway, the interface when the
// route names one (0: the one the namespace reaches the gateway through),
// its weight (in a group).
struct member {
    uint8_t addr[16];
    unsigned ifindex;
    uint32_t weight;
};

// The objects of ours in one namespace. Ids are of the family's own range,
// so the two families' stand-ins can share a namespace. Each object counts
// what refers to it in the kernel (a group: the family's routes, ours and
// others'; a next hop: groups and routes) and leaves the kernel once
// nothing does, after the last route through it was changed or removed
// there: the kernel would take a route still through it away with it.
// Every call is made between sends of routes: the socket has nothing
// outstanding.
class table {
public:
    typedef void (*logger)(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    table(int family, uint8_t protocol, logger log) : family_(family), protocol_(protocol), log_(log) {}
    // nl answers our requests; mon hears the kernel's changes of objects
    // (RTNLGRP_NEXTHOP) and of the family's routes, but for those nl made.
    // Ours already there are stale until end_of_data.
    void open(mnl_socket *nl, mnl_socket *mon);
    // The group of the members, made when new; 0 when there is none to be
    // had (an interface the gateway is not reached through, the bound of
    // objects reached, the kernel's refusal): the route then goes with its
    // next hops, and the kernel's answer to it is the one that counts. A
    // group given is held until answered() is told of the route sent
    // through it.
    uint32_t group(const std::vector<member> &members);
    // The kernel's answer to a route message of ours (dst: 16 bytes, the
    // prefix zero padded): taken (ok), the route refers to nhid (0: it
    // carries its next hops) or, deleted, to nothing; refused, it refers
    // to what it did before. Releases the hold group() gave on nhid.
    void answered(const uint8_t *dst, uint8_t len, bool del, uint32_t nhid, bool ok);
    // Takes the kernel's changes, then removes from the kernel the objects
    // nothing refers to or holds any more (groups before their members). A
    // removal the kernel refuses is logged; the object stays, counted, and
    // is tried again once it is unused again, or at end_of_data.
    void collect();
    // The object of one next hop for a route of that next hop alone, made
    // when new; 0 as group() gives it. The kernel sets up the next hop a
    // route carries afresh for each route (an IPv4 one only to find it
    // shares it with others after). Held as group() holds.
    uint32_t single(const member &m);
    // The next hops a route through an object of ours goes with instead: a
    // group's members, or the next hop itself; false when it is not ours.
    bool hops_of(uint32_t id, std::vector<member> *out) const;
    // Not used again (a route through it was refused): a new object is made
    // for those next hops next time. It still counts its routes and leaves
    // the kernel after the last.
    void forget(uint32_t id);
    // Takes the kernel's changes: an object of ours changed or removed by
    // someone else is not used again; a route removed, made or moved by
    // someone else no longer counts, or counts, for its object. Notices
    // lost, the view is read again (resync).
    void sync();
    // Reads the kernel's objects and the family's routes again and counts
    // from them; what was held for routes sent is let go, as they were
    // either taken or not. False, and tried again at the next sync, when
    // the kernel's answer did not come whole. Called after a send of routes
    // went unanswered, or notices were lost.
    bool resync();
    // The stale objects go, but for those a route or group not ours still
    // refers to (tried again next time); every route of ours refers to
    // this run's by now.
    void end_of_data();
    // Objects of this run in the kernel, in use or not.
    size_t objects() const { return objs_.size(); }
    // Those whose removal the kernel refused.
    size_t kept() const { return kept_; }

private:
    struct hop_key {
        uint8_t addr[16];
        unsigned ifindex;
        bool operator<(const hop_key &o) const;
    };
    static hop_key key_of(const member &m);
    struct object {
        bool is_group = false;
        bool live = true;     // found for new routes
        bool kept = false;    // the kernel refused its removal
        size_t users = 0;     // routes (a group) or groups (a next hop) referring to it
        size_t others = 0;    // among them, a group's routes not ours
        size_t held = 0;      // routes sent through it, not answered yet
        std::vector<std::pair<uint32_t, uint32_t>> key;  // a group's (next-hop object, weight)
    };
    using route_key = std::array<uint8_t, 17>;
    // A route not ours: its table, metric, TOS, length and destination.
    using other_key = std::array<uint8_t, 26>;
    uint32_t new_id();
    uint32_t hop(const member &m);
    int request(const char *buf, size_t len, uint32_t first, uint32_t count, std::vector<int> *errors);
    unsigned oif_of(const uint8_t *addr);
    void forget_hop(uint32_t id);
    void retire(uint32_t id);
    void gone(uint32_t id, bool release);
    uint32_t give(uint32_t id);
    void use(uint32_t id);
    void unuse(uint32_t id);
    void remove(const std::vector<uint32_t> &ids);
    void point(const route_key &k, uint32_t now);
    void route_notice(const nlmsghdr *m);
    void hear_routes(bool on);

    int family_;
    uint8_t protocol_;
    logger log_;
    mnl_socket *nl_ = nullptr, *mon_ = nullptr;
    uint32_t seq_ = 0x80000000u;
    uint32_t next_ = 0;
    std::set<uint32_t> taken_;  // ids in the namespace at open
    std::set<uint32_t> stale_;  // ours among them
    std::map<uint32_t, object> objs_;  // this run's, in the kernel
    std::set<uint32_t> idle_;          // among them, ones nothing refers to or holds
    size_t kept_ = 0;
    std::map<route_key, uint32_t> routes_;  // our routes through an object of ours
    std::map<other_key, uint32_t> others_;  // routes not ours through one
    bool resync_wanted_ = false;            // a resync did not come whole
    bool filtered_ = false;                 // mon_ drops the notices of our own changes
    bool hearing_ = false;                  // mon_ hears the family's routes
    bool told_deaf_ = false;
    std::map<hop_key, uint32_t> hops_;      // live next hops
    std::map<uint32_t, hop_key> hop_of_;
    std::map<std::vector<std::pair<uint32_t, uint32_t>>, uint32_t> groups_;  // (hop id, weight) -> live id
    std::map<uint32_t, std::vector<member>> group_of_;
    std::vector<member> last_;  // the members of the group last given
    uint32_t last_id_ = 0;
};

// A test's refusal of removals (null in the product): while it says so,
// each removal is sent as the kernel refuses it.
extern bool (*refused_removal_test_point)();

// The gateways of every next-hop object of the namespace (a group's: its
// members'), by id: what a route referring to one goes through.
std::map<uint32_t, std::vector<std::string>> gateways(mnl_socket *nl);

}  // namespace fib_nhobj
