// The broker's configuration file and journal, in process: a journal cut
// anywhere by a crash loads to its last whole record, and its records end
// where their framing ends, before the zeros written ahead of them.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravod_store.h"
#include "tessa_test.h"

namespace {

using dravod::CfgStore;
using dravod::Items;

std::string dump(const Items &items)
{
    std::string s;
    for (const auto &[path, v] : items)
        s += path + "=" + std::to_string(v.type) + ":" + v.data + "\n";
    return s;
}

void write_file(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    ASSERT_EQ(data.size(), fwrite(data.data(), 1, data.size(), f));
    fclose(f);
}

}  // namespace

TEST(CfgStore, JournalCutAnywhereLoadsToItsLastWholeRecord)
{
    tessa_test::TempRoot root;
    const std::string db = root.path() + "/cfg.db", journal = db + ".journal";
    std::string snapshot;
    // The state after each record, and where in the journal it ends.
    std::vector<std::pair<size_t, std::string>> ends;
    {
        CfgStore store;
        Items items;
        ASSERT_TRUE(store.open(db, &items));
        snapshot = tessa_test::read_file(db);
        ends.emplace_back(store.bytes(), dump(items));
        auto commit = [&] {
            ASSERT_TRUE(store.commit());
            ends.emplace_back(store.bytes(), dump(items));
        };
        for (int i = 0; i < 3; i++) {
            std::string p = "/cfg/a/k" + std::to_string(i), v = "value " + std::to_string(i);
            store.add_set(p, 4, v);
            items[p] = {4, v};
            commit();
        }
        // One record of a batch: whole or not at all.
        store.begin_batch();
        store.add_set("/cfg/a/k0", 2, "changed");
        store.add_del("/cfg/a/k1");
        store.add_set("/cfg/b/new", 4, std::string(300, 'x'));
        store.end_batch();
        items["/cfg/a/k0"] = {2, "changed"};
        items.erase("/cfg/a/k1");
        items["/cfg/b/new"] = {4, std::string(300, 'x')};
        commit();
        store.add_del("/cfg/a/k2");
        items.erase("/cfg/a/k2");
        commit();
    }
    // The file holds the records, then only zeros.
    const std::string file = tessa_test::read_file(journal);
    ASSERT_GT(file.size(), ends.back().first);
    EXPECT_EQ(std::string(file.size() - ends.back().first, '\0'), file.substr(ends.back().first));
    const std::string whole = file.substr(0, ends.back().first);
    auto load = [&](const std::string &j) {
        write_file(db, snapshot);
        write_file(journal, j);
        CfgStore again;
        Items items;
        EXPECT_TRUE(again.open(db, &items));
        return dump(items);
    };
    // Cuts in each record's header, at its start and end and inside it.
    std::vector<size_t> cuts;
    for (size_t r = 0; r + 1 < ends.size(); r++) {
        size_t at = ends[r].first, len = ends[r + 1].first - at;
        for (size_t d : {size_t{0}, size_t{1}, size_t{4}, size_t{7}, size_t{8}, size_t{9}, len / 2, len - 1})
            cuts.push_back(at + d);
    }
    cuts.push_back(whole.size());
    for (size_t cut : cuts) {
        size_t r = ends.size() - 1;
        while (ends[r].first > cut)
            r--;
        ASSERT_EQ(ends[r].second, load(whole.substr(0, cut))) << "cut at " << cut;
        // A file grown before its data reached the disk: the rest is zeros.
        ASSERT_EQ(ends[r].second, load(whole.substr(0, cut) + std::string(64, '\0'))) << "zeros after " << cut;
    }
    // A cut is no damage: nothing is set aside.
    EXPECT_FALSE(tessa_test::file_exists(journal + ".bad"));
    EXPECT_FALSE(tessa_test::file_exists(db + ".bad"));
    // What loaded is kept: the next start has it with an empty journal.
    EXPECT_EQ(ends.back().second, load(file));
    CfgStore next;
    Items items;
    ASSERT_TRUE(next.open(db, &items));
    EXPECT_EQ(ends.back().second, dump(items));
}

// A record torn inside the file written ahead (the last record's end never
// reached the disk: zeros where it should be) loads to the record before
// it, quietly; the same record torn before a whole one is damage.
TEST(CfgStore, RecordTornInsideTheZerosLoadsToTheOneBefore)
{
    tessa_test::TempRoot root;
    const std::string db = root.path() + "/cfg.db", journal = db + ".journal";
    std::string snapshot;
    uint64_t first_end = 0, second_end = 0;
    {
        CfgStore store;
        Items items;
        ASSERT_TRUE(store.open(db, &items));
        snapshot = tessa_test::read_file(db);
        store.add_set("/cfg/a/one", 4, "first");
        ASSERT_TRUE(store.commit());
        first_end = store.bytes();
        store.add_set("/cfg/a/two", 4, std::string(200, 'y'));
        ASSERT_TRUE(store.commit());
        second_end = store.bytes();
        // The next commit goes where the records end, over the zeros.
        store.add_set("/cfg/a/three", 4, "third");
        ASSERT_TRUE(store.commit());
    }
    const std::string file = tessa_test::read_file(journal);
    ASSERT_GT(file.size(), second_end);
    auto load = [&](const std::string &j) {
        write_file(db, snapshot);
        write_file(journal, j);
        CfgStore again;
        Items items;
        EXPECT_TRUE(again.open(db, &items));
        return dump(items);
    };
    // The second record's second half and everything after it zeros: the
    // file keeps its size.
    std::string torn = file;
    size_t from = static_cast<size_t>(first_end + (second_end - first_end) / 2);
    std::fill(torn.begin() + static_cast<std::ptrdiff_t>(from), torn.end(), '\0');
    EXPECT_EQ("/cfg/a/one=4:first\n", load(torn));
    EXPECT_FALSE(tessa_test::file_exists(journal + ".bad"));
    // The zeros only inside it, the third record whole after it.
    std::string hole = file;
    std::fill(hole.begin() + static_cast<std::ptrdiff_t>(from), hole.begin() + static_cast<std::ptrdiff_t>(second_end),
              '\0');
    EXPECT_EQ("/cfg/a/one=4:first\n", load(hole));
    EXPECT_TRUE(tessa_test::file_exists(journal + ".bad"));
}
