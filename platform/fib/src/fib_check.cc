// The checker (-C): the RIB's view against the kernel's routes of ours.
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "fib_consumer.h"
#include "rt_check.h"

namespace fibc {
namespace {
// Asks the RIB for its routes once, gathers the answers into a view per table, and counts where
// the kernel's routes differ. run_check sends the request and feeds each data buffer of its own
// scan to take, which resolves a route's next hops and keeps only their addresses as text. Once
// the end message has come, compare sets each table's view against a dump of that table's kernel.
struct check_state {
    std::map<uint32_t, view_t> rib;  // by table
    bool done = false;
    uint32_t reason = 0;
    uint32_t buffers = 0;
};

// One data buffer of the check: the RIB's routes as forwarding would take
// them.
void take(check_state &st, const rt_check_answer_t &a)
{
    st.buffers++;
    // An empty or malformed buffer is dropped whole, before any record of it reaches the view.
    if (!a.len || fib_upd_msg_decode_check(a.payload, a.len) != 0)
        return;
    plat_cursor c;
    cursor_init(&c, a.payload, a.len);
    fib_upd_head_t h;
    fib_upd_msg_decode_head(&c, &h);
    static fib_upd_route_t r;
    // Set by a table record for the route records after it. It is not carried into the next
    // buffer.
    uint32_t tableid = 0;
    fib_upd_rec_t rec;
    while (fib_upd_msg_decode_next(&c, &rec) == 0) {
        uint32_t fl;
        if (rec.type == FIB_UPD_REC_TABLE && fib_upd_msg_decode_table(&rec, &tableid, &fl) == 0) {
            // Makes the table's entry even if no route follows, so that kernel routes left in a
            // table the RIB holds empty are still found.
            st.rib[tableid];
            continue;
        }
        if (rec.type != FIB_UPD_REC_ROUTE || fib_upd_msg_decode_route(&rec, &r) != 0)
            continue;
        prefix p{r.prefix_len, {}};
        memcpy(p.a, r.prefix, 16);
        // Forwarding's hops of it, as the consumer resolves them; none when
        // the consumer refuses it.
        hops_t hops;
        static std::vector<leg> legs;
        std::vector<hop> kh;
        std::string why;
        bool unknown;
        // In the table's own namespace, where the consumer looks its
        // next hops' interfaces up.
        static const nsock none;
        // A table without a namespace here still gets its view, built against an empty nsock;
        // compare then reports it as not compared.
        const nsock *ns = table(tableid);
        const nsock &in = ns ? *ns : none;
        bool ok = legs_of(in, r, &legs, &why);
        // gRIBI's next hops, to resolve the routes through them as the
        // consumer does.
        for (int64_t until = now_ms() + 5000; ok && g_aft_wanted && !g_aft_eod && now_ms() < until;)
            aft_pump(100);
        if (ok && resolve_legs(in, legs, &kh, &why, &unknown))
            for (const hop &x : kh)
                hops.insert(addr_text(x.addr));
        // The last record for a prefix wins. A route that cannot be resolved is erased too, so if
        // the kernel holds it, compare reports it as not in the RIB.
        if ((r.flags & FIB_UPD_ROUTE_FLAG_WITHDRAW) || hops.empty())
            st.rib[tableid].erase(p);  // nothing forwarding would hold
        else
            st.rib[tableid][p] = hops;
    }
}

std::string hops_text(const hops_t &h)
{
    std::string t;
    for (const std::string &x : h)
        t += (t.empty() ? "" : ",") + x;
    return t.empty() ? "-" : t;
}

// Prints every difference; their number, or -1 when the table's kernel
// cannot be read. only: the prefixes asked for (empty: the whole table).
int compare(uint32_t tableid, const view_t &rib, const std::set<prefix> &only)
{
    nsock *s = table(tableid);
    if (!s) {
        printf("table 0x%x: not programmed here; not compared\n", tableid);
        return -1;
    }
    view_t fib;
    dump_view(*s, &fib);
    int n = 0;
    auto wanted = [&](const prefix &p) { return only.empty() || only.count(p); };
    for (const auto &[p, h] : rib) {
        if (!wanted(p))
            continue;
        auto it = fib.find(p);
        if (it == fib.end()) {
            printf("table 0x%x: %s in the RIB, not in forwarding\n", tableid, text(p).c_str());
            n++;
        } else if (it->second != h) {
            printf("table 0x%x: %s next hops differ: RIB %s, forwarding %s\n", tableid, text(p).c_str(),
                   hops_text(h).c_str(), hops_text(it->second).c_str());
            n++;
        }
    }
    // The first pass finds missing and differing routes, this one those only the kernel has. With
    // A and B in the RIB, and C and B with another hop in the kernel, the count is 3.
    for (const auto &[p, h] : fib)
        if (wanted(p) && !rib.count(p)) {
            printf("table 0x%x: %s in forwarding, not in the RIB\n", tableid, text(p).c_str());
            n++;
        }
    printf("table 0x%x: %d mismatches\n", tableid, n);
    return n;
}
}  // namespace

// Needs g_afi set already, as it picks the address family and the longest length. On failure *p
// may still have been written.
bool parse_prefix(const char *t, prefix *p)
{
    std::string x(t);
    size_t slash = x.find('/');
    if (slash == std::string::npos)
        return false;
    char *end;
    unsigned long len = strtoul(x.c_str() + slash + 1, &end, 10);
    *p = prefix{(uint8_t)len, {}};
    return *end == 0 && slash + 1 < x.size() && len <= (g_afi == 1 ? 32u : 128u) &&
           inet_pton(family(), x.substr(0, slash).c_str(), p->a) == 1;
}

// Returns 0 for no differences, 1 for some, 2 for failure. Mode "prefix" reads prefixes[0], so the
// caller must give one.
int run_check(const std::string &mode, uint32_t tableid, const std::vector<prefix> &prefixes)
{
    g_checker = true;
    rt_check_checker_t *c = rt_check_checker_open(g_afi);
    if (!c) {
        fprintf(stderr, "fib_consumer: no consistency-check producer for family %u: %s\n", g_afi, strerror(errno));
        return 2;
    }
    // The process id marks the scan, so answers to other scans can be told apart and skipped
    // below.
    uint32_t scan = (uint32_t)getpid();
    std::vector<uint8_t> pkt(RT_CHECK_MAX_PACKET);
    size_t n = 0;
    uint32_t kind;
    if (mode == "bg") {
        kind = RT_CHECK_KIND_BG;
        n = rt_check_put_notice(pkt.data(), pkt.size(), RT_CHECK_BG_START, scan, 1);
    } else if (mode == "table") {
        kind = RT_CHECK_KIND_DEMAND;
        n = rt_check_put_demand(pkt.data(), pkt.size(), scan, tableid, 1, 0, 0, nullptr);
    } else if (mode == "prefix") {
        kind = RT_CHECK_KIND_DEMAND;
        n = rt_check_put_demand(pkt.data(), pkt.size(), scan, tableid, 0, 0, prefixes[0].len, prefixes[0].a);
    } else {
        kind = RT_CHECK_KIND_ERROR;
        std::vector<rt_check_prefix_t> px;
        for (const prefix &p : prefixes) {
            rt_check_prefix_t x{p.len, {}};
            memcpy(x.prefix, p.a, 16);
            px.push_back(x);
        }
        n = rt_check_put_error(pkt.data(), pkt.size(), scan, tableid, 0, (uint32_t)px.size(), px.data(), 0, 0,
                               nullptr);
    }
    if (!n || rt_check_checker_send(c, pkt.data(), n) != 0) {
        fprintf(stderr, "fib_consumer: the check request could not be sent\n");
        rt_check_checker_close(c);
        return 2;
    }
    check_state st;
    std::vector<uint8_t> buf(RT_CHECK_MAX_PACKET);
    while (!st.done && !g_stop) {
        rt_check_answer_t a;
        // The 60 s limit holds for each message, not for the whole scan.
        int rc = rt_check_checker_recv(c, buf.data(), buf.size(), &a, 60000);
        if (rc <= 0) {
            fprintf(stderr, "fib_consumer: %s\n", rc ? "the producer went" : "no answer from the producer in 60 s");
            rt_check_checker_close(c);
            return 2;
        }
        if (a.scan_id != scan || a.kind != kind)
            continue;
        if (a.type == RT_CHECK_MSG_DATA)
            take(st, a);
        else {
            st.done = true;
            st.reason = a.reason;
        }
    }
    if (kind == RT_CHECK_KIND_BG) {
        n = rt_check_put_notice(pkt.data(), pkt.size(), RT_CHECK_BG_STOP, scan, 0);
        rt_check_checker_send(c, pkt.data(), n);
    }
    rt_check_checker_close(c);
    if (st.reason) {
        printf("check refused by the RIB: reason %u\n", st.reason);
        return 2;
    }
    std::set<prefix> only(prefixes.begin(), prefixes.end());
    // The loop below visits only tables with an entry. A background scan names its own tables, so
    // none is added for it.
    if (kind != RT_CHECK_KIND_BG)
        st.rib[tableid];  // an empty answer still compares the table
    int total = 0;
    bool failed = false;
    for (const auto &[id, v] : st.rib) {
        int m = compare(id, v, only);
        failed = failed || m < 0;
        // A table that could not be compared gives -1, which must not lower the sum: results 3, -1
        // and 2 make 5.
        total += m > 0 ? m : 0;
    }
    printf("check done: %d mismatches in %zu tables\n", total, st.rib.size());
    fflush(stdout);
    for (auto &[id, ns] : g_tables) {
        if (ns.nl)
            mnl_socket_close(ns.nl);
        if (ns.ifq >= 0)
            close(ns.ifq);
        ns = nsock{};
    }
    // Differences win over a failure, and an uncompared table gives 2 only when it was the sole
    // one: results 0 and -1 from two tables still return 0.
    return total ? 1 : failed && st.rib.size() == 1 ? 2 : 0;
}
}  // namespace fibc
