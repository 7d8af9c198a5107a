// Entries per second, first send to last FIB_PROGRAMMED and to last
// RIB_PROGRAMMED, of IPv4 /32 entries
// on one next-hop group sent as ModifyRequests of 1024 operations over one
// gRIBI Modify stream of a real tessald (its own dravod, coprin4 and coprin6
// under a fresh runtime root; its library in RIB mode, entries into
// coprin4, or in memory with "gribi_modify_bench N memory"),
// beside the same routes sent as full batch messages by a libcoprin client
// (the count of them printed)
// straight to coprin4 in the same run, with the ratio. Prints one line per
// figure.
//
// In RIB mode a forwarding consumer of coprin4 runs too, programming the
// kernel of a network namespace of its own (the platform fact
// fib_default_netns; made as root, with the group's next hop on a link),
// so FIB_PROGRAMMED means in that kernel; without root there is no
// namespace, forwarding would refuse every route, and the consumer is left
// out as with "nofib" as the third argument: the RIB then answers each
// feedback cookie only when it expires. The baseline runs without the consumer,
// or beside it with "fibbase"; with the consumer, the same batches are also
// timed until the RIB answers a feedback cookie after the last of them.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_harness.h"
#include "bench_usage.h"
#include "kit/utils/utils.h"
#include "gribi/gribi.grpc.pb.h"

using bench::Clock;

namespace {

constexpr uint32_t kBatch = 1024;

// Filled in place: an operation built apart and copied in was client work
// on the cores under test that the libcoprin client has no like of.
void entryOp(gribi::AFTOperation *o, uint64_t id, uint32_t addr)
{
    o->set_id(id);
    o->set_network_instance("default");
    o->set_op(gribi::AFTOperation::ADD);
    o->mutable_election_id()->set_low(1);
    char buf[32];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u/32", addr >> 24, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255);
    o->mutable_ipv4()->set_prefix(buf);
    o->mutable_ipv4()->mutable_ipv4_entry()->mutable_next_hop_group()->set_value(1);
}

// Entries per second from the first send to the last FIB_PROGRAMMED, or 0.
double gribiModify(gribi::gRIBI::Stub &stub, uint32_t entries, double *rib_rate)
{
    grpc::ClientContext ctx;
    bench::login(ctx);
    auto s = stub.Modify(&ctx);
    gribi::ModifyRequest req;
    gribi::ModifyResponse rsp;
    auto *p = req.mutable_params();
    p->set_redundancy(gribi::SessionParameters::SINGLE_PRIMARY);
    p->set_persistence(gribi::SessionParameters::PRESERVE);
    p->set_ack_type(gribi::SessionParameters::RIB_AND_FIB_ACK);
    if (!s->Write(req) || !s->Read(&rsp))
        bench::fail("session parameters", 0);
    req.Clear();
    req.mutable_election_id()->set_low(1);
    if (!s->Write(req) || !s->Read(&rsp))
        bench::fail("election", 0);
    // The next hop and its group first.
    req.Clear();
    auto *nh = req.add_operation();
    nh->set_id(1);
    nh->set_network_instance("default");
    nh->set_op(gribi::AFTOperation::ADD);
    nh->mutable_election_id()->set_low(1);
    nh->mutable_next_hop()->set_index(1);
    nh->mutable_next_hop()->mutable_next_hop()->mutable_ip_address()->set_value("192.168.0.1");
    auto *g = req.add_operation();
    g->set_id(2);
    g->set_network_instance("default");
    g->set_op(gribi::AFTOperation::ADD);
    g->mutable_election_id()->set_low(1);
    g->mutable_next_hop_group()->set_id(1);
    auto *m = g->mutable_next_hop_group()->mutable_next_hop_group()->add_next_hop();
    m->set_index(1);
    m->mutable_next_hop()->mutable_weight()->set_value(1);
    if (!s->Write(req))
        bench::fail("group write", 0);
    for (int fibs = 0; fibs < 2;) {
        if (!s->Read(&rsp))
            bench::fail("group results", 0);
        for (const auto &r : rsp.result()) {
            if (r.status() == gribi::AFTResult::FIB_PROGRAMMED)
                fibs++;
            else if (r.status() != gribi::AFTResult::RIB_PROGRAMMED)
                bench::fail("group result", r.status());
        }
    }
    std::atomic<uint32_t> done{0};
    std::atomic<bool> bad{false};
    uint32_t ribs = 0;
    auto t0 = Clock::now();
    Clock::time_point t1, trib;
    std::thread reader([&] {
        gribi::ModifyResponse r;
        while (done.load() < entries && s->Read(&r)) {
            for (const auto &x : r.result()) {
                if (x.status() == gribi::AFTResult::FIB_PROGRAMMED) {
                    done++;
                } else if (x.status() != gribi::AFTResult::RIB_PROGRAMMED) {
                    bad = true;
                } else if (++ribs == entries) {
                    trib = Clock::now();
                }
            }
        }
        t1 = Clock::now();
    });
    // One request refilled: its operations are kept for the next.
    gribi::ModifyRequest b;
    for (uint32_t i = 0; i < entries; i += kBatch) {
        b.Clear();
        for (uint32_t j = i; j < std::min(entries, i + kBatch); j++)
            entryOp(b.add_operation(), 100 + j, 0x0b000000u + j);
        if (!s->Write(b))
            break;
    }
    reader.join();
    s->WritesDone();
    ctx.TryCancel();
    s->Finish();
    if (bad || done.load() < entries)
        return 0;
    if (rib_rate)
        *rib_rate = ribs == entries ? entries / std::chrono::duration<double>(trib - t0).count() : 0;
    return entries / std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: gribi_modify_bench [entries [rib|memory [fib|nofib|fibbase]]]   (default 100000 rib fib)\n"
                          "IPv4 /32 entries on one next-hop group over one gRIBI Modify stream of a real tessald, timed\n"
                          "to the last FIB_PROGRAMMED and RIB_PROGRAMMED, beside the same routes sent by a libcoprin\n"
                          "client, and the ratios. The forwarding consumer needs root.\n"))
        return 0;
    // The gRIBI client runs with the daemon's lock checks, not the
    // library's debug ones, as the daemon itself does.
    tessal::lockOrderChecksForBuild();
    uint32_t entries = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 100000;
    bool rib = !(argc > 2 && std::string(argv[2]) == "memory");
    bool fib = rib && !(argc > 3 && std::string(argv[3]) == "nofib");
    bool fib_base = fib && argc > 3 && std::string(argv[3]) == "fibbase";
    // The forwarding namespace: its file under the runtime root is what
    // fib_default_netns names, with the group's next hop on its link.
    std::string ns;
    if (fib && (ns = bench::fib_netns_make("gbench")).empty()) {
        printf("no forwarding namespace (one is made as root only): the forwarding consumer is left out\n");
        fib = fib_base = false;
    }
    // the baseline runs in both modes
    bench::Daemon d("gribi-bench", rib, argv[0], true, fib ? bench::fib_netns_fact(ns) : "");
    pid_t consumer = -1;
    if (fib && (!bench::fib_netns_link(ns) || (consumer = bench::fib_consumer_start(argv[0], 4)) < 0))
        bench::fail("forwarding consumer start", 0);
    auto stub = gribi::gRIBI::NewStub(d.channel());
    if (!bench::wait_until([&] {
            grpc::ClientContext c;
            bench::login(c);
            gribi::GetRequest gr;
            gr.set_name("default");
            gr.set_aft(gribi::NEXTHOP);
            auto rd = stub->Get(&c, gr);
            gribi::GetResponse r;
            while (rd->Read(&r)) {
            }
            return rd->Finish().ok();
        }))
        bench::fail("gRIBI readiness", 0);
    double rib_rate = 0;
    double rate = gribiModify(*stub, entries, &rib_rate);
    if (rate <= 0)
        bench::fail("gRIBI Modify", 0);
    // Without a forwarding consumer the RIB answers a batch's feedback
    // cookie only when it expires, so the last FIB_PROGRAMMED comes about
    // one expiry after the first send whatever the count.
    printf("gRIBI Modify %u IPv4 /32 entries, 1 group, %u per request (%s): %.0f entries/s to the last "
           "FIB_PROGRAMMED, %.0f entries/s to the last RIB_PROGRAMMED\n",
           entries, kBatch,
           !rib ? "library in memory" : fib ? "RIB mode, forwarding consumer" : "RIB mode, no forwarding consumer",
           rate, rib_rate);
    fflush(stdout);
    // Like with like: the same batches timed until forwarding has them, as
    // the last FIB_PROGRAMMED is.
    if (consumer > 0) {
        uint32_t sent = 0;
        double to_fib = bench::libcoprin_routes_to_fib(entries, 1, &sent);
        if (to_fib <= 0)
            printf("libcoprin batches to coprin4 %u routes x 1 path to the forwarding consumer: failed\n", entries);
        else
            printf("libcoprin %u batches to coprin4 %u routes x 1 path, until the forwarding consumer has them "
                   "(feedback cookie): %.0f routes/s; gRIBI/libcoprin %.2f (FIB_PROGRAMMED)\n",
                   sent, entries, to_fib, rate / to_fib);
        fflush(stdout);
    }
    // The baseline as it always ran: no forwarding consumer beside it.
    if (consumer > 0 && !fib_base) {
        bench::fib_consumer_stop(consumer);
        consumer = -1;
    }
    // Fresh prefixes (from 13.0.0.0): the FIB row's, from 12.0.0.0, were
    // deleted a moment ago and their heads not yet collected, and re-adding
    // them is not what the gRIBI entries (from 11.0.0.0) cost.
    uint32_t sent = 0;
    double base = bench::libcoprin_routes(entries, 1, 0x0d000000u, &sent);
    if (base <= 0)
        printf("libcoprin batches to coprin4 %u routes x 1 path: failed\n", entries);
    else
        printf("libcoprin %u batches to coprin4 %u routes x 1 path%s: %.0f routes/s; gRIBI/libcoprin %.2f "
               "(FIB_PROGRAMMED), %.2f (RIB_PROGRAMMED)\n",
               sent, entries, consumer > 0 ? " beside the forwarding consumer" : "", base, rate / base, rib_rate / base);
    stub.reset();
    bench::fib_consumer_stop(consumer);
    bench::fib_netns_remove(ns);
    return d.stop();
}
