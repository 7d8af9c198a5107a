// Shared helpers of the daemon: the daemon logger, the virtual-address
// store, the utils functions, VRF resolution, the codec and the outbound
// namespace and dial-option calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sched.h>
#include <regex>
#include <thread>

#include <grpcpp/grpcpp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/impl/codegen/method_handler.h>
#include <grpcpp/impl/codegen/rpc_service_method.h>

#include "front/auth.h"
#include "capture.h"
#include "cfg/cfg_mgmt.h"
#include "vesk/cfg_items.h"
#include "cfg/daemon.h"
#include "net/file_watcher.h"
#include "kit/vesk_oper_records.h"
#include "gnmi/gnmi_role_map.h"
#include "gnoi/os_going_down.h"
#include "net/ns_client.h"
#include "proto/custom_marshal/codec.h"
#include "svr/svr_mgmt.h"
#include "tessa_test.h"
#include "svr/tessal_cert.h"
#include "tessal_grpc.pb.h"
#include "kit/tessallog.h"
#include "kit/utils/input_bounds.h"
#include "kit/utils/utils.h"
#include "kit/dn.h"
#include "vesk/stats/stats.h"
#include "kit/virtual_ip.h"
#include "net/vrf.h"

using namespace tessal;

namespace {

// Makes each directory on the path from the top down, as mkdir needs the parent to exist: for
// "/a/b" it calls mkdir with "/a" and then "/a/b". Results are ignored, so a directory that is
// already there does not stop it, and a real failure shows only when a test later uses the path.
void mkdirs(const std::string &p)
{
    // The count starts at 1 because the prefix before a leading slash is empty. An empty path
    // makes no call.
    for (size_t i = 1; i <= p.size(); i++)
        if (i == p.size() || p[i] == '/')
            mkdir(p.substr(0, i).c_str(), 0755);
}

}  // namespace

TEST(Logger, PrintJoinsLikeItsFormatter)
{
    // The two joins differ in where they put blanks. sprint puts one only between neighbours that
    // are both not strings, so "n=", 3, 4, "x" gives "n=3 4x"; sprintln puts one between all
    // values and ends with a newline, even for an empty list.
    struct {
        LogVals v;
        const char *print, *println;
    } cases[] = {
        {{"a", "b"}, "ab", "a b\n"},
        {{1, 2}, "1 2", "1 2\n"},
        {{"n=", 3, 4, "x"}, "n=3 4x", "n= 3 4 x\n"},
        {{}, "", "\n"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(sprint(c.v), c.print);
        EXPECT_EQ(sprintln(c.v), c.println);
    }
}

TEST(Logger, AdaptersReachTheirBuffers)
{
    tessalLogger tl;
    std::string out = capture_traces([&] {
        // The text ends in a blank and Println adds its own, hence the two blanks in the line
        // expected below. The second value has to come out with its percent sign untouched, so
        // values must not be used as a format.
        tl.Println({"Auth attributes: ", "100%s"});
        tl.Printf("rate %d%%", 5);
        // Fatalf has to return here: the two calls after it are expected in the same captured
        // text.
        tl.Fatalf("bad %s", "thing");
        tessalLogInfo("%s", "");
        // This Print joins as sprint does: a string next to a number gets no blank, which gives
        // "says7".
        tessalGrpcLogger().Print({"framework says", 7});
    });
    // One line each; the percent sign in a value is data.
    EXPECT_NE(out.find("gnmi: Auth attributes:  100%s\n"), std::string::npos) << out;
    EXPECT_NE(out.find("gnmi: rate 5%\n"), std::string::npos) << out;
    EXPECT_NE(out.find("error: Fatalf:"), std::string::npos) << out;
    EXPECT_NE(out.find(" bad thing\n"), std::string::npos) << out;
    // An empty message leaves the caller's name, its line and a blank.
    EXPECT_TRUE(std::regex_search(out, std::regex("info: operator\\(\\):[0-9]+ \n"))) << out;
    EXPECT_NE(out.find("grpc: framework says7\n"), std::string::npos) << out;
    // Println brings its own newline and Printf does not, yet both must end as one line. A doubled
    // newline would mean an adapter added a second one.
    EXPECT_EQ(count_of(out, "\n\n"), 0) << out;

    // The process-wide logger switches from the standard one to the daemon's.
    EXPECT_EQ(dynamic_cast<tessalLogger *>(&logger()), nullptr);
    // The logger is kept by address, as the next check shows, so tl has to outlive its time as the
    // process-wide logger.
    setLogger(&tl);
    EXPECT_EQ(&logger(), &tl);
    out = capture_traces([] { logger().Println({"x", 1}); });
    EXPECT_NE(out.find("gnmi: x 1\n"), std::string::npos);
    // Drops the pointer to tl before tl leaves scope; later tests in this process would otherwise
    // log through a dead object.
    setLogger(nullptr);
}

TEST(LoggerDeathTest, GrpcFatalEndsTheProcess)
{
    // EXPECT_EXIT runs the call in a child process, so the exit with code 1 does not end the test
    // run. The empty pattern accepts any error output.
    EXPECT_EXIT(tessalGrpcLogger().Fatalf("boom %d", 1), testing::ExitedWithCode(1), "");
    // The daemon logger's fatal lines do not end the process.
    tessalLogger().Fatal({"still", "here"});
}

TEST(VirtualIP, StoreAndLookups)
{
    // The store is shared by the whole process, so the test empties it first and again at its end.
    VirtualIPStoreCleanup();
    EXPECT_EQ(SourceIP("v", true), "");
    EXPECT_FALSE(LookupVirtualIPEntry("v"));
    EXPECT_EQ(LookupVRFEntryByAFType(true), "");

    // Two calls for the same name build up one entry: an empty address leaves the stored one of
    // that family alone, while the interface name is overwritten even by an empty one. After both
    // calls the entry has both addresses and no interface name.
    AddVirtualIPEntry("v", "10.1.1.1", "", "Mg0", false);
    AddVirtualIPEntry("v", "", "2001:db8::1", "", false);
    auto e = LookupVirtualIPEntry("v");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->SrcIPv4, "10.1.1.1");
    EXPECT_EQ(e->SrcIPv6, "2001:db8::1");
    EXPECT_EQ(e->IfName, "");  // the second call's interface name
    // The flag picks the family: false asks for the IPv6 source address.
    EXPECT_EQ(SourceIP("v", false), "2001:db8::1");

    // The checks come after both calls. With x added under a last argument of true, neither v nor
    // w is found any more. The lookup for IPv4 then gives x, and the one for IPv6 gives nothing,
    // as x has no such address.
    AddVirtualIPEntry("w", "", "2001:db8::2", "Mg1", false);
    AddVirtualIPEntry("x", "10.2.2.2", "", "Mg2", true);
    EXPECT_FALSE(LookupVirtualIPEntry("v"));
    EXPECT_FALSE(LookupVirtualIPEntry("w"));
    EXPECT_EQ(LookupVRFEntryByAFType(true), "x");
    EXPECT_EQ(LookupIntfEntryByAFType(true), "Mg2");
    EXPECT_EQ(LookupVRFEntryByAFType(false), "");
    VirtualIPStoreCleanup();
    EXPECT_FALSE(LookupVirtualIPEntry("x"));
}

TEST(Utils, SmallFunctions)
{
    // Only a dotted IPv4 address with a port counts. The bare address, a host name with a port and
    // an IPv6 address with IPv4 embedded all answer false.
    struct {
        const char *text;
        bool af4;
    } af[] = {{"10.0.0.1:57400", true}, {"10.0.0.1", false}, {"[2001:db8::1]:57400", false},
              {"host:57400", false},    {"::ffff:10.0.0.1", false}};
    for (auto &c : af)
        EXPECT_EQ(IsAFIPv4(c.text), c.af4) << c.text;

    // Rounds to the nearest second, with halves going away from zero: 1500000000 gives 2 and
    // -1500000000 gives -2, while one nanosecond less in size gives 1 and -1.
    struct {
        int64_t ns, s;
    } nano[] = {{1500000000, 2}, {1499999999, 1}, {0, 0}, {-1500000000, -2}, {-1499999999, -1}};
    for (auto &c : nano)
        EXPECT_EQ(NanoToSeconds(c.ns), c.s) << c.ns;

    // The text after the last separator is returned, so "a:b:c" gives "c", and a blank after the
    // separator is kept. A missing separator and one at the very end both give an empty string, so
    // a caller cannot tell these two apart.
    EXPECT_EQ(GetSubstrAfter(":", "location: 0/RP0/CPU0"), " 0/RP0/CPU0");
    EXPECT_EQ(GetSubstrAfter(":", "a:b:c"), "c");
    EXPECT_EQ(GetSubstrAfter(":", "abc"), "");
    EXPECT_EQ(GetSubstrAfter(":", "abc:"), "");

    // The location may be quoted or bare, and blanks around it are dropped. Empty input has a
    // message of its own; text without a location and a location of blanks only share the other
    // one.
    struct {
        const char *text, *loc;
        int code;
        const char *msg;
    } loc[] = {
        {"name: \"Rack 0\", location: \"0/RP0/CPU0\" ", "0/RP0/CPU0", 0, ""},
        {"location: 0/RP0/CPU0", "0/RP0/CPU0", 0, ""},
        {"", "", 13, "Invalid component"},
        {"name: x", "", 13, "Failed to get subcomponent location"},
        {"location:   ", "", 13, "Failed to get subcomponent location"},
    };
    for (auto &c : loc) {
        StatusErr e;
        EXPECT_EQ(GetCompLoc(c.text, &e), c.loc) << c.text;
        EXPECT_EQ(e.code, c.code) << c.text;
        EXPECT_EQ(e.msg, c.msg) << c.text;
    }

    // The name is looked for among the keys of the "component" element. In the first path the
    // element without keys and the "id" key are passed over; in the third a "name" exists, but
    // under element "x", so it does not count.
    GnoiPath ok{{{"components", {}}, {"component", {{"id", "1"}, {"name", "Fan0"}}}}};
    GnoiPath empty{{{"component", {{"name", ""}}}}};
    GnoiPath none{{{"component", {{"id", "1"}}}, {"x", {{"name", "y"}}}}};
    // A key that is present but empty gets a different message from a missing key, and a null path
    // is treated like a missing key.
    struct {
        const GnoiPath *p;
        const char *name;
        int code;
        const char *msg;
    } comp[] = {{&ok, "Fan0", 0, ""},
                {&empty, "", 3, "Component name has empty value"},
                {&none, "", 3, "Invalid component name"},
                {nullptr, "", 3, "Invalid component name"}};
    for (auto &c : comp) {
        StatusErr e;
        EXPECT_EQ(GetSubCompName(c.p, &e), c.name);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.msg, c.msg);
    }
}

TEST(Utils, PeerHostPort)
{
    std::string v4 = "10.0.0.1:57400", v6 = "[2001:db8::1]:443", empty, auth = "router:57400", bad = "10.0.0.1:x",
                unix_peer = "/misc/app_host/tessal/grpc.sock";
    // An empty peer falls back to the authority, but a null peer does not, even with an authority
    // given. Brackets around an IPv6 address are dropped in the host and kept in the address. A
    // port that is no number, or a socket path, gives the failure result: empty host, port -1,
    // empty address.
    struct {
        const std::string *peer, *authority;
        const char *host;
        int port;
        const char *addr;
    } cases[] = {
        {&v4, nullptr, "10.0.0.1", 57400, "10.0.0.1:57400"},
        {&v6, nullptr, "2001:db8::1", 443, "[2001:db8::1]:443"},
        {&empty, &auth, "router", 57400, "router:57400"},
        {&empty, nullptr, "", -1, ""},
        {nullptr, &auth, "", -1, ""},
        {&bad, nullptr, "", -1, ""},
        {&unix_peer, nullptr, "", -1, ""},
    };
    // Percent-encoded brackets are decoded, so "%5B::1%5D" becomes "[::1]". An "fd:" form gives
    // nothing here, because this function works on the text alone; peerAddrFromCall is the one
    // that also asks the table of recorded connections.
    struct {
        const char *uri, *addr;
    } uris[] = {{"ipv4:10.0.0.1:57400", "10.0.0.1:57400"},
                {"ipv6:[::1]:443", "[::1]:443"},
                {"ipv6:%5B::1%5D:443", "[::1]:443"},
                {"unix:/misc/app_host/tessal/grpc.sock", ""},
                {"fd:7", ""},
                {"", ""}};
    for (auto &u : uris)
        EXPECT_EQ(peerAddrFromURI(u.uri), u.addr) << u.uri;
    for (auto &c : cases) {
        PeerHostPort r = GetPeerHostPort("Get", c.peer, c.authority);
        EXPECT_EQ(r.host, c.host);
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.addr, c.addr);
    }
}

// A handed-over descriptor ("fd:N") resolves to the accepted connection's
// real peer only while N is still the socket it was recorded for.
TEST(Utils, ConnPeerTable)
{
    // Two socket pairs give two sockets with different inodes. The second pair is there so that
    // the number a[0] can later be moved to another socket.
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
    std::string fa = "fd:" + std::to_string(a[0]);
    // IPv6 addresses get brackets before the port is added, and an IPv4 address embedded in IPv6
    // stays in that form. A Unix peer is recorded but has no address to give.
    struct {
        ConnPeer peer;
        const char *addr;
    } cases[] = {
        {{"tcp", "10.0.0.1", 57400}, "10.0.0.1:57400"},
        {{"tcp", "2001:db8::1", 443}, "[2001:db8::1]:443"},
        {{"tcp", "::ffff:10.0.0.1", 80}, "[::ffff:10.0.0.1]:80"},
        {{"unix", "", -1}, ""},
    };
    for (auto &c : cases) {
        // The returned key names the socket the entry was made for, by inode among other things.
        // ForgetConnPeer needs it to remove that entry and no other; an inode of 0 means nothing
        // was recorded.
        ConnPeerKey k = RememberConnPeer(a[0], c.peer);
        EXPECT_NE(k.ino, 0u);
        EXPECT_EQ(peerAddrFromCall(fa), c.addr) << c.addr;
        ForgetConnPeer(a[0], k);
        EXPECT_EQ(peerAddrFromCall(fa), "");
    }
    ConnPeerKey old = RememberConnPeer(a[0], {"tcp", "10.0.0.1", 57400});
    std::string addr = peerAddrFromCall(fa);
    // An address from the table has the same form as one from a peer URI, so it goes through the
    // host and port split unchanged.
    PeerHostPort r = GetPeerHostPort("Get", &addr, nullptr);
    EXPECT_EQ(r.host, "10.0.0.1");
    EXPECT_EQ(r.port, 57400);
    // No digits, letters, a negative number, one too large for an int and a number with no entry
    // all give an empty address.
    for (const char *u : {"fd:", "fd:x", "fd:-1", "fd:99999999999", "fd:999999"})
        EXPECT_EQ(peerAddrFromCall(u), "") << u;
    EXPECT_EQ(peerAddrFromCall("ipv4:10.0.0.2:1"), "10.0.0.2:1");
    EXPECT_EQ(peerAddrFromCall("unix:/misc/app_host/tessal/grpc.sock"), "");

    // The server closed the number and another connection got it: the stale
    // entry must not answer for the new socket, and the old connection's
    // late removal must leave the new entry alone.
    ASSERT_EQ(dup3(b[0], a[0], O_CLOEXEC), a[0]);
    // The entry for this number is still stored, but it was made for another inode, so the lookup
    // finds nothing.
    EXPECT_FALSE(LookupConnPeer(a[0]).has_value());
    EXPECT_EQ(peerAddrFromCall(fa), "");
    ConnPeerKey now = RememberConnPeer(a[0], {"tcp", "10.0.0.3", 22});
    EXPECT_NE(now.ino, old.ino);
    // The old key no longer matches the entry on this number, so this call removes nothing.
    // Forgetting by number alone would drop the new connection's peer.
    ForgetConnPeer(a[0], old);
    EXPECT_EQ(peerAddrFromCall(fa), "10.0.0.3:22");
    ForgetConnPeer(a[0], now);
    EXPECT_FALSE(LookupConnPeer(a[0]).has_value());
    // Not a socket: nothing is recorded.
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(RememberConnPeer(fd, {"tcp", "10.0.0.1", 1}).ino, 0u);
    EXPECT_FALSE(LookupConnPeer(fd).has_value());
    close(fd);
    // After the dup3, a[0] and b[0] are two descriptors for one socket, so each of the four
    // numbers is closed once.
    for (int f : {a[0], a[1], b[0], b[1]})
        close(f);
}

// One handler run looks its peer up once, but a connection the relay
// dropped meanwhile no longer answers: the run's exit step then finds no
// dial-in address to remove, as without the memo.
TEST(Utils, ConnPeerMemoSeesTheRelayForget)
{
    int a[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
    std::string fa = "fd:" + std::to_string(a[0]);
    ConnPeerKey k = RememberConnPeer(a[0], {"tcp", "10.0.0.1", 57400});
    {
        // The memo works by scope: lookups made while it lives may reuse the first answer. The
        // address is asked for twice before the forget, so that a remembered answer exists when
        // the entry goes.
        ConnPeerMemo run;
        EXPECT_EQ(peerAddrFromCall(fa), "10.0.0.1:57400");
        EXPECT_EQ(peerAddrFromCall(fa), "10.0.0.1:57400");
        ForgetConnPeer(a[0], k);
        EXPECT_EQ(peerAddrFromCall(fa), "");
        EXPECT_FALSE(LookupConnPeer(a[0]).has_value());
        // The number still belongs to the same socket, so an entry recorded during the run is
        // accepted by the same memo. The next test moves the number to another socket, and there
        // the new entry is refused.
        ConnPeerKey again = RememberConnPeer(a[0], {"tcp", "10.0.0.2", 1});
        EXPECT_EQ(peerAddrFromCall(fa), "10.0.0.2:1");
        ForgetConnPeer(a[0], again);
    }
    for (int f : a)
        close(f);
}

// The connection of a running call closed and its number went to a
// connection recorded since: the call must not get that connection's peer
// (its certificate's name, its login mark); a call of the later one does.
TEST(Utils, ConnPeerMemoIgnoresALaterConnectionOnTheNumber)
{
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
    std::string fa = "fd:" + std::to_string(a[0]);
    ConnPeerKey k = RememberConnPeer(a[0], {"tcp", "10.0.0.1", 57400});
    // This peer differs from the first in address and in certificate name, so the checks can tell
    // which of the two connections answered.
    ConnPeer admin{"tcp", "10.0.0.9", 22};
    admin.tls = admin.verified = true;
    admin.cn = "admin";
    ConnPeerKey later;
    {
        ConnPeerMemo run;
        // The order matters: the number moves, the new connection is recorded, and only then does
        // the relay forget the old one. The memo was made before all of this, so neither entry may
        // answer: the old one is gone and the new one is another connection's.
        ASSERT_EQ(dup3(b[0], a[0], O_CLOEXEC), a[0]);
        later = RememberConnPeer(a[0], admin);
        ForgetConnPeer(a[0], k);
        EXPECT_FALSE(LookupConnPeer(a[0]).has_value());
        EXPECT_EQ(peerAddrFromCall(fa), "");
    }
    {
        // A memo made after the recording takes the new entry as its own.
        ConnPeerMemo run;
        auto p = LookupConnPeer(a[0]);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->cn, "admin");
    }
    // Without a memo in scope the table answers directly.
    EXPECT_EQ(peerAddrFromCall(fa), "10.0.0.9:22");
    ForgetConnPeer(a[0], later);
    for (int f : {a[0], a[1], b[0], b[1]})
        close(f);
}

// A call served away from its delivery (a stream's own thread) is checked
// against the table as it was when the call came: a connection recorded on
// the number between delivery and the handler's start is another's.
TEST(Utils, ConnPeerMemoFromDeliveryIgnoresAConnectionRecordedBeforeTheRun)
{
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
    ConnPeerKey k = RememberConnPeer(a[0], {"tcp", "10.0.0.1", 57400});
    // Reads the table's generation at the moment of delivery. A memo built from it later accepts
    // entries recorded up to then and refuses later ones, however long the handler took to start.
    uint64_t delivered = ConnPeerGen();
    {
        // The entry is older than the generation, so passing the value does not hide a call's own
        // connection.
        ConnPeerMemo run(delivered);
        EXPECT_TRUE(LookupConnPeer(a[0]).has_value());
    }
    ASSERT_EQ(dup3(b[0], a[0], O_CLOEXEC), a[0]);
    ConnPeer admin{"tcp", "10.0.0.9", 22};
    admin.tls = admin.verified = true;
    admin.cn = "admin";
    ConnPeerKey later = RememberConnPeer(a[0], admin);
    ForgetConnPeer(a[0], k);
    {
        // The number now has a valid entry for the socket it refers to, so the inode alone would
        // accept it. Only the generation shows that it was recorded after the delivery.
        ConnPeerMemo run(delivered);
        EXPECT_FALSE(LookupConnPeer(a[0]).has_value());
    }
    {
        // A generation read now covers the new entry, as it would for a call arriving on the later
        // connection.
        ConnPeerMemo run(ConnPeerGen());
        auto p = LookupConnPeer(a[0]);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->cn, "admin");
    }
    ForgetConnPeer(a[0], later);
    for (int f : {a[0], a[1], b[0], b[1]})
        close(f);
}

// A call over the Unix-domain socket is told apart, and the peer found is
// written to the information trace.
TEST(Auth, UnixPeerIsTraced)
{
    tessa_test::TempRoot root;
    const std::string sock = root.host("/peer.sock");
    // A service put together by hand from raw byte buffers, so no proto definition is needed. Its
    // one method runs isUnixConnType on a real server context and keeps the answer in unix_seen,
    // since such a context comes from an actual call.
    class Probe : public grpc::Service {
    public:
        bool unix_seen = false;
        Probe()
        {
            // The service takes ownership of the method object, and that in turn owns its handler,
            // so neither is deleted here.
            AddMethod(new grpc::internal::RpcServiceMethod(
                "/probe.Probe/Call", grpc::internal::RpcMethod::NORMAL_RPC,
                new grpc::internal::RpcMethodHandler<Probe, grpc::ByteBuffer, grpc::ByteBuffer>(
                    [](Probe *p, grpc::ServerContext *ctx, const grpc::ByteBuffer *, grpc::ByteBuffer *out) {
                        p->unix_seen = auth::isUnixConnType(ctx);
                        // One empty slice makes a real message of length zero; a default
                        // ByteBuffer holds no message at all. The request below is built the same
                        // way.
                        grpc::Slice none("");
                        *out = grpc::ByteBuffer(&none, 1);
                        return grpc::Status::OK;
                    },
                    this)));
        }
    } probe;
    grpc::ServerBuilder b;
    b.AddListeningPort("unix:" + sock, grpc::InsecureServerCredentials());
    b.RegisterService(&probe);
    std::unique_ptr<grpc::Server> server = b.BuildAndStart();
    ASSERT_NE(server, nullptr);
    auto ch = grpc::CreateChannel("unix:" + sock, grpc::InsecureChannelCredentials());
    // The call blocks until the handler has replied, and the handler looks at the connection
    // before it replies. So both the trace and unix_seen are complete when the capture ends.
    std::string out = capture_traces([&] {
        grpc::ClientContext cc;
        grpc::Slice empty("");
        grpc::ByteBuffer req(&empty, 1), rsp;
        grpc::Status st = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(
            ch.get(), grpc::internal::RpcMethod("/probe.Probe/Call", grpc::internal::RpcMethod::NORMAL_RPC), &cc,
            req, &rsp);
        EXPECT_TRUE(st.ok()) << st.error_message();
    });
    EXPECT_TRUE(probe.unix_seen);
    EXPECT_NE(out.find("isUnixConnType:"), std::string::npos) << out;
    // The caller's end of the socket has no name.
    EXPECT_NE(out.find("Peer: network=unix, address=, unix=true"), std::string::npos) << out;
    // Ends the server while probe still exists, since the registered method holds a pointer to it.
    server->Shutdown();
    EXPECT_FALSE(auth::isUnixConnType(nullptr));
}

TEST(Vrf, NamespaceAndResolution)
{
    // While this object lives, the daemon's absolute paths lead below a temporary directory: what
    // is made at root.host("/var/run/netns") is what the VRF code finds at /var/run/netns.
    tessa_test::TempRoot root;
    std::string e;
    // "default" is the one name shown to be translated, to "global-vrf"; "red" passes as it is.
    // Both successes leave the error text empty.
    EXPECT_EQ(VRFToNNS("default", &e), "global-vrf");
    EXPECT_EQ(VRFToNNS("red", &e), "red");
    EXPECT_EQ(e, "");
    // The name becomes part of a path under /var/run/netns, so one with path parts is refused. The
    // error gives the code as an unsigned decimal, 2684354582; printed as a signed int it would be
    // negative.
    EXPECT_EQ(VRFToNNS("../x", &e), "");
    EXPECT_EQ(e, "vrf ../x to nns: " + std::to_string(0xa0000016u));
    EXPECT_EQ(tessald_get_vrf_registration_path("red"), "/var/run/netns/red");
    EXPECT_EQ(tessald_get_vrf_registration_path("default"), "/var/run/netns/global-vrf");
    // An empty name gives an empty path instead of the bare directory.
    EXPECT_EQ(tessald_get_vrf_registration_path(""), "");

    // The VRF "red" is the daemon's own namespace.
    mkdirs(root.host("/var/run/netns"));
    ASSERT_EQ(symlink("/proc/self/ns/net", root.host("/var/run/netns/red").c_str()), 0);
    // The fourth row asks for IPv6 with an IPv4 literal, which cannot resolve; the fifth names a
    // VRF with no file in the directory. A null prefix marks a row that has to succeed.
    struct {
        const char *host, *vrf, *family;
        std::vector<std::string> list;
        const char *err_prefix;
    } cases[] = {
        {"127.0.0.1", "red", "ipv4", {"127.0.0.1"}, nullptr},
        {"127.0.0.1", "red", "any", {"127.0.0.1"}, nullptr},
        {"::1", "red", "ipv6", {"::1"}, nullptr},
        {"10.0.0.1", "red", "ipv6", {}, "addr-info: domain=10.0.0.1, af=ipv6, vrf=red: "},
        {"127.0.0.1", "blue", "ipv4", {}, "addr-info: domain=127.0.0.1, af=ipv4, vrf=blue: VRF namespace not found"},
    };
    for (auto &c : cases) {
        std::string err;
        std::vector<std::string> list;
        std::string out = capture_traces([&] { list = AddrInfoVRF(c.host, c.vrf, c.family, &err); });
        EXPECT_EQ(list, c.list) << c.host << " " << c.family;
        if (c.err_prefix) {
            // Only the start of the text is compared, because the reason after it may come from
            // the system's resolver.
            EXPECT_EQ(err.rfind(c.err_prefix, 0), 0u) << err;
            EXPECT_GT(err.size(), strlen("addr-info: domain=") + strlen(c.host) + 30) << err;
            EXPECT_NE(out.find("addrinfo: domain="), std::string::npos);
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

TEST(Vrf, ResolutionInsideAnotherNamespace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create a network namespace";
    tessa_test::TempRoot root;
    mkdirs(root.host("/var/run/netns"));
    // A thread of its own holds a fresh namespace while the VRF is looked up.
    std::mutex mu;
    std::condition_variable cv;
    // Guarded by mu, together with tid. The holder sets 1 or -1, and the test thread sets 2 to let
    // it go.
    int state = 0;  // 1 namespace ready, -1 failed, 2 done
    pid_t tid = 0;
    // unshare changes the namespace of the calling thread only, so the test thread stays in its
    // own. The holder has to stay alive, since the path used below exists only as long as the
    // thread does.
    std::thread holder([&] {
        int rc = unshare(CLONE_NEWNET);
        std::unique_lock<std::mutex> l(mu);
        tid = gettid();
        state = rc == 0 ? 1 : -1;
        cv.notify_all();
        // After a failed unshare there is no namespace to hold, so the thread ends at once and the
        // test is skipped.
        if (rc == 0)
            cv.wait(l, [&] { return state == 2; });
    });
    {
        std::unique_lock<std::mutex> l(mu);
        // The condition is checked before waiting, so a notice sent before this thread gets here
        // is not lost.
        cv.wait(l, [&] { return state != 0; });
    }
    if (state == -1) {
        holder.join();
        GTEST_SKIP() << "cannot create a network namespace here";
    }
    {
        // The path goes through the holder's thread id, because /proc/self/ns/net would name the
        // namespace of the main thread.
        std::string target = "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(tid) + "/ns/net";
        ASSERT_EQ(symlink(target.c_str(), root.host("/var/run/netns/blue").c_str()), 0);
        struct stat before, after;
        // The inode of the thread's namespace file identifies the namespace. Comparing it before
        // and after shows that the lookup left the calling thread where it was.
        ASSERT_EQ(stat("/proc/thread-self/ns/net", &before), 0);
        std::string err;
        std::vector<std::string> list;
        capture_traces([&] { list = AddrInfoVRF("127.0.0.1", "blue", "ipv4", &err); });
        EXPECT_EQ(err, "");
        EXPECT_EQ(list, std::vector<std::string>{"127.0.0.1"});
        ASSERT_EQ(stat("/proc/thread-self/ns/net", &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
    {
        // The lock is released at the end of this block, before the join: the holder has to take
        // it again to leave its wait, so joining while holding it would never end.
        std::lock_guard<std::mutex> l(mu);
        state = 2;
        cv.notify_all();
    }
    holder.join();
}

TEST(Codec, MarshalUnmarshal)
{
    EXPECT_EQ(codec::Name(), "proto");
    // The output starts with text in it to show that Marshal replaces it instead of appending. A
    // message with no field set encodes to zero bytes.
    std::string out = "junk", e;
    KelvoVeskCordaneService::GetProtoFileArgs empty_msg;
    EXPECT_EQ(codec::Marshal(empty_msg, &out), "");
    EXPECT_EQ(out, "");

    KelvoVeskCordaneService::GetProtoFileArgs m;
    m.set_reqid(7);
    m.set_yangpath("/a/b");
    std::string bytes;
    ASSERT_EQ(codec::Marshal(m, &bytes), "");
    KelvoVeskCordaneService::GetProtoFileArgs back;
    EXPECT_EQ(codec::Unmarshal(bytes, &back), "");
    EXPECT_EQ(back.yangpath(), "/a/b");

    // PreEncoded carries bytes that are already a message, and Marshal hands them out unchanged.
    PreEncoded pre(bytes);
    EXPECT_EQ(codec::Marshal(pre, &out), "");
    EXPECT_EQ(out, bytes);

    // A type that is no message is turned down in both directions, and the error names the type.
    // The functions return the error text, so an empty string means success.
    int not_a_message = 0;
    EXPECT_EQ(codec::Marshal(not_a_message, &out), "failed to marshal, message is int, want proto.Message");
    EXPECT_EQ(codec::Unmarshal(bytes, &not_a_message), "failed to unmarshal, message is int, want proto.Message");
    // Both bytes announce a further byte of the same number and then the input ends, so the parse
    // must fail.
    EXPECT_EQ(codec::Unmarshal("\xff\xff", &back).rfind("failed to unmarshal", 0), 0u);

    // What the framework sends for a self-encoding reply is its bytes.
    grpc::ByteBuffer bb;
    bool own = false;
    // Encoding as PreEncoded and decoding as the plain message type shows that the receiver gets
    // the bare message, with no wrapper round the bytes.
    ASSERT_TRUE(grpc::SerializationTraits<PreEncoded>::Serialize(pre, &bb, &own).ok());
    KelvoVeskCordaneService::GetProtoFileArgs got;
    ASSERT_TRUE(grpc::SerializationTraits<KelvoVeskCordaneService::GetProtoFileArgs>::Deserialize(&bb, &got).ok());
    EXPECT_EQ(got.reqid(), 7);
}

namespace {
// Records the calls as text, such as "reg 10 GNMI Get Set Capability", so one comparison checks
// their order and arguments. The test chooses through rc what Register returns.
struct FakeStats : StatsRegistrar {
    int rc = 0;
    std::vector<std::string> calls;
    int Register(int max, const std::string &svc, const std::vector<std::string> &rpcs) override
    {
        std::string c = "reg " + std::to_string(max) + " " + svc;
        for (auto &r : rpcs)
            c += " " + r;
        calls.push_back(c);
        return rc;
    }
    void Unregister(const std::string &svc) override { calls.push_back("unreg " + svc); }
};
}  // namespace

TEST(SvrMgmt, StatsRegistrationAndRoleMap)
{
    tessalLogger tl;
    setLogger(&tl);
    FakeStats fs;
    // A code other than 0 and a missing registrar both count as failures, and both are only
    // logged: "Registration done" follows in each row.
    struct {
        StatsRegistrar *r;
        int rc;
        bool failed;
    } cases[] = {{&fs, 0, false}, {&fs, 5, true}, {nullptr, 0, true}};
    for (auto &c : cases) {
        fs.rc = c.rc;
        setStatsRegistrar(c.r);
        std::string out = capture_traces([] { RegisterStats(10, "GNMI", {"Get", "Set", "Capability"}); });
        EXPECT_NE(out.find("gnmi: Register  GNMI  stats service\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("Failed to register  GNMI") != std::string::npos, c.failed) << out;
        EXPECT_NE(out.find("gnmi: Registration done\n"), std::string::npos) << out;
    }
    // Two entries for three rows: with no registrar set, nothing is called.
    EXPECT_EQ(fs.calls, (std::vector<std::string>{"reg 10 GNMI Get Set Capability", "reg 10 GNMI Get Set Capability"}));

    // A stop while stopped still removes the statistics registration and
    // touches no listener.
    setStatsRegistrar(&fs);
    fs.calls.clear();
    CfgMgmt c;
    SvrMgmt s;
    s.Init(&c);
    std::string out = capture_traces([&] { s.stopGrpc(); });
    EXPECT_NE(out.find("Stopping server"), std::string::npos);
    EXPECT_EQ(out.find("Deleting listener"), std::string::npos);
    EXPECT_EQ(fs.calls, std::vector<std::string>{"unreg GNMI"});
    // The registrar and the logger are set by address, so both are dropped before fs and tl leave
    // scope.
    setStatsRegistrar(nullptr);
    setLogger(nullptr);

    int runs = 0;
    setGnmiRoleMapInit([&] { runs++; });
    gnmiRoleMapInit();
    EXPECT_EQ(runs, 1);
    // With no function set the call does nothing, so the count stays at 1.
    setGnmiRoleMapInit(nullptr);
    gnmiRoleMapInit();
    EXPECT_EQ(runs, 1);
}

// The run loop takes no command for 5 s after a start: a second start is
// taken only once that pause (watched here, not slept) has ended.
TEST(SvrMgmt, StartsAreSpacedByTheRunLoop)
{
    tessa_test::TempRoot root;
    mkdirs(root.host("/vrf/default"));
    // The path is a process-wide setting, put back at the end of the test.
    setWatchedVrfPath("/vrf/default");
    CfgMgmt c;
    c.SetTLS(false);
    c.SetListenAddresses({"127.0.0.1"});
    SvrMgmt s;
    s.Init(&c);
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> pauses;
    bool second_sent = false;
    int pauses_ended = 0, ended_when_second_taken = -1;
    // The hook takes the place of the sleep and runs on the loop's thread. It notes the length of
    // the pause and whether a server exists by then, which shows that the pause comes after the
    // start.
    s.setStartPause([&](std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> g(mu);
        pauses.push_back(std::to_string(d.count()) + (s.HasServer() ? " ms, server running" : " ms, no server"));
        // Only the first pause is held open, and the second ends at once. Holding every pause
        // would make no difference to the flag, which stays set once the second start is on its
        // way.
        if (pauses.size() == 1)  // the second start is sent while this pause lasts
            cv.wait(g, [&] { return second_sent; });
        pauses_ended++;
    });
    std::string out = capture_traces([&] {
        std::thread loop([&] { s.Run(); });
        // Returns once the loop has taken the command; the loop then starts the server and goes
        // into the first pause.
        s.StartSvr();
        std::thread second([&] {
            {
                // The flag has to be set before StartSvr. The loop sits in the first pause until
                // the flag is set, and StartSvr waits for the loop, so the other order would leave
                // both waiting.
                std::lock_guard<std::mutex> g(mu);
                second_sent = true;
            }
            cv.notify_all();
            s.StartSvr();
            // pauses_ended is changed on the loop's thread, so it is read under the same lock.
            std::lock_guard<std::mutex> g(mu);
            ended_when_second_taken = pauses_ended;
        });
        // Joined before the stop is sent, so that the stop follows the second start.
        second.join();
        s.StopSvr();
        s.ExitTessald();
        loop.join();
    });
    EXPECT_EQ(ended_when_second_taken, 1);
    // The second start stopped the first start's server and built another.
    EXPECT_EQ(count_of(out, "Server is already running. Shutting down..."), 1) << out;
    EXPECT_EQ(count_of(out, "Create New GRPC Cert Management Server:"), 2) << out;
    EXPECT_EQ(pauses, (std::vector<std::string>{"5000 ms, server running", "5000 ms, server running"}));
    EXPECT_FALSE(s.HasServer());
    setWatchedVrfPath("");
}

// A start whose TCP listener cannot open (an address not on this host) with
// the local connection off logs that failure only and keeps its server; an
// exit request while the keep-running flag is set is refused.
TEST(SvrMgmt, ListenerFailureAndKeepRunning)
{
    tessa_test::TempRoot root;
    CfgMgmt c;
    c.SetTLS(false);
    // This address is from a range reserved for documentation, so no host should own it and
    // opening a listener on it fails.
    c.SetListenAddresses({"192.0.2.1"});
    SvrMgmt s;
    s.Init(&c);
    // Called directly and not through the run loop, so there is no pause here and no second
    // thread.
    std::string out = capture_traces([&] { s.startGrpc(); });
    EXPECT_EQ(count_of(out, "Failed to create gRPC listener(s) for TCP "), 1) << out;
    EXPECT_EQ(count_of(out, "Failed to create gRPC listener for UDS"), 0) << out;
    // The server object stays although no listener opened; the reason is kept for LastListenError.
    // It takes stopGrpc to remove the server.
    EXPECT_TRUE(s.HasServer());
    EXPECT_NE(s.LastListenError(), "");
    capture_traces([&] { s.stopGrpc(); });
    EXPECT_FALSE(s.HasServer());

    // Sets the flag that exitOrNot looks at before it lets the process end.
    s.SetSvrRunning(true);
    out = capture_traces([&] { s.exitOrNot(); });
    EXPECT_NE(out.find("Shutdown not possible, process continuing"), std::string::npos) << out;
    EXPECT_EQ(out.find("Shutdown possible, in progress"), std::string::npos) << out;
}

TEST(NsClient, SwitchAndDialOptions)
{
    tessa_test::TempRoot root;
    mkdirs(root.host("/var/run/netns"));
    // An ordinary file can be opened, but it is no namespace, so this case gets past the open and
    // fails at the switch.
    std::ofstream(root.host("/var/run/netns/plain")) << "";
    int fds_before = 0;
    // Counts the open descriptors: fcntl succeeds only on an open one. An equal count afterwards
    // shows that the failing calls closed what they had opened, including the file that opened but
    // was no namespace.
    for (int i = 0; i < 1024; i++)
        fds_before += fcntl(i, F_GETFD) >= 0;

    struct {
        const char *path;
        const char *log;
    } bad[] = {{"/var/run/netns/none", "ClientNs: nsOpen /var/run/netns/none err: "},
               {"/var/run/netns/plain", "ClientNs: Setns error "},
               {"/../etc/passwd", "ClientNs: nsOpen /../etc/passwd err: "}};
    for (auto &c : bad) {
        // The odd start value shows that a failed call leaves the caller's descriptor variable
        // alone.
        int fd = -7;
        std::string e;
        std::string out = capture_traces([&] { e = setNsForClient(c.path, &fd); });
        EXPECT_NE(e, "") << c.path;
        EXPECT_EQ(fd, -7);
        EXPECT_NE(out.find(c.log), std::string::npos) << out;
    }
    int fds_after = 0;
    for (int i = 0; i < 1024; i++)
        fds_after += fcntl(i, F_GETFD) >= 0;
    EXPECT_EQ(fds_after, fds_before);

    // Switching the network namespace needs privileges, so this part runs as root only.
    if (geteuid() == 0) {
        // Entering a namespace is done on a thread of its own.
        ASSERT_EQ(symlink("/proc/self/ns/net", root.host("/var/run/netns/self").c_str()), 0);
        // Success is an empty string, so starting from other text proves that the call was made.
        std::string e = "unset";
        // The switch applies to the calling thread, so a short-lived thread keeps the test's own
        // thread out of it. The descriptor it may get back is the caller's to close.
        std::thread([&] {
            int fd = -1;
            e = setNsForClient("/var/run/netns/self", &fd);
            if (fd >= 0)
                close(fd);
        }).join();
        EXPECT_EQ(e, "");
    }

    // The list is shared by the calls below: a success appends one option and a failure appends
    // none, which the sizes 1, 1, 1 and 2 show.
    std::vector<DialOption> opts;
    EXPECT_EQ(nsDialerCheckAddTLSOption(&opts, false, "", ""), "");
    ASSERT_EQ(opts.size(), 1u);
    // Without TLS the option still carries credentials, as a channel cannot be created without
    // them.
    EXPECT_FALSE(opts[0].tls);
    EXPECT_TRUE(opts[0].creds);

    std::string out = capture_traces([&] {
        EXPECT_NE(nsDialerCheckAddTLSOption(&opts, true, "/misc/config/grpc/none.pem", "router"), "");
    });
    EXPECT_NE(out.find("Failed to create TLS credentials "), std::string::npos);
    EXPECT_EQ(opts.size(), 1u);

    mkdirs(root.host("/misc/config/grpc"));
    // The file exists but holds no certificate, so this fails at a later point than the missing
    // file above.
    std::ofstream(root.host("/misc/config/grpc/junk.pem")) << "not a certificate\n";
    EXPECT_NE(nsDialerCheckAddTLSOption(&opts, true, "/misc/config/grpc/junk.pem", "router"), "");
    EXPECT_EQ(opts.size(), 1u);

    // Writes the tessal.pem that the next call reads.
    ASSERT_EQ(TessalCert().GenCert("TSA0000TEST", "router", false), 0);
    EXPECT_EQ(nsDialerCheckAddTLSOption(&opts, true, "/misc/config/grpc/tessal.pem", "router"), "");
    ASSERT_EQ(opts.size(), 2u);
    EXPECT_TRUE(opts[1].tls);
    EXPECT_EQ(opts[1].server_name, "router");
}

// The default files count as valid from 100 bytes; a made certificate
// carries the uses of the mode and the router's serial number, which a later
// check finds without regard to case and keeps.
TEST(TessalCert, ValidityUsesAndSerialNumber)
{
    tessa_test::TempRoot root;
    mkdirs(root.host("/misc/config/grpc"));
    TessalCert tc;
    // Neither file holds a certificate: isValidFile goes by size, 99 bytes failing and 100
    // passing. Whether the content is a certificate shows only in GetSubjectSN, which gives -1 for
    // a missing file and -2 for content it cannot read as one.
    std::ofstream(root.host("/misc/config/grpc/f99")) << std::string(99, 'x');
    std::ofstream(root.host("/misc/config/grpc/f100")) << std::string(100, 'x');
    EXPECT_FALSE(tc.isValidFile("/misc/config/grpc/f99"));
    EXPECT_TRUE(tc.isValidFile("/misc/config/grpc/f100"));
    EXPECT_FALSE(tc.isValidFile("/misc/config/grpc/none"));
    EXPECT_EQ(tc.GetSubjectSN("/misc/config/grpc/none").second, -1);
    EXPECT_EQ(tc.GetSubjectSN("/misc/config/grpc/f100").second, -2);

    // The second round writes over the files of the first, so each round checks what its own
    // GenCert call made.
    for (bool mutual : {false, true}) {
        ASSERT_EQ(tc.GenCert("TSA0000TEST", "router", mutual), 0);
        struct stat ks;
        ASSERT_EQ(stat(root.host("/misc/config/grpc/tessal.key").c_str(), &ks), 0);
        // Only the owner may read or write the private key; the mask leaves out the file type
        // bits.
        EXPECT_EQ(ks.st_mode & 0777, 0600u);
        FILE *f = fopen(root.host("/misc/config/grpc/tessal.pem").c_str(), "r");
        ASSERT_NE(f, nullptr);
        X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
        fclose(f);
        ASSERT_NE(x, nullptr);
        // OpenSSL returns UINT32_MAX when the certificate has no such extension. That value has
        // every bit set, so absence has to be checked before any single use is looked for.
        uint32_t xku = X509_get_extended_key_usage(x);
        EXPECT_EQ(xku == UINT32_MAX, !mutual) << "no extended key usage without mutual mode";
        if (mutual) {
            // Both uses must be present. Testing for a result other than zero would pass with just
            // one of them.
            EXPECT_EQ(xku & (XKU_SSL_SERVER | XKU_SSL_CLIENT), static_cast<uint32_t>(XKU_SSL_SERVER | XKU_SSL_CLIENT));
        }
        X509_free(x);
        auto [sn, code] = tc.GetSubjectSN("/misc/config/grpc/tessal.pem");
        EXPECT_EQ(code, 0);
        EXPECT_EQ(sn, "TSA0000TEST");
    }
    EXPECT_TRUE(tc.hasValidCertKey());
    std::string out = capture_traces([&] { EXPECT_EQ(tc.CheckAndGenCert("tsa0000test", false), 0); });
    EXPECT_NE(out.find("Certificate for SN: tsa0000test already exists"), std::string::npos) << out;
}

// A start-up retry ends when the process stops instead of waiting for an
// answer that never comes; a late success still ends it.
TEST(Retry, StopsOnCancelOrSuccess)
{
    tessal::Cancel stop;
    // Atomic, because the retry raises it on this thread while the stopper reads it on another.
    std::atomic<int> calls{0};
    // Waits for the first attempt, so the cancel comes once the retry is under way. An earlier
    // cancel might end it with no attempt made.
    std::thread stopper([&] {
        while (calls.load() < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop.cancel();
    });
    // The function returns an error text, or an empty string for success. A cancel makes retry
    // return false.
    bool got = tessal::retry(std::chrono::hours(1), [&] {
        calls++;
        return std::string("no serial number yet");
    }, &stop);
    stopper.join();
    EXPECT_FALSE(got);
    EXPECT_EQ(calls.load(), 1);  // the hour-long wait woke on the cancel

    tessal::Cancel keep;
    int n = 0;
    // The first two attempts fail and the third succeeds, so n ends at 3 and retry returns true.
    EXPECT_TRUE(tessal::retry(std::chrono::milliseconds(1), [&] { return ++n < 3 ? std::string("not yet") : ""; },
                              &keep));
    EXPECT_EQ(n, 3);
}

// retry reports attempt 1 and every tenth; retryWithCount reports each of
// its attempts by number and gives back the last error.
TEST(Retry, LogsTheAttemptsItShould)
{
    int n = 0;
    std::string out = capture_traces([&] {
        // Attempts 1 to 21 fail and the 22nd succeeds, so the log has to name attempts 1, 10 and
        // 20 and no other.
        EXPECT_TRUE(tessal::retry(std::chrono::milliseconds(0), [&] { return ++n <= 21 ? std::string("e") : ""; }));
    });
    EXPECT_EQ(n, 22);
    // The colon after the number is part of the searched text; without it attempt 1 would also
    // match the line of attempt 10.
    for (int a = 1; a <= 21; a++)
        EXPECT_EQ(out.find("Read SN retry " + std::to_string(a) + ": e") != std::string::npos,
                  a == 1 || a == 10 || a == 20)
            << a;

    // Attempts are numbered from 0. Ten failures end with "e9"; with three failures the fourth
    // call succeeds and the result is empty. A count of 0 makes no call and also gives an empty
    // result, so an empty result alone does not prove success.
    struct {
        int count, fail_until;
        const char *result;
        int calls;
    } rows[] = {{10, 100, "e9", 10}, {10, 3, "", 4}, {0, 100, "", 0}};
    for (auto &r : rows) {
        int calls = 0;
        std::string got;
        out = capture_traces([&] {
            got = tessal::retryWithCount(r.count, std::chrono::milliseconds(0), [&] {
                int i = calls++;
                return i < r.fail_until ? "e" + std::to_string(i) : std::string();
            });
        });
        EXPECT_EQ(got, r.result);
        EXPECT_EQ(calls, r.calls);
        // The lines expected are those of the failed attempts: ten in the first row, 0 to 2 in the
        // second and none in the third.
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(out.find("Retry " + std::to_string(i) + " failed : e" + std::to_string(i)) != std::string::npos,
                      i < std::min(r.count, r.fail_until))
                << i;
    }
}

// Item 117 hands the going-down notice to an Install waiting on a platform
// with route-processor redundancy, and nothing without it.
TEST(NodeDown, ReachesTheWaitingInstallOnlyWhenRedundant)
{
    // Gives 1 when the waiter got the notice and 0 when the cancel ended its wait.
    auto wait_with_items = [](bool dual) {
        tessal::gnoi::setOsDualRP(dual);
        tessal::Cancel stop;
        std::atomic<int> got{-1};
        std::thread waiter([&] { got = tessal::gnoi::waitGoingDown(&stop, tessal::no_deadline()) ? 1 : 0; });
        // The waiter may not wait yet: items until it answers or a while passed.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(dual ? 30 : 1);
        while (got.load() < 0 && std::chrono::steady_clock::now() < until) {
            tessald_cfg_notif_pc(TESSALD_ITEM_NODE_DOWN, 0, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Lets the waiter go when no notice reached it. The join after it makes the value in got
        // final before it is read.
        stop.cancel();
        waiter.join();
        return got.load();
    };
    EXPECT_EQ(wait_with_items(true), 1);
    EXPECT_EQ(wait_with_items(false), 0);
    // The setting is process-wide, so it is put back for later tests.
    tessal::gnoi::setOsDualRP(false);
}

// Inotify watches the process holds now, read from its descriptors.
int inotify_watches()
{
    int n = 0;
    for (int fd = 0; fd < 1024; fd++) {
        char link[64] = "";
        std::string p = "/proc/self/fd/" + std::to_string(fd);
        // readlink does not end the text with a zero byte, so the string is built from the
        // returned length.
        ssize_t len = readlink(p.c_str(), link, sizeof link - 1);
        if (len <= 0 || std::string(link, static_cast<size_t>(len)) != "anon_inode:inotify")
            continue;
        // The kernel lists one line starting with "inotify wd:" for each watch of the descriptor.
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
        for (std::string line; std::getline(info, line);)
            n += line.rfind("inotify wd:", 0) == 0;
    }
    return n;
}

// A directory stays watched while one of its files is; removing the last
// one ends the directory's watch.
TEST(FileWatcher, DirectoryWatchLastsWhileOneOfItsFilesIs)
{
    tessa_test::TempRoot root;
    std::string err;
    static tessal::FileWatcher *w = tessal::FileWatcher::NewFileWatcher(&err);  // its task runs to the end
    ASSERT_NE(w, nullptr) << err;
    tessal::Chan<tessal::FileEvent> q(0);
    // Other parts of the process may hold watches already, so the checks compare against this
    // count and not against zero.
    int before = inotify_watches();
    ASSERT_EQ(w->Add("/var/run/netns/a", &q, 1), "");
    ASSERT_EQ(w->Add("/var/run/netns/b", &q, 1), "");
    // Two files in the same directory add a single watch between them.
    EXPECT_EQ(inotify_watches(), before + 1);
    ASSERT_EQ(w->Remove("/var/run/netns/a"), "");
    EXPECT_EQ(inotify_watches(), before + 1);
    ASSERT_EQ(w->Remove("/var/run/netns/b"), "");
    EXPECT_EQ(inotify_watches(), before);
}

// The server-state record of slot 7 from the configuration state: the VRF
// from the namespace path past its 15-byte prefix, the family from the
// network, the TLS texts only with TLS on, and why no server runs.
TEST(Slots, ServerStateRecord)
{
    // The context refers to the daemon's shared state: what is set through c here is what the C
    // function below reports.
    tessal::DaemonContext d = tessal::daemonContext();
    d.svr.Init(&d.cfg);  // no server
    tessal::CfgMgmt &c = d.cfg;
    // The prefix "/var/run/netns/" has 15 bytes. The first row leaves "global-vrf", the second has
    // nothing left after it, and the third is one byte shorter than the prefix; both of these give
    // a null VRF.
    struct {
        const char *ns, *proto;
        bool tls, shut;
        const char *vrf;
        uint8_t af;
        int reason;
    } rows[] = {
        {"/var/run/netns/global-vrf", "tcp", true, false, "global-vrf", TESSALD_AF_BOTH, 0},
        {"/var/run/netns/", "tcp4", true, false, nullptr, TESSALD_AF_IPV4, 0},
        {"/var/run/netns", "tcp6", false, false, nullptr, TESSALD_AF_IPV6, 0},
        {"/var/run/netns/red", "tcp", false, true, "red", TESSALD_AF_BOTH, 1},
    };
    for (auto &r : rows) {
        c.SetSocketNsPath(r.ns);
        c.SetNetProto(r.proto);
        c.SetTLS(r.tls);
        c.SetTrustpoint("tp");
        c.SetNsProcShut(r.shut);
        // The record, its strings and its address array are allocated for the caller, who frees
        // each of them.
        tessald_grpc_state_t *st = tessald_grpc_state_get_c();
        ASSERT_NE(st, nullptr);
        // A std::string cannot be made from a null pointer, so null is compared as the text
        // "(null)".
        EXPECT_EQ(st->vrf ? std::string(st->vrf) : "(null)", r.vrf ? r.vrf : "(null)") << r.ns;
        EXPECT_EQ(st->af, r.af) << r.proto;
        EXPECT_EQ(st->tls, r.tls ? 1 : 0);
        // The trustpoint is set in every row, so a null here comes from TLS being off and not from
        // a missing value.
        EXPECT_EQ(st->trustpoint != nullptr, r.tls);
        EXPECT_EQ(st->oper_cipher_disable != nullptr, r.tls);  // before a start all 14 are out
        EXPECT_EQ(st->server, 0);
        EXPECT_EQ(static_cast<int>(st->svr_disable_reason), r.reason);
        // Fields may be null here, which free accepts.
        for (char *t : {st->vrf, st->trustpoint, st->cipher_disable, st->cipher_enable, st->oper_cipher_disable,
                        st->oper_cipher_enable, st->certificate_id, st->svr_name})
            free(t);
        for (int i = 0; i < st->laddrs_count; i++)
            free(st->laddrs[i]);
        free(st->laddrs);
        free(st);
    }
    // Puts the shared configuration back for the tests that follow.
    c.SetNsProcShut(false);
    c.SetTLS(true);
}

// Items that only change the configuration state: codes without a row are
// logged and change nothing; a choice outside its values takes the default.
TEST(Items, RowsThatOnlySetTheState)
{
    tessal::DaemonContext d = tessal::daemonContext();
    d.svr.Init(&d.cfg);  // no server: the listener rows touch nothing
    tessal::CfgMgmt &c = d.cfg;
    c.SetNetProto("tcp");
    // The rows build on each other. The ignored codes must leave "tcp" in place; then family 1
    // gives "tcp4", 2 gives "tcp6" and 3 goes back to "tcp". The cipher choice is 2 before the 7
    // arrives, so the fall to 0 is visible, and the TTL goes to 200 before the unset brings back
    // 64.
    struct {
        uint32_t code, value;
        const char *log;
        std::function<bool()> holds;
    } rows[] = {
        {3, 0, "Unhandled notification type. Ignore.", [&] { return c.GetNetProto() == "tcp"; }},
        {24, 1, "Unhandled notification type. Ignore.", [&] { return c.GetNetProto() == "tcp"; }},
        {57, 1, "Unhandled notification type. Ignore.", [&] { return c.GetNetProto() == "tcp"; }},
        {99, 1, "Unhandled notification type. Ignore.", [&] { return c.GetNetProto() == "tcp"; }},
        {200, 1, "Unhandled notification type. Ignore.", [&] { return c.GetNetProto() == "tcp"; }},
        {TESSALD_ITEM_ADDR_FAMILY_SET, 1, "called with (11,1)", [&] { return c.GetNetProto() == "tcp4"; }},
        {TESSALD_ITEM_ADDR_FAMILY_SET, 2, "called with (11,2)", [&] { return c.GetNetProto() == "tcp6"; }},
        {TESSALD_ITEM_ADDR_FAMILY_SET, 3, "called with (11,3)", [&] { return c.GetNetProto() == "tcp"; }},
        {TESSALD_ITEM_CIPHER_DEFAULT_SET, 2, "called with (40,2)", [&] { return c.TLSCipherDefault() == 2; }},
        {TESSALD_ITEM_CIPHER_DEFAULT_SET, 7, "called with (40,7)", [&] { return c.TLSCipherDefault() == 0; }},
        {TESSALD_ITEM_TTL_SET, 200, "Set TTL to : 200", [&] { return c.TTL() == 200; }},
        {TESSALD_ITEM_TTL_UNSET, 0, "Set TTL to default : 64", [&] { return c.TTL() == 64; }},
    };
    for (auto &r : rows) {
        std::string out = capture_traces([&] { tessald_cfg_notif_pc(r.code, r.value, nullptr, nullptr); });
        // The code and value are logged on entry, for ignored codes too.
        EXPECT_NE(out.find("called with (" + std::to_string(r.code) + "," + std::to_string(r.value) + ")"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(r.log), std::string::npos) << r.code << ": " << out;
        // Checked right after its own row, since a later row may change the same setting.
        EXPECT_TRUE(r.holds()) << r.code << " " << r.value;
    }
    // An unknown verification code is accepted with 0 and a log line.
    std::string out = capture_traces([&] { EXPECT_EQ(tessald_cfg_verify_pc(49, 0, "x", nullptr), 0); });
    EXPECT_NE(out.find("Unhandled verification type. Ignore."), std::string::npos) << out;

    // A trustpoint event with no trustpoint in use is only logged.
    tessal::setTrustpointInUse("");
    tessal::setTrustpointDeleted(false);
    out = capture_traces([&] { tessald_cfg_notif_pc(TESSALD_ITEM_TRUSTPOINT_EVENT, 0, "delete", nullptr); });
    EXPECT_NE(out.find("Trustpoint Event: delete"), std::string::npos) << out;
    EXPECT_NE(out.find("Trustpoint: "), std::string::npos) << out;
    EXPECT_FALSE(tessal::trustpointDeleted());

    // Listen addresses while no server runs: stored, and emptied, only.
    const char *addrs[] = {"10.0.0.1", "10.0.0.2", "2001:db8::1"};
    // For this item the value is the number of addresses in the array.
    out = capture_traces([&] { tessald_cfg_notif_pc(TESSALD_ITEM_LISTEN_ADDRS_SET, 3, addrs, nullptr); });
    EXPECT_EQ(c.GetListenAddresses(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "2001:db8::1"}));
    EXPECT_EQ(out.find("Create listener"), std::string::npos) << out;
    out = capture_traces([&] { tessald_cfg_notif_pc(TESSALD_ITEM_LISTEN_ADDRS_UNSET, 0, nullptr, nullptr); });
    EXPECT_TRUE(c.GetListenAddresses().empty());
    EXPECT_EQ(out.find("Create listener"), std::string::npos) << out;
}

// The quick look at request JSON answers only where the parser accepts the
// text, with the kind of its top value; random texts over JSON's own
// characters keep it honest.
TEST(InputBounds, QuickShapeAnswersOnlyForWhatTheParserTakes)
{
    // Covers nesting, a negative number and every short escape; only the kind of the outermost
    // value is returned.
    EXPECT_EQ(jsonQuickShape(R"({"a":{"b":[1,-2,true,null,"x\"\\\/\b\f\n\r\t"]}})"), JsonShape::Object);
    EXPECT_EQ(jsonQuickShape(" { } "), JsonShape::EmptyObject);
    EXPECT_EQ(jsonQuickShape("[]"), JsonShape::Array);
    EXPECT_EQ(jsonQuickShape("\"s\""), JsonShape::String);
    EXPECT_EQ(jsonQuickShape("-12"), JsonShape::Number);
    EXPECT_EQ(jsonQuickShape("false"), JsonShape::Bool);
    EXPECT_EQ(jsonQuickShape("null"), JsonShape::Null);
    for (const char *t : {"", "1.5", "1e2", "1234567890123456789", "01", "\"\\u0041\"", "\"\xc3\xa9\"", "[1,]",
                          "{\"a\":1,}", "{\"a\"}", "[1 2]", "truex", "\"a\nb\"", "{} x", "\"abc"})
        EXPECT_EQ(jsonQuickShape(t), JsonShape::Unsure) << t;
    // The depth limit is inclusive: exactly kInputMaxDepth brackets are answered, and one more
    // gives Unsure.
    std::string deep = std::string(kInputMaxDepth, '[') + std::string(kInputMaxDepth, ']');
    EXPECT_EQ(jsonQuickShape(deep), JsonShape::Array);
    EXPECT_EQ(jsonQuickShape("[" + deep + "]"), JsonShape::Unsure);
    // The text has 3 bytes and the bound is 2.
    EXPECT_EQ(jsonQuickShape("[1]", kInputMaxDepth, 2), JsonShape::Unsure) << "past the size bound";

    const char alphabet[] = "{}[],:\" \\/ntrufalse0123-.eE\x01\x7f\xc3";
    // A fixed start value makes every run try the same texts, so a failure can be repeated.
    uint32_t seed = 777;
    // A small linear generator whose 32-bit product wraps by design. The comma returns 15 of the
    // upper bits, from 0 to 32767, as the low bits of such a generator repeat quickly.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    int answered = 0;
    for (int n = 0; n < 200000; n++) {
        std::string t;
        // The length is drawn once per text, from 0 to 11. The size of the alphabet less one
        // leaves out its closing zero byte.
        for (size_t len = next() % 12; len > 0; len--)
            t += alphabet[next() % (sizeof alphabet - 1)];
        JsonShape s = jsonQuickShape(t);
        // Unsure makes no claim about the text, so there is nothing to compare with the parser.
        if (s == JsonShape::Unsure)
            continue;
        answered++;
        nlohmann::ordered_json v;
        std::string err;
        ASSERT_TRUE(parseJson(t, &v, &err)) << t;
        // The kind the parser found. Only objects are split into empty and not empty; an empty
        // array is still Array.
        JsonShape want = v.is_object()    ? (v.empty() ? JsonShape::EmptyObject : JsonShape::Object)
                         : v.is_array()   ? JsonShape::Array
                         : v.is_string()  ? JsonShape::String
                         : v.is_number()  ? JsonShape::Number
                         : v.is_boolean() ? JsonShape::Bool
                                          : JsonShape::Null;
        ASSERT_EQ(s, want) << t;
    }
    // Guards the loop itself: if almost every text came back Unsure, the comparisons above would
    // pass without checking anything.
    EXPECT_GT(answered, 100);
}
