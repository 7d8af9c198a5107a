// The generic client calls against the real coprin6 and coprin4: second-form
// lookups, notification registrations and the SRv6 and IID requests.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "coprin_route_generic.h"
#include "rib_errors.h"
#include "rib_scenario_fixture.h"
#include "tarnel/rib_native.h"

namespace {
using namespace rib_scenario;

struct addr {
    uint8_t b[16];
};
addr pfx(uint32_t afi, uint8_t i)
{
    addr a{};
    if (afi == 1) {
        a.b[0] = 10;
        a.b[2] = i;
    } else {
        a.b[0] = 0x20;
        a.b[1] = 0x01;
        a.b[5] = i;
    }
    return a;
}
addr nh(uint32_t afi, uint8_t i)
{
    addr a{};
    if (afi == 1) {
        a.b[0] = 192;
        a.b[3] = i;
    } else {
        a.b[0] = 0xfe;
        a.b[1] = 0x80;
        a.b[15] = i;
    }
    return a;
}

class RibClientCalls : public RibScenario {
protected:
    uint32_t alen() const { return GetParam().afi == 1 ? 4 : 16; }
    uint8_t plen() const { return GetParam().afi == 1 ? 24 : 48; }
    // One route of n paths (next hops 1..n) under the protocol.
    int add(coprin_conn_p c, uint16_t proto, uint8_t i, uint32_t n, uint32_t tag = 0)
    {
        a_.init(buf_, GetParam().table, proto);
        addr p = pfx(GetParam().afi, i);
        EXPECT_EQ(a_.add_route(buf_, p.b, plen(), 0, 0), 1);
        for (uint32_t k = 1; k <= n; k++) {
            addr h = nh(GetParam().afi, (uint8_t)k);
            EXPECT_EQ(a_.add_path(buf_, 0, 0, h.b, nullptr, 10 * k, tag, 0), 1);
        }
        return a_.send(c, buf_, out_);
    }
};
}  // namespace

// The second-form lookups hand back a route of their own (free()), its
// paths back to back after the header.
TEST_P(RibClientCalls, SecondFormLookupsReturnOwnedGenericRoutes)
{
    const uint32_t afi = GetParam().afi, table = GetParam().table;
    coprin_conn_p c = bind();
    uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_EQ(add(c, st, 2, 2), BATCH_ALL_ACTIVE);
    addr p = pfx(afi, 2), none = pfx(afi, 9), cover{};
    cover.b[0] = p.b[0];

    int found = -1;
    coprin_route2 *r = nullptr;
    ASSERT_EQ(coprin_route_lookup2(c, table, p.b, plen(), 0, &found, &r), 0u);
    ASSERT_EQ(found, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->afi, afi);
    EXPECT_EQ(r->prefix_len, plen());
    EXPECT_EQ(memcmp(r->prefix, p.b, alen()), 0);
    EXPECT_EQ(r->source, st);
    EXPECT_EQ(r->table_id, table);
    EXPECT_EQ(r->table_version, 0u);
    ASSERT_EQ(r->path_count, 2);
    auto *path = reinterpret_cast<const coprin_path *>(r->paths);
    for (uint8_t k = 1; k <= 2; k++) {
        addr h = nh(afi, k);
        EXPECT_EQ(memcmp(path->nh_address, h.b, alen()), 0) << (int)k;
        EXPECT_EQ(path->infosource_afi, afi);
        EXPECT_EQ(path->binding_label, RIB_NO_LABEL);
        path = reinterpret_cast<const coprin_path *>(reinterpret_cast<const uint8_t *>(path) + COPRIN_PATH2_SIZE(path));
    }
    free(r);

    // Longer routes of a covering prefix; a range that cannot hold.
    ASSERT_EQ(coprin_route_lookup_longer2(c, table, cover.b, 8, &found, &r), 0u);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(r->prefix_len, plen());
    free(r);
    EXPECT_EQ(coprin_route_lookup_longer_range2(c, table, cover.b, afi == 1 ? 30 : 64, afi == 1 ? 20 : 48, &found, &r),
              0u);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(r, nullptr);
    // Not found is no result, not an error; bad arguments and no family are.
    EXPECT_EQ(coprin_route_lookup2(c, table, none.b, plen(), 0, &found, &r), 0u);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(coprin_route_lookup2(c, table, p.b, plen(), 0, nullptr, &r), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(coprin_route_lookup2(nullptr, table, p.b, plen(), 0, &found, &r), RIB_ERR_BAD_AFI);
}

INSTANTIATE_TEST_SUITE_P(Families, RibClientCalls,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
