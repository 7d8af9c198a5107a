// Splitting a term class-map name: the term id before the first marker,
// the classifier after the last, bounded, the name itself left whole.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "ocqos_names.h"

TEST(QuorrelNames, TermClassMapSplit)
{
    const struct {
        const char *name;
        int ok;
        const char *id, *classifier;
    } rows[] = {
        {"10__IPV4__c1", 1, "10", "c1"},
        {"10__IPV4____IPV6__c1", 1, "10", "c1"},
        {"7__IPV6____MPLS____IPV4__cls", 1, "7", "cls"},
        {"10__MPLS__c1", 1, "10", "c1"},
        {"oc_queue_q1", 0, "", ""},
        {"__IPV4__c1", 0, "", ""},
        {"10__IPV4__", 0, "", ""},
        {"", 0, "", ""},
    };
    for (const auto &r : rows) {
        char id[64], cls[300];
        std::string before = r.name;
        EXPECT_EQ(r.ok, ocqos_split_term_class_map(r.name, id, sizeof id, cls, sizeof cls)) << r.name;
        EXPECT_STREQ(r.id, id) << r.name;
        EXPECT_STREQ(r.classifier, cls) << r.name;
        EXPECT_EQ(before, r.name);
    }
    // Names longer than the buffers are skipped, never cut or overrun.
    std::string long_id(100, '1'), long_cls(299, 'c');
    char id[64], cls[64];
    EXPECT_EQ(0, ocqos_split_term_class_map((long_id + "__IPV4__c1").c_str(), id, sizeof id, cls, sizeof cls));
    EXPECT_EQ(0, ocqos_split_term_class_map(("1__IPV4__" + long_cls).c_str(), id, sizeof id, cls, sizeof cls));
    EXPECT_STREQ("", cls);
}

TEST(QuorrelNames, StrsepM)
{
    char text[] = "a__b____c";
    char *cur = text;
    const char *want[] = {"a", "b", "", "c"};
    for (const char *w : want)
        EXPECT_STREQ(w, strsep_m(&cur, "__"));
    EXPECT_EQ(nullptr, cur);
    EXPECT_EQ(nullptr, strsep_m(&cur, "__"));
    char whole[] = "plain";
    cur = whole;
    EXPECT_STREQ("plain", strsep_m(&cur, "__"));
    EXPECT_EQ(nullptr, cur);
}

// A scheduler's sequence map and an interface queue's profile map, split on
// copies into bounded buffers: a part that does not fit skips the name.
TEST(QuorrelNames, SequenceAndInterfaceQueueSplits)
{
    const struct {
        const char *name;
        int ok;
        const char *policy, *seq;
    } seqs[] = {
        {"sp__seq__10", 1, "sp", "10"},
        {"sp__seq__1__seq__2", 1, "sp", "1__seq__2"},
        {"sp", 0, "", ""},
        {"__seq__1", 0, "", ""},
        {"sp__seq__", 0, "", ""},
        {"sp__seq__12345678901234567890", 0, "", ""},
    };
    for (const auto &r : seqs) {
        char p[63] = "", s[20] = "";
        EXPECT_EQ(r.ok, ocqos_split_seq_policy(r.name, p, sizeof p, s, sizeof s)) << r.name;
        EXPECT_STREQ(r.policy, p) << r.name;
        EXPECT_STREQ(r.seq, s) << r.name;
    }
    char p[63] = "", s[20] = "";
    // Built by append: gcc 12 reads a temporary's operator+ as an overrun of
    // its inline buffer (-Warray-bounds), which it is not.
    const std::string fits = std::string(62, 'P').append("__seq__1"), over = std::string(63, 'P').append("__seq__1");
    EXPECT_EQ(0, ocqos_split_seq_policy(over.c_str(), p, sizeof p, s, sizeof s));
    EXPECT_EQ(1, ocqos_split_seq_policy(fits.c_str(), p, sizeof p, s, sizeof s));

    const struct {
        const char *name;
        int r;
        const char *intf, *queue, *profile;
    } qms[] = {
        {"oc_intfGigE0_0_0__q1__p1", 0, "GigE0/0/0", "q1", "p1"},
        {"oc_intfx_y__q1__p1__more", 0, "x/y", "q1", "p1"},
        {"oc_intf__q1__p1", 1, "", "", ""},
        {"oc_intfx_y", 2, "", "", ""},
        {"oc_intfx_y__q1", 3, "", "", ""},
        {"oc_intfx_y__q1__", 3, "", "", ""},
        {"oc_qm_p1", 1, "", "", ""},
    };
    for (const auto &r : qms) {
        char i[64] = "", q[300] = "", m[300] = "";
        EXPECT_EQ(r.r, ocqos_split_intf_qm_policy(r.name, i, sizeof i, q, sizeof q, m, sizeof m)) << r.name;
        EXPECT_STREQ(r.intf, i) << r.name;
        EXPECT_STREQ(r.queue, q) << r.name;
        EXPECT_STREQ(r.profile, m) << r.name;
    }
    char i[64], q[300], m[300];
    EXPECT_EQ(4, ocqos_split_intf_qm_policy(("oc_intf" + std::string(64, 'x') + "__q1__p1").c_str(), i, sizeof i, q,
                                            sizeof q, m, sizeof m));
}
