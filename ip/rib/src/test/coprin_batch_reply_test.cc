// Walks of a batch reply as a send leaves it (header length, last-route
// offset, result and family in host order; the rest as the server wrote
// it, big-endian), in both families' cores, and the texts of the batch
// results.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "coprin_batch.h"

namespace {
// The shifts put the high byte first whatever the host's own order is: 0x1234 is stored as 12 34.
// be32 builds on this, so the record fields reach the walkers in the server's form and still need
// converting.
void be16(uint8_t *p, uint16_t v)
{
    p[0] = v >> 8;
    p[1] = v & 0xff;
}
void be32(uint8_t *p, uint32_t v)
{
    be16(p, v >> 16);
    be16(p + 2, v & 0xffff);
}
// For the header fields that a send has already converted. T decides how many bytes are written,
// so callers name it instead of leaving it to the argument: a plain int at offset 24 would also
// overwrite the family at 26.
template <class T>
void put_host(uint8_t *p, T v)
{
    memcpy(p, &v, sizeof v);
}
// memcpy reads at any offset, with no demand on alignment. The number is right only once a walker
// has converted the record; before that a little-endian host reads it with its bytes swapped.
uint32_t host32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint16_t host16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// One address family's entry points, so that the same test bodies run against both cores. A null
// cursor asks next_table and tbl_next_route for the first match; the route and path walks have a
// separate first call. A walk ends with null.
struct family {
    uint16_t afi;
    rib_batch_args_out *(*alloc)();
    void (*free)(rib_batch_args_out *);
    uint8_t *(*next_table)(rib_batch_args_out *, uint8_t *);
    uint8_t *(*tbl_next_route)(rib_batch_args_out *, uint8_t *, uint8_t *);
    uint8_t *(*first_route)(rib_batch_args_out *);
    uint8_t *(*next_route)(rib_batch_args_out *, uint8_t *);
    uint8_t *(*first_path)(uint8_t *);
    uint8_t *(*next_path)(uint8_t *, uint8_t *);
};

// A reply written record by record into an out-arguments block.
class Reply {
public:
    // b_ is the block of out_ seen as bytes and is set from it, so out_ has to stay declared
    // before b_. f_ is a reference: the family must outlive the Reply, as the test parameter does.
    explicit Reply(const family &f) : f_(f), out_(f.alloc()), b_(reinterpret_cast<uint8_t *>(out_)) {}
    ~Reply() { f_.free(out_); }
    // Ends with close() although it adds no record, so that a reply of a header alone already
    // carries its length of 48.
    Reply &header(uint32_t table, uint16_t proto, int16_t result)
    {
        be32(b_ + 8, table);
        be16(b_ + 12, proto);
        put_host<int16_t>(b_ + 24, result);
        put_host<uint16_t>(b_ + 26, f_.afi);
        return close();
    }
    Reply &table(uint16_t result, uint32_t id, uint16_t proto)
    {
        uint8_t *t = at(12);
        t[0] = 6;
        be16(t + 2, result);
        be32(t + 4, id);
        be16(t + 8, proto);
        return close();
    }
    // Takes 336 bytes and 280 more for each path result, in both families: 896 for two paths. Each
    // call overwrites the last-route offset in the header, so it ends at the last route; a route
    // behind one table record gets 48 + 12 = 60.
    Reply &route(uint32_t result, uint16_t paths, uint64_t ctx = 0)
    {
        uint8_t *r = at(336 + 280u * paths);
        put_host<uint32_t>(b_ + 4, (uint32_t)(r - b_));
        r[0] = 1;
        be16(r + 4, paths);
        be32(r + 320, ctx >> 32);
        be32(r + 324, ctx & 0xffffffff);
        be32(r + 332, result);
        // Even paths are kind 1 with result 3 at offset 48, odd ones kind 2 with result 1 at
        // offset 32, so a walk has to look at the kind before it can find the result.
        for (uint16_t i = 0; i < paths; i++) {
            uint8_t *p = r + 336 + 280u * i;
            p[0] = i % 2 ? 2 : 1;
            be32(p + 4, 100 + i);
            be32(p + (p[0] == 1 ? 48 : 32), p[0] == 1 ? 3 : 1);
        }
        return close();
    }
    // A short record that is neither table nor route. Kind 2 takes 8 bytes and kind 5 takes 12; b
    // is written for kind 5 alone.
    Reply &skip(uint8_t kind, uint32_t a, uint32_t b = 0)
    {
        uint8_t *r = at(kind == 2 ? 8 : 12);
        r[0] = kind;
        be32(r + 4, a);
        if (kind == 5)
            be32(r + 8, b);
        return close();
    }
    rib_batch_args_out *out() { return out_; }
    uint8_t *base() { return b_; }

private:
    // Nothing is checked here: the caller keeps the total within the block.
    uint8_t *at(uint32_t n)
    {
        uint8_t *p = b_ + len_;
        len_ += n;
        return p;
    }
    Reply &close()
    {
        put_host<uint32_t>(b_, len_);
        return *this;
    }
    const family &f_;
    rib_batch_args_out *out_;
    uint8_t *b_;
    uint32_t len_ = 48;
};

class CoprinBatchReply : public ::testing::TestWithParam<family> {};

TEST_P(CoprinBatchReply, EmptyReplyYieldsNothing)
{
    const family &f = GetParam();
    Reply r(f);
    r.header(7, 3, 6);
    EXPECT_EQ(f.first_route(r.out()), nullptr);
    EXPECT_EQ(f.next_table(r.out(), nullptr), nullptr);
    EXPECT_EQ(f.tbl_next_route(r.out(), nullptr, nullptr), nullptr);
}

TEST_P(CoprinBatchReply, TablesRoutesAndStepOverRecordsAreConvertedOnce)
{
    const family &f = GetParam();
    Reply r(f);
    // Kinds 2 and 5 lie between two routes of the first table, so a walk over routes has to step
    // across them. The three routes have different results, which tells them apart.
    r.header(0, 9, 6).table(4, 0xe0000000, 9).route(4, 2, 0x1122334455667788ull).skip(2, 0x01020304)
        .skip(5, 0x0a0b0c0d, 0x10203040).route(2, 0).table(1, 0xe0000011, 9).route(3, 1);

    // The first table's routes, then none at the second table's record.
    uint8_t *t = f.next_table(r.out(), nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(host16(t + 2), 4);
    EXPECT_EQ(host32(t + 4), 0xe0000000u);
    EXPECT_EQ(host16(t + 8), 9);
    std::vector<int32_t> results;
    // Starts at the record after t and stops at the second table, so the route with result 3 is
    // not collected.
    for (uint8_t *rt = f.tbl_next_route(r.out(), t, nullptr); rt; rt = f.tbl_next_route(r.out(), t, rt))
        results.push_back(rib_batch_route_out_result(rt));
    EXPECT_EQ(results, (std::vector<int32_t>{4, 2}));

    // From the first table the table walk skips its routes.
    uint8_t *t2 = f.next_table(r.out(), t);
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(host32(t2 + 4), 0xe0000011u);
    EXPECT_EQ(f.next_table(r.out(), t2), nullptr);

    // A second walk from the start finds every record as the first left it.
    std::vector<uint8_t> kinds;
    // These two calls return records of every kind used here, tables included, hence the leading
    // 6. The walks above have already passed these records; converting them a second time would
    // turn 0x01020304 into 0x04030201 on a little-endian host.
    for (uint8_t *x = f.first_route(r.out()); x; x = f.next_route(r.out(), x)) {
        kinds.push_back(x[0]);
        if (x[0] == 2) {
            EXPECT_EQ(host32(x + 4), 0x01020304u);
        } else if (x[0] == 5) {
            EXPECT_EQ(host32(x + 4), 0x0a0b0c0du);
            EXPECT_EQ(host32(x + 8), 0x10203040u);
        } else if (x[0] == 1 && rib_batch_route_out_result(x) == 4) {
            uint64_t ctx;
            memcpy(&ctx, x + 320, 8);
            EXPECT_EQ(ctx, 0x1122334455667788ull);
            EXPECT_EQ(rib_batch_route_out_num_paths(x), 2);
        }
    }
    EXPECT_EQ(kinds, (std::vector<uint8_t>{6, 1, 2, 5, 1, 6, 1}));
    EXPECT_EQ(host32(r.base() + 8), 0u);
    EXPECT_EQ(host16(r.base() + 12), 9);
}

TEST_P(CoprinBatchReply, PathResultsWalkWithinTheirRoute)
{
    const family &f = GetParam();
    // 2048 path results (573 KiB) do not fit a 512 KiB block: the most
    // that do, ahead of a route of one path, is 1868.
    for (uint16_t n : {0, 1, 1868}) {
        // With 1868 path results the reply takes 48 + 336 + 1868 * 280 + 616 = 524040 of 524288
        // bytes; one more would need 524320.
        Reply r(f);
        r.header(0xe0000000, 1, 6).route(4, n).route(4, 1);
        uint8_t *rt = f.first_route(r.out());
        ASSERT_NE(rt, nullptr);
        uint32_t seen = 0;
        for (uint8_t *p = f.first_path(rt); p; p = f.next_path(rt, p)) {
            EXPECT_EQ(host32(p + 4), 100u + seen) << n;
            EXPECT_EQ(rib_batch_path_out_result(p), p[0] == 1 ? 3 : 1) << n;
            seen++;
        }
        EXPECT_EQ(seen, n);
        EXPECT_EQ(host32(r.base() + 8), 0xe0000000u);
        // The step to the next route is 336 + 280 * n bytes and must still be right after the path
        // walk has converted the path results.
        EXPECT_NE(f.next_route(r.out(), rt), nullptr) << n;
    }
}

TEST_P(CoprinBatchReply, RecordRunningPastTheReplyIsNotWalked)
{
    const family &f = GetParam();
    Reply r(f);
    r.header(0, 1, 6).route(4, 1).route(4, 1);
    // The second route claims more path results than the reply holds.
    uint8_t *second = r.base() + 48 + 336 + 280;
    be16(second + 4, 2048);
    uint8_t *rt = f.first_route(r.out());
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(f.next_route(r.out(), rt), nullptr);
}

// Filled by position: next_table and next_route have the same type, so swapping them would still
// compile.
family v6{2,
          coprin6_batch_args_out_allocate,
          coprin6_batch_args_out_free,
          coprin6_batch_args_out_next_table,
          coprin6_batch_tbl_out_next_route,
          coprin6_batch_args_out_first_route,
          coprin6_batch_args_out_next_route,
          coprin6_batch_route_out_first_path,
          coprin6_batch_route_out_next_path};
family v4{1,
          coprin4_batch_args_out_allocate,
          coprin4_batch_args_out_free,
          coprin4_batch_args_out_next_table,
          coprin4_batch_tbl_out_next_route,
          coprin4_batch_args_out_first_route,
          coprin4_batch_args_out_next_route,
          coprin4_batch_route_out_first_path,
          coprin4_batch_route_out_next_path};
INSTANTIATE_TEST_SUITE_P(Families, CoprinBatchReply, ::testing::Values(v6, v4),
                         [](const auto &i) { return i.param.afi == 2 ? "IPv6" : "IPv4"; });

TEST(CoprinBatchTexts, EndsAndGapsOfEachTable)
{
    // The texts are probed at the ends of their ranges, just beyond them and in gaps. A gap
    // answers Unknown, as -2 does for a batch result; a value outside answers Invalid, as 12 and
    // -8 do. Buffer results start at -1, so there -2 is Invalid.
    struct row {
        const char *(*text)(int);
        int value;
        const char *want;
    } rows[] = {
        {rib_batch_result_to_string, -7, "No ECMP Support Error"},
        {rib_batch_result_to_string, -2, "Unknown Batch Result"},
        {rib_batch_result_to_string, 11, "Success with some backup explicit deletes"},
        {rib_batch_result_to_string, 12, "Invalid Batch Result"},
        {rib_batch_result_to_string, 112, "Invalid Batch Result"},
        {rib_batch_result_to_string, -8, "Invalid Batch Result"},
        {rib_batch_table_result_to_string, 0, "Error"},
        {rib_batch_table_result_to_string, 4, "Success"},
        {rib_batch_table_result_to_string, 5, "Invalid Batch Table Result"},
        {rib_batch_route_result_to_string, -3, "Error Invalid Parameter"},
        {rib_batch_route_result_to_string, -2, "Unknown Batch Route Result"},
        {rib_batch_route_result_to_string, 28, "Explicit delete on a backup. Processed but not forwarded"},
        {rib_batch_route_result_to_string, 29, "Invalid Batch Route Result"},
        {rib_batch_path_result_to_string, -8, "Error Path Attribute too large"},
        {rib_batch_path_result_to_string, -2, "Unknown Batch Path Result"},
        {rib_batch_path_result_to_string, 4, "Table Limit Reached"},
        {rib_batch_path_result_to_string, 5, "Invalid Batch Path Result"},
        {rib_batch_buffer_result_to_string, -1, "Failure"},
        {rib_batch_buffer_result_to_string, -2, "Invalid Batch Buffer Result"},
        {rib_batch_buffer_result_to_string, 26, "Invalid SL ID type"},
        {rib_batch_buffer_result_to_string, 27, "Invalid Batch Buffer Result"},
        {ribresulttype_to_string, -11, "Invalid Primary PathID change"},
        {ribresulttype_to_string, 0, "OK"},
        {ribresulttype_to_string, 11, "Unknown Error"},
        {ribresulttype_to_string, 12, "Invalid RIB Result"},
        {ribresulttype_to_string, -12, "Invalid RIB Result"},
    };
    for (const row &r : rows)
        EXPECT_STREQ(r.text(r.value), r.want) << r.value;
}
}  // namespace
