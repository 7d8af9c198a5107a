// A RIB scenario fixture that reads back what the server made of a batch:
// the reply's route and path records, a route's record and the default
// table's counters through the data store, and the family's show tool.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "addr_text.h"
#include "bag.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "rib_scenario_show.h"
#include "tessa_test.h"

namespace rib_scenario {

class RibRecordScenario : public RibShowScenario {
protected:
    uint32_t afi() const { return GetParam().afi; }
    std::string tpath() const
    {
        return std::string("vrf/default/afi/") + (afi() == 1 ? "IPv4" : "IPv6") + "/safi/Unicast/table/default/";
    }
    const bag_desc_t *desc(const bag_desc_t *v6, const bag_desc_t *v4) const { return afi() == 1 ? v4 : v6; }
    zumet get(const std::string &path, std::string *out)
    {
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        zumet rc = dravo_item_get(show_, path.c_str(), &type, &buf, &len, 0);
        if (rc == 0)
            out->assign(static_cast<char *>(buf), len);
        free(buf);
        return rc;
    }
    // Each route record of the last reply with its path records, as bytes.
    std::vector<std::string> replies()
    {
        std::vector<std::string> v;
        for (uint8_t *r = a_.first_route(out_); r; r = a_.next_route(out_, r)) {
            if (r[0] != 1)
                continue;
            std::string rec(reinterpret_cast<char *>(r), 336);
            for (uint8_t *p = a_.first_path(r); p; p = a_.next_path(r, p))
                rec.append(reinterpret_cast<char *>(p), 280);
            v.push_back(rec);
        }
        return v;
    }
    // The route record of a prefix encoded again without what only tells
    // when it was made (versions, times, the head), after `adjust` has
    // looked at it and masked what else the caller leaves out.
    std::string route_record(const uint8_t *p, uint8_t plen, const std::function<void(coprin6_edm_route_t &)> &adjust)
    {
        ip_addr_text_t a{};
        a.family = afi() == 1 ? 2 : 10;
        a.length = afi() == 1 ? 4 : 16;
        memcpy(a.addr, p, a.length);
        char hex[40];
        EXPECT_EQ(ip_addr2hex_string(&a, hex, sizeof hex), 0u);
        char name[64];
        snprintf(name, sizeof name, "%s/%x", hex, plen);
        std::string rec;
        EXPECT_EQ(get(tpath() + "route/" + name, &rec), 0u) << name;
        const bag_desc_t *d = desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag);
        coprin6_edm_route_t r{};
        EXPECT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, d), 0u) << name;
        adjust(r);
        r.RouteVersion = r.Version = 0;
        r.TblVersion = r.RouteModifyTime = r.RTHeadPtr = 0;
        r.RouteAge = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(bag_encode(&buf, &len, &r, d), 0u);
        std::string out(static_cast<char *>(buf), len);
        free(buf);
        bag_free_indirections(&r, d);
        return out;
    }
    // The default table's path-list counters and counts.
    coprin6_edm_table_t table()
    {
        std::string rec;
        EXPECT_EQ(get(tpath() + "info", &rec), 0u);
        const bag_desc_t *d = desc(&coprin6_edm_table_bag, &coprin4_edm_table_bag);
        coprin6_edm_table_t t{};
        EXPECT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &t, d), 0u);
        coprin6_edm_table_t out = t;
        out.pathlist_stats.StatisticsPerPathListSize = {};
        out.vrf_name = out.table_name = nullptr;
        bag_free_indirections(&t, d);
        return out;
    }
    // A program's standard output.
    static std::string run(const std::string &cmd)
    {
        std::string out;
        FILE *f = popen(cmd.c_str(), "r");
        if (!f)
            return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        pclose(f);
        return out;
    }
    // The family's show tool on the default table, with the listing's options.
    std::string plorin(const std::string &options) const
    {
        return run(tessa_test::bin_path(afi() == 1 ? "plorin4" : "plorin6") + " -X " + (afi() == 1 ? "0x1" : "0x2") +
                   " -Y 0x1 -Z default -V ________ " + options + " 2>&1");
    }
};

}  // namespace rib_scenario
