// Entries per second, first send to last reply, of 100k incoming-label
// entries over SLMplsIlmOpStream and 100k MAC routes over SLL2RouteOpStream,
// in messages of the library's batch maximum, to a real tessald whose
// service-layer library keeps them in memory, beside a bare gRPC server (the
// same TLS) that answers the same messages at once, in the same run, with
// the ratio. "sl_mpls_l2_bench N" sends N of each. One line per figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench_harness.h"
#include "sl_global.grpc.pb.h"
#include "sl_l2_route.grpc.pb.h"
#include "sl_mpls.grpc.pb.h"
#include "bench_usage.h"
#include "kit/utils/utils.h"

using bench::Clock;
namespace pb = service_layer;

namespace {

constexpr uint32_t kIlmBatch = 1024;  // the library's ILMs per message
constexpr uint32_t kL2Batch = 1024;   // and routes per message

// Reads the whole file in one go; a path that cannot be opened gives an empty string, not an
// error.
std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Binding with the port left at zero makes the kernel choose an unused loopback port, which
// getsockname then reads back. The socket is closed before returning so that the gRPC server can
// bind the same number.
int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
    close(s);
    return ntohs(a.sin_port);
}

// Builds entries first to first+n-1, so consecutive batches never repeat a label. With first 1024
// and i 0 the incoming label is 1040 and the swapped-in one 201024.
pb::SLMplsIlmMsg ilms(uint32_t first, uint32_t n, uint64_t corr)
{
    pb::SLMplsIlmMsg m;
    m.set_oper(pb::SL_OBJOP_ADD);
    m.set_correlator(corr);
    for (uint32_t i = 0; i < n; i++) {
        auto *e = m.add_mplsilms();
        // Labels 0 to 15 are reserved in MPLS, hence the offset of 16. A label has 20 bits, at
        // most 1048575, which the outgoing ones, starting at 200000, reach first: they fit for up
        // to 848576 entries.
        e->mutable_key()->set_locallabel(16 + first + i);
        auto *p = e->add_paths();
        p->set_action(pb::SL_LABEL_ACTION_SWAP);
        p->mutable_nexthopaddress()->set_v4address(0x0a000001);
        p->add_labelstack(200000 + first + i);
        p->set_pathid(1);
    }
    return m;
}

// Same numbering as ilms, with the entry's number carried in the MAC address, so every route of a
// run has its own key.
pb::SLL2RouteMsg macs(uint32_t first, uint32_t n, uint64_t corr)
{
    pb::SLL2RouteMsg m;
    m.set_oper(pb::SL_OBJOP_ADD);
    m.set_correlator(corr);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t v = first + i;
        auto *r = m.add_routes();
        r->set_bdname("bd1");
        r->set_type(pb::SL_L2_ROUTE_MAC);
        auto *mr = r->mutable_macroute();
        // 0x02 marks a locally administered unicast address, and the last four bytes are v in
        // big-endian order: v 1025 gives 02:00:00:00:04:01.
        char mac[6] = {0x02, 0, char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        // The explicit length is needed because the address holds zero bytes, at which a plain C
        // string would end.
        mr->mutable_routekey()->set_macaddress(std::string(mac, 6));
        auto *nh = mr->add_nexthoplist();
        nh->set_nhtype(pb::SLL2RouteNh::SL_L2_NH_OVERLAY);
        nh->mutable_nhoverlay()->mutable_overlaynhip()->set_v4address(0x0b000001);
        nh->mutable_nhoverlay()->set_overlaynhlabel(5000);
    }
    return m;
}

// Answers every message at once with a success of its correlator.
class BareMpls final : public pb::SLMplsOper::Service {
    grpc::Status SLMplsIlmOpStream(grpc::ServerContext *,
                                   grpc::ServerReaderWriter<pb::SLMplsIlmMsgRsp, pb::SLMplsIlmMsg> *s) override
    {
        pb::SLMplsIlmMsg m;
        // Read returns false once the client has called WritesDone or the stream has broken;
        // returning from the handler then ends the client's own read loop.
        while (s->Read(&m)) {
            pb::SLMplsIlmMsgRsp r;
            r.set_correlator(m.correlator());
            // Touching the summary puts it in the reply with its status left at the default 0,
            // which the reader in run takes as success.
            r.mutable_statussummary();
            if (!s->Write(r))
                break;
        }
        return grpc::Status::OK;
    }
};

// The L2 counterpart of BareMpls: one reply per message, nothing stored, so its rate is that of
// gRPC, TLS and the message encoding alone.
class BareL2 final : public pb::SLL2Oper::Service {
    grpc::Status SLL2RouteOpStream(grpc::ServerContext *,
                                   grpc::ServerReaderWriter<pb::SLL2RouteMsgRsp, pb::SLL2RouteMsg> *s) override
    {
        pb::SLL2RouteMsg m;
        while (s->Read(&m)) {
            pb::SLL2RouteMsgRsp r;
            r.set_correlator(m.correlator());
            r.mutable_statussummary();
            if (!s->Write(r))
                break;
        }
        return grpc::Status::OK;
    }
};

// Sends n entries as messages of batch, reading the replies on a thread;
// entries per second from the first send to the last reply.
template <class Stub, class Msg, class Rsp, class Open, class Make>
double run(uint32_t n, uint32_t batch, Open open, Make make, const char *what)
{
    // The context must outlive the stream opened on it, and serves this one call only.
    grpc::ClientContext ctx;
    bench::login(ctx);
    auto s = open(ctx);
    auto t0 = Clock::now();
    // Replies are drained while the sender is still writing; otherwise unread replies could fill
    // the flow-control window and stall both ends.
    std::thread reader([&] {
        Rsp rsp;
        while (s->Read(&rsp))
            if (rsp.statussummary().status() != 0)
                bench::fail(what, static_cast<int>(rsp.statussummary().status()));
    });
    uint64_t corr = 0;
    // The last message takes what is left: 100000 entries in batches of 1024 make 98 messages, the
    // last starting at 99328 with 672 entries. Building each message falls inside the timed
    // window, for the daemon and the bare server alike.
    for (uint32_t i = 0; i < n; i += batch)
        s->Write(make(i, std::min(batch, n - i), ++corr));
    // Half-closes the stream. The server then finishes its side, which ends the reader's loop;
    // without this the join would never return.
    s->WritesDone();
    reader.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    s->Finish();
    return n / secs;
}

// Makes one call on a fresh logged-in context. The callable returns the reply's status, or 2 when
// the RPC itself failed, so that an unfilled reply's default 0 does not pass for success.
template <class Call>
void unary(const char *what, Call call)
{
    grpc::ClientContext ctx;
    bench::login(ctx);
    uint32_t st = call(ctx);
    if (st)
        bench::fail(what, static_cast<int>(st));
}

}  // namespace

int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: sl_mpls_l2_bench [entries]   (default 100000)\nIncoming-label entries and MAC routes per second over the service-layer streams of a private\ntessald, beside a bare gRPC server answering the same messages, and the ratio.\n"))
        return 0;
    // The bare server and the clients run with the daemon's lock checks,
    // not the library's debug ones, as the daemon itself does.
    tessal::lockOrderChecksForBuild();
    uint32_t n = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 100000;
    bench::Daemon d("sl-mpls-bench", false, argv[0]);
    std::string root = getenv("TESSA_ROOT");
    auto ch = d.channel();
    auto glob = pb::SLGlobal::NewStub(ch);
    auto mpls = pb::SLMplsOper::NewStub(ch);
    auto l2 = pb::SLL2Oper::NewStub(ch);

    // A client context cannot be reused, so each attempt makes and logs in its own.
    if (!bench::wait_until([&] {
            grpc::ClientContext c;
            bench::login(c);
            pb::SLGlobalsGetMsg gm;
            pb::SLGlobalsGetMsgRsp gr;
            return glob->SLGlobalsGet(&c, gm, &gr).ok() && gr.errstatus().status() == 1;  // ready, no client yet
        }))
        bench::fail("library readiness", 0);
    grpc::ClientContext init_ctx;
    bench::login(init_ctx);
    pb::SLInitMsg im;
    im.set_majorver(0);
    im.set_minorver(5);
    auto init = glob->SLGlobalInitNotif(&init_ctx, im);
    pb::SLGlobalNotif ev;
    // The first event decides whether the session was accepted; registrations follow only after
    // it.
    if (!init->Read(&ev) || ev.errstatus().status() > 0x502)
        bench::fail("init stream", static_cast<int>(ev.errstatus().status()));
    // Keeps draining notifications for the rest of the run; it blocks in Read until the stream is
    // cancelled at the end.
    std::thread init_reader([&] {
        pb::SLGlobalNotif e;
        while (init->Read(&e)) {
        }
    });
    unary("MPLS registration", [&](grpc::ClientContext &c) {
        pb::SLMplsRegMsg m;
        m.set_oper(pb::SL_REGOP_REGISTER);
        pb::SLMplsRegMsgRsp r;
        return mpls->SLMplsRegOp(&c, m, &r).ok() ? r.errstatus().status() : 2u;
    });
    unary("L2 registration", [&](grpc::ClientContext &c) {
        pb::SLL2RegMsg m;
        m.set_oper(pb::SL_REGOP_REGISTER);
        pb::SLL2RegMsgRsp r;
        return l2->SLL2RegOp(&c, m, &r).ok() ? r.regstatus().status() : 2u;
    });
    unary("bridge-domain registration", [&](grpc::ClientContext &c) {
        pb::SLL2BdRegMsg m;
        m.set_oper(pb::SL_REGOP_REGISTER);
        // Must be the bridge domain that macs names in every route.
        m.add_bdregname("bd1");
        pb::SLL2BdRegMsgRsp r;
        return l2->SLL2BdRegOp(&c, m, &r).ok() ? r.statussummary().status() : 2u;
    });

    // The bare server: the daemon's certificate, the same messages.
    grpc::SslServerCredentialsOptions so;
    so.pem_key_cert_pairs.push_back(
        {slurp(root + "/misc/config/grpc/tessal.key"), slurp(root + "/misc/config/grpc/tessal.pem")});
    // The builder keeps plain pointers to the services, so they are declared before srv and
    // destroyed after it.
    BareMpls bare_mpls;
    BareL2 bare_l2;
    int bport = free_port();
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:" + std::to_string(bport), grpc::SslServerCredentials(so));
    // 64 MiB, well above gRPC's default receive limit of 4 MiB.
    b.SetMaxReceiveMessageSize(64 << 20);
    b.RegisterService(&bare_mpls);
    b.RegisterService(&bare_l2);
    auto srv = b.BuildAndStart();
    grpc::SslCredentialsOptions co;
    // The server's own certificate serves as the client's trust root.
    co.pem_root_certs = slurp(root + "/misc/config/grpc/tessal.pem");
    grpc::ChannelArguments args;
    // The certificate is checked against this name instead of the loopback address dialled.
    args.SetSslTargetNameOverride("tessa-bench");
    args.SetMaxSendMessageSize(64 << 20);
    auto bch = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(bport), grpc::SslCredentials(co), args);
    auto bmpls = pb::SLMplsOper::NewStub(bch);
    auto bl2 = pb::SLL2Oper::NewStub(bch);

    using IlmStream = pb::SLMplsOper::Stub;
    using L2Stream = pb::SLL2Oper::Stub;
    // Turns a stub into the opener run expects. It holds the stub by reference, so the stub must
    // live until run returns.
    auto ilm_on = [](IlmStream &st) { return [&st](grpc::ClientContext &c) { return st.SLMplsIlmOpStream(&c); }; };
    auto l2_on = [](L2Stream &st) { return [&st](grpc::ClientContext &c) { return st.SLL2RouteOpStream(&c); }; };

    // The four runs go one after another, so none competes with another for the machine. Nothing
    // is deleted in between: the MAC routes are added after the labels have been sent.
    double di = run<IlmStream, pb::SLMplsIlmMsg, pb::SLMplsIlmMsgRsp>(n, kIlmBatch, ilm_on(*mpls), ilms,
                                                                       "SLMplsIlmOpStream");
    double bi = run<IlmStream, pb::SLMplsIlmMsg, pb::SLMplsIlmMsgRsp>(n, kIlmBatch, ilm_on(*bmpls), ilms,
                                                                       "bare SLMplsIlmOpStream");
    // With 0 entries both rates are 0, and the guard prints a ratio of 0.000 instead of dividing
    // by zero.
    printf("SLMplsIlmOpStream %u ILMs in messages of %u: tessald %.0f ILMs/s, bare gRPC %.0f ILMs/s, ratio %.3f\n",
           n, kIlmBatch, di, bi, bi > 0 ? di / bi : 0.0);
    fflush(stdout);
    double dl = run<L2Stream, pb::SLL2RouteMsg, pb::SLL2RouteMsgRsp>(n, kL2Batch, l2_on(*l2), macs,
                                                                      "SLL2RouteOpStream");
    double bl = run<L2Stream, pb::SLL2RouteMsg, pb::SLL2RouteMsgRsp>(n, kL2Batch, l2_on(*bl2), macs,
                                                                      "bare SLL2RouteOpStream");
    printf("SLL2RouteOpStream %u MAC routes in messages of %u: tessald %.0f routes/s, bare gRPC %.0f routes/s, "
           "ratio %.3f\n",
           n, kL2Batch, dl, bl, bl > 0 ? dl / bl : 0.0);
    fflush(stdout);

    // Calls still open after two seconds would be cancelled; the timed streams have already
    // finished by now.
    srv->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    // Cancelling makes the blocked Read in init_reader return false; without it the join would
    // wait for as long as the stream stays open.
    init_ctx.TryCancel();
    init_reader.join();
    // The stream, stubs and channel to the daemon are released before it is stopped, and its stop
    // result becomes the exit code.
    init.reset();
    mpls.reset();
    l2.reset();
    glob.reset();
    ch.reset();
    return d.stop();
}
