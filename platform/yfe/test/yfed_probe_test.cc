// Ping and traceroute output read into the device's reply records.
#include <gtest/gtest.h>

#include "yfed_probe.h"

using yfe::Json;

TEST(Probe, PingOutputGivesOneRecordPerReplyAndTheSummary)
{
    const char *out =
        "PING 10.9.0.2 (10.9.0.2) 56(84) bytes of data.\n"
        "64 bytes from 10.9.0.2: icmp_seq=1 ttl=64 time=0.031 ms\n"
        "From 10.9.0.1 icmp_seq=2 Destination Host Unreachable\n"
        "64 bytes from peer (10.9.0.2): icmp_seq=3 ttl=63 time=2.6 ms\n"
        "\n--- 10.9.0.2 ping statistics ---\n"
        "3 packets transmitted, 2 received, +1 errors, 33.3333% packet loss, time 2003ms\n"
        "rtt min/avg/max/mdev = 0.031/1.315/2.600/1.284 ms\n";
    Json r = yfe::ping_record(out, "10.9.0.2");
    const Json &rep = r["replies"]["reply"];
    // Three probes give two records, as the unreachable line is no reply. The size is asserted
    // because the elements are indexed next.
    ASSERT_EQ(rep.size(), 2u);
    EXPECT_EQ(rep[0]["reply-source"], "10.9.0.2");
    EXPECT_EQ(rep[0]["time"], "0");
    EXPECT_EQ(rep[1]["reply-source"], "10.9.0.2");
    // Times are rounded to whole milliseconds and held as strings: 0.031 gives "0" and 2.6 gives
    // "3".
    EXPECT_EQ(rep[1]["time"], "3");
    // The index follows icmp_seq, not the position in the array, so the second record has 3.
    EXPECT_EQ(rep[1]["reply-index"], "3");
    EXPECT_EQ(rep[1]["ttl"], "63");
    EXPECT_EQ(r["total"], "3");
    EXPECT_EQ(r["hits"], "2");
    EXPECT_EQ(r["rtt-avg"], "1");
    EXPECT_EQ(r["rtt-max"], "3");
    // Two of three is 66.67 percent, cut to 66 rather than rounded up as the times are.
    EXPECT_EQ(r["success-rate"], "66");
}

TEST(Probe, TracerouteOutputGivesHopsWithTheirProbes)
{
    const char *out =
        "traceroute to far (10.9.0.9), 30 hops max, 60 byte packets\n"
        " 1  10.9.0.1  0.4 ms  1.6 ms\n"
        " 2  *  *\n"
        " 3  far (10.9.0.9)  2.2 ms !H\n"
        " 4  10.9.0.7  1.0 ms !10\n";
    Json r = yfe::traceroute_record(out);
    EXPECT_EQ(r["dest-hostname"], "far");
    EXPECT_EQ(r["destination"], "10.9.0.9");
    // Compared as a number: unlike the ping fields, this one and the hop fields below are not
    // strings, and a JSON string would not equal 60.
    EXPECT_EQ(r["data-size"], 60);
    const Json &h = r["hops"]["hop"];
    ASSERT_EQ(h.size(), 4u);
    // Hop 1 shows no name, so its address serves as both. Hop 2 got no answer: both texts are
    // empty, yet its two stars still count as probes, in state 1. The marks after a time set the
    // state: !H gives 4, and !10 gives 3 with 10 as the code.
    struct {
        int index;
        const char *addr, *name;
        size_t probes;
        int first_ms, state, code;
    } want[] = {{1, "10.9.0.1", "10.9.0.1", 2, 0, 0, 0},
                {2, "", "", 2, 0, 1, 0},
                {3, "10.9.0.9", "far", 1, 2, 4, 0},
                {4, "10.9.0.7", "10.9.0.7", 1, 1, 3, 10}};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(h[i]["hop-index"], want[i].index);
        EXPECT_EQ(h[i]["hop-address"], want[i].addr);
        EXPECT_EQ(h[i]["hop-hostname"], want[i].name);
        const Json &p = h[i]["probes"]["probe"];
        ASSERT_EQ(p.size(), want[i].probes);
        EXPECT_EQ(p[0]["delta-time"], want[i].first_ms);
        EXPECT_EQ(p[0]["state"], want[i].state);
        EXPECT_EQ(p[0]["icmp-code"], want[i].code);
    }
    // The loop looks only at first probes; this second one shows 1.6 ms rounding up to 2.
    EXPECT_EQ(h[0]["probes"]["probe"][1]["delta-time"], 2);
}
