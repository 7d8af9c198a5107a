// gRPC tunnels: certificate names, the VRF and source choices, the dialer's
// failures and their state texts, and start/stop of the running record.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "gnmi/grpc_tunnel.h"
#include "kit/virtual_ip.h"
#include "tessa_test.h"

using namespace tessal;

namespace {

std::string statusText(const std::string &addr)
{
    grpcTunnelStatus st;
    return grpcTunnelLookup(addr, &st) ? st.status_str : "<none>";
}

TEST(Tunnel, CertificateNamesStayInTheirDirectory)
{
    // An empty file means that the name is refused. The destination becomes a file name whole,
    // with its port, colons and brackets, so a slash, "." or ".." must not get through.
    struct Case {
        std::string dest, file;
    } cases[] = {
        {"192.0.2.1:57500", "/misc/config/grpc/192.0.2.1:57500.pem"},
        {"[2001:db8::1]:57500", "/misc/config/grpc/[2001:db8::1]:57500.pem"},
        {"ts.example:443", "/misc/config/grpc/ts.example:443.pem"},
        {"../../etc/shadow", ""},
        {"a/b:1", ""},
        {"..", ""},
        {".", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(tunnelCertFile(c.dest, &err), c.file) << c.dest;
        // The error is set exactly when no name is returned, so a caller may test either one.
        EXPECT_EQ(err.empty(), !c.file.empty()) << c.dest;
    }
}

TEST(Tunnel, VRFChoiceAndMismatch)
{
    VirtualIPStoreCleanup();
    // The entry has an IPv4 address only, so the row that asks for a virtual IPv6 source finds
    // nothing and falls back to "default".
    AddVirtualIPEntry("mgmt", "10.0.0.5", "", "MgmtEth0", true);
    // A virtual source decides first, through its stored entry. Then comes the tunnel's own vrf,
    // then srcVrf, which counts only with a source interface, and last "default". A mismatch needs
    // a configured vrf that differs from the source's: vrf1 against vrf2 on Gi0, or vrf1 against
    // the virtual entry's mgmt. The interface is filled only from a virtual entry, so a plain Gi0
    // gives "".
    struct Case {
        std::string vrf, srcIntf, srcVrf;
        bool vip4, vip6, af4;
        std::string effective, intf;
        bool mismatch;
    } cases[] = {
        {"", "", "", false, false, true, "default", "", false},
        {"vrf1", "", "vrf2", false, false, true, "vrf1", "", false},
        {"", "Gi0", "vrf2", false, false, true, "vrf2", "", false},
        {"vrf1", "Gi0", "vrf2", false, false, true, "vrf1", "", true},
        {"vrf1", "Gi0", "vrf1", false, false, true, "vrf1", "", false},
        // A virtual source: the VRF of a stored entry of the family.
        {"", "", "", true, false, true, "mgmt", "MgmtEth0", false},
        {"", "", "", false, true, false, "default", "", false},
        {"mgmt", "Gi0", "other", true, false, true, "mgmt", "MgmtEth0", false},
        {"vrf1", "Gi0", "vrf1", true, false, true, "mgmt", "MgmtEth0", true},
    };
    for (const Case &c : cases) {
        grpcTunnel t;
        t.vrf = c.vrf;
        t.srcIntf = c.srcIntf;
        t.srcVrf = c.srcVrf;
        t.srcVirtualIPv4 = c.vip4;
        t.srcVirtualIPv6 = c.vip6;
        t.effectiveAFIPv4 = c.af4;
        SCOPED_TRACE(c.vrf + "/" + c.srcIntf + "/" + c.srcVrf);
        EXPECT_EQ(t.effectiveVRF(), c.effective);
        EXPECT_EQ(t.effectiveSourceInterface(c.af4), c.intf);
        EXPECT_EQ(t.isVRFMismatch(), c.mismatch);
    }
    VirtualIPStoreCleanup();
}

TEST(Tunnel, SourceAddressesAndTheirStateTexts)
{
    VirtualIPStoreCleanup();
    AddVirtualIPEntry("mgmt", "10.0.0.5", "2001:db8::5", "MgmtEth0", true);
    grpcTunnel t;
    t.srcIntf = "Gi0";
    std::string ip;
    // The steps return their error as text, with "" for success, and leave a shorter text for the
    // status display in status_str.
    EXPECT_EQ(t.resolveSourceIP(&ip), "not-configured: source IP: interface=Gi0");
    EXPECT_EQ(t.status_str, "Not-configured: Source IP");
    t.srcIp = "10.0.0.300";
    // 300 is out of range for an octet. What follows the prefix is the resolver's own wording, so
    // only the start of the message is compared.
    EXPECT_EQ(t.resolveSourceIP(&ip).rfind("resolve: src-ip=10.0.0.300: ", 0), 0u);
    EXPECT_EQ(t.status_str, "Error: Resolve source IP");
    t.srcIp = "192.0.2.7";
    EXPECT_EQ(t.resolveSourceIP(&ip), "");
    EXPECT_EQ(ip, "192.0.2.7");

    t.srcVrf = "mgmt";
    EXPECT_EQ(t.resolveVIP(true, &ip), "Virtual IP unavailable: VRF=mgmt, AF=IPv4");
    EXPECT_EQ(t.status_str, "Source virtual IP unavailable");
    // setSourceVIP looks the address up under operSrcVRF, so this must be set before the call.
    // With "none" further down, both families fail.
    t.operSrcVRF = "mgmt";
    t.srcVirtualIPv4 = true;
    EXPECT_EQ(t.setSourceVIP(true), "");
    EXPECT_EQ(t.srcVIP, "10.0.0.5");
    EXPECT_EQ(t.resolveVIP(true, &ip), "");
    EXPECT_EQ(ip, "10.0.0.5");
    // IPv6 is looked up when the candidate is not IPv4 or IPv4 is not chosen.
    EXPECT_EQ(t.setSourceVIP(false), "");
    EXPECT_EQ(t.srcVIP, "2001:db8::5");
    t.operSrcVRF = "none";
    EXPECT_EQ(t.setSourceVIP(true), "Virtual IPv4 is unavailable");
    EXPECT_EQ(t.setSourceVIP(false), "Virtual IPv6 is unavailable");
    // A failed lookup clears the address found earlier. Were 2001:db8::5 kept, a later dial could
    // bind to a source that is no longer there.
    EXPECT_EQ(t.srcVIP, "");
    VirtualIPStoreCleanup();
}

TEST(Tunnel, LiteralDestinationsAreTheirOwnCandidates)
{
    grpcTunnel t;
    // A literal address needs no lookup and so no VRF namespace, which is why this test runs
    // without root. Port and brackets come back unchanged.
    for (std::string d : {"192.0.2.1:57500", "[2001:db8::1]:57500"}) {
        std::string err;
        EXPECT_EQ(t.address(d, &err), std::vector<std::string>{d});
        EXPECT_EQ(err, "");
    }
}

// The runtime root's default VRF is this process's own namespace.
void hostNamespaceAsDefaultVRF(tessa_test::TempRoot &root)
{
    mkdir(root.host("/var").c_str(), 0755);
    mkdir(root.host("/var/run").c_str(), 0755);
    mkdir(root.host("/var/run/netns").c_str(), 0755);
    // The link leads back to the network namespace the process is already in, so entering the
    // default VRF keeps the same loopback and listeners. A failed ASSERT leaves only this helper,
    // not the test that called it.
    ASSERT_EQ(symlink("/proc/self/ns/net", root.host("/var/run/netns/global-vrf").c_str()), 0);
}

TEST(Tunnel, HostNamesResolveInTheVRF)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to enter a network namespace";
    tessa_test::TempRoot root;
    hostNamespaceAsDefaultVRF(root);
    grpcTunnel t;
    // localhost may resolve to both families. Asking for IPv4 keeps ::1 out, so exactly one
    // candidate is expected.
    t.addrFamily = "ipv4";
    std::string err;
    EXPECT_EQ(t.address("localhost:57500", &err), std::vector<std::string>{"127.0.0.1:57500"}) << err;
    t.addrFamily.clear();
    // No namespace of this name exists under the test root. The error names the host without its
    // port, and af= is empty because no family is set.
    t.vrf = "nosuch";
    EXPECT_TRUE(t.address("localhost:57500", &err).empty());
    EXPECT_EQ(err, "addr-info: domain=localhost, af=, vrf=nosuch: VRF namespace not found");
}

TEST(Tunnel, DialerFailuresSetTheStateText)
{
    tessa_test::TempRoot root;
    VirtualIPStoreCleanup();
    // Each row fails at another step: turning the VRF into a namespace name, entering that
    // namespace, and finding the virtual source address. The path in the second error is the one
    // on the host, without the test root in front.
    struct Case {
        std::string vrf;
        bool vip4;
        std::string err_prefix, state;
    } cases[] = {
        {"a/b", false, "VRF to namespace: vrf=a/b: ", "Error: VRF to namespace"},
        {"nosuch", false, "set namespace /var/run/netns/nosuch: ", "Error: Set namespace"},
        {"", true, "Virtual IPv4 is unavailable", "Virtual IPv4 is unavailable"},
    };
    for (const Case &c : cases) {
        grpcTunnel t;
        t.vrf = c.vrf;
        t.srcVirtualIPv4 = c.vip4;
        t.effectiveAFIPv4 = true;
        std::string err;
        // Starts at 0 so that the -1 checked below must have come from the dialer.
        int fd = 0;
        // The dialer may enter a namespace: keep that off the test's thread.
        std::thread([&] { fd = t.dialer("192.0.2.1:57500", &err); }).join();
        EXPECT_EQ(fd, -1) << c.vrf;
        EXPECT_EQ(err.rfind(c.err_prefix, 0), 0u) << err;
        EXPECT_EQ(t.status_str, c.state) << c.vrf;
        // None of these failures leaves a namespace descriptor on the tunnel, so there is nothing
        // to close here.
        EXPECT_EQ(t.nsFd, 0);
    }
}

TEST(Tunnel, RefusedDialInTheNamespaceReportsAndEndsWithTheContext)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to enter a network namespace";
    tessa_test::TempRoot root;
    hostNamespaceAsDefaultVRF(root);
    grpcTunnel t;
    // The cancelled context does not prevent the dial itself: the connection is still tried and
    // refused, since nothing is expected to listen on port 1.
    t.ctx->cancel();  // the 10 s pause after a failed dial ends at once
    std::string err;
    int fd = 0;
    std::thread([&] { fd = t.dialer("127.0.0.1:1", &err); }).join();
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(err, "dial tcp 127.0.0.1:1: Connection refused");
    EXPECT_EQ(t.status_str, err);
    EXPECT_GT(t.last_attempted_ts, 0);
    // Here the namespace was entered before the dial failed, and the tunnel keeps its descriptor,
    // which the test has to close.
    EXPECT_GT(t.nsFd, 0);
    close(t.nsFd);
}

TEST(Tunnel, DialBindsTheChosenSource)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to enter a network namespace";
    tessa_test::TempRoot root;
    hostNamespaceAsDefaultVRF(root);
    VirtualIPStoreCleanup();
    AddVirtualIPEntry("default", "127.0.0.2", "", "MgmtEth0", true);
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // The kernel completes connections into the backlog, so the dialer's thread can finish and be
    // joined before accept is called.
    ASSERT_EQ(listen(lfd, 4), 0);
    socklen_t al = sizeof a;
    // The socket was bound to port 0, so the port the kernel chose has to be read back before the
    // destination can be written.
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &al);
    std::string server = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    struct Case {
        std::string srcIntf, srcIp;
        bool vip4;
        std::string from;
    } cases[] = {
        {"", "", false, "127.0.0.1"},
        {"Lo1", "127.0.0.3", false, "127.0.0.3"},
        {"", "", true, "127.0.0.2"},
    };
    // The peer address seen by accept is the source the dialer really bound: the kernel's choice
    // when nothing is set, then srcIp, then the stored virtual address.
    for (const Case &c : cases) {
        grpcTunnel t;
        t.srcIntf = c.srcIntf;
        t.srcIp = c.srcIp;
        t.srcVirtualIPv4 = c.vip4;
        t.effectiveAFIPv4 = true;
        std::string err;
        int fd = -1;
        std::thread([&] { fd = t.dialer(server, &err); }).join();
        ASSERT_GE(fd, 0) << err;
        sockaddr_in peer{};
        socklen_t pl = sizeof peer;
        int got = accept(lfd, reinterpret_cast<sockaddr *>(&peer), &pl);
        ASSERT_GE(got, 0);
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        EXPECT_EQ(text, c.from);
        EXPECT_EQ(t.status_str, "");
        // With a virtual source the tunnel also records where the address came from. No vrf is
        // set, so the entry under "default" is the one used.
        if (c.vip4) {
            EXPECT_EQ(t.operSrcVRF, "default");
            EXPECT_EQ(t.operSrcIntf, "MgmtEth0");
            EXPECT_EQ(t.srcVIP, "127.0.0.2");
        }
        close(got);
        close(fd);
        if (t.nsFd > 0)
            close(t.nsFd);
    }
    close(lfd);
    VirtualIPStoreCleanup();
}

TEST(Tunnel, StartChecksItsPreconditionAndStopRemovesTheRecord)
{
    tessa_test::TempRoot root;
    // In the second row the interface is up but has no address. Both checks come before the one
    // for a server: none is passed, yet the state names the source.
    struct Case {
        bool up;
        std::string ip, state;
    } cases[] = {
        {false, "192.0.2.7", "Source interface is down"},
        {true, "", "Not-configured: Source IP"},
    };
    for (const Case &c : cases) {
        CfgTunnel ct;
        ct.addr = "192.0.2.1:57500";
        ct.srcIntf = "Gi0";
        ct.ifState = c.up;
        ct.srcIp = c.ip;
        StartGrpcTunnel(nullptr, ct);
        // Read without waiting, so the state must be in the record when StartGrpcTunnel returns.
        EXPECT_EQ(statusText(ct.addr), c.state);
        // The record of a tunnel that failed its checks stays until it is stopped.
        StopGrpcTunnel(nullptr, ct.addr);
        EXPECT_EQ(statusText(ct.addr), "<none>");
    }
    // Without a server the loop records why and keeps the record until the
    // stop, which ends the loop.
    CfgTunnel ct;
    ct.addr = "192.0.2.2:57500";
    StartGrpcTunnel(nullptr, ct);
    // The loop runs beside the test, so its state text is polled for instead of read once.
    EXPECT_TRUE(tessa_test::wait_for([&] { return statusText(ct.addr) == "gRPC server is not ready"; }));
    grpcTunnelStatus st;
    ASSERT_TRUE(grpcTunnelLookup(ct.addr, &st));
    // The attempt has its time stamped although status stays 0 without a server.
    EXPECT_EQ(st.status, 0);
    EXPECT_GT(st.last_attempted_ts, 0);
    StopGrpcTunnel(nullptr, ct.addr);
    // The record must be gone as soon as the stop returns, so there is no polling here.
    EXPECT_FALSE(grpcTunnelLookup(ct.addr, &st));
    StopGrpcTunnel(nullptr, ct.addr);  // a second stop is harmless
}

}  // namespace
