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
