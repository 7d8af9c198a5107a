// The encapsulation-id service: reference counts per key, sentinels for
// keys it does not program, the ready callback and what it records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "fib_encap_id.h"
#include "plat_root.h"
#include "tessa_test.h"

namespace {

struct Loop {
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    std::thread th;
    Loop()
    {
        th = std::thread([this] {
            event_context_t ctx = {};
            ctx.evm = evm;
            while (event_block(&ctx) == 0 || errno == EINTR)
                if (ctx.kind != EVENT_KIND_NONE)
                    vesk_event_dispatch(&ctx);
        });
    }
    ~Loop()
    {
        event_manager_stop(evm);
        th.join();
        event_manager_destroy(evm);
    }
};

// A service opened under a root whose description holds facts.
struct Service {
    tessa_test::TempRoot root;
    Loop loop;
    std::atomic<int> ready{0};
    fib_encap_id_mgr_t *h = nullptr;
    explicit Service(const char *facts = "", uint32_t version = 2)
    {
        plat_mkdirs((root.path() + "/etc").c_str(), 0755);
        std::ofstream(root.path() + "/etc/platform.conf") << facts;
        plat_fact_reload();
        EXPECT_EQ(0u, fib_encap_id_mgr_init(
                          loop.evm, version, [](void *c) { static_cast<std::atomic<int> *>(c)->fetch_add(1); },
                          &ready, &h));
    }
    ~Service()
    {
        fib_encap_id_mgr_close(h);
        plat_fact_reload();
    }
};

fib_encap_id_path_key_t key(uint32_t type, uint8_t last)
{
    fib_encap_id_path_key_t k{};
    k.version = 1;
    k.table_id = 0xe0800000;
    k.prefix.af = 10;
    k.prefix.len = 16;
    k.prefix.addr[15] = last;
    k.prefix_len = 128;
    k.key_type = type;
    return k;
}

TEST(FibEncapId, ReadyOnTheGivenManagerAndOnePerProcess)
{
    Service s;
    ASSERT_TRUE(tessa_test::wait_for([&] { return s.ready.load() == 1; }));
    fib_encap_id_mgr_t *other = nullptr;
    EXPECT_EQ(FIB_ENCAP_ID_EBUSY, fib_encap_id_mgr_init(s.loop.evm, 2, nullptr, nullptr, &other));
    EXPECT_EQ(FIB_ENCAP_ID_EINVAL, fib_encap_id_mgr_init(nullptr, 2, nullptr, nullptr, &other));
    EXPECT_TRUE(fib_encap_id_mgr_mpls_v2_api_support(s.h));
}

TEST(FibEncapId, InterfaceVersionIsAPlatformFact)
{
    struct {
        const char *facts;
        uint32_t asked;
        int v2;
    } cases[] = {{"", 2, 1}, {"fib_encap_id_v2=0\n", 2, 0}, {"", 1, 0}, {"fib_encap_id_v2=1\n", 1, 0}};
    for (auto &c : cases) {
        Service s(c.facts, c.asked);
        EXPECT_EQ(c.v2, fib_encap_id_mgr_mpls_v2_api_support(s.h)) << c.facts << c.asked;
    }
}

TEST(FibEncapId, PathIdsAreCountedPerKey)
{
    Service s;
    auto a = key(FIB_ENCAP_ID_KEY_LABEL, 1), b = key(FIB_ENCAP_ID_KEY_LABEL, 2);
    fib_encap_id_t ida, ida2, idb, got;
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, &a, 1, &ida));
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, &a, 1, &ida2));
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, &b, 1, &idb));
    EXPECT_EQ(ida, ida2);
    EXPECT_NE(ida, idb);
    EXPECT_LT(ida, FIB_ENCAP_ID_NOPROG);
    EXPECT_EQ(2u, fib_encap_id_mpls_refs(s.h, &a));
    ASSERT_EQ(0u, fib_encap_id_mpls_del(s.h, &a, 1));
    ASSERT_EQ(0u, fib_encap_id_mpls_lookup(s.h, &a, 1, &got));
    EXPECT_EQ(ida, got);
    ASSERT_EQ(0u, fib_encap_id_mpls_del(s.h, &a, 1));
    EXPECT_EQ(FIB_ENCAP_ID_ENOENT, fib_encap_id_mpls_lookup(s.h, &a, 1, &got));
    EXPECT_EQ(FIB_ENCAP_ID_ENOENT, fib_encap_id_mpls_del(s.h, &a, 1));
    // The standby stores the ids it is given.
    fib_encap_id_t given = 0x7777;
    ASSERT_EQ(0u, fib_encap_id_mpls_set(s.h, &a, &given, 1));
    ASSERT_EQ(0u, fib_encap_id_mpls_lookup(s.h, &a, 1, &got));
    EXPECT_EQ(given, got);
}

// Thousands of keys, keys that differ only in zero and non-zero bytes, and
// every other one given back: each still answers its own id, the ones
// given back none, through growth and deletes in the middle of runs.
TEST(FibEncapId, ManyKeysKeepTheirIdsThroughDeletes)
{
    Service s;
    constexpr uint32_t n = 5000;
    auto nth = [](uint32_t i) {
        fib_encap_id_path_key_t k = key(FIB_ENCAP_ID_KEY_LABEL, (uint8_t)i);
        k.prefix.addr[14] = (uint8_t)(i >> 8);
        k.labels[i % FIB_ENCAP_ID_MAX_LABELS] = i % 3;  // a zero or a one at one of several places
        k.num_labels = FIB_ENCAP_ID_MAX_LABELS;
        return k;
    };
    std::vector<fib_encap_id_t> ids(n);
    for (uint32_t i = 0; i < n; i++) {
        auto k = nth(i);
        ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, &k, 1, &ids[i])) << i;
    }
    EXPECT_EQ(n, fib_encap_id_mpls_count(s.h));
    for (uint32_t i = 0; i < n; i += 2) {
        auto k = nth(i);
        ASSERT_EQ(0u, fib_encap_id_mpls_del(s.h, &k, 1)) << i;
    }
    EXPECT_EQ(n / 2, fib_encap_id_mpls_count(s.h));
    for (uint32_t i = 0; i < n; i++) {
        auto k = nth(i);
        fib_encap_id_t got = 0;
        if (i % 2) {
            ASSERT_EQ(0u, fib_encap_id_mpls_lookup(s.h, &k, 1, &got)) << i;
            EXPECT_EQ(ids[i], got) << i;
        } else
            EXPECT_EQ(FIB_ENCAP_ID_ENOENT, fib_encap_id_mpls_lookup(s.h, &k, 1, &got)) << i;
    }
}

// A standby sets the active's ids; after a takeover it hands out ids of
// its own to new keys, never one that a set key holds.
TEST(FibEncapId, IdsSetAreNotHandedOutAgain)
{
    struct {
        const char *what;
        uint32_t version;
        uint32_t set_type; // FIB_ENCAP_ID_KEY_*, or 0 for a next-hop key
    } cases[] = {{"path key", 1, FIB_ENCAP_ID_KEY_LABEL},
                 {"prefix list", 2, FIB_ENCAP_ID_KEY_PREFIX},
                 {"next-hop key", 2, 0}};
    for (auto &c : cases) {
        Service s("", c.version);
        const fib_encap_id_t base = 0x1000, given[2] = {base + 16, base + 17};
        if (c.set_type) {
            fib_encap_id_path_key_t keys[2] = {key(c.set_type, 1), key(FIB_ENCAP_ID_KEY_LABEL, 2)};
            ASSERT_EQ(0u, fib_encap_id_mpls_set(s.h, keys, given, 2)) << c.what;
        } else {
            fib_encap_id_nhid_key_t k{0xe0800000, 0x40, 10, 16, {}, {}, 1};
            ASSERT_EQ(0u, fib_encap_id_nhid_set(s.h, &k, given[1])) << c.what;
        }
        // New keys of both kinds: ids above every id set.
        fib_encap_id_nhid_key_t nk{0xe0800000, 0x41, 10, 16, {}, {}, 1};
        fib_encap_id_t fresh = 0, nfresh = 0;
        auto k = key(FIB_ENCAP_ID_KEY_LABEL, 9);
        ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, &k, 1, &fresh)) << c.what;
        ASSERT_EQ(0u, fib_encap_id_nhid_get(s.h, &nk, &nfresh)) << c.what;
        EXPECT_GT(fresh, given[1]) << c.what;
        EXPECT_GT(nfresh, fresh) << c.what;
    }
    // A sentinel or an id at the top of the space leaves the ids handed out
    // where they were.
    Service s("", 1);
    auto a = key(FIB_ENCAP_ID_KEY_LABEL, 1), b = key(FIB_ENCAP_ID_KEY_LABEL, 2), n = key(FIB_ENCAP_ID_KEY_LABEL, 3);
    fib_encap_id_t first = 0, top = FIB_ENCAP_ID_NOPROG - 1, none = FIB_ENCAP_ID_NONE, next = 0;
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, &n, 1, &first));
    ASSERT_EQ(0u, fib_encap_id_mpls_set(s.h, &a, &top, 1));
    ASSERT_EQ(0u, fib_encap_id_mpls_set(s.h, &b, &none, 1));
    auto c = key(FIB_ENCAP_ID_KEY_LABEL, 4);
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, &c, 1, &next));
    EXPECT_EQ(first + 1, next);
}

// Under version 2 a prefix's list replaces the one it held: keys it no
// longer names give their id back, ones it keeps are not counted twice, and
// the prefix key's deletion gives back the whole list. Under version 1 the
// same calls count every key.
TEST(FibEncapId, PrefixListsHoldTheirKeysOnce)
{
    const auto P = key(FIB_ENCAP_ID_KEY_PREFIX, 1), A = key(FIB_ENCAP_ID_KEY_LABEL, 1),
               L = key(FIB_ENCAP_ID_KEY_PATH_LIST, 1);
    const auto Q = key(FIB_ENCAP_ID_KEY_PREFIX, 2), L2 = key(FIB_ENCAP_ID_KEY_PATH_LIST, 2);
    auto b = A;
    b.ifh = 7;  // another path of the same prefix
    std::vector<fib_encap_id_path_key_t> wide{P, A, b};  // more paths than a short list holds in place
    for (uint32_t i = 8; i < 14; i++) {
        wide.push_back(A);
        wide.back().ifh = i;
    }
    wide.push_back(b);  // named twice, held once
    wide.push_back(L);
    auto p2 = P;
    p2.local_label = 24005;  // the same prefix with other route fields
    struct step {
        enum { lock, set, del } op;
        std::vector<fib_encap_id_path_key_t> keys;
    };
    struct {
        const char *what;
        uint32_t version;
        std::vector<step> steps;
        uint32_t held;  // path keys holding an id afterwards
        uint32_t refs_a;
    } cases[] = {
        {"sent twice", 2, {{step::lock, {P, A, L}}, {step::lock, {P, A, L}}}, 3, 1},
        {"a path replaced", 2, {{step::lock, {P, A, L}}, {step::lock, {P, b, L}}}, 3, 0},
        {"many paths, then few", 2, {{step::lock, wide}, {step::lock, wide}, {step::lock, {P, A, L}}}, 3, 1},
        {"a path added then gone", 2, {{step::lock, {P, A, L}}, {step::lock, {P, A, b, L}}, {step::lock, {P, A, L}}}, 3, 1},
        {"the route deleted", 2, {{step::lock, {P, A, b, L}}, {step::del, {P}}}, 0, 0},
        {"deleted after its route fields changed", 2, {{step::lock, {P, A, L}}, {step::lock, {p2, A, L}}, {step::del, {p2}}}, 0, 0},
        // A delete naming the prefix's keys beside it gives each back once:
        // the other prefix still holds A.
        {"deleted with its keys named", 2,
         {{step::lock, {P, A, L}}, {step::lock, {Q, A, L2}}, {step::del, {P, A, L}}}, 3, 1},
        {"the standby's list replaced and deleted", 2, {{step::set, {P, A, L}}, {step::set, {P, b, L}}, {step::del, {P}}}, 0, 0},
        {"first version counts every key", 1, {{step::lock, {P, A, L}}, {step::lock, {P, A, L}}}, 3, 2},
    };
    for (const auto &c : cases) {
        Service s(c.version == 2 ? "" : "fib_encap_id_v2=0\n", c.version);
        for (const step &st : c.steps) {
            std::vector<fib_encap_id_t> ids(st.keys.size(), 0x5000);
            uint32_t n = (uint32_t)st.keys.size();
            if (st.op == step::lock)
                ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, st.keys.data(), n, ids.data())) << c.what;
            else if (st.op == step::set)
                ASSERT_EQ(0u, fib_encap_id_mpls_set(s.h, st.keys.data(), ids.data(), n)) << c.what;
            else
                ASSERT_EQ(0u, fib_encap_id_mpls_del(s.h, st.keys.data(), n)) << c.what;
        }
        EXPECT_EQ(c.held, fib_encap_id_mpls_count(s.h)) << c.what;
        EXPECT_EQ(c.refs_a, fib_encap_id_mpls_refs(s.h, &A)) << c.what;
    }
}

// A key a list holds, given back on its own: the list's later change must
// not reach the key made after it, nor count the key named again twice.
TEST(FibEncapId, KeyGivenBackBesideItsListLeavesOtherKeysAlone)
{
    const auto P = key(FIB_ENCAP_ID_KEY_PREFIX, 1), A = key(FIB_ENCAP_ID_KEY_LABEL, 1),
               L = key(FIB_ENCAP_ID_KEY_PATH_LIST, 1), C = key(FIB_ENCAP_ID_KEY_LABEL, 3);
    auto b = A;
    b.ifh = 7;
    Service s;
    fib_encap_id_t ids[3];
    const fib_encap_id_path_key_t first[] = {P, A, L}, other[] = {P, b, L};
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, first, 3, ids));
    ASSERT_EQ(0u, fib_encap_id_mpls_del(s.h, &A, 1));
    EXPECT_EQ(0u, fib_encap_id_mpls_refs(s.h, &A));
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, &C, 1, ids));
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, other, 3, ids));
    EXPECT_EQ(1u, fib_encap_id_mpls_refs(s.h, &C));
    EXPECT_EQ(0u, fib_encap_id_mpls_lookup(s.h, &C, 1, ids));
    // A named by the list again is a key of its own with one reference.
    EXPECT_NE(0u, fib_encap_id_mpls_del(s.h, &A, 1));  // A is gone
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, first, 3, ids));
    ASSERT_EQ(0u, fib_encap_id_mpls_del(s.h, &A, 1));
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, first, 3, ids));
    EXPECT_EQ(1u, fib_encap_id_mpls_refs(s.h, &A));
    ASSERT_EQ(0u, fib_encap_id_mpls_del(s.h, &P, 1));
    EXPECT_EQ(0u, fib_encap_id_mpls_refs(s.h, &A));
    EXPECT_EQ(1u, fib_encap_id_mpls_count(s.h));  // C alone
    // A given back, taken again on its own, then the route deleted with its
    // keys named: the list's stale A gives nothing, the live A its own.
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, first, 3, ids));
    ASSERT_EQ(0u, fib_encap_id_mpls_del(s.h, &A, 1));
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, &A, 1, ids));
    ASSERT_EQ(0u, fib_encap_id_mpls_del(s.h, first, 3));
    EXPECT_EQ(0u, fib_encap_id_mpls_refs(s.h, &A));
    EXPECT_EQ(1u, fib_encap_id_mpls_count(s.h));
}

// A list's keys are found again one by one, with their ids, whatever the
// route fields beside the key type hold; the path-list key (the prefix key
// of another type) holds an id of its own.
TEST(FibEncapId, ListKeysAreFoundOneByOne)
{
    Service s;
    struct {
        const char *what;
        void (*fields)(fib_encap_id_path_key_t *);
    } cases[] = {{"plain", [](fib_encap_id_path_key_t *) {}},
                 {"label and attributes", [](fib_encap_id_path_key_t *k) {
                      k->local_label = 24001;
                      k->attr_word = 0x0102;
                  }},
                 {"attributes alone", [](fib_encap_id_path_key_t *k) { k->attr_word = 0x8000; }},
                 {"behaviour", [](fib_encap_id_path_key_t *k) { k->srv6_behavior = 0x47; }}};
    uint8_t last = 10;
    for (const auto &c : cases) {
        auto P = key(FIB_ENCAP_ID_KEY_PREFIX, last), A = key(FIB_ENCAP_ID_KEY_LABEL, last),
             L = key(FIB_ENCAP_ID_KEY_PATH_LIST, last);
        last++;
        c.fields(&P);
        c.fields(&L);
        A.ifh = 9;
        const fib_encap_id_path_key_t list[] = {P, A, L};
        fib_encap_id_t ids[3], found[3];
        ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, list, 3, ids)) << c.what;
        EXPECT_NE(ids[0], ids[2]) << c.what;
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(0u, fib_encap_id_mpls_lookup(s.h, &list[i], 1, &found[i])) << c.what << " " << i;
            EXPECT_EQ(ids[i], found[i]) << c.what << " " << i;
            EXPECT_EQ(1u, fib_encap_id_mpls_refs(s.h, &list[i])) << c.what << " " << i;
        }
    }
    EXPECT_EQ(12u, fib_encap_id_mpls_count(s.h));
}

// Lists of one prefix after another whose path keys differ by a single
// field anywhere in the key, the prefix aside: each list holds its own key,
// found again with its id, and the lists before it keep theirs.
TEST(FibEncapId, ListsOneAfterAnotherKeepTheirOwnKeys)
{
    Service s;
    void (*fields[])(fib_encap_id_path_key_t *) = {
        [](fib_encap_id_path_key_t *) {},
        [](fib_encap_id_path_key_t *) {},  // alike but for the prefix
        [](fib_encap_id_path_key_t *k) { k->local_label = 24001; },
        [](fib_encap_id_path_key_t *k) { k->nexthop.addr[3] = 1; },
        [](fib_encap_id_path_key_t *k) { k->labels[11] = 16; },
        [](fib_encap_id_path_key_t *k) { k->carriers[11].sid[15] = 1; },
        [](fib_encap_id_path_key_t *k) { k->encap_func = 1; },
        [](fib_encap_id_path_key_t *k) { k->num_carriers = 1; },
        [](fib_encap_id_path_key_t *) {},
    };
    std::vector<std::vector<fib_encap_id_path_key_t>> lists;
    std::vector<std::vector<fib_encap_id_t>> given;
    uint8_t last = 40;
    for (auto f : fields) {
        auto P = key(FIB_ENCAP_ID_KEY_PREFIX, last), A = key(FIB_ENCAP_ID_KEY_LABEL, last),
             L = key(FIB_ENCAP_ID_KEY_PATH_LIST, last);
        last++;
        A.ifh = 9;
        f(&A);
        lists.push_back({P, A, L});
        given.emplace_back(3);
        ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, lists.back().data(), 3, given.back().data()));
        for (size_t l = 0; l < lists.size(); l++)
            for (int i = 0; i < 3; i++) {
                fib_encap_id_t found = 0;
                ASSERT_EQ(0u, fib_encap_id_mpls_lookup(s.h, &lists[l][i], 1, &found)) << l << " " << i;
                EXPECT_EQ(given[l][i], found) << l << " " << i;
                EXPECT_EQ(1u, fib_encap_id_mpls_refs(s.h, &lists[l][i])) << l << " " << i;
            }
    }
    EXPECT_EQ(3u * lists.size(), fib_encap_id_mpls_count(s.h));
}

// Lists alike but for their prefix hold their keys' bytes once between
// them: lists replaced and given back in any order leave each other's
// keys as they were.
TEST(FibEncapId, ListsAlikeButForThePrefixOutliveEachOther)
{
    Service s;
    struct list {
        std::vector<fib_encap_id_path_key_t> keys;
        std::vector<fib_encap_id_t> ids = std::vector<fib_encap_id_t>(3);
    };
    auto make = [](uint8_t last, uint8_t hop) {
        list l;
        auto P = key(FIB_ENCAP_ID_KEY_PREFIX, last), A = key(FIB_ENCAP_ID_KEY_LABEL, last),
             L = key(FIB_ENCAP_ID_KEY_PATH_LIST, last);
        A.ifh = 9;
        A.nexthop.addr[3] = hop;
        l.keys = {P, A, L};
        return l;
    };
    auto get = [&](list &l) { ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, l.keys.data(), 3, l.ids.data())); };
    std::vector<list> lists;
    for (uint8_t last = 60; last < 64; last++) {
        lists.push_back(make(last, 1));
        get(lists.back());
    }
    // The last one's keys change and change back; the first's go; the
    // second's change.
    list other = make(63, 2);
    get(other);
    get(lists[3]);
    ASSERT_EQ(0u, fib_encap_id_mpls_del(s.h, &lists[0].keys[0], 1));
    lists[1] = make(61, 2);
    get(lists[1]);
    for (size_t l = 0; l < lists.size(); l++)
        for (int i = 0; i < 3; i++) {
            fib_encap_id_t found = 0;
            if (l == 0) {
                EXPECT_EQ(FIB_ENCAP_ID_ENOENT, fib_encap_id_mpls_lookup(s.h, &lists[l].keys[i], 1, &found)) << i;
                continue;
            }
            ASSERT_EQ(0u, fib_encap_id_mpls_lookup(s.h, &lists[l].keys[i], 1, &found)) << l << " " << i;
            EXPECT_EQ(lists[l].ids[i], found) << l << " " << i;
            EXPECT_EQ(1u, fib_encap_id_mpls_refs(s.h, &lists[l].keys[i])) << l << " " << i;
        }
    EXPECT_EQ(9u, fib_encap_id_mpls_count(s.h));
}

// Lists alike but for their prefix, one after another, among lists of
// other shapes: the standby's ids set with one place given none, another
// prefix's key in place of an own one, a list sent again while a single
// get holds one of its keys too. Each list names a key twice, and is sent
// with and without a key type not programmed. Each list answers as it
// would alone: its keys found again with their ids, each with a reference
// for each list and get holding it.
TEST(FibEncapId, ListsOfOneShapeInTurnAnswerAsAlone)
{
    for (const char *facts : {"", "fib_encap_id_noprog_types=3\n"}) {
        SCOPED_TRACE(facts);
        Service s(facts);
        const bool noprog = *facts != 0;
        auto path = [](uint8_t prefix, uint32_t ifh) {
            auto k = key(FIB_ENCAP_ID_KEY_LABEL, prefix);
            k.ifh = ifh;
            k.labels[11] = 16;  // a word far into the key
            return k;
        };
        enum op { lock, set, single };
        struct step {
            op what;
            uint8_t prefix;
            uint8_t foreign;  // when not 0: the prefix of the key in place 2
        } steps[] = {{lock, 1, 0}, {lock, 2, 0}, {single, 1, 0}, {lock, 1, 0}, {lock, 3, 0},
                     {set, 4, 0},  {lock, 5, 0}, {lock, 6, 1},   {lock, 7, 0}, {lock, 8, 0}};
        // The lists by prefix, the ids each got, and the keys single gets hold.
        std::map<uint8_t, std::vector<fib_encap_id_path_key_t>> lists;
        std::map<uint8_t, std::vector<fib_encap_id_t>> got;
        std::vector<fib_encap_id_path_key_t> singles;
        for (const step &st : steps) {
            const uint8_t p = st.prefix;
            SCOPED_TRACE((int)p);
            const std::vector<fib_encap_id_path_key_t> l{key(FIB_ENCAP_ID_KEY_PREFIX, p), path(p, 9),
                                                         path(st.foreign ? st.foreign : p, 10), path(p, 9),
                                                         key(FIB_ENCAP_ID_KEY_PATH_LIST, p)};
            std::vector<fib_encap_id_t> ids(5, 0x5000);
            if (st.what == single) {
                singles.push_back(l[1]);
                ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, &l[1], 1, ids.data()));
                EXPECT_EQ(got[p][1], ids[0]);
                continue;
            }
            if (st.what == set) {
                ids = {0x7000, 0x7001, FIB_ENCAP_ID_NONE, 0x7001, 0x7004};
                ASSERT_EQ(0u, fib_encap_id_mpls_set(s.h, l.data(), ids.data(), 5));
                if (noprog)
                    ids[0] = FIB_ENCAP_ID_NOPROG;
            } else {
                ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, l.data(), 5, ids.data()));
            }
            if (lists.count(p)) {
                EXPECT_EQ(got[p], ids) << "sent again, a list keeps its ids";
            }
            lists[p] = l;
            got[p] = ids;
        }
        std::set<fib_encap_id_t> own;
        uint32_t held = 0;
        for (const auto &entry : lists) {
            const uint8_t p = entry.first;
            const std::vector<fib_encap_id_path_key_t> &l = entry.second;
            SCOPED_TRACE((int)p);
            const std::vector<fib_encap_id_t> &ids = got[p];
            EXPECT_EQ(noprog, ids[0] == FIB_ENCAP_ID_NOPROG);
            EXPECT_EQ(ids[1], ids[3]) << "a key named twice is one key";
            for (size_t i = 0; i < 5; i++) {
                auto same = [&](const fib_encap_id_path_key_t &k) { return memcmp(&k, &l[i], sizeof k) == 0; };
                uint32_t refs = (uint32_t)std::count_if(singles.begin(), singles.end(), same);
                for (const auto &other : lists) {
                    bool holds = false;
                    for (size_t j = 0; j < 5; j++)
                        holds = holds || (same(other.second[j]) && got[other.first][j] != FIB_ENCAP_ID_NONE);
                    refs += holds;
                }
                const bool unprogrammed = noprog && i == 0;
                if (ids[i] == FIB_ENCAP_ID_NONE || unprogrammed)
                    refs = 0;
                fib_encap_id_t found = 0;
                const zumet rc = fib_encap_id_mpls_lookup(s.h, &l[i], 1, &found);
                if (refs || unprogrammed) {
                    EXPECT_EQ(0u, rc) << i;
                    EXPECT_EQ(ids[i], found) << i;
                } else {
                    EXPECT_EQ(FIB_ENCAP_ID_ENOENT, rc) << i;
                }
                EXPECT_EQ(refs, fib_encap_id_mpls_refs(s.h, &l[i])) << i;
                if (refs && i != 3 && !(i == 2 && p == 6)) {
                    own.insert(ids[i]);
                    held++;
                }
            }
        }
        EXPECT_EQ(held, own.size()) << "each key its own id";
        EXPECT_EQ(held, fib_encap_id_mpls_count(s.h));
        if (noprog)
            continue;  // a prefix key not programmed names no list to delete
        // Each list deleted by its prefix key gives back what it holds: the
        // single get's key is left.
        for (const auto &entry : lists)
            ASSERT_EQ(0u, fib_encap_id_mpls_del(s.h, &entry.second[0], 1)) << (int)entry.first;
        EXPECT_EQ(1u, fib_encap_id_mpls_count(s.h));
        EXPECT_EQ(1u, fib_encap_id_mpls_refs(s.h, &singles[0]));
    }
}

// Lists sent one after another, each alike but for its prefix, with the
// service's mark of the one before: each answers as alone, also when
// another caller's list unlike them came between (its mark is then not
// the service's, and the keys are compared).
TEST(FibEncapId, ListsSentWithTheMarkOfTheOneBeforeAnswerAsAlone)
{
    Service s;
    auto list = [](uint8_t prefix, uint32_t ifh) {
        auto path = key(FIB_ENCAP_ID_KEY_LABEL, prefix);
        path.ifh = ifh;
        path.labels[11] = 16;
        return std::vector<fib_encap_id_path_key_t>{key(FIB_ENCAP_ID_KEY_PREFIX, prefix), path,
                                                    key(FIB_ENCAP_ID_KEY_PATH_LIST, prefix)};
    };
    uint64_t seq = 0;
    std::set<fib_encap_id_t> seen;
    auto check = [&](const std::vector<fib_encap_id_path_key_t> &l, const std::vector<fib_encap_id_t> &ids) {
        for (int i = 0; i < 3; i++) {
            EXPECT_TRUE(seen.insert(ids[i]).second) << i << ": each key its own id";
            fib_encap_id_t found = 0;
            ASSERT_EQ(0u, fib_encap_id_mpls_lookup(s.h, &l[i], 1, &found)) << i;
            EXPECT_EQ(ids[i], found) << i;
            EXPECT_EQ(1u, fib_encap_id_mpls_refs(s.h, &l[i])) << i;
        }
    };
    for (uint8_t p = 1; p <= 5; p++) {
        SCOPED_TRACE((int)p);
        std::vector<fib_encap_id_t> ids(3, 0);
        if (p == 4) {
            const auto other = list(40, 10);
            ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, other.data(), 3, ids.data()));
            check(other, ids);
        }
        const auto l = list(p, 9);
        ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock_next(s.h, l.data(), 3, ids.data(), &seq));
        EXPECT_NE(0u, seq);
        check(l, ids);
    }
    EXPECT_EQ(seen.size(), fib_encap_id_mpls_count(s.h));
}

// A table past 2 MiB of slots grows into slots of its own mapping, made
// ready beside it on huge pages or mapped at the grow: every key keeps its
// id through the grows. Keys held on their own (16-byte slots) pass 2^17
// slots at 49,152 keys; a prefix's lists share the slot arrays' code.
TEST(FibEncapId, TableGrownPastItsOwnMappingKeepsEveryKey)
{
    Service s;
    constexpr uint32_t n = 50000;
    auto nth = [](uint32_t i) {
        fib_encap_id_path_key_t k = key(FIB_ENCAP_ID_KEY_LABEL, (uint8_t)i);
        k.table_id = 0xe0800001;  // of no prefix's list
        k.prefix.addr[13] = (uint8_t)(i >> 16);
        k.prefix.addr[14] = (uint8_t)(i >> 8);
        k.ifh = 7;
        return k;
    };
    std::vector<fib_encap_id_t> ids(n);
    for (uint32_t i = 0; i < n; i++) {
        fib_encap_id_path_key_t k = nth(i);
        ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, &k, 1, &ids[i])) << i;
    }
    EXPECT_EQ(n, fib_encap_id_mpls_count(s.h));
    for (uint32_t i = 0; i < n; i++) {
        fib_encap_id_path_key_t k = nth(i);
        fib_encap_id_t got = 0;
        ASSERT_EQ(0u, fib_encap_id_mpls_lookup(s.h, &k, 1, &got)) << i;
        EXPECT_EQ(ids[i], got) << i;
    }
}

// Room made ahead for prefixes' lists changes no answer: lists got
// between reserves, each growing the table, hold the same ids as without,
// and a prefix's delete still gives back its keys.
TEST(FibEncapId, ListsKeepTheirIdsAcrossRoomMadeAhead)
{
    constexpr uint32_t n = 6000;
    auto list_of = [](uint32_t i) {
        std::vector<fib_encap_id_path_key_t> l{key(FIB_ENCAP_ID_KEY_PREFIX, (uint8_t)i), key(FIB_ENCAP_ID_KEY_LABEL, 1),
                                               key(FIB_ENCAP_ID_KEY_PATH_LIST, 1)};
        l[0].prefix.addr[14] = (uint8_t)(i >> 8);
        l[2].ifh = i % 3;  // a few path lists among the prefixes
        return l;
    };
    auto run = [&](bool ahead, std::vector<fib_encap_id_t> *ids) {
        Service s;
        fib_encap_id_mpls_reserve(s.h, 100);  // nothing held yet: nothing made
        for (uint32_t i = 0; i < n; i++) {
            if (ahead && i % 700 == 1)
                fib_encap_id_mpls_reserve(s.h, 2000 + i);
            auto l = list_of(i);
            ids->resize(ids->size() + 3);
            ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, l.data(), 3, ids->data() + ids->size() - 3)) << i;
        }
        EXPECT_EQ(n + 1 + 3, fib_encap_id_mpls_count(s.h));
        for (uint32_t i = 0; i < n; i++) {
            auto l = list_of(i);
            fib_encap_id_t got[3] = {};
            ASSERT_EQ(0u, fib_encap_id_mpls_lookup(s.h, l.data(), 3, got)) << i;
            for (int k = 0; k < 3; k++)
                EXPECT_EQ((*ids)[i * 3 + k], got[k]) << i;
        }
        for (uint32_t i = 0; i < n; i++) {
            auto l = list_of(i);
            ASSERT_EQ(0u, fib_encap_id_mpls_del(s.h, l.data(), 1)) << i;
        }
        EXPECT_EQ(0u, fib_encap_id_mpls_count(s.h));
    };
    std::vector<fib_encap_id_t> plain, ahead;
    run(false, &plain);
    run(true, &ahead);
    EXPECT_EQ(plain, ahead);
}

TEST(FibEncapId, KeysOfTypesNotProgrammedAnswerTheThirdSentinel)
{
    Service s("fib_encap_id_noprog_types=3,4\n");
    fib_encap_id_path_key_t keys[3] = {key(FIB_ENCAP_ID_KEY_PREFIX, 1), key(FIB_ENCAP_ID_KEY_LABEL, 1),
                                       key(FIB_ENCAP_ID_KEY_PATH_LIST, 1)};
    fib_encap_id_t ids[3];
    ASSERT_EQ(0u, fib_encap_id_mpls_get_and_lock(s.h, keys, 3, ids));
    EXPECT_EQ(FIB_ENCAP_ID_NOPROG, ids[0]);
    EXPECT_LT(ids[1], FIB_ENCAP_ID_NOPROG);
    EXPECT_EQ(FIB_ENCAP_ID_NOPROG, ids[2]);
    EXPECT_EQ(0u, fib_encap_id_mpls_refs(s.h, &keys[0]));
    ASSERT_EQ(0u, fib_encap_id_mpls_lookup(s.h, keys, 3, ids));
    EXPECT_EQ(FIB_ENCAP_ID_NOPROG, ids[0]);
}

TEST(FibEncapId, BadKeysAreRefused)
{
    Service s;
    fib_encap_id_t id;
    struct {
        const char *what;
        void (*spoil)(fib_encap_id_path_key_t *);
    } cases[] = {{"type 0", [](fib_encap_id_path_key_t *k) { k->key_type = 0; }},
                 {"type 5", [](fib_encap_id_path_key_t *k) { k->key_type = 5; }},
                 {"3 backups", [](fib_encap_id_path_key_t *k) { k->num_backups = 3; }},
                 {"13 labels", [](fib_encap_id_path_key_t *k) { k->num_labels = 13; }},
                 {"13 carriers", [](fib_encap_id_path_key_t *k) { k->num_carriers = 13; }}};
    for (auto &c : cases) {
        auto k = key(FIB_ENCAP_ID_KEY_LABEL, 1);
        c.spoil(&k);
        EXPECT_EQ(FIB_ENCAP_ID_EINVAL, fib_encap_id_mpls_get_and_lock(s.h, &k, 1, &id)) << c.what;
    }
    auto k = key(FIB_ENCAP_ID_KEY_LABEL, 1);
    EXPECT_EQ(FIB_ENCAP_ID_EINVAL, fib_encap_id_mpls_get_and_lock(s.h, &k, 0, &id));
    EXPECT_EQ(FIB_ENCAP_ID_EINVAL, fib_encap_id_mpls_get_and_lock(s.h, &k, 1, nullptr));
    EXPECT_EQ(FIB_ENCAP_ID_EINVAL, fib_encap_id_mpls_get_and_lock(nullptr, &k, 1, &id));
}

TEST(FibEncapId, NextHopIdsRolesAndEndOfData)
{
    Service s;
    fib_encap_id_nhid_key_t k{0xe0800000, 0x40, 10, 16, {}, {}, 1};
    fib_encap_id_t id, id2;
    ASSERT_EQ(0u, fib_encap_id_nhid_get(s.h, &k, &id));
    ASSERT_EQ(0u, fib_encap_id_nhid_get(s.h, &k, &id2));
    EXPECT_EQ(id, id2);
    EXPECT_EQ(0u, fib_encap_id_nhid_del(s.h, &k));
    EXPECT_EQ(0u, fib_encap_id_nhid_del(s.h, &k));
    EXPECT_EQ(FIB_ENCAP_ID_ENOENT, fib_encap_id_nhid_del(s.h, &k));
    EXPECT_EQ(FIB_ENCAP_ID_EINVAL, fib_encap_id_nhid_set(s.h, &k, FIB_ENCAP_ID_NONE));
    EXPECT_EQ(0u, fib_encap_id_nhid_set(s.h, &k, 0x55));

    EXPECT_EQ(0u, fib_encap_id_set_cons_ha_role(s.h, 1));
    EXPECT_EQ(0u, fib_encap_id_set_cons_issu_role(s.h, 2));
    EXPECT_EQ(1u, fib_encap_id_ha_role(s.h));
    EXPECT_EQ(2u, fib_encap_id_issu_role(s.h));
    EXPECT_FALSE(fib_encap_id_eod_seen(s.h, 0xe0800000));
    EXPECT_EQ(0u, fib_encap_id_eod(s.h, 0xe0800000));
    EXPECT_TRUE(fib_encap_id_eod_seen(s.h, 0xe0800000));
}

}  // namespace
