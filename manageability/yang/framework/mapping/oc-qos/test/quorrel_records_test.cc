// The record descriptions libquorrel exports, read from the loaded library
// against the worked type table of the two sets: both description forms,
// every type's size and offsets, and the sets registering with the record
// library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bag.h"
#include "tessa_test.h"

namespace {

// Loads the type table into per-set type maps and descriptor rows, then checks the library's
// exported descriptors against it. For each row, reached() finds the types its top type refers to,
// and from these the test rebuilds the description text and the expected order of the layout
// triples. Sizes are compared with the table and sizes and offsets with what bag_record_layout
// computes, so the static layout must agree with both. Registration is tested separately and does
// not read the table.
struct Type {
    uint64_t size;
    std::string body;
};
struct Desc {
    std::string set, name;
    uint32_t major;
    int top;
    uint64_t size, nested;
    std::string symbol;
};
struct Table {
    // Keyed by set name, then by type number, since the sets number their types independently.
    std::map<std::string, std::map<int, Type>> sets;
    std::vector<Desc> descs;
};

Table read_table()
{
    Table t;
    std::ifstream in(QUORREL_TYPES);
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        // The first word picks the row form: "desc" gives a descriptor, any other word is itself
        // the set name of a type row. Fields end at white space, so a type body must contain none.
        if (kind == "desc") {
            Desc d;
            ls >> d.set >> d.name >> d.major >> d.top >> d.size >> d.nested >> d.symbol;
            t.descs.push_back(d);
        } else if (!kind.empty()) {
            int num;
            Type ty;
            ls >> num >> ty.size >> ty.body;
            t.sets[kind][num] = ty;
        }
    }
    return t;
}

// Collects the type numbers reachable from top through "$n" references, leaving out top itself.
// With $1 referring to $2 and $3, and $2 to $3, top 1 gives {2, 3}. Inserting before queueing
// visits a shared or recursive type once, and a reference missing from the table makes at() throw.
std::set<int> reached(const std::map<int, Type> &types, int top)
{
    std::set<int> seen;
    std::vector<int> todo = {top};
    while (!todo.empty()) {
        const std::string &b = types.at(todo.back()).body;
        todo.pop_back();
        for (size_t i = b.find('$'); i != std::string::npos; i = b.find('$', i + 1)) {
            int r = std::stoi(b.substr(i + 1));
            if (r != top && seen.insert(r).second)
                todo.push_back(r);
        }
    }
    return seen;
}

// One unnamed text, opaque or pointer element: no offsets list.
bool bare(const std::string &body)
{
    if (body.empty() || body[0] == '{' || body[0] == 'L')
        return false;
    // Skips an optional P and then digits: "P8s" stops at s and is bare, "8u" stops at u and is
    // not, and "12" runs off the end and is not.
    size_t i = body[0] == 'P' ? 1 : 0;
    while (i < body.size() && isdigit(static_cast<unsigned char>(body[i])))
        i++;
    return i < body.size() && (body[i] == 's' || body[i] == 'x' || body[i] == 'p');
}

// Laid over the library's memory behind the layout header, so field order and widths must match
// what the library stores there.
struct Nested {
    uint64_t type, size;
    const uint64_t *offsets;
};

const char *set_lib(const std::string &set)
{
    return set == "qos" ? "libqos_policy_stats_desc.dll" : "policymgr_bag_desc.dll";
}

void *open_lib()
{
    return dlopen(tessa_test::bin_path("../lib/libquorrel.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

}  // namespace

TEST(QuorrelRecords, DescriptorsFollowTheTypeTable)
{
    Table t = read_table();
    // Also catches a table that could not be opened, which would otherwise leave the loop with
    // nothing to check.
    ASSERT_EQ(22u, t.descs.size());
    void *h = open_lib();
    ASSERT_TRUE(h) << dlerror();
    for (const Desc &d : t.descs) {
        SCOPED_TRACE(d.symbol);
        const auto &types = t.sets.at(d.set);
        auto *desc = static_cast<const bag_desc_t *>(dlsym(h, d.symbol.c_str()));
        ASSERT_NE(nullptr, desc);
        auto getfn = reinterpret_cast<const bag_desc_t *(*)()>(dlsym(h, (d.symbol + "_getfn").c_str()));
        ASSERT_NE(nullptr, getfn);
        EXPECT_EQ(desc, getfn());
        EXPECT_EQ(1u, desc->format);
        EXPECT_EQ(d.name, desc->name);
        EXPECT_EQ(d.major, desc->major);
        EXPECT_STREQ(set_lib(d.set), desc->desc_lib);

        std::set<int> nested = reached(types, d.top);
        // The top type comes first whatever its number, then the nested ones in ascending order:
        // top 5 reaching 2 and 7 gives $5, $2, $7.
        std::string named = "$" + std::to_string(d.top) + "=" + types.at(d.top).body + ";";
        for (int n : nested)
            named += "$" + std::to_string(n) + "=" + types.at(n).body + ";";
        EXPECT_EQ(named, desc->desc);
        char *compact = nullptr;
        ASSERT_EQ(0u, bag_desc_unnamed(named.c_str(), &compact));
        // A mismatch does not end the test here, so the allocated text is still freed.
        EXPECT_STREQ(compact, desc->desc_types);
        free(compact);

        // The type table: the top type, then one triple per nested type.
        ASSERT_NE(nullptr, desc->layout);
        EXPECT_EQ(d.nested, nested.size());
        EXPECT_EQ(d.nested, desc->layout->nested);
        EXPECT_EQ(d.size, desc->layout->size);
        uint64_t size = 0, align = 0, offs[128];
        uint32_t count = 0;
        ASSERT_EQ(0u, bag_record_layout(desc, 0, &size, &align, offs, 128, &count));
        ASSERT_NE(nullptr, desc->layout->offsets);
        for (uint32_t i = 0; i < count; i++)
            EXPECT_EQ(offs[i], desc->layout->offsets[i]) << "top offset " << i;
        // The triples begin directly after the header and are walked in step with the ascending
        // set, so a triple out of order fails on its type number.
        const auto *triples = reinterpret_cast<const Nested *>(desc->layout + 1);
        size_t i = 0;
        for (int n : nested) {
            SCOPED_TRACE("$" + std::to_string(n));
            const Nested &e = triples[i++];
            EXPECT_EQ(static_cast<uint64_t>(n), e.type);
            EXPECT_EQ(types.at(n).size, e.size);
            ASSERT_EQ(0u, bag_record_layout(desc, static_cast<uint32_t>(n), &size, &align, offs, 128, &count));
            EXPECT_EQ(size, e.size);
            if (bare(types.at(n).body)) {
                EXPECT_EQ(nullptr, e.offsets);
            } else {
                // Must stop the test on null, because the loop below reads through the pointer.
                ASSERT_NE(nullptr, e.offsets);
                for (uint32_t j = 0; j < count; j++)
                    EXPECT_EQ(offs[j], e.offsets[j]) << "offset " << j;
            }
        }
    }
}

TEST(QuorrelRecords, BothSetsRegister)
{
    // Declared before the registrations so that the temporary root lasts through both of them.
    tessa_test::TempRoot root;
    void *h = open_lib();
    ASSERT_TRUE(h) << dlerror();
    for (const char *fn : {"bag_register_all_qos_policy_stats_bags", "bag_register_all_policymgr_bags"}) {
        auto reg = reinterpret_cast<zumet (*)()>(dlsym(h, fn));
        ASSERT_NE(nullptr, reg) << fn;
        EXPECT_EQ(0u, reg()) << fn;
    }
}
