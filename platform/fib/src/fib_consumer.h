// What the forwarding stand-in's files share: the tables' kernels, the
// paths they take, the records of gRIBI's next hops and groups, the
// refusals a buffer's ack carries.
#pragma once

#include <libmnl/libmnl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fib_nhobj.h"
#include "fib_store.h"
#include "fib_upd_msg_encode.h"
#include "fundle.h"
#include "imc_client.h"
#include "sl_aft_record.h"

namespace fibc {
constexpr uint8_t k_proto = 0xc8;  // our routes in the kernel
constexpr uint32_t k_tbl_base = 0xe0000000u;
// Routes per netlink send: their answers fit the socket's buffer even
// where it cannot be grown.
constexpr uint32_t k_send_max = 2048;

extern uint32_t g_afi;
extern std::string g_default_ns;
extern volatile sig_atomic_t g_stop;
// SIGHUP: the operator wants the tables sent again from the start.
extern volatile sig_atomic_t g_resend_asked;

void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// A refused object's line: written with the next other line, before the
// buffer's ack (log_flush), or once many wait.
void log_refusal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_flush();

struct prefix {
    uint8_t len;
    uint8_t a[16];
    // The bytes in their order as two big-endian words: a call out to
    // memcmp for each compare was much of a refused route's cost here.
    bool operator<(const prefix &o) const
    {
        if (len != o.len)
            return len < o.len;
        const uint64_t x0 = word(0), y0 = o.word(0);
        return x0 != y0 ? x0 < y0 : word(8) < o.word(8);
    }
    uint64_t word(size_t at) const
    {
        uint64_t w;
        memcpy(&w, a + at, sizeof w);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        w = __builtin_bswap64(w);
#endif
        return w;
    }
};

std::string text(const prefix &p);

// One namespace's netlink socket and the routes of ours it holds.
struct nsock {
    mnl_socket *nl = nullptr;
    int ifq = -1;  // made in the namespace: interface names resolve there
    uint32_t seq = 1;
    // Multipath routes' next-hop groups, and the kernel's notices of them.
    std::unique_ptr<fib_nhobj::table> nh;
    mnl_socket *mon = nullptr;
    std::set<prefix> stale;
    // How many the last join found: its end of data says how many of them
    // were left, none too (the download may have sent them all again).
    size_t stale_found = 0;
    // No namespace yet (a VRF's may come after its routes): looked for
    // again at next_look, said once.
    bool absent = false;
    int64_t next_look = 0;
    std::string why;  // no kernel for it: why
    // Since the producer was joined: a route of the table came, and the
    // end of data of the table converged.
    bool given = false, eod = false;
};

// A table's namespace came after routes of it were acknowledged unprogrammed:
// the group is asked for its tables again.
extern bool g_reset_wanted;
// This process's first join of the producer: the kernel's routes of ours
// are an earlier run's, not ones a restarting server is still to send.
extern bool g_first_join;

int64_t now_ms();

extern std::map<uint32_t, nsock> g_tables;  // by table id
extern imc_db_t g_imc;

int family();

using hops_t = std::set<std::string>;
using view_t = std::map<prefix, hops_t>;

std::string addr_text(const uint8_t *a);

// Our routes of the namespace with their next hops.
void dump_view(nsock &s, view_t *out);
// A route message of the kernel: whether it is one of ours in the main
// table, and then its prefix, the gateways it names and its next-hop
// object (0: none) (fib_tables.cc).
bool parse_our_route(const nlmsghdr *m, prefix *p, hops_t *h, uint32_t *nhid);
// The text of the kernel's refusal err, with its own message where the
// answer carries one (fib_program.cc).
std::string kernel_text(const nlmsghdr *m, int err);
// Our routes of the namespace, stale until end of data.
void dump_ours(nsock &s);

extern bool g_checker;  // -C: compares, programs nothing

// The table's kernel, opened when first asked for; null when it has none.
nsock *table(uint32_t tableid);
// Tables still without a namespace are looked for again on time, not only
// when a buffer of theirs comes: the RIB may have nothing more to send them.
void look_again();
// Every table of the ranges with a namespace here (the default table's and
// the registry's VRFs'), opened: what they hold of ours is stale from now.
void open_known_tables(const std::vector<std::array<uint32_t, 2>> &ranges);
// The producer joined: no table given or ended since.
void joined();
// The producer has gone quiet since its first download (started: the
// first of this run) or after the end of data of every table it gave: a
// table it gave nothing of has no route in the RIB, and what the kernel
// holds of ours there goes. False when the kernel did not answer.
bool sweep_untold(int64_t quiet_since, bool started);
// Others' changes of the tables' next-hop objects and of routes through
// them taken, and the objects nothing uses any more removed.
void tend_objects();

// ---- gRIBI's next hops and groups: the records of the IPv6 RIB's AFT
// table, which its bulk download carries as opaque data of type 18. Both
// families join it; a route through an AFT id is programmed with the
// addresses and interfaces its next hops have there.
struct aft_ref {
    uint8_t kind;  // slapi_aft::kNh or kNhg
    uint32_t vrf;
    uint64_t id;
    bool operator<(const aft_ref &o) const { return std::tie(kind, vrf, id) < std::tie(o.kind, o.vrf, o.id); }
};
extern std::map<aft_ref, slapi_aft::Nh> g_aft_nh;
extern std::map<aft_ref, slapi_aft::Nhg> g_aft_nhg;
extern fundle_consumer_t *g_aft;
extern bool g_aft_eod;
// Joined once a route through a gRIBI object comes: a node without gRIBI
// has no group of ours on the IPv6 RIB's AFT table.
extern bool g_aft_wanted;
extern std::set<aft_ref> g_aft_changed;  // since the routes through them were last made again
// How long a route through an AFT id not known yet waits for its record
// (written to the IPv6 RIB before the route reached ours) per buffer.
constexpr int64_t k_aft_wait_ms = 2000;

// A test's hold of the AFT table's download (null in the product): asked
// before each read of it ("take": true holds it back) and after each
// buffer of the routes acknowledged ("acked"), so a test has a route
// reach forwarding before the record it goes through.
extern bool (*fib_aft_test_point)(const char *point);

// AFT buffers taken and not yet acknowledged, while g_aft_defer is set: the
// routes their changes take out of the kernel are told to the routes'
// group before the ack answers the change's cookie.
extern bool g_aft_defer;
extern std::vector<std::pair<uint32_t, uint32_t>> g_aft_owed;

void aft_close();
void aft_ack_owed();
// Reads what the AFT table's download has for us, waiting at most wait_ms
// for the first buffer; false when nothing came.
bool aft_pump(int wait_ms);

// A next hop as the kernel takes it.
struct hop {
    uint8_t addr[16];
    unsigned ifindex;
    uint32_t weight;
    uint8_t nlabels;  // pushed, outermost first (only where the kernel has MPLS)
    uint32_t labels[FIB_UPD_MAX_LABELS];
};

// One path as it goes to the kernel: a plain next hop, or a gRIBI next
// hop or group resolved whenever the route is made.
struct leg {
    hop plain;
    bool via;
    aft_ref ref;
    uint32_t weight;
};

// The route's paths as legs; false (and why) when a path is nothing this
// kernel can program: the route is then not installed.
bool legs_of(const nsock &s, const fib_upd_route_t &r, std::vector<leg> *out, std::string *why);
// The kernel next hops of the legs; false (and why) when one cannot be
// had, *unknown when that is for a gRIBI object not known (yet).
bool resolve_legs(const nsock &s, const std::vector<leg> &legs, std::vector<hop> *out, std::string *why,
                  bool *unknown);

// A route the consumer did not install, with why: logged, and carried by
// the buffer's acknowledgement.
struct refusal {
    uint32_t tableid;
    prefix p;
    std::string why;
    uint8_t object = FUNDLE_REFUSED_ROUTE;
};
extern std::vector<refusal> g_refused;  // of the buffer being applied
// Routes a changed gRIBI next hop or group took out of the kernel, not yet
// told to the producer.
extern std::vector<refusal> g_follow_refused;
// Routes taken back from the refused: with their buffer, or after a
// next-hop change.
extern std::vector<refusal> g_installed, g_follow_installed;

// Every route given, kept for the show whether or not a kernel takes it.
// A kept path is a whole decoded path (about 750 bytes): 512k of them
// bound the store near 400 MB per family.
constexpr size_t k_keep_routes = 262144, k_keep_paths = 1u << 19;
// Made once the family is known and never freed: the show's thread reads
// it until the process ends.
extern fib_store::store *g_store;

// A test's deafness to the kernel (null in the product): asked after each
// send of routes ("sent"); true: its answers are not read, as though they
// never came.
extern bool (*fib_send_test_point)(const char *point);

// One data buffer: every route into the kernel, then the ack; false when
// the kernel did not answer all of it, which must not be acknowledged.
// The routes not installed are in g_refused.
bool apply(const fundle_data_t &d);
// Routes through gRIBI objects that changed are made again, in the kernel
// of their table.
bool aft_follow();

bool parse_prefix(const char *t, prefix *p);
// One check against the RIB's producer; 0 clean, 1 mismatches, 2 failure.
int run_check(const std::string &mode, uint32_t tableid, const std::vector<prefix> &prefixes);
}  // namespace fibc
