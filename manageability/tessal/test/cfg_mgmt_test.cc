/*
 * Checks when configuration setters mark a pending change, when the server may be started or
 * stopped, and when a tunnel has to reconnect. The tests drive a CfgMgmt whose Server pointer is a
 * FakeServer, so starts, stops and tunnel calls turn into counters and log lines. startup() leaves
 * role, enablement and band readiness off and a change pending, which is the state the gate tests
 * build on. In the tunnel tests setters raise an entry's reconnect flag and
 * CloseOrReconnectTunnels clears it, so that pass runs between steps to let the next check start
 * from a clear flag.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "capture.h"
#include "cfg/cfg_mgmt.h"

using namespace tessal;

namespace {

// Stands in for the server manager. A tunnel start is logged with address and target, a stop with
// the destination alone, so a test can compare the log as plain strings.
struct FakeServer : ServerControl {
    int starts = 0, stops = 0;
    std::vector<std::string> tunnel_log;
    void StartSvr() override { starts++; }
    void StopSvr() override { stops++; }
    void StartGrpcTunnel(const CfgTunnel &t) override { tunnel_log.push_back("start " + t.addr + " " + t.target); }
    void StopGrpcTunnel(const std::string &d) override { tunnel_log.push_back("stop " + d); }
};

// The setters main applies at start-up, in its order.
void startup(CfgMgmt &c)
{
    c.SetTLS(true);
    c.Setlport(57400);
    c.SetSocketNsPath("/var/run/netns/global-vrf");
    c.SetVRFName("default");
    c.SetNetProto("tcp");
    c.SetTrustpoint("");
    c.SetActiveRole(false);
    c.SetSvrEnable(false);
    c.SetBandRdy(false);
    c.SetConfigMaxStreams(32);
    c.SetConfigMaxStreamsPerUser(32);
    c.SetMinKAIntvl(300);
    c.SetServerName("DEFAULT");
    c.SetTTL(64);
}

}  // namespace

TEST(StartGate, Table)
{
    // When several conditions fail, the role is reported before enablement and enablement before
    // band readiness. The row with everything off names the role, and the row that is active but
    // neither enabled nor band ready names enablement.
    struct Case {
        bool active, enable, band, clear_pending;
        bool pass;
        const char *line;  // the one line logged, or nullptr
    } cases[] = {
        {true, true, true, false, true, nullptr},
        {true, true, true, true, false, "No cfg change. Not restarting server now"},
        {false, true, true, false, false, "tessald is not in active role. Not starting server now"},
        {false, false, false, true, false, "tessald is not in active role. Not starting server now"},
        {true, false, true, false, false, "tessald is not in enabled. Not starting server now"},
        {true, true, false, false, false, "tessald is not in band ready. Not starting server now"},
        {true, false, false, true, false, "tessald is not in enabled. Not starting server now"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << k.active << k.enable << k.band << k.clear_pending);
        CfgMgmt c;
        FakeServer s;
        c.Server = &s;
        startup(c);
        c.SetActiveRole(k.active);
        if (k.enable)
            c.SetSvrEnable(true);
        c.SetBandRdy(k.band);
        // Comes after the setters, so that no mark made by them survives in the rows that want
        // nothing pending.
        if (k.clear_pending)
            c.ClearCfgChg();
        bool got = false;
        std::string out = capture_traces([&] { got = c.IsRdyToStartSvr(); });
        EXPECT_EQ(got, k.pass);
        // The refusal for a missing change says "restarting" where the others say "starting", so
        // both wordings are added up: one line for a refusal, none for a pass.
        EXPECT_EQ(count_of(out, "Not starting server now") + count_of(out, "Not restarting server now"),
                  k.line ? 1 : 0);
        if (k.line) {
            EXPECT_NE(out.find("IsRdyToStartSvr:"), std::string::npos) << out;
            EXPECT_NE(out.find(k.line), std::string::npos) << out;
        }

        // StartSvr asks the server manager only through the gate, and clears
        // the pending change only then.
        bool pending_before = c.IsCfgChg();
        capture_traces([&] { c.StartSvr(); });
        EXPECT_EQ(s.starts, k.pass ? 1 : 0);
        // A refused start must leave the mark as it was. Were it cleared, a later attempt with the
        // role, enablement and band in place would be refused for lack of a change.
        EXPECT_EQ(c.IsCfgChg(), k.pass ? false : pending_before);
    }
}

TEST(StartGate, StopOnlyOnActiveRole)
{
    CfgMgmt c;
    FakeServer s;
    c.Server = &s;
    startup(c);
    // The role is still off here, so the request must neither reach the server nor use up the
    // pending change.
    c.StopSvr();
    EXPECT_EQ(s.stops, 0);
    EXPECT_TRUE(c.IsCfgChg());
    c.SetActiveRole(true);
    c.StopSvr();
    EXPECT_EQ(s.stops, 1);
    EXPECT_FALSE(c.IsCfgChg());
}

TEST(CfgMgmtSetters, MarkingRules)
{
    CfgMgmt c;
    startup(c);
    c.ClearCfgChg();
    c.SetTLS(true);
    EXPECT_FALSE(c.IsCfgChg()) << "TLS on when already on";
    c.SetTLS(false);
    EXPECT_TRUE(c.IsCfgChg());
    EXPECT_FALSE(c.TLS());
    // Nothing clears the mark again before the port changes, so a mark made by any setter in
    // between fails the checks that follow.
    c.ClearCfgChg();
    c.SetServerName("other");
    EXPECT_EQ(c.GetServerName(), "other");
    EXPECT_FALSE(c.IsCfgChg());
    c.SetDSCP(46);
    c.SetTTL(200);
    c.SetListenAddresses({"10.0.0.1"});
    EXPECT_FALSE(c.IsCfgChg()) << "options applied at once never mark";
    // 57400 is the port startup() already set. Only the move to 57401 counts as a change.
    c.Setlport(57400);
    EXPECT_FALSE(c.IsCfgChg()) << "same value";
    c.Setlport(57401);
    EXPECT_TRUE(c.IsCfgChg());
}

TEST(CfgMgmtSetters, StreamLimits)
{
    CfgMgmt c;
    startup(c);
    struct {
        uint64_t set;
        uint64_t expect;
    } cases[] = {{0, 32}, {129, 32}, {1, 1}, {128, 128}};
    for (auto &k : cases) {
        c.UnsetConfigMaxStreams();
        c.SetConfigMaxStreams(k.set);
        EXPECT_EQ(c.ConfigMaxStreams(), k.expect) << k.set;
        c.UnsetConfigMaxStreamsPerUser();
        c.SetConfigMaxStreamsPerUser(k.set);
        EXPECT_EQ(c.ConfigMaxStreamsPerUser(), k.expect) << k.set;
    }
}

TEST(CfgMgmtSetters, MemoryLimitLogsOnlyOnChange)
{
    CfgMgmt c;
    // This output is dropped because the first call may itself be a change. It fixes the value at
    // 1024 for the comparisons below.
    capture_traces([&] { c.SetMemoryLimit(1024); });
    std::string same = capture_traces([&] { c.SetMemoryLimit(1024); });
    EXPECT_EQ(same, "");
    std::string out = capture_traces([&] { c.SetMemoryLimit(2048); });
    // The setter takes mebibytes but the trace prints bytes: 1024 * 1048576 = 1073741824. The new
    // limit of 2048 gives 2147483648, one more than a signed 32-bit integer holds.
    EXPECT_NE(out.find("Previous memory limit (bytes) 1073741824"), std::string::npos) << out;
    EXPECT_NE(out.find("New memory limit (bytes) 2147483648"), std::string::npos) << out;
    EXPECT_EQ(c.MemoryLimit(), 2048);
}

TEST(Tunnels, SourceTextParsing)
{
    struct {
        const char *text;
        const char *intf, *addr, *vrf;
        // The text splits into interface, address, VRF and state only when it has exactly four
        // fields. With three or five, the whole text becomes the interface name and the rest stays
        // empty. The state is compared exactly, so "Up" does not count as up.
        bool up;
    } cases[] = {
        {"Gi0#10.1.1.1#red#up", "Gi0", "10.1.1.1", "red", true},
        {"Gi0#10.1.1.1#red#down", "Gi0", "10.1.1.1", "red", false},
        {"Gi0#10.1.1.1#red#Up", "Gi0", "10.1.1.1", "red", false},
        {"Gi0", "Gi0", "", "", false},
        {"a#b#c", "a#b#c", "", "", false},
        {"a#b#c#up#x", "a#b#c#up#x", "", "", false},
    };
    for (auto &k : cases) {
        TunnelSource s = parse_tunnel_source(k.text);
        EXPECT_EQ(s.intf, k.intf) << k.text;
        EXPECT_EQ(s.addr, k.addr) << k.text;
        EXPECT_EQ(s.vrf, k.vrf) << k.text;
        EXPECT_EQ(s.up, k.up) << k.text;
    }
}

TEST(Tunnels, ReconnectRulesAndPass)
{
    CfgMgmt c;
    FakeServer s;
    c.Server = &s;
    const std::string v4 = "10.0.0.1:57500", v6 = "[2001:db8::1]:57500";
    EXPECT_TRUE(IsAFIPv4(v4));
    // The port is part of the expected form, so a bare IPv4 address is not recognized.
    EXPECT_FALSE(IsAFIPv4("10.0.0.1"));
    EXPECT_FALSE(IsAFIPv4(v6));
    c.SetTunnelDialout(v4);
    c.SetTunnelDialout(v6);
    CfgTunnel t;
    capture_traces([&] { c.CloseOrReconnectTunnels(); });
    ASSERT_TRUE(c.TunnelEntry(v4, &t));
    EXPECT_FALSE(t.reconnect);
    c.SetTunnelDialout(v4);  // present: unchanged
    ASSERT_TRUE(c.TunnelEntry(v4, &t));
    EXPECT_FALSE(t.reconnect);

    c.SetTunnelSourceVirtualIPv4(v6);  // IPv6 destination: flag only
    ASSERT_TRUE(c.TunnelEntry(v6, &t));
    EXPECT_TRUE(t.srcVirtualIPv4);
    EXPECT_FALSE(t.reconnect);
    c.UnsetTunnelSourceVirtualIPv4(v4);  // reconnects even when already off
    ASSERT_TRUE(c.TunnelEntry(v4, &t));
    EXPECT_TRUE(t.reconnect);
    capture_traces([&] { c.CloseOrReconnectTunnels(); });

    // With the virtual IPv4 source on, a source change stores without reconnect.
    c.SetTunnelSourceVirtualIPv4(v4);
    // Switching the virtual source on may flag the entry itself. Clearing that here means the
    // check below sees only the effect of the source change.
    capture_traces([&] { c.CloseOrReconnectTunnels(); });
    capture_traces([&] { c.SetTunnelDialoutSrcIntf(v4, "Gi0#1.1.1.1#red#up"); });
    ASSERT_TRUE(c.TunnelEntry(v4, &t));
    EXPECT_EQ(t.srcIp, "1.1.1.1");
    EXPECT_FALSE(t.reconnect);

    // Host name: only destinations without a target, only on change.
    c.SetTunnelDialoutTarget(v6, "tgt");
    // Drops any flag left by setting the target, so what is seen next comes from the host name
    // alone.
    capture_traces([&] { c.CloseOrReconnectTunnels(); });
    c.SetHostname("r1");
    ASSERT_TRUE(c.TunnelEntry(v4, &t));
    EXPECT_TRUE(t.reconnect);
    ASSERT_TRUE(c.TunnelEntry(v6, &t));
    EXPECT_FALSE(t.reconnect);
    capture_traces([&] { c.CloseOrReconnectTunnels(); });
    c.SetHostname("r1");
    ASSERT_TRUE(c.TunnelEntry(v4, &t));
    EXPECT_FALSE(t.reconnect);

    // Earlier passes may have logged starts. With the log emptied, the final comparison demands
    // one stop for each destination and nothing else.
    s.tunnel_log.clear();
    c.UnsetTunnelDialout(v4);
    c.UnsetTunnelDialout(v6);
    capture_traces([&] { c.CloseOrReconnectTunnels(); });
    EXPECT_EQ(c.TunnelCount(), 0u);
    std::sort(s.tunnel_log.begin(), s.tunnel_log.end());  // walk order is unspecified
    EXPECT_EQ(s.tunnel_log, (std::vector<std::string>{"stop " + v4, "stop " + v6}));
}

// An interface report that repeats what the destination holds reconnects
// nothing; one that changes the address reconnects and says so.
TEST(Tunnels, SourceInterfaceUpdateReconnectsOnlyOnChange)
{
    CfgMgmt c;
    FakeServer s;
    c.Server = &s;
    const std::string d = "10.0.0.1:57500";
    c.SetTunnelDialout(d);
    // Stores the first report and clears the flag it may raise, so the first row below really is a
    // repetition.
    capture_traces([&] {
        c.SetTunnelDialoutSrcIntf(d, "Gi0#1.1.1.1#red#up");
        c.CloseOrReconnectTunnels();
    });
    CfgTunnel t;
    struct {
        const char *report;
        bool reconnect;
    } rows[] = {{"Gi0#1.1.1.1#red#up", false}, {"Gi0#2.2.2.2#red#up", true}, {"Gi0#2.2.2.2#red#down", true}};
    for (auto &r : rows) {
        std::string out = capture_traces([&] { c.SetTunnelDialoutSrcIntfUpdate("Gi0", r.report); });
        ASSERT_TRUE(c.TunnelEntry(d, &t));
        EXPECT_EQ(t.reconnect, r.reconnect) << r.report;
        EXPECT_EQ(out.find("reconnect src interface") != std::string::npos, r.reconnect) << out;
        capture_traces([&] { c.CloseOrReconnectTunnels(); });
    }
    ASSERT_TRUE(c.TunnelEntry(d, &t));
    EXPECT_EQ(t.srcIp, "2.2.2.2");
    // The down report switches the state off but keeps the address it carried.
    EXPECT_FALSE(t.ifState);
}
