// The show records' descriptions against golden files written from the
// record tables: both strings and the layout block of every record of the
// five sets (and of the IPv4 names), each set registering whole, and a set
// whose registration is refused half-way leaving none of it registered;
// and what the servers export.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "iidmgr_edm_bag.h"
#include "rib_show_bag.h"
#include "sidmgr_edm_bag.h"
#include "srv6_edm_bag.h"
#include "tessa_test.h"

namespace {
struct golden_rec {
    std::string name, named, unnamed;
    uint32_t major = 0, minor = 0;
    uint64_t nested = 0, size = 0;
    std::vector<uint64_t> offsets;
};

std::vector<golden_rec> read_golden(const std::string &set)
{
    // Built by append: gcc 12 reads a temporary's operator+ as an overrun of
    // its inline buffer (-Warray-bounds), which it is not.
    std::ifstream in(std::string(RIB_EDM_GOLDEN).append("/").append(set).append(".golden"));
    std::vector<golden_rec> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        ls >> word;
        if (word == "record") {
            out.emplace_back();
            std::string ver;
            ls >> out.back().name >> ver;
            sscanf(ver.c_str(), "%u.%u", &out.back().major, &out.back().minor);
        } else if (word == "named" || word == "unnamed") {
            (word == "named" ? out.back().named : out.back().unnamed) = line.substr(word.size() + 1);
        } else if (word == "layout") {
            ls >> out.back().nested >> out.back().size;
            uint64_t o;
            while (ls >> o)
                out.back().offsets.push_back(o);
        }
    }
    return out;
}

struct set_case {
    const char *set;
    size_t records;
    zumet (*reg)();
};
const set_case k_sets[] = {
    {"coprin6_edm", 98, bag_register_all_coprin6_edm_bags}, {"coprin4_edm", 98, bag_register_all_coprin4_edm_bags},
    {"srv6_edm", 5, bag_register_all_srv6_edm_bags},        {"iidmgr_edm", 18, bag_register_all_iidmgr_edm_bags},
    {"rib_show", 2, bag_register_all_rib_show_bags},        {"sidmgr_edm", 69, bag_register_all_sidmgr_edm_bags},
};
}  // namespace

TEST(RibEdmRecords, RefusedDescriptionLeavesNoneOfTheSet)
{
    // In a process of its own, forked before this one registers anything
    // (the first test here): the registry is per process. The root is made
    // here, as the child ends without unwinding.
    tessa_test::TempRoot root;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A description of the same name and version but other types, from
        // elsewhere, refuses the set's own in the middle of the set.
        const bag_desc_t other = {1, 0, "rib_edm_nh_client", 10, 0, "other.dll", nullptr, "$1={Count}D;", "$1=D;"};
        int bad = 0;
        bad |= bag_register_start() != 0;
        bad |= bag_register(&other) != 0;
        bad |= bag_register_end() != 0;
        bad |= (bag_register_all_coprin6_edm_bags() == 0) << 1;
        bad |= (bag_lookup("coprin6_edm_advert", 10) != nullptr) << 2;
        bad |= (bag_lookup("coprin6_edm_infosrc_cnt", 10) != nullptr) << 3;
        // The other sets do not name it.
        bad |= (bag_register_all_rib_show_bags() != 0) << 4;
        bad |= (bag_lookup("rib_edm_maxthresh", 0) == nullptr) << 5;
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
}

TEST(RibEdmRecords, EveryDescriptionEqualsItsGoldenForms)
{
    tessa_test::TempRoot root;
    for (const auto &c : k_sets) {
        SCOPED_TRACE(c.set);
        // Registration also checks each layout block against the layout the
        // record library computes from the description.
        ASSERT_EQ(c.reg(), 0u);
        const auto golden = read_golden(c.set);
        ASSERT_EQ(golden.size(), c.records);
        for (const auto &g : golden) {
            SCOPED_TRACE(g.name);
            const bag_desc_t *d = bag_lookup(g.name.c_str(), g.major);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->minor, g.minor);
            EXPECT_EQ(d->desc, g.named);
            EXPECT_EQ(d->desc_types, g.unnamed);
            ASSERT_NE(d->layout, nullptr);
            EXPECT_EQ(d->layout->nested, g.nested);
            EXPECT_EQ(d->layout->size, g.size);
            for (size_t i = 0; i < g.offsets.size(); i++)
                EXPECT_EQ(d->layout->offsets[i], g.offsets[i]) << "offset " << i;
        }
    }
    EXPECT_STREQ(coprin6_edm_infosrc_cnt_bag_getfn()->desc_lib, "librib_edm_bag_desc.dll");
    EXPECT_STREQ(bag_fetch_coprin4_edm_table_10_0()->name, "coprin4_edm_table");
}

// The servers export, of all the description getters, only the readers'
// one, and the process name.
TEST(RibEdmRecords, ServersExportOneGetterAndTheProcessName)
{
    for (const char *prog : {"coprin6", "coprin4"}) {
        SCOPED_TRACE(prog);
        std::string out;
        ASSERT_EQ(tessa_test::run_capture({"/usr/bin/nm", "-D", "--defined-only", tessa_test::bin_path(prog)}, &out), 0);
        std::vector<std::string> getters;
        bool name = false;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            const std::string sym = line.substr(line.rfind(' ') + 1);
            if (sym.size() > 10 && sym.compare(sym.size() - 10, 10, "_bag_getfn") == 0)
                getters.push_back(sym);
            name = name || sym == "process_name";
        }
        EXPECT_EQ(getters, std::vector<std::string>{"coprin6_edm_infosrc_cnt_bag_getfn"});
        EXPECT_TRUE(name);
    }
}
