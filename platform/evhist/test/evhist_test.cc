// Event-history classes and histories: the ring keeps the last events of
// the class's depth, sticky events stay, repeats fold into one.
#include <gtest/gtest.h>

#include <vector>

#include "evhist.h"

namespace {
// Checks the history rules through the public calls, using one table of four types, of which 1 and
// 3 are sticky. The klass guard registers a class for the length of a test and destroys it at the
// end, which frees the name again. The events helper turns a history into pairs that can be
// compared in one step, so each check shows the whole expected content in order.
const evh_event_type_t k_types[] = {{1, 1, "object create"}, {2, 0, "object modify"}, {3, 1, "object delete"},
                                    {5, 0, "object refcount decrement"}};

struct klass {
    evh_class_t *c = nullptr;
    klass(const char *name, uint32_t depth) { EXPECT_EQ(evh_class_create(name, k_types, 4, depth, &c), 0u); }
    ~klass() { evh_class_destroy(&c); }
};

// Each pair is the type, then sticky << 1 | many: {1, 3} is a sticky event that was repeated, {2,
// 1} a ring event that was repeated, {5, 0} a ring event seen once.
std::vector<std::pair<uint8_t, uint8_t>> events(const evh_hist_t &h)
{
    evh_event_t ev[EVH_DEPTH_MAX + EVH_STICKY_MAX];
    uint8_t sticky[EVH_DEPTH_MAX + EVH_STICKY_MAX];
    uint32_t n = evh_events(&h, ev, sticky, EVH_DEPTH_MAX + EVH_STICKY_MAX);
    std::vector<std::pair<uint8_t, uint8_t>> v;
    for (uint32_t i = 0; i < n; i++)
        v.push_back({ev[i].type, (uint8_t)(sticky[i] << 1 | ev[i].many)});
    return v;
}
}  // namespace

TEST(EvHist, RingStickyAndRepeats)
{
    klass k("TEST-CLASS", 3);
    evh_hist_t h;
    evh_hist_init(&h, k.c);
    using ev = std::vector<std::pair<uint8_t, uint8_t>>;
    EXPECT_EQ(evh_add_at(&h, 1, 10), 0);
    EXPECT_EQ(evh_add_at(&h, 2, 11), 0);
    EXPECT_EQ(evh_add_at(&h, 2, 12), 0);  // folded into the one before
    EXPECT_EQ(events(h), (ev{{1, 2}, {2, 1}}));
    // Alternating types prevent folding, so the ring is offered 2, 5, 2, 5 and keeps the last
    // three.
    for (uint8_t t : {5, 2, 5})
        EXPECT_EQ(evh_add(&h, t), 0);
    // Depth 3: the oldest ring events went, the sticky create stays.
    EXPECT_EQ(events(h), (ev{{1, 2}, {5, 0}, {2, 0}, {5, 0}}));
    EXPECT_EQ(evh_add(&h, 3), 0);
    EXPECT_EQ(evh_add(&h, 1), 0);  // a second create only marks the first
    // Neither the delete nor the second create used a ring slot, so the three ring events are
    // unchanged.
    EXPECT_EQ(events(h), (ev{{1, 3}, {3, 2}, {5, 0}, {2, 0}, {5, 0}}));
    // A type the class lacks is not recorded.
    EXPECT_EQ(evh_add(&h, 4), (int)EVH_ERR_INVAL);
    EXPECT_EQ(events(h).size(), 5u);
    evh_event_t one[2];
    // Room for two returns just the sticky events, and the sticky array may be null. The create
    // still carries stamp 10, although it was repeated later.
    EXPECT_EQ(evh_events(&h, one, nullptr, 2), 2u);
    EXPECT_EQ(one[0].stamp_ns, 10u);
}

TEST(EvHist, ClassesByName)
{
    klass k("IIDMGR-TEST-CLASS", 6);
    EXPECT_EQ(evh_class_find("IIDMGR-TEST-CLASS"), k.c);
    EXPECT_STREQ(evh_class_name(k.c), "IIDMGR-TEST-CLASS");
    EXPECT_EQ(evh_class_depth(k.c), 6u);
    EXPECT_STREQ(evh_type_name(k.c, 5), "object refcount decrement");
    EXPECT_STREQ(evh_type_name(k.c, 9), "");
    EXPECT_TRUE(evh_type_is_sticky(k.c, 3));
    EXPECT_FALSE(evh_type_is_sticky(k.c, 2));
    evh_class_t *dup = nullptr;
    EXPECT_EQ(evh_class_create("IIDMGR-TEST-CLASS", k_types, 4, 6, &dup), EVH_ERR_EXISTS);
    // A refused create leaves the output pointer alone.
    EXPECT_EQ(dup, nullptr);
    const evh_event_type_t zero[] = {{0, 0, "none"}}, twice[] = {{1, 0, "a"}, {1, 0, "b"}},
                           three_sticky[] = {{1, 1, "a"}, {2, 1, "b"}, {3, 1, "c"}};
    // Each row breaks one rule: empty name, depth too small or too large, type 0, a type given
    // twice, too many sticky types, null name, and a count without a table.
    struct {
        const char *name;
        const evh_event_type_t *types;
        uint32_t n, depth;
    } bad[] = {{"", k_types, 4, 6},   {"X", k_types, 4, 0},    {"X", k_types, 4, EVH_DEPTH_MAX + 1},
               {"X", zero, 1, 6},     {"X", twice, 2, 6},      {"X", three_sticky, 3, 6},
               {nullptr, k_types, 4, 6}, {"X", nullptr, 2, 6}};
    for (auto &b : bad)
        EXPECT_EQ(evh_class_create(b.name, b.types, b.n, b.depth, &dup), EVH_ERR_INVAL) << (b.name ? b.name : "-");
    // None of the refused calls left an entry behind.
    EXPECT_EQ(evh_class_find("X"), nullptr);
    // Without a class nothing is kept.
    evh_hist_t h;
    evh_hist_init(&h, nullptr);
    EXPECT_EQ(evh_add(&h, 1), (int)EVH_ERR_INVAL);
    EXPECT_EQ(evh_events(&h, nullptr, nullptr, 0), 0u);
}

TEST(EvHist, StampsReadAsUtcWithMilliseconds)
{
    char out[48];
    // 2026-12-19 20:41:07.123456789 UTC
    EXPECT_EQ(evh_format_stamp(1797712867123456789ull, out, sizeof out), 23u);
    EXPECT_STREQ(out, "2026-12-19 20:41:07.123");
    EXPECT_EQ(evh_format_stamp(0, out, sizeof out), 23u);
    EXPECT_STREQ(out, "1970-01-01 00:00:00.000");
    // A short buffer still ends the text.
    EXPECT_EQ(evh_format_stamp(0, out, 5), 4u);
    EXPECT_STREQ(out, "1970");
    // With size 0 nothing is written, not even a terminator.
    EXPECT_EQ(evh_format_stamp(0, out, 0), 0u);
}
