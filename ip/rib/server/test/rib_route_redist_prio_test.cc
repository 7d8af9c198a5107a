// Redistribution class of a route head from its first route, its current
// class and its local next hops.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "rib_db.h"
#include "rib_route_redist_prio.h"

namespace {
struct prio_case {
    const char *name;
    bool route;           // the head has a first route
    bool paths;           // that route has paths
    uint8_t p;            // its priority
    uint8_t c;            // the head's current class
    uint32_t local_nhs;   // local next hops through the head
    bool held_before;
    uint8_t want;
    bool held_after;
};

TEST(RibRedistPrio, DeriveClass)
{
    const prio_case cases[] = {
        {"no route", false, false, 0, 10, 0, false, 10, false},
        {"no route, tracked next hops", false, false, 0, 10, 1, false, 3, false},
        {"producer priority", true, true, 4, 10, 0, false, 4, false},
        {"unset priority is the default", true, true, 0, 10, 0, false, 10, false},
        {"recursive saved for removal is held", true, true, 12, 10, 0, false, 11, true},
        {"held head stays held", true, true, 12, 11, 0, true, 11, true},
        {"held head with local next hops goes to 10", true, true, 12, 11, 1, true, 10, false},
        {"held head gets a real priority", true, true, 5, 11, 0, true, 5, false},
        {"class 12 stays 12", true, true, 12, 12, 0, false, 12, false},
        {"route without paths on a held head", true, false, 12, 11, 0, true, 10, false},
        {"route without paths, recursive", true, false, 12, 10, 0, false, 11, true},
        {"route without paths keeps its priority", true, false, 7, 10, 0, false, 7, false},
    };
    rib_db_t db{};
    db.tableid = 0xE0800000u;
    for (const auto &k : cases) {
        rib_route_head_t h{};
        rib_route_proto_t r{};
        auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t)));
        pl->count = k.paths ? 1 : 0;
        r.pl = pl;
        r.priority = k.p;
        h.routes = k.route ? &r : nullptr;
        h.redist_prio = k.c;
        h.num_local_nexthops = k.local_nhs;
        if (k.held_before)
            h.flags |= RIB_HEAD_FLAG_HELD_RECURSIVE;
        EXPECT_EQ(rib_derive_updated_redist_priority(&db, &h), k.want) << k.name;
        EXPECT_EQ((h.flags & RIB_HEAD_FLAG_HELD_RECURSIVE) != 0, k.held_after) << k.name;
        free(pl);
    }
}

TEST(RibRedistPrio, LoweredDownloadPriorityIsMarked)
{
    rib_db_t db{};
    db.tableid = 0xE0800000u;  // a default table: class 10 downloads at 4
    rib_route_head_t h{};
    rib_route_proto_t r{};
    auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t)));
    pl->count = 1;
    r.pl = pl;
    r.priority = 3;
    h.routes = &r;
    h.redist_prio = 10;
    EXPECT_EQ(rib_derive_updated_redist_priority(&db, &h), 3);
    EXPECT_TRUE(h.flags & RIB_HEAD_FLAG_PRIO_LOWERED);
    h.flags = 0;
    h.redist_prio = 3;
    r.priority = 9;
    EXPECT_EQ(rib_derive_updated_redist_priority(&db, &h), 9);
    EXPECT_FALSE(h.flags & RIB_HEAD_FLAG_PRIO_LOWERED);
    free(pl);
}
}  // namespace
