// liboptarn's nine show-record descriptions, read from the loaded library
// against their written sizes, offsets and texts, and registered with the
// record library as one set.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bag.h"
#include "tessa_test.h"

namespace {

// The bag descriptions exported by liboptarn.so are compared with a text file that holds the
// expected name, size, field offsets, description and format of each record. read_records parses
// that file for both tests. The first test checks every description field by field and its layout
// in two independent ways; the second registers the whole set through the library and looks each
// record up by name.
struct Record {
    std::string name;
    uint64_t size;
    std::vector<uint64_t> offsets;
    std::string desc, format;
};

// A record takes three lines: a "record " header, the description, then the format. Other lines
// between records are skipped. A file that cannot be opened yields an empty vector, which the
// count of nine in the first test catches.
std::vector<Record> read_records()
{
    std::vector<Record> out;
    std::ifstream in(tessa_test::src_path("manageability/yang/framework/mapping/ocoptical/test/data/records.txt"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("record ", 0) != 0)
            continue;
        // Drops the seven characters of "record ". A header "record x 16 0 8" would give name x,
        // size 16 and offsets 0 and 8.
        std::istringstream ls(line.substr(7));
        Record r;
        ls >> r.name >> r.size;
        for (uint64_t o; ls >> o;)
            r.offsets.push_back(o);
        // These two reads advance the same stream as the loop, so its next turn starts after the
        // format line.
        std::getline(in, r.desc);
        std::getline(in, r.format);
        out.push_back(r);
    }
    return out;
}

// Loaded for the process: its platform libraries keep process-wide state.
class OptarnRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so the tests fetch them
        // with dlsym. RTLD_NOW makes an unresolved function fail here and not in the middle of a
        // test.
        lib_ = dlopen(tessa_test::bin_path("../lib/liboptarn.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(lib_, nullptr) << dlerror();
    }
    void *lib_ = nullptr;
};

TEST_F(OptarnRecords, DescriptionsAsWritten)
{
    const std::vector<Record> recs = read_records();
    ASSERT_EQ(recs.size(), 9u);
    for (const Record &r : recs) {
        SCOPED_TRACE(r.name);
        auto getfn = (const bag_desc_t *(*)(void))dlsym(lib_, (r.name + "_bag_getfn").c_str());
        auto *obj = (const bag_desc_t *)dlsym(lib_, (r.name + "_bag").c_str());
        ASSERT_NE(getfn, nullptr);
        const bag_desc_t *d = getfn();
        // The getter must hand out the exported object itself; an equal copy at another address
        // fails.
        ASSERT_EQ(d, obj);
        EXPECT_EQ(d->format, 1u);
        EXPECT_EQ(d->major, 1u);
        EXPECT_EQ(d->minor, 1u);
        EXPECT_STREQ(d->name, r.name.c_str());
        EXPECT_STREQ(d->desc_lib, "libopenconfig_port_assign_oper.dll");
        EXPECT_EQ(d->desc, r.desc);
        EXPECT_EQ(d->desc_types, r.format);
        // The layout block of the native structure, and the record library's
        // own reading of the description, both give the written layout.
        ASSERT_NE(d->layout, nullptr);
        EXPECT_EQ(d->layout->nested, 0u);
        EXPECT_EQ(d->layout->size, r.size);
        ASSERT_NE(d->layout->offsets, nullptr);
        // The number of offsets compared here comes from the file. The comparison after
        // bag_record_layout uses the count n it reports, so that one also fails on a missing or
        // extra field.
        EXPECT_EQ(std::vector<uint64_t>(d->layout->offsets, d->layout->offsets + r.offsets.size()), r.offsets);
        uint64_t size = 0, align = 0, offs[32];
        uint32_t n = 0;
        ASSERT_EQ(bag_record_layout(d, 0, &size, &align, offs, 32, &n), 0u);
        EXPECT_EQ(size, r.size);
        EXPECT_EQ(std::vector<uint64_t>(offs, offs + n), r.offsets);
    }
}

TEST_F(OptarnRecords, SetRegistersAndIsFound)
{
    tessa_test::TempRoot root;
    auto reg = (zumet(*)(void))dlsym(lib_, "bag_register_all_ocoptical_port_assign_oper_bags");
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), 0u);
    for (const Record &r : read_records()) {
        // The lookup is linked into the test while the registration ran inside the loaded library,
        // so a hit also shows that both reach the same registry.
        const bag_desc_t *found = bag_lookup(r.name.c_str(), 1);
        ASSERT_NE(found, nullptr) << r.name;
        EXPECT_EQ(found->desc_types, r.format);
    }
}

}  // namespace
