/*
 * Runs random and hand-picked operations against a radix tree and checks the answers, in the
 * random tests against a std::set ordered by pre_less. Tree nodes sit inside caller-owned records,
 * so key_of turns a returned node back into a plain key for comparison, while the fixture keeps
 * the list of heap records to free. Both random tests end by walking the tree and requiring the
 * set's exact sequence. The generators use fixed seeds, so a failing round repeats.
 */
#include "radix.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {
struct rec {
    // Must stay the first member: the tests cast between a node pointer and its record, which
    // needs offset zero. The tree finds prefix and len through the offsets given to radix_init.
    radix_node_t node;
    uint8_t prefix[16];
    uint8_t len;
};

struct key {
    uint8_t p[16];
    uint8_t len;
};

// Bit 0 is the top bit of byte 0, so bit 9 is k[1] >> 6 & 1.
int bitof(const uint8_t *k, int i) { return (k[i >> 3] >> (7 - (i & 7))) & 1; }
// Preorder: compare bit by bit over the shorter length; a covering prefix
// comes first.
bool pre_less(const key &a, const key &b)
{
    int m = std::min(a.len, b.len);
    for (int i = 0; i < m; i++)
        if (bitof(a.p, i) != bitof(b.p, i))
            return bitof(a.p, i) < bitof(b.p, i);
    return a.len < b.len;
}
bool covers(const key &a, const uint8_t *addr, int len)
{
    // Equal lengths pass, so a key covers itself; length 0 covers every address.
    if (a.len > len)
        return false;
    for (int i = 0; i < a.len; i++)
        if (bitof(a.p, i) != bitof(addr, i))
            return false;
    return true;
}

key mk(std::mt19937 &rng)
{
    key k{};
    // Lengths run from 0 to 19 while only the top four bits of the prefix vary, which leaves 271
    // distinct keys. Thousands of rounds therefore hit duplicates and existing keys often.
    k.len = (uint8_t)(rng() % 20);
    // A narrow key space so prefixes nest and collide.
    uint32_t v = rng() & 0xF000;
    k.p[0] = (uint8_t)(v >> 8);
    k.p[1] = (uint8_t)v;
    // Bits past the length must be zero because same() compares all 16 bytes, whereas pre_less
    // ignores them. With length 2, 0xB0 becomes 0x80.
    for (int i = k.len; i < 128; i++)
        k.p[i >> 3] &= (uint8_t) ~(1 << (7 - (i & 7)));
    return k;
}

struct fixture {
    radix_tree_t t;
    std::vector<rec *> live;
    fixture() { radix_init(&t, offsetof(rec, prefix), offsetof(rec, len), nullptr, nullptr); }
    ~fixture()
    {
        // The tree goes first, while the records holding its nodes still exist.
        radix_destroy(&t);
        for (rec *r : live)
            delete r;
    }
    // Takes the record out of the tree and frees it.
    void drop(radix_node_t *n)
    {
        // Unlink before freeing, since the node is part of the record. The record must also be in
        // live, because erasing the end iterator is undefined.
        radix_delete(&t, n);
        auto *r = reinterpret_cast<rec *>(n);
        live.erase(std::find(live.begin(), live.end(), r));
        delete r;
    }
};
key key_of(const radix_node_t *n)
{
    auto *r = reinterpret_cast<const rec *>(n);
    key k{};
    memcpy(k.p, r->prefix, 16);
    k.len = r->len;
    return k;
}
bool same(const key &a, const key &b) { return a.len == b.len && memcmp(a.p, b.p, 16) == 0; }
// The tree walked in order holds exactly the reference set's keys.
template <class Set>
void expect_walk_is(fixture &f, const Set &ref)
{
    ASSERT_EQ(f.t.count, ref.size());
    std::vector<key> walk;
    for (radix_node_t *n = radix_first(&f.t); n; n = radix_next(&f.t, n))
        walk.push_back(key_of(n));
    // std::equal takes no end for the second range, so the sizes must match before it runs.
    ASSERT_EQ(walk.size(), ref.size());
    EXPECT_TRUE(std::equal(walk.begin(), walk.end(), ref.begin(), same));
}
}  // namespace

// Every operation against a sorted reference set, through random inserts
// and deletes that leave glue nodes behind and take them away again.
TEST(Radix, AgainstReference)
{
    fixture f;
    auto cmp = [](const key &a, const key &b) { return pre_less(a, b); };
    std::set<key, decltype(cmp)> ref(cmp);
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; round++) {
        key k = mk(rng);
        // About two rounds in three insert; the others look the key up and delete it if found.
        if (rng() % 3) {
            auto *r = new rec{};
            memcpy(r->prefix, k.p, 16);
            r->len = k.len;
            // Every other insert starts where a search for its key ended.
            radix_hint_t hint;
            // The hint is filled only in odd rounds, the same ones that pass it to the insert
            // below, and nothing changes the tree in between.
            if (round % 2) {
                EXPECT_EQ(radix_search_exact_hint(&f.t, k.p, k.len, &hint) != nullptr, ref.count(k) == 1);
            }
            int rc = round % 2 ? radix_insert_hinted(&f.t, &r->node, &hint) : radix_insert(&f.t, &r->node);
            bool fresh = ref.insert(k).second;
            // A key already present is refused with 17. The refused record never joined the tree,
            // so it is deleted at once and stays out of live.
            EXPECT_EQ(rc, fresh ? 0 : 17);
            if (rc == 0)
                f.live.push_back(r);
            else
                delete r;
        } else {
            radix_node_t *n = radix_search_exact(&f.t, k.p, k.len);
            EXPECT_EQ(n != nullptr, ref.count(k) == 1);
            if (n) {
                f.drop(n);
                ref.erase(k);
            }
        }
    }
    expect_walk_is(f, ref);

    for (int i = 0; i < 300; i++) {
        key k = mk(rng);
        // lower_bound may return k itself and upper_bound may not, which is the difference
        // expected between radix_ge_key and radix_next_key.
        auto ge = ref.lower_bound(k);
        auto gt = ref.upper_bound(k);
        radix_node_t *a = radix_ge_key(&f.t, k.p, k.len), *b = radix_next_key(&f.t, k.p, k.len);
        EXPECT_EQ(a == nullptr, ge == ref.end());
        if (a && ge != ref.end()) {
            EXPECT_TRUE(same(key_of(a), *ge));
        }
        EXPECT_EQ(b == nullptr, gt == ref.end());
        if (b && gt != ref.end()) {
            EXPECT_TRUE(same(key_of(b), *gt));
        }
        // Longest match of the key as an address of its length.
        const key *best = nullptr;
        // A plain scan is enough: two covering keys of equal length would be the same key, so the
        // longest is unique.
        for (const key &r : ref)
            if (covers(r, k.p, k.len) && (!best || r.len > best->len))
                best = &r;
        radix_node_t *lm = radix_longest_match(&f.t, k.p, k.len);
        EXPECT_EQ(lm == nullptr, best == nullptr);
        if (lm && best) {
            EXPECT_TRUE(same(key_of(lm), *best));
        }
        // Subtree walk: every record the key covers, in preorder.
        std::vector<key> want, got;
        for (const key &r : ref)
            if (covers(k, r.p, r.len))
                want.push_back(r);
        radix_walk_subtree(
            &f.t, k.p, k.len,
            [](radix_node_t *n, void *a) {
                static_cast<std::vector<key> *>(a)->push_back(key_of(n));
                return 0;
            },
            &got);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), same));
    }
    // Parent: the longest strictly covering record.
    for (radix_node_t *n = radix_first(&f.t); n; n = radix_next(&f.t, n)) {
        key k = key_of(n);
        const key *best = nullptr;
        // The strict length test keeps the record from being its own parent.
        for (const key &r : ref)
            if (r.len < k.len && covers(r, k.p, k.len) && (!best || r.len > best->len))
                best = &r;
        radix_node_t *p = radix_parent(&f.t, n);
        EXPECT_EQ(p == nullptr, best == nullptr);
        if (p && best) {
            EXPECT_TRUE(same(key_of(p), *best));
        }
    }
}

// Keys close to the last inserted one, mostly ascending as a table fills,
// with deletions (the last inserted among them): searches and inserts
// agree with the reference.
TEST(Radix, NearbyKeysAgainstReference)
{
    fixture f;
    auto cmp = [](const key &a, const key &b) { return pre_less(a, b); };
    std::set<key, decltype(cmp)> ref(cmp);
    std::mt19937 rng(5);
    uint32_t next = 0x0A000000u;
    for (int round = 0; round < 20000; round++) {
        key k{};
        // Seven rounds in eight take the next ascending value; the rest pick one from the start up
        // to and including next. The + 1 keeps the modulus above zero while next is still at its
        // start.
        uint32_t v = rng() % 8 ? next++ : 0x0A000000u + rng() % (next - 0x0A000000u + 1);
        // Three in four keys are full 32-bit ones, the others 24 to 32 bits long, so shorter
        // prefixes cover their neighbours.
        k.len = (uint8_t)(rng() % 4 ? 32 : 24 + rng() % 9);
        for (int i = 0; i < 4; i++)
            k.p[i] = (uint8_t)(v >> (24 - 8 * i));
        for (int i = k.len; i < 32; i++)
            k.p[i >> 3] &= (uint8_t) ~(1 << (7 - (i & 7)));
        radix_node_t *n = radix_search_exact(&f.t, k.p, k.len);
        ASSERT_EQ(n != nullptr, ref.count(k) == 1);
        // A found key is deleted one time in four; otherwise it goes on to the insert, which must
        // then report the duplicate.
        if (n && rng() % 4 == 0) {
            f.drop(n);
            ref.erase(k);
            continue;
        }
        auto *r = new rec{};
        memcpy(r->prefix, k.p, 16);
        r->len = k.len;
        radix_hint_t hint;
        EXPECT_EQ(radix_search_exact_hint(&f.t, k.p, k.len, &hint), n);
        int rc = round % 2 ? radix_insert_hinted(&f.t, &r->node, &hint) : radix_insert(&f.t, &r->node);
        EXPECT_EQ(rc, ref.insert(k).second ? 0 : 17);
        if (rc == 0)
            f.live.push_back(r);
        else
            delete r;
    }
    expect_walk_is(f, ref);
    for (const key &k : ref)
        EXPECT_NE(radix_search_exact(&f.t, k.p, k.len), nullptr);
}

// A hint of a tree changed since, or of another key, is not used: the
// insert finds its own way.
TEST(Radix, StaleOrForeignHintIsNotUsed)
{
    fixture f;
    rec a{}, b{}, c{};
    // a is 10/8, b 10.128/9 and c 10.64/10. Both b and c lie under a and part at bit 8, so
    // inserting c changes the very place where the search for b ended.
    a.prefix[0] = 10;
    a.len = 8;
    b.prefix[0] = 10;
    b.prefix[1] = 128;
    b.len = 9;
    c.prefix[0] = 10;
    c.prefix[1] = 64;
    c.len = 10;
    ASSERT_EQ(radix_insert(&f.t, &a.node), 0);
    radix_hint_t hint;
    EXPECT_EQ(radix_search_exact_hint(&f.t, b.prefix, b.len, &hint), nullptr);
    ASSERT_EQ(radix_insert(&f.t, &c.node), 0);  // the tree changes under the hint
    ASSERT_EQ(radix_insert_hinted(&f.t, &b.node, &hint), 0);
    rec d{};
    // 12 and 10 differ at bit 5, so d belongs outside a's subtree, away from where b was found.
    d.prefix[0] = 12;
    d.len = 8;
    EXPECT_EQ(radix_search_exact_hint(&f.t, b.prefix, b.len, &hint), &b.node);
    ASSERT_EQ(radix_insert_hinted(&f.t, &d.node, &hint), 0);  // the hint is b's
    for (rec *r : {&a, &b, &c, &d})
        EXPECT_EQ(radix_search_exact(&f.t, r->prefix, r->len), &r->node);
    EXPECT_EQ(f.t.count, 4u);
    // These records are locals declared after f and die before it, so they must leave the tree
    // before the fixture destroys it.
    for (rec *r : {&a, &b, &c, &d})
        radix_delete(&f.t, &r->node);
}

TEST(Radix, EdgesAndWalkDeletion)
{
    fixture f;
    uint8_t zero[16] = {};
    rec def{}, a{}, b{};
    def.len = 0;
    a.prefix[0] = 10;
    a.len = 8;
    b.prefix[0] = 10;
    b.prefix[1] = 1;
    b.len = 16;
    rec bad{};
    // One more than the 128 bits a prefix can hold.
    bad.len = 129;
    EXPECT_EQ(radix_insert(&f.t, &bad.node), 22);
    // The longest prefix goes in first, so def and a must each be placed above a record already
    // there, a between the other two.
    ASSERT_EQ(radix_insert(&f.t, &b.node), 0);
    ASSERT_EQ(radix_insert(&f.t, &def.node), 0);
    ASSERT_EQ(radix_insert(&f.t, &a.node), 0);
    uint8_t addr[16] = {10, 1, 2, 3};
    EXPECT_EQ(radix_longest_match(&f.t, addr, 32), &b.node);
    addr[1] = 2;
    EXPECT_EQ(radix_longest_match(&f.t, addr, 32), &a.node);
    addr[0] = 11;
    EXPECT_EQ(radix_longest_match(&f.t, addr, 32), &def.node);
    EXPECT_EQ(radix_search_exact(&f.t, zero, 0), &def.node);
    EXPECT_EQ(radix_parent(&f.t, &b.node), &a.node);
    // A walk may delete the record it is given.
    int n = radix_walk_subtree(
        &f.t, zero, 0,
        [](radix_node_t *nd, void *arg) {
            radix_delete(static_cast<radix_tree_t *>(arg), nd);
            return 0;
        },
        &f.t);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(f.t.count, 0u);
    // An empty root shows that no inner node outlived the records.
    EXPECT_EQ(f.t.root, nullptr);
}
