// The RIB's show data read from the real coprin6 and coprin4 through the
// data store: fixed directories with paging, tables and protocols, routes
// with their paths paged by continuation names, the keys' ranges, the IPC
// protocol list, backup routes and destinations, and the views that
// answer "not found" until their data is kept.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <stdlib.h>
#include <unistd.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "addr_text.h"
#include "bag.h"
#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_aft.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "coprin_batch_rpf.h"
#include "coprin_client.h"
#include "coprin_fetch.h"
#include "coprin_iid.h"
#include "coprin_nh_update.h"
#include "coprin_route_generic.h"
#include "coprin_generic_calls.h"
#include "coprin_registrations.h"
#include "coprin_route.h"
#include "coprin_srv6.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "dravo.h"
#include "dravo_tuple.h"
#include "fundle.h"
#include "rib_client_batch_buf.h"
#include "tarnel/rib_lib_api.h"
#include "tarnel/rib_native.h"
#include "rib_scenario_records.h"
#include "rib_scenario_sid.h"
#include "rib_scenario_tool.h"
#include "welk_c.h"

namespace {
using namespace rib_scenario;

// One answer of list_page. names and data are parallel: both are appended in the same loop step,
// so names[i] and data[i] describe one entry. When rc is not 0 both vectors stay empty and more is
// whatever the call left in it, so an empty names alone does not tell an empty directory from a
// refused path. Tests that need that difference compare rc as well.
struct page {
    zumet rc = 0;
    std::vector<std::string> names;
    std::vector<std::string> data;
    // Set to 1 by the store when it stopped because the page was full, and compared with 0 or 1 by
    // the tests. It is no promise that another entry exists: the backup test reads a page of one
    // head, gets 1 here, and the page continued from its last name is empty.
    uint32_t more = 0;
};

// Fixture for reading show data back from a running server after a client has fed it. One test
// body serves both families: afi() is 1 for IPv4 and 2 for IPv6, addresses live in 16-byte arrays
// of which IPv4 uses the first 4 bytes, and records are decoded into the coprin6 types with desc()
// given the descriptions of both families. That is why comparisons switch between 4 and 16 bytes
// while the struct types do not change.
class RibShow : public RibRecordScenario {
protected:
    // The spelling is part of the path and is case-sensitive to the server: the table test reads
    // the same directory as "ipv4" or "ipv6" and expects "not found". Paths built by hand in the
    // tests have to use this text.
    const char *af_name() const { return afi() == 1 ? "IPv4" : "IPv6"; }

    // Reads one page of a directory. start is exclusive: a page started at "show-backup/" begins
    // with the name after it, and nullptr begins at the first entry. A count of 0 leaves the page
    // size to the server, which may still cut the answer: the label-RPF route view returns 100
    // entries and sets more. data chooses the datalist form, whose entries carry records and whose
    // names can differ from the plain list's, as they do for "proto/".
    page list_page(dravo_conn_t conn, const std::string &path, const char *start, uint32_t count, bool data)
    {
        page p;
        dravo_list_t list = nullptr;
        p.rc = dravo_list_page(conn, path.c_str(), start, count, &list, &p.more, data ? 1 : 0);
        // A refused read returns before the list is walked or freed, so the list pointer is used
        // only after a success. The caller gets the code and two empty vectors.
        if (p.rc)
            return p;
        const char *name;
        int32_t type;
        const void *d;
        uint32_t len, word;
        // The walk ends at the first non-zero answer of the iterator. Names are taken as C
        // strings, but a record is copied with its explicit length because encoded records are
        // binary and may hold zero bytes. Both copies are made before the list is freed, since
        // name and d point to storage this function does not own.
        while (dravo_datalist_next(list, &name, &type, &d, &len, &word) == 0) {
            p.names.emplace_back(name);
            p.data.emplace_back(static_cast<const char *>(d), len);
        }
        dravo_list_free(list);
        return p;
    }
    static std::string text_of(const uint8_t *a, uint32_t afi)
    {
        // The buffer starts as an empty string, so an address that inet_ntop refuses gives ""
        // instead of unset bytes. 64 bytes are enough for the longest IPv6 text, which needs 46
        // with its terminator. The function is static and takes the family as an argument, so a
        // test can print an IPv6 prefix whatever family it runs for.
        char t[64] = "";
        inet_ntop(afi == 1 ? AF_INET : AF_INET6, a, t, sizeof t);
        return t;
    }
    // 10.<i>.<j>.0/24 or 2001:db8:<i>:<j>::/64
    void prefix(uint8_t i, uint8_t j, uint8_t *b, uint8_t *len) const
    {
        memset(b, 0, 16);
        if (afi() == 1)
            b[0] = 10, b[1] = i, b[2] = j, *len = 24;
        else
            b[0] = 0x20, b[1] = 0x01, b[2] = 0x0d, b[3] = 0xb8, b[5] = i, b[7] = j, *len = 64;
    }
    // The table's route record of a prefix, once the server has it.
    bool route_record(const uint8_t *p, uint8_t len, coprin6_edm_route_t *r)
    {
        const std::string name = key_name(p, len);
        const std::string path = tpath() + "route/" + name.substr(0, name.find(',')) + "/" + name.substr(name.find(',') + 1);
        std::string rec;
        // Polls until the get succeeds, because a sent batch need not be readable at once. The
        // wait proves that the route exists and nothing about its content: after a change to an
        // existing route the first successful read can still be the earlier state. Tests that
        // alter a route therefore poll the fields they expect on top of this call.
        if (!tessa_test::wait_for([&] { return get(path, &rec) == 0; }))
            return false;
        // True only when the record also decodes. From then on the caller holds the strings,
        // chains and arrays the decode attached to r, and has to release them with route_free. On
        // false there is nothing for the caller to use.
        return bag_decode(rec.data(), (uint32_t)rec.size(), r, desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag)) == 0;
    }
    // Counterpart of route_record: releases what the decode hung below the record, not the record
    // itself, which lives with the caller. The same pair of descriptions must be given as for the
    // decode, since the description tells where the indirections are. References into RoutePath or
    // into the lists are dead after this call, so tests free last.
    void route_free(coprin6_edm_route_t *r) { bag_free_indirections(r, desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag)); }
    // The server's show-data debug lines on; they go to the debug log.
    void edm_debug_on()
    {
        // Binds to the debug root of the family under test, so the other server's setting is not
        // touched. The assertions inside return from this helper alone, not from the test that
        // called it; callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
        dravo_conn_t dbg = nullptr;
        ASSERT_EQ(dravo_bind(&dbg, afi() == 1 ? "/debug/ipv4/rib/" : "/debug/ipv6/rib/", DRAVO_BIND_OPTION_DEFAULT),
                  0u);
        int32_t one = 1;
        // The item is a 32-bit integer, so the size passed is 4. It stays set after the connection
        // is dropped: the tests go on to read lines that the server writes for later requests.
        ASSERT_EQ(dravo_item_set(dbg, "edm", DRAVO_ITEM_DATATYPE_INT32, &one, 4, 0), 0u);
        dravo_unbind(dbg);
    }
    // Reads the whole file anew on each call. A reply can reach the test before its debug line is
    // in the file, so callers search the text inside wait_for and do not look just once.
    std::string debug_log() const { return tessa_test::read_file(root_->host("/var/log/debug")); }
    std::string key_name(const uint8_t *b, uint8_t len) const
    {
        // The family numbers 2 and 10 are Linux's AF_INET and AF_INET6, and length counts address
        // bytes, not prefix bits. Only that many bytes are copied, so the unused tail of an IPv4
        // buffer does not reach the text.
        ip_addr_text_t a{};
        a.family = afi() == 1 ? 2 : 10;
        a.length = afi() == 1 ? 4 : 16;
        memcpy(a.addr, b, a.length);
        char hex[40];
        EXPECT_EQ(ip_addr2hex_string(&a, hex, sizeof hex), 0u);
        char out[64];
        snprintf(out, sizeof out, "%s,%x", hex, len);
        return out;
    }
};

// Sets up a table once and then only reads it. 250 static routes and one BGP route give 251
// prefixes and 252 paths, and the later expectations on counts, pages and tool output come from
// these numbers. BGP instance 200 is registered but sends nothing, so it appears in the protocol
// lists without owning a route. Added set-up here changes several of those totals.
TEST_P(RibShow, TablesProtocolsAndRoutesThroughTheDataStore)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    // reg takes the protocol's name id, its instance and its distance: id 4 reads back as "bgp"
    // and id 3 as "static". A result of 0xFFFF means the registration failed, so it is checked
    // before an id is used in a batch. The empty static instance is written "________" in paths,
    // since a path component cannot be empty.
    const uint16_t bgp100 = reg(c, 4, "100", 200), bgp200 = reg(c, 4, "200", 200), st = reg(c, 3, "", 1);
    ASSERT_NE(bgp100, 0xFFFF);
    ASSERT_NE(bgp200, 0xFFFF);
    ASSERT_NE(st, 0xFFFF);
    uint8_t nh1[16] = {}, nh2[16] = {};
    if (afi() == 1) {
        nh1[0] = 192, nh1[3] = 1;
        nh2[0] = 192, nh2[3] = 2;
    } else {
        nh1[0] = 0xfe, nh1[1] = 0x80, nh1[15] = 1;
        nh2[0] = 0xfe, nh2[1] = 0x80, nh2[15] = 2;
    }
    // 250 static routes, the first with two paths; one bgp route.
    constexpr int kRoutes = 250;
    // The order of this list matters later: want[0] is the route with two paths and want.back() is
    // the BGP route, and both are picked by position. Between them stand the static routes in the
    // order they were sent.
    std::vector<std::string> want;
    // n advances in the inner loop, so the outer header has no step. Each turn fills one batch of
    // up to 50 routes and sends it: 250 routes go out in 5 batches.
    for (int n = 0; n < kRoutes;) {
        a_.init(buf_, table, st);
        for (int k = 0; k < 50 && n < kRoutes; k++, n++) {
            uint8_t p[16], len;
            prefix((uint8_t)(n / 200 + 1), (uint8_t)(n % 200), p, &len);
            want.push_back(key_name(p, len));
            ASSERT_EQ(a_.add_route(buf_, p, len, 1, 0), 1);
            // The arguments that matter here are the interface, 7, and the metric, 5. Both come
            // back: the metric in the route record and as "[1/5]" in the tool's text, the
            // interface in the shared-path and NHID views. The null argument is the information
            // source, which these routes do not have.
            ASSERT_EQ(a_.add_path(buf_, 7, 0, nh1, nullptr, 5, 0, 0), 1);
            // The second path differs in gateway and interface, so it is a path of its own and
            // takes a different NHID. It is the reason the static protocol counts 251 paths for
            // 250 routes.
            if (n == 0) {
                ASSERT_EQ(a_.add_path(buf_, 8, 0, nh2, nullptr, 5, 0, 0), 1);
            }
        }
        ASSERT_GE(a_.send(c, buf_, out_), 0);
    }
    {
        uint8_t p[16], len;
        prefix(9, 9, p, &len);
        want.push_back(key_name(p, len));
        a_.init(buf_, table, bgp100);
        ASSERT_EQ(a_.add_route(buf_, p, len, 200, 0), 1);
        ASSERT_EQ(a_.add_path(buf_, 7, 0, nh2, nullptr, 9, 0, 0), 1);
        ASSERT_GE(a_.send(c, buf_, out_), 0);
    }

    // The root and a fixed directory paged by its start names.
    page root = list_page(show_, "", nullptr, 0, false);
    ASSERT_EQ(root.rc, 0u);
    EXPECT_EQ(root.names, (std::vector<std::string>{"client/", "iidmgr/", "nhids/", "rpflist/", "table/", "vpnattrs/",
                                                    "vrf/"}));
    // These directories are fixed by the server and do not depend on the table's content. Asking
    // for two names out of more fills the page and sets the more flag.
    page t1 = list_page(show_, tpath(), nullptr, 2, false);
    ASSERT_EQ(t1.rc, 0u);
    EXPECT_EQ(t1.names, (std::vector<std::string>{"backup/", "deleted/"}));
    EXPECT_EQ(t1.more, 1u);
    // "show-backup/" is the name before the last, so one entry follows and the flag is clear
    // although 100 were allowed.
    page t2 = list_page(show_, tpath(), "show-backup/", 100, false);
    EXPECT_EQ(t2.names, (std::vector<std::string>{"show-deleted/"}));
    EXPECT_EQ(t2.more, 0u);
    // A start name that the fixed directory does not contain is no error here: the answer is
    // success with nothing behind it. Views with parsed keys behave differently; the attribute
    // test expects a failure for a start name that is no key.
    page t3 = list_page(show_, tpath(), "no-such/", 100, false);
    EXPECT_EQ(t3.rc, 0u);
    EXPECT_TRUE(t3.names.empty());
    EXPECT_EQ(list_page(show_, "vrf/default/afi/", nullptr, 0, false).names,
              std::vector<std::string>{std::string(af_name()) + "/"});
    // The VRFs are the registry's, "default" first, even without a table;
    // the IPv6 server's IID manager adds its internal VRF "**iid".
    auto vrfs = [](std::vector<std::string> v) {
        // The extra VRF is inserted at position 1, straight after "default", because that is where
        // the IPv6 server lists it. Its name "**iid" is written with %2a for each asterisk, the
        // encoding of reserved characters in directory names.
        if (GetParam().afi == 2)
            v.insert(v.begin() + 1, "%2a%2aiid/");
        return v;
    };
    EXPECT_TRUE(tessa_test::wait_for(
        [&] { return list_page(show_, "vrf/", nullptr, 0, false).names == vrfs({"default/"}); }));
    // The VRFs other than "default" come from the files in this directory of the test root, so
    // creating two empty files is enough to add two VRFs. They are created as red, blue and
    // expected as blue, red: the list is sorted and not in order of creation.
    std::filesystem::create_directories(root_->host("/var/run/netns"));
    for (const char *n : {"red", "blue"})
        std::ofstream(root_->host(std::string("/var/run/netns/") + n));
    EXPECT_EQ(list_page(show_, "vrf/", nullptr, 0, false).names, vrfs({"default/", "blue/", "red/"}));
    // Takes the two VRFs away again, so the rest of the test reads a server whose registry holds
    // what it held at the start.
    for (const char *n : {"red", "blue"})
        std::filesystem::remove(root_->host(std::string("/var/run/netns/") + n));

    // Protocols and their instances.
    EXPECT_EQ(list_page(show_, tpath() + "proto/", nullptr, 0, false).names,
              (std::vector<std::string>{"bgp/", "static/"}));
    EXPECT_EQ(list_page(show_, tpath() + "proto/bgp/", nullptr, 0, false).names,
              (std::vector<std::string>{"100/", "200/"}));
    EXPECT_EQ(list_page(show_, tpath() + "proto/static/", nullptr, 0, false).names,
              (std::vector<std::string>{"________/"}));
    EXPECT_EQ(list_page(show_, tpath() + "proto/ospf/", nullptr, 0, false).rc, DRAVO_ERR_NOT_FOUND);
    std::string rec;
    ASSERT_EQ(get(tpath() + "proto/static/________/info", &rec), 0u);
    {
        coprin6_edm_proto_t p{};
        const bag_desc_t *d = desc(&coprin6_edm_proto_bag, &coprin4_edm_proto_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &p, d), 0u);
        EXPECT_STREQ(p.ProtocolNames, "static");
        EXPECT_STREQ(p.Instance, "");
        // 250 routes, each active since no prefix is shared, and 251 paths because the first route
        // has two. The backup count is 0 for the same reason.
        EXPECT_EQ(p.RoutesCounts, (uint32_t)kRoutes);
        EXPECT_EQ(p.ActiveRoutesCount, (uint32_t)kRoutes);
        EXPECT_EQ(p.PathsCount, (uint32_t)kRoutes + 1);
        EXPECT_EQ(p.BackupRoutesCount, 0u);
        bag_free_indirections(&p, d);
    }
    // With data the same path gives one entry per registered instance, named by protocol id, and
    // not the directory of protocol names that the plain list shows. Static comes last here, as it
    // was registered last.
    page protos = list_page(show_, tpath() + "proto/", nullptr, 0, true);
    ASSERT_EQ(protos.rc, 0u);
    EXPECT_EQ(protos.names, (std::vector<std::string>{std::to_string(bgp100), std::to_string(bgp200),
                                                      std::to_string(st)}));

    // The table by name and by id in three notations.
    ASSERT_EQ(get(tpath() + "info", &rec), 0u);
    {
        coprin6_edm_table_t t{};
        const bag_desc_t *d = desc(&coprin6_edm_table_bag, &coprin4_edm_table_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &t, d), 0u);
        EXPECT_EQ(t.tableid, table);
        EXPECT_STREQ(t.vrf_name, "default");
        EXPECT_EQ(t.current_prefix_count, (uint32_t)kRoutes + 1);
        bag_free_indirections(&t, d);
    }
    // An unknown leaf below the table named by VRF, family and name is answered "not served",
    // while the same leaf below the table named by id is answered "not found". The two forms are
    // separate handlers to a caller, and both answers are pinned.
    EXPECT_EQ(get(tpath() + "details", &rec), DRAVO_ERR_NOT_SERVED);
    std::string a, b, o;
    char hex[16], dec[16], oct[16];
    // The prefix picks the base, as in C: 0x for hexadecimal, a leading 0 for octal, otherwise
    // decimal. The IPv6 table reads as 0xe0800000, 3766484992 or 034040000000. The longest of
    // these has 12 characters, which fits the 16-byte buffers.
    snprintf(hex, sizeof hex, "0x%x", table);
    snprintf(dec, sizeof dec, "%u", table);
    snprintf(oct, sizeof oct, "0%o", table);
    ASSERT_EQ(get(std::string("table/") + hex + "/info", &a), 0u);
    ASSERT_EQ(get(std::string("table/") + dec + "/info", &b), 0u);
    ASSERT_EQ(get(std::string("table/") + oct + "/info", &o), 0u);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(a.size(), o.size());
    EXPECT_EQ(get(std::string("table/") + hex + "/details", &rec), DRAVO_ERR_NOT_FOUND);
    // 2^32 + the table id does not wrap to the table.
    EXPECT_NE(get("table/" + std::to_string((uint64_t)table + (1ull << 32)) + "/info", &rec), 0u);

    // Every route once, in order, over pages of 7 named by continuation.
    std::vector<std::string> got;
    std::string start;
    // 251 names in pages of 7 take 36 pages, so the limit of 100 is not reached in a good run. It
    // stops the loop if a continuation name fails to move the walk forward; the repeated names
    // would then show in the checks after the loop.
    for (int guard = 0; guard < 100; guard++) {
        page p = list_page(show_, tpath() + "route/", start.empty() ? nullptr : start.c_str(), 7, true);
        ASSERT_EQ(p.rc, 0u) << start;
        ASSERT_LE(p.names.size(), 7u);
        got.insert(got.end(), p.names.begin(), p.names.end());
        if (!p.more)
            break;
        // The last name of a page is the start of the next one. Because start is exclusive the
        // entry is not repeated, and the server keeps no cursor for the reader between two pages.
        start = p.names.back();
    }
    // Both lists are sorted before they are compared, so the comparison shows that no route is
    // missing and none is foreign. The size of the set shows that no name came twice over the page
    // borders.
    std::vector<std::string> sorted = want;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> got_sorted = got;
    std::sort(got_sorted.begin(), got_sorted.end());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got_sorted, sorted);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());

    // One route with its two paths, by its key.
    const std::string first = want[0];
    // The address and length components of the two-path route's key. They are reused for the
    // route, protocol, longer-prefix and path-list views, which take the same hexadecimal
    // notation.
    const std::string akey = first.substr(0, first.find(',')), lkey = first.substr(first.find(',') + 1);
    ASSERT_EQ(get(tpath() + "route/" + akey + "/" + lkey, &rec), 0u);
    {
        coprin6_edm_route_t r{};
        const bag_desc_t *d = desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, d), 0u);
        EXPECT_STREQ(r.ProtocolName, "static");
        EXPECT_EQ(r.PathsCount, 2u);
        ASSERT_NE(r.RoutePath, nullptr);
        ASSERT_NE(r.RoutePath->next, nullptr);
        // The table form keeps the paths in the order they were added: nh1 first, nh2 second, then
        // the end of the chain. The address is compared over the family's length, since an IPv4
        // address fills only the front of the field.
        EXPECT_EQ(r.RoutePath->Metric, 5u);
        EXPECT_EQ(memcmp(r.RoutePath->Address, nh1, afi() == 1 ? 4 : 16), 0);
        EXPECT_EQ(memcmp(r.RoutePath->next->Address, nh2, afi() == 1 ? 4 : 16), 0);
        EXPECT_EQ(r.RoutePath->next->next, nullptr);
        bag_free_indirections(&r, d);
    }
    // The same route in its protocol's form: the chain reads in reverse.
    ASSERT_EQ(get(tpath() + "proto/static/________/route/" + akey + "/" + lkey, &rec), 0u);
    {
        coprin6_edm_route_t r{};
        const bag_desc_t *d = desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, d), 0u);
        EXPECT_EQ(r.PathsCount, 2u);
        ASSERT_NE(r.RoutePath, nullptr);
        ASSERT_NE(r.RoutePath->next, nullptr);
        EXPECT_EQ(memcmp(r.RoutePath->Address, nh2, afi() == 1 ? 4 : 16), 0);
        EXPECT_EQ(memcmp(r.RoutePath->next->Address, nh1, afi() == 1 ? 4 : 16), 0);
        EXPECT_EQ(r.RoutePath->next->next, nullptr);
        bag_free_indirections(&r, d);
    }
    // The bgp route under its protocol instance.
    page bgp = list_page(show_, tpath() + "proto/bgp/100/route/", nullptr, 0, true);
    ASSERT_EQ(bgp.rc, 0u);
    EXPECT_EQ(bgp.names, std::vector<std::string>{want.back()});

    // Keys out of range are refused, never cut.
    struct {
        std::string path;
        zumet rc;
    } bad[] = {
        {tpath() + "route/" + akey + "/" + (afi() == 1 ? "21" : "81"), DRAVO_ERR_BAD_REQUEST},
        {tpath() + "route/" + akey + "/-80000000", DRAVO_ERR_BAD_REQUEST},
        {tpath() + "route/" + akey + "/10000000000000000", DRAVO_ERR_BAD_REQUEST},
        {tpath() + "route/zz/" + lkey, DRAVO_ERR_BAD_REQUEST},
        {std::string("vrf/default/afi/") + (afi() == 1 ? "ipv4" : "ipv6") + "/safi/Unicast/table/default/info",
         DRAVO_ERR_NOT_FOUND},
        {std::string("vrf/default/afi/") + af_name() + "/safi/unicast/table/default/info", DRAVO_ERR_NOT_FOUND},
        {"client/65536/stats/client", DRAVO_ERR_BAD_REQUEST},
        {"client/2499/stats/client", DRAVO_ERR_BAD_REQUEST},
    };
    // The lengths 21 and 81 are hexadecimal for 33 and 129, one past each family's maximum.
    // -80000000 is -2^31, and 10000000000000000 is 2^64, which would read as 0 if it were cut to
    // 64 bits. Client 65536 would be client 0 in 16 bits, and 2499 is the first id past the client
    // range. The two "not found" rows differ from good paths in letter case alone.
    for (const auto &x : bad)
        EXPECT_EQ(get(x.path, &rec), x.rc) << x.path;
    ASSERT_EQ(get("maxdepth", &rec), 0u);
    {
        coprin6_edm_recursion_depth_max_t m{};
        const bag_desc_t *d = desc(&coprin6_edm_recursion_depth_max_bag, &coprin4_edm_recursion_depth_max_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &m, d), 0u);
        EXPECT_EQ(m.current, 15u);
        // The field is unsigned in the record and holds -1 when nothing is configured, hence the
        // cast. The data store's tool prints the same field unsigned, so the path-kind test
        // expects 4294967295 for it.
        EXPECT_EQ((int32_t)m.configured, -1);
    }

    // The shared paths and path lists, by position, the table held while
    // they are read.
    page ps = list_page(show_, tpath() + "psdb/", nullptr, 0, true);
    ASSERT_EQ(ps.rc, 0u);
    // Three distinct paths were sent: nh1 over interface 7 with metric 5, nh2 over 8 with metric
    // 5, and nh2 over 7 with metric 9. Equal paths share one entry, so 250 routes do not make 250
    // entries. The entries are named by position, counted from "0".
    ASSERT_GE(ps.names.size(), 2u);
    EXPECT_EQ(ps.names[0], "0");
    {
        coprin6_edm_shared_path_t sp{};
        const bag_desc_t *d = desc(&coprin6_edm_shared_path_bag, &coprin4_edm_shared_path_bag);
        ASSERT_EQ(bag_decode(ps.data[0].data(), (uint32_t)ps.data[0].size(), &sp, d), 0u);
        // The address is a tagged value, and its tag is the family number. It is checked before
        // the address bytes would mean anything.
        EXPECT_EQ(sp.IPAddress.value.disc, afi());
        bag_free_indirections(&sp, d);
    }
    page ps1 = list_page(show_, tpath() + "psdb/", "0", 1, false);
    ASSERT_EQ(ps1.rc, 0u);
    EXPECT_EQ(ps1.names, std::vector<std::string>{"1"});
    // key_name is called with length 0 for its address part only. The filter wants the gateway in
    // the same plain hexadecimal as route keys, without a length.
    const std::string nh1_hex = key_name(nh1, 0).substr(0, key_name(nh1, 0).find(','));
    page psn = list_page(show_, tpath() + "psdb-nexthop/" + nh1_hex + "/", nullptr, 0, false);
    ASSERT_EQ(psn.rc, 0u);
    EXPECT_GE(psn.names.size(), 1u);
    // Strictly fewer than the whole list: the paths through nh2 have to drop out, otherwise the
    // filter let them pass.
    EXPECT_LT(psn.names.size(), ps.names.size());
    // An open next-hop key filters nothing: every shared path, as psdb/.
    page psopen = list_page(show_, tpath() + "psdb-nexthop/*/", nullptr, 0, false);
    ASSERT_EQ(psopen.rc, 0u);
    EXPECT_EQ(psopen.names, list_page(show_, tpath() + "psdb/", nullptr, 0, false).names);
    page pl = list_page(show_, tpath() + "plsdb-prefix/" + akey + "/" + lkey + "/", nullptr, 0, true);
    ASSERT_EQ(pl.rc, 0u);
    ASSERT_EQ(pl.names.size(), 1u);
    {
        coprin6_edm_shared_pathlist_t l{};
        const bag_desc_t *d = desc(&coprin6_edm_shared_pathlist_bag, &coprin4_edm_shared_pathlist_bag);
        ASSERT_EQ(bag_decode(pl.data[0].data(), (uint32_t)pl.data[0].size(), &l, d), 0u);
        // The route's two paths form one list. It counts a single protocol route because no other
        // route was sent with this pair; the 249 other static routes share a list of one path.
        EXPECT_EQ(l.PathListSize, 2u);
        EXPECT_EQ(l.ProtocolRouteReferences, 1u);
        ASSERT_NE(l.Paths, nullptr);
        EXPECT_NE(l.Paths->next, nullptr);
        bag_free_indirections(&l, d);
    }
    EXPECT_EQ(list_page(show_, tpath() + "plsdb-prefix/" + std::string(afi() == 1 ? "0b000000" : "30000000000000000000000000000000") + "/" + lkey + "/", nullptr, 0, false).rc,
              DRAVO_ERR_NOT_FOUND);
    // The lengths of the longer-prefix and path-list filters are refused
    // past the family's maximum and at -2^31, never cut to 8 bits (a length
    // of 0x100 plus the route's would name the route again). The longer
    // filter's reading fails before the table is taken; the path-list keys'
    // failure answers "not found".
    ASSERT_EQ(list_page(show_, tpath() + "route-longer/" + akey + "/" + lkey + "/", nullptr, 0, false).rc, 0u);
    // cut is the route's own length plus 0x100, built as text: "18" becomes "118", which is 280 or
    // 256 + 24, and "40" becomes "140", which is 256 + 64. Reduced to 8 bits either would name the
    // real route and succeed. The extra "0" keeps the added 1 in the third digit when the length
    // has a single digit.
    const std::string over = afi() == 1 ? "21" : "81", cut = "1" + std::string(lkey.size() < 2 ? "0" : "") + lkey;
    struct {
        std::string filter;
        bool data;
        zumet rc;
    } lens[] = {
        {"route-longer/" + akey + "/" + over + "/", false, DRAVO_ERR_BAD_REQUEST},
        {"route-longer/" + akey + "/-80000000/", false, DRAVO_ERR_BAD_REQUEST},
        {"route-longer/" + akey + "/" + cut + "/", true, DRAVO_ERR_BAD_REQUEST},
        {"plsdb-prefix/" + akey + "/" + over + "/", true, DRAVO_ERR_NOT_FOUND},
        {"plsdb-prefix/" + akey + "/-80000000/", false, DRAVO_ERR_NOT_FOUND},
        {"plsdb-prefix/" + akey + "/" + cut + "/", true, DRAVO_ERR_NOT_FOUND},
    };
    for (const auto &x : lens)
        EXPECT_EQ(list_page(show_, tpath() + x.filter, nullptr, 0, x.data).rc, x.rc) << x.filter;

    // The clients: ids, the client's directory and record.
    const uint16_t cid = (uint16_t)coprin_get_my_client_id(c);
    const std::vector<std::string> clients = list_page(show_, "client/", nullptr, 0, false).names;
    EXPECT_NE(std::find(clients.begin(), clients.end(), std::to_string(cid) + "/"), clients.end());
    // No "redist/" yet, since this client has asked for no redistribution. The entry appears once
    // it has, which the redistribution test checks with the same listing.
    EXPECT_EQ(list_page(show_, "client/" + std::to_string(cid) + "/", nullptr, 0, false).names,
              (std::vector<std::string>{"info", "opaque/", "proto/", "stats/"}));
    ASSERT_EQ(get("client/" + std::to_string(cid) + "/info", &rec), 0u);
    {
        coprin6_edm_client_t cl{};
        const bag_desc_t *d = desc(&coprin6_edm_client_bag, &coprin4_edm_client_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &cl, d), 0u);
        EXPECT_EQ(cl.ClientID, cid);
        EXPECT_EQ(cl.proto, 1u);
        // The client library runs inside the test program, so the process id the server recorded
        // is the test's own.
        EXPECT_EQ(cl.pid, (uint32_t)getpid());
        bag_free_indirections(&cl, d);
    }
    EXPECT_EQ(get("client/" + std::to_string(cid) + "/other", &rec), DRAVO_ERR_NOT_SERVED);

    // The show tool: the route table, one route in detail, the clients and
    // this client's statistics.
    std::string pname;
    ASSERT_EQ(get("client/" + std::to_string(cid) + "/info", &rec), 0u);
    {
        coprin6_edm_client_t cl{};
        const bag_desc_t *d = desc(&coprin6_edm_client_bag, &coprin4_edm_client_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &cl, d), 0u);
        // The name is copied into a string of its own before the record's indirections are
        // released, because the tool checks below still need it.
        pname = cl.pname;
        bag_free_indirections(&cl, d);
    }
    // The options up to -V are common to the runs that follow, which append their own. The usage
    // check near the end cuts this text at " -X" and puts in a family value that the tool refuses,
    // so the order of the options in this string matters.
    const std::string tool = tessa_test::bin_path(afi() == 1 ? "plorin4" : "plorin6") + " -X " +
                             (afi() == 1 ? "0x1" : "0x2") + " -Y 0x1 -Z default -V ________";
    const std::string first_text = afi() == 1 ? "10.1.0.0/24" : "2001:db8:1::/64";
    const std::string nh1_text = afi() == 1 ? "192.0.0.1" : "fe80::1", nh2_text = afi() == 1 ? "192.0.0.2" : "fe80::2";
    std::string table_out = run(tool);
    // The bracket holds distance and metric, here "[1/5]"; the BGP backup of another test reads
    // "[200/9]". The trailing ", " makes sure the gateway text ended and was not the start of a
    // longer address.
    EXPECT_NE(table_out.find("S    " + first_text + " [1/5] via " + nh1_text + ", "), std::string::npos) << table_out;
    EXPECT_NE(table_out.find("[1/5] via " + nh2_text), std::string::npos);
    // One line per path: 250 static routes, the second path of the first one and the BGP route
    // make 252. The 3 are the output's further lines.
    EXPECT_EQ(std::count(table_out.begin(), table_out.end(), '\n'), kRoutes + 2 + 3);
    std::string detail = run(tool + " -d -I -p " + first_text);
    // Every first path goes over one gateway and interface: one NHID holds
    // them all.
    EXPECT_NE(detail.find("      NHID: 0x2"), std::string::npos) << detail;
    // The count is kRoutes exactly. The second path of the first route goes through nh2 over
    // interface 8 and the BGP path through nh2 over interface 7, so neither adds a reference to
    // the entry of nh1 over interface 7.
    EXPECT_NE(detail.find(", refcount " + std::to_string(kRoutes) + "\n"), std::string::npos) << detail;
    const std::string clients_out = run(tool + " -C 2>&1");
    EXPECT_NE(clients_out.find(pname), std::string::npos) << pname << "\n" << clients_out;
    EXPECT_NE(run(tool + " -c " + pname).find("  0 invalid pathid errors, 0 path large attribute errors\n"),
              std::string::npos);
    const std::string psdb_out = run(tool + " -s -n " + nh1_text);
    // rfind with position 0 can match only at the start, so the text has to open with this
    // heading. The two finds after it check both sides of the -n filter: the gateway asked for is
    // there and the other one is not.
    EXPECT_EQ(psdb_out.rfind("Path Shared DB dump:\nPath: ", 0), 0u) << psdb_out;
    EXPECT_NE(psdb_out.find("  Nexthop: " + nh1_text + "\n"), std::string::npos);
    EXPECT_EQ(psdb_out.find("  Nexthop: " + nh2_text + "\n"), std::string::npos);
    const std::string plsdb_out = run(tool + " -S -d -p " + first_text);
    EXPECT_NE(plsdb_out.find("Path List Shared DB dump:\nPath List: 0\n Number of proute references: 1\n Number of paths: 2\n"
                             " Path 1/2: [5] via " + nh1_text),
              std::string::npos)
        << plsdb_out;
    EXPECT_NE(run(tool.substr(0, tool.find(" -X")) + " -X 0x9 -Y 0x1 -Z default -V ________ 2>&1").find("usage"),
              std::string::npos);

    // The IPC root lists the protocols as raw names.
    dravo_conn_t ipc = nullptr;
    // A second root of the same server. Its connection is separate from show_ and is closed right
    // after the page is read, since list_page has already copied names and data.
    ASSERT_EQ(dravo_bind(&ipc, afi() == 1 ? "/ipc/gl/coprin-4/" : "/ipc/gl/coprin-6/", DRAVO_BIND_OPTION_OPER), 0u);
    page raw = list_page(ipc, std::string("vrf/default/afi/") + af_name() + "/safi/Unicast/table/default/proto/",
                         nullptr, 0, true);
    dravo_unbind(ipc);
    ASSERT_EQ(raw.rc, 0u);
    ASSERT_EQ(raw.names.size(), 3u);
    // Here an entry is a raw block of 80 bytes and not an encoded record: the protocol name starts
    // at byte 0 and the instance at byte 40, each ending in a zero byte. The size is asserted
    // first because the instance is read at a fixed offset.
    ASSERT_EQ(raw.data[0].size(), 80u);
    EXPECT_STREQ(raw.data[0].c_str(), "bgp");
    EXPECT_STREQ(raw.data[0].c_str() + 40, "100");
}

// Does nothing with the opaques it is handed. Its use is to make a consumer fetch: the server
// records what it has sent to a client in that client's history, and the tests read the history,
// not the delivered data.
void opaque_seen(uint32_t, uint32_t, rib_opaque_update_t *, void *) {}

// A table's opaque data: the name list stops at 64, one opaque by its
// identity, a key size its text cannot hold, and per-client summaries and
// data lists.
TEST_P(RibShow, OpaqueDataThroughTheDataStore)
{
    coprin_conn_p c = bind();
    rib_batch_proto_chain *ch = a_.proto_alloc(1);
    coprin_batch_proto_reg r{};
    r.name_id = 3;
    r.tableid = GetParam().table;
    r.distance = 1;
    // The bits are not the type numbers throughout: bit 1 stands for type 1, but bit 23 for type
    // 18. A protocol is registered for both types here and then sends only type 1, so the summary
    // can show a registered type with a count of 0.
    r.flags = (1u << 23) | (1u << 1);  // opaque types 18 and 1
    ASSERT_EQ(a_.add_proto(ch, &r), 1);
    coprin_batch_proto_result res[1];
    uint32_t n = 0;
    // The results come back in res, one per registration in the chain, with n telling how many
    // were filled. The chain is freed in either case, and n is asserted before res[0] is read.
    a_.proto_send(c, ch, res, 1, &n);
    a_.proto_free(ch);
    ASSERT_EQ(n, 1u);
    const uint16_t proto = res[0].protoid;
    // 70 opaques with keys k00 to k69, each in a batch of its own. The number is chosen against
    // the limit of 64 names in the list: six of them are cut off there and must still show in the
    // data list and the summary.
    for (int i = 0; i < 70; i++) {
        char key[8];
        snprintf(key, sizeof key, "k%02d", i);
        coprin_batch_buffer_init(c, buf_, GetParam().table, proto);
        // An opaque is built in a fixed order: announce type, key size and data size, then give
        // the key, the data and close it. The sizes given to the setters repeat the announced
        // ones, here 3 and 1.
        ASSERT_EQ(coprin_batch_buffer_opaque_add_init(c, buf_, 1, 3, 1), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_key(buf_, 3, key), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_data(buf_, 1, "d"), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_done(buf_), 1);
        ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);
    }
    const uint16_t cid = (uint16_t)coprin_get_my_client_id(c);
    const std::string base = tpath() + "opaque/";
    // The six components are client, protocol, type, key size, data size and key, the order the
    // debug line of a get spells out. An asterisk leaves a component open. 100 names are asked for
    // and 64 come, with the more flag set.
    page names = list_page(show_, base + "*/*/*/*/*/*", nullptr, 100, false);
    ASSERT_EQ(names.rc, 0u);
    EXPECT_EQ(names.names.size(), 64u);
    EXPECT_EQ(names.more, 1u);
    // The last component is the key followed by the data, byte by byte: "k00" is 6b:30:30 and the
    // data "d" is 64. The sizes 3 and 1 before it tell where the key ends.
    EXPECT_EQ(names.names[0], std::to_string(cid) + "," + std::to_string(proto) + ",1,3,1,6b:30:30:64");
    {
        // With show-data debugging each name is written with its key and
        // data texts; a family that does not name a table, and a table the
        // registry does not know, are written as such.
        ASSERT_NO_FATAL_FAILURE(edm_debug_on());
        // Debugging has to be on before these reads, because the lines are written while a request
        // is served. The requests after it are the ones that produce the expected lines further
        // down.
        ASSERT_EQ(list_page(show_, base + "*/*/*/*/*/*", nullptr, 100, false).rc, 0u);
        const std::string v = std::string("/afi/") + (afi() == 1 ? "IPv4" : "IPv6") + "/safi/";
        EXPECT_EQ(list_page(show_, "vrf/default/afi/IPv5/safi/Unicast/table/default/opaque/*/*/*/*/*/*", nullptr, 100,
                            false)
                      .rc,
                  DRAVO_ERR_NOT_FOUND);
        EXPECT_NE(list_page(show_, "vrf/default" + v + "Unicast/table/no-such/opaque/*/*/*/*/*/*", nullptr, 100, false).rc,
                  0u);
        // A table name the registry refuses (longer than its names) is a lookup failure.
        const std::string too_long(33, 't');
        EXPECT_NE(list_page(show_, "vrf/default" + v + "Unicast/table/" + too_long + "/opaque/*/*/*/*/*/*", nullptr, 100,
                            false)
                      .rc,
                  0u);
        // A get is written before its keys are read, a table the
        // registry does not know included.
        std::string none;
        EXPECT_EQ(get("vrf/default" + v + "Unicast/table/no-such/opaque/" + std::to_string(cid) + "/" +
                          std::to_string(proto) + "/1/3/1/6b:30:35",
                      &none),
                  DRAVO_ERR_NOT_FOUND);
        const std::string first = std::to_string(cid) + "," + std::to_string(proto) + ",1,3,1,6b:30:30:64";
        // The bracketed numbers are text length and buffer size. Three key bytes take 3 * 3 - 1 =
        // 8 characters and 9 with the terminator; one data byte takes 2 and 3. The family "IPv5"
        // is reported as afi=0, since it maps to no known family, while the unknown table keeps
        // the family it was asked under.
        const std::vector<std::string> want = {
            "rib_edm_table_opaque_get: Lookup vrf='default', afi='" + std::string(afi() == 1 ? "IPv4" : "IPv6") +
                "', safi='Unicast', tbl='no-such', clientid='" + std::to_string(cid) + "', protoid='" +
                std::to_string(proto) + "', key_type='1', key_size='3', data_size='1', key_str='6b:30:35'",
            "key_size=3, key_str=[8/9]='6b:30:30'",
            "data_size=1, data_str=[2/3]='64'",
            "edm_str=[" + std::to_string(first.size()) + "/" + std::to_string(first.size() + 1) + "]='" + first + "'",
            "Invalid table id: afi=0, safi=1, vrf='default', tbl='default'",
            // A table the registry does not know has id 0.
            "Invalid table id: afi=" + std::to_string(afi()) + ", safi=1, vrf='default', tbl='no-such'",
            "Lookup failure: afi=" + std::to_string(afi()) + ", safi=1, vrf='default', tbl='" + too_long + "'",
        };
        for (const std::string &w : want)
            EXPECT_TRUE(tessa_test::wait_for([&] { return debug_log().find(w) != std::string::npos; })) << w;
    }
    const std::string id = std::to_string(cid) + "/" + std::to_string(proto) + "/1/";
    std::string rec;
    // Data size, key size and key text have to agree with the stored opaque; 6b:30:35 is k05.
    // Client, protocol and type in front complete the identity, so the same key from another
    // protocol would be another opaque.
    ASSERT_EQ(get(base + id + "3/1/6b:30:35", &rec), 0u);
    {
        coprin6_edm_opaque_obj_t o{};
        const bag_desc_t *d = desc(&coprin6_edm_opaque_obj_bag, &coprin4_edm_opaque_obj_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &o, d), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(o.key.data), o.key.len), "k05");
        EXPECT_EQ(std::string(reinterpret_cast<char *>(o.data.data), o.data.len), "d");
        EXPECT_EQ(o.ClientID, cid);
        EXPECT_EQ(o.Type, 1u);
        bag_free_indirections(&o, d);
    }
    struct {
        std::string path;
        zumet rc;
    } bad[] = {
        {base + id + "99999999999/1/6b:30:35", DRAVO_ERR_BAD_REQUEST},
        {base + id + "18446744073709551615/1/6b", DRAVO_ERR_BAD_REQUEST},
        {base + id + "4/1/6b:30:35", DRAVO_ERR_BAD_REQUEST},
        {base + id + "3/1/6b:30:zz", DRAVO_ERR_BAD_REQUEST},
        {base + id + "3/1/6b:39:39", DRAVO_ERR_NOT_FOUND},
        {base + std::to_string(cid) + "/" + std::to_string(proto) + "/22/3/1/6b:30:35", DRAVO_ERR_BAD_REQUEST},
    };
    // The refusals come in two sorts. A size that does not match its key text, a size past 32
    // bits, a byte "zz" that is no hexadecimal and type 22 are bad requests. The key 6b:39:39 is
    // k99: well formed, but no such opaque was sent, so it is "not found".
    for (const auto &x : bad)
        EXPECT_EQ(get(x.path, &rec), x.rc) << x.path;
    char tkey[16];
    snprintf(tkey, sizeof tkey, "0x%x", GetParam().table);
    ASSERT_EQ(get("client/65535/opaque/table/" + std::string(tkey) + "/summary", &rec), 0u);
    {
        rib_edm_opaque_list_summary_t sum{};
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &sum, &rib_edm_opaque_list_summary_bag), 0u);
        // The summary is read under client id 65535, which is not the producer's id, and still
        // counts the producer's opaques. 70 keys of 3 bytes make 210, and with one data byte each
        // the total is 70 * 4 = 280.
        EXPECT_EQ(sum.opaque_list[1].OpaqueCount, 70u);
        EXPECT_EQ(sum.opaque_list[1].OpaqueKeyTotalSizeInBytes, 210u);
        EXPECT_EQ(sum.opaque_list[1].OpaqueTotalSizeInBytes, 280u);
        EXPECT_EQ(sum.opaque_list[18].OpaqueCount, 0u);
        bag_free_indirections(&sum, &rib_edm_opaque_list_summary_bag);
    }
    ASSERT_EQ(get("client/65535/opaque/table/" + std::string(tkey) + "/deleted-summary", &rec), 0u);
    page data = list_page(show_, "client/" + std::to_string(cid) + "/opaque/table/" + tkey + "/data/type/1/", nullptr,
                          0, true);
    ASSERT_EQ(data.rc, 0u);
    // The data list names its entries by position and gives the full 70, unlike the name list with
    // its limit of 64. Nothing was deleted, so the list of deleted data is "not found", although
    // the summary of deleted opaques was read with success just before.
    ASSERT_EQ(data.names.size(), 70u);
    EXPECT_EQ(data.names[0], "0");
    EXPECT_EQ(list_page(show_, "client/" + std::to_string(cid) + "/opaque/table/" + tkey + "/deleted-data/type/1/",
                        nullptr, 0, true)
                  .rc,
              DRAVO_ERR_NOT_FOUND);

    // The tool: the opaques of a type, as many as the name list gives,
    // each with its key and data; the other types have none.
    const std::string frr = plorin("-o ipfrr");
    EXPECT_NE(frr.find("Opaque ipfrr, client " + std::to_string(cid) + ", protocol " + std::to_string(proto) + ", "),
              std::string::npos)
        << frr;
    EXPECT_NE(frr.find(", num backups: 0\n  key: 6b:30:30\n  data: 64\n"), std::string::npos) << frr;
    size_t shown = 0;
    // Counts the headings. at++ steps one character past the match, so the next search cannot find
    // the same heading again. The tool reads the opaques through the name list and so shows 64 of
    // the 70.
    for (size_t at = 0; (at = frr.find("Opaque ipfrr,", at)) != std::string::npos; at++)
        shown++;
    EXPECT_EQ(shown, 64u);
    EXPECT_EQ(plorin("-o attribute"), "");
    EXPECT_NE(plorin("-o no-such-type").find("unknown opaque type"), std::string::npos);

    // A consumer of the type's opaques keeps a history of what it was
    // sent, newest first, under a five-line header; the producer has none.
    coprin_conn_p cons = bind();
    uint32_t count = 0;
    // A consumer registers in three steps: open the batch, name the opaque types wanted, finish.
    // The mask 1u << 1 is type 1, the same bit the producer set in its registration flags.
    ASSERT_EQ(coprin_redist_batch_init2(cons, 18, 0), 0u);
    ASSERT_EQ(coprin_batch_register_as_opaque_consumer(cons, 1, GetParam().table, 1u << 1, &count), 0u);
    ASSERT_EQ(coprin_redist_batch_finish(cons, &count), 0u);
    const std::string ccid = std::to_string(coprin_get_my_client_id(cons));
    std::string hist;
    // 75 lines are the five header lines and 70 opaques. One fetch need not bring everything, so
    // the loop fetches, asks the tool for the history and goes on until the lines are there. The
    // limit of 500 turns ends it when they do not come, and the check after the loop then shows
    // the text.
    for (int i = 0; i < 500 && std::count(hist.begin(), hist.end(), '\n') < 75; i++) {
        coprin_fetch_update(cons, nullptr, RIB_REDIST_OPAQUE_CALLBACK, opaque_seen, RIB_REDIST_ARGS_END);
        hist = plorin("-H -O " + ccid);
    }
    EXPECT_EQ(std::count(hist.begin(), hist.end(), '\n'), 75) << hist;
    EXPECT_EQ(hist.rfind("Opaque history of client " + ccid + " (", 0), 0u) << hist;
    EXPECT_NE(hist.find("  ipfrr                0x"), std::string::npos) << hist;
    // k69 was the last key sent, so its presence shows that the history reaches the end of what
    // the producer added.
    EXPECT_NE(hist.find(" 6b:36:39\n"), std::string::npos) << hist;  // the key k69
    EXPECT_EQ(plorin("-H -O " + std::to_string(cid)), "");
    EXPECT_NE(plorin("-H").find("Opaque history of client " + ccid + " ("), std::string::npos);
    EXPECT_NE(plorin("-H -O 65536").find("-O takes a client id from 0 to 65535"), std::string::npos);
    EXPECT_NE(plorin("-O 1").find("-O goes with -H"), std::string::npos);
}

// Adjacency opaques shown by the tool: the key as neighbour address and
// interface, the data as preference and rewrite; an adjacency key of
// another size stays in hexadecimal; a second protocol's copy counts as a
// backup on both entries.
TEST_P(RibShow, AdjacencyOpaquesDecodedAndBackupsCounted)
{
    coprin_conn_p c = bind();
    // Registers a protocol for the two adjacency types and returns its id. It uses EXPECT and not
    // ASSERT because a fatal assertion cannot be used in a function that returns a value; a
    // failure is passed on as 0xFFFF and caught by the caller.
    auto reg_adj = [&](uint8_t name_id, uint32_t distance) {
        rib_batch_proto_chain *ch = a_.proto_alloc(1);
        coprin_batch_proto_reg r{};
        r.name_id = name_id;
        r.tableid = GetParam().table;
        r.distance = distance;
        r.flags = 1u << 17;  // opaque types 14 and 15
        EXPECT_EQ(a_.add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        a_.proto_send(c, ch, res, 1, &n);
        a_.proto_free(ch);
        return n == 1 ? res[0].protoid : (uint16_t)0xFFFF;
    };
    const uint16_t st = reg_adj(3, 1), isis = reg_adj(6, 115);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_NE(isis, 0xFFFF);
    // The IPv6 key is 16 address bytes and a 4-byte interface, 0x20; the IPv4 key is 4 address
    // bytes and the interface 0x100. Numbers are big-endian. The data starts with a 4-byte
    // preference, 7, and the rest, aa:bb, is the rewrite.
    const uint8_t v6[20] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x20};
    const uint8_t v4[8] = {192, 0, 2, 1, 0, 0, 1, 0};
    // Three bytes fit neither the 8-byte IPv4 layout nor the 20-byte IPv6 one, so this key takes
    // the tool's hexadecimal form.
    const uint8_t odd[3] = {1, 2, 3};
    const uint8_t data[6] = {0, 0, 0, 7, 0xaa, 0xbb};
    auto add = [&](uint16_t proto, uint32_t type, const uint8_t *key, uint32_t klen) {
        coprin_batch_buffer_init(c, buf_, GetParam().table, proto);
        ASSERT_EQ(coprin_batch_buffer_opaque_add_init(c, buf_, type, klen, sizeof data), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_key(buf_, klen, key), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_data(buf_, sizeof data, data), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_done(buf_), 1);
        ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);
    };
    // Type and key are the same under both protocols, which makes each copy the other's backup, so
    // both show a backup count of 1. The IPv4 opaques have one producer and show 0.
    add(st, 15, v6, sizeof v6);
    add(isis, 15, v6, sizeof v6);
    add(st, 14, v4, sizeof v4);
    add(st, 14, odd, sizeof odd);
    const std::string cid = std::to_string(coprin_get_my_client_id(c));
    auto entry = [&](const char *type, uint16_t proto, uint32_t dist, uint32_t backups, const std::string &kd) {
        // Builds the tool's text for one opaque, heading and body, so the outputs can be compared
        // whole. A changed word or an additional line in the tool's format fails here.
        return "Opaque " + std::string(type) + ", client " + cid + ", protocol " + std::to_string(proto) +
               ", distance " + std::to_string(dist) + ", flags 0x0, num backups: " + std::to_string(backups) + "\n" + kd;
    };
    const std::string kd6 = "  key: addr=2001:db8::1 ifh=0x20\n  data: pref=7 rewrite=aa:bb\n";
    // The static copy with distance 1 comes before the other one with distance 115. In the IPv4
    // output the odd key comes first although it was sent last, and its data stays in hexadecimal
    // as well: a preference is decoded only together with a key of the proper size.
    EXPECT_EQ(plorin("-o ipv6-adjacency"), entry("ipv6-adjacency", st, 1, 1, kd6) + entry("ipv6-adjacency", isis, 115, 1, kd6));
    EXPECT_EQ(plorin("-o ipv4-adjacency"),
              entry("ipv4-adjacency", st, 1, 0, "  key: 01:02:03\n  data: 00:00:00:07:aa:bb\n") +
                  entry("ipv4-adjacency", st, 1, 0, "  key: addr=192.0.2.1 ifh=0x100\n  data: pref=7 rewrite=aa:bb\n"));
}

// Routes the table views do not show: a prefix with a second protocol's
// route is listed as a backup, a prefix of one route nowhere; a
// destination's protocol routes, the active one first; and the keys these
// views refuse.
TEST_P(RibShow, BackupRoutesAndDestinationsThroughTheDataStore)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1), bgp = reg(c, 4, "100", 200);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_NE(bgp, 0xFFFF);
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    uint8_t both[16], one[16], len;
    prefix(3, 1, both, &len);
    prefix(3, 2, one, &len);
    // Each protocol sends a batch of its own, since a batch is opened for one protocol. Both send
    // the prefix "both", but static alone sends "one". Static wins "both" with distance 1 against
    // 200, which makes the BGP route the backup.
    for (uint16_t proto : {st, bgp}) {
        a_.init(buf_, table, proto);
        ASSERT_EQ(a_.add_route(buf_, both, len, proto == st ? 1 : 200, 0), 1);
        ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, nullptr, proto == st ? 5 : 9, 0, 0), 1);
        if (proto == st) {
            ASSERT_EQ(a_.add_route(buf_, one, len, 1, 0), 1);
            ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, nullptr, 5, 0, 0), 1);
        }
        ASSERT_GE(a_.send(c, buf_, out_), 0);
    }
    const std::string kb = key_name(both, len), ko = key_name(one, len);
    const std::string ab = kb.substr(0, kb.find(',')), ao = ko.substr(0, ko.find(','));
    const std::string lk = kb.substr(kb.find(',') + 1);
    // In the backup views a name is the route key plus the protocol id, because one prefix can
    // appear with several protocols' routes.
    const std::string nb = kb + "," + std::to_string(bgp), ns = kb + "," + std::to_string(st);

    struct {
        const char *view;
        // "backup/" holds the routes that are not active, here the BGP one. "show-backup/" holds
        // all routes of a prefix that has a backup, the active one first. The prefix with a single
        // route is in neither, and with nothing deleted the other two views are empty but succeed.
        std::vector<std::string> names;
    } lists[] = {
        {"backup/", {nb}},
        {"show-backup/", {ns, nb}},
        {"deleted/", {}},
        {"show-deleted/", {}},
    };
    for (const auto &l : lists) {
        for (bool data : {false, true}) {
            page p = list_page(show_, tpath() + l.view, nullptr, 0, data);
            ASSERT_EQ(p.rc, 0u) << l.view;
            EXPECT_EQ(p.names, l.names) << l.view;
        }
    }
    page bd = list_page(show_, tpath() + "backup/", nullptr, 0, true);
    ASSERT_EQ(bd.data.size(), 1u);
    const bag_desc_t *rd = desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag);
    {
        coprin6_edm_route_t r{};
        ASSERT_EQ(bag_decode(bd.data[0].data(), (uint32_t)bd.data[0].size(), &r, rd), 0u);
        EXPECT_STREQ(r.ProtocolName, "bgp");
        EXPECT_EQ(r.ProtocolID, bgp);
        EXPECT_EQ(r.Active, 0u);
        EXPECT_EQ(r.Distance, 200u);
        bag_free_indirections(&r, rd);
    }
    // Paged by one: the head's two routes come in one page, then nothing.
    page sb1 = list_page(show_, tpath() + "show-backup/", nullptr, 1, false);
    ASSERT_EQ(sb1.rc, 0u);
    EXPECT_EQ(sb1.names, (std::vector<std::string>{ns, nb}));
    // The count limits heads, not routes, so a page of 1 carries both routes of the prefix. The
    // flag is set because the limit was reached; that no further prefix follows shows only on the
    // next page.
    EXPECT_EQ(sb1.more, 1u);
    page sb2 = list_page(show_, tpath() + "show-backup/", nb.c_str(), 1, false);
    ASSERT_EQ(sb2.rc, 0u);
    EXPECT_TRUE(sb2.names.empty());
    // Continued after the last head, every view is at its end: none begins
    // again at the first head.
    const std::string after_last = ko + "," + std::to_string(st);
    // The prefix "one" sorts behind "both" and is the table's last, yet it is in none of these
    // views. A continuation name therefore need not be an entry of the view: it marks a place in
    // the table from which the walk goes on.
    for (const auto &l : lists) {
        for (bool data : {false, true}) {
            page p = list_page(show_, tpath() + l.view, after_last.c_str(), 0, data);
            ASSERT_EQ(p.rc, 0u) << l.view;
            EXPECT_TRUE(p.names.empty()) << l.view;
        }
    }

    // The tool marks the prefix's BGP backup route with its binding label.
    const std::string both_text = text_of(both, afi()) + "/" + std::to_string(len);
    const std::string backup_out = plorin("-b -p " + both_text);
    EXPECT_NE(backup_out.find("Active  S    " + both_text + " [1/5] via " + text_of(nh, afi())), std::string::npos)
        << backup_out;
    EXPECT_NE(backup_out.find("Backup  B    " + both_text + " [200/9] via " + text_of(nh, afi())), std::string::npos)
        << backup_out;
    // 1048577 is 0x100001, the value that RouteLabel holds for routes without a label in the
    // algorithm-label test. The tool prints it unchanged.
    EXPECT_NE(backup_out.find(" [200/9] via " + text_of(nh, afi()) + ", ifh 0x7, Binding Label: 1048577\n"), std::string::npos)
        << backup_out;  // the record's no-label value
    EXPECT_NE(plorin("-b").find("-b needs -p"), std::string::npos);

    // A destination's protocol routes, the active one first.
    const std::string dest = tpath() + "destination/backup/";
    std::map<std::string, std::string> routes;
    // This read goes into a map, which checks which protocols are present but loses their order.
    // The list_page after it reads the same path again to check that the active route comes first.
    ASSERT_EQ(datalist(dest + ab + "/" + lk + "/", &routes), 0u);
    EXPECT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes.count(std::to_string(st)), 1u);
    EXPECT_EQ(routes.count(std::to_string(bgp)), 1u);
    page order = list_page(show_, dest + ab + "/" + lk + "/", nullptr, 0, true);
    EXPECT_EQ(order.names, (std::vector<std::string>{std::to_string(st), std::to_string(bgp)}));
    // For a prefix with a single route the listing succeeds with no entries, while a get of that
    // route under the same directory is "not found", as the table of refused paths below expects.
    page lone = list_page(show_, dest + ao + "/" + lk + "/", nullptr, 0, true);
    EXPECT_EQ(lone.rc, 0u);
    EXPECT_TRUE(lone.names.empty());
    std::string rec;
    // Every listed route, the active one first, is found by a get.
    for (const std::string &name : order.names) {
        ASSERT_EQ(get(dest + ab + "/" + lk + "/" + name, &rec), 0u) << name;
        coprin6_edm_route_t r{};
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, rd), 0u);
        EXPECT_EQ(std::to_string(r.ProtocolID), name);
        // The get answers for the active route too, not only for backups, and Active tells the two
        // apart: 1 for static, 0 for BGP.
        EXPECT_EQ(r.Active, name == std::to_string(st) ? 1u : 0u) << name;
        bag_free_indirections(&r, rd);
    }
    ASSERT_EQ(get(dest + ab + "/" + lk + "/" + std::to_string(bgp), &rec), 0u);
    {
        coprin6_edm_route_t r{};
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, rd), 0u);
        EXPECT_EQ(r.ProtocolID, bgp);
        ASSERT_NE(r.RoutePath, nullptr);
        EXPECT_EQ(r.RoutePath->Metric, 9u);
        bag_free_indirections(&r, rd);
    }
    // Length 0: the longest match of the address.
    ASSERT_EQ(get(dest + ab + "/0/" + std::to_string(bgp), &rec), 0u);

    // No quarantine here, and a table without interface addresses.
    EXPECT_EQ(get(tpath() + "destination/quarantine/" + ab + "/" + lk, &rec), DRAVO_ERR_NOT_FOUND);
    page q = list_page(show_, tpath() + "quarantine/", nullptr, 0, true);
    // The listing of quarantined routes is an empty success where the get of one route is "not
    // found". The interface directory follows the same pattern: empty at the top, "not found"
    // below an interface that has no address.
    EXPECT_EQ(q.rc, 0u);
    EXPECT_TRUE(q.names.empty());
    char tkey[16];
    snprintf(tkey, sizeof tkey, "0x%x", table);
    page ifs = list_page(show_, std::string("table/") + tkey + "/interface/", nullptr, 0, false);
    EXPECT_EQ(ifs.rc, 0u);
    EXPECT_TRUE(ifs.names.empty());

    struct {
        std::string path;
        zumet rc;
    } bad[] = {
        {dest + ab + "/" + lk + "/96", DRAVO_ERR_BAD_REQUEST},
        {dest + ab + "/" + lk + "/65632", DRAVO_ERR_BAD_REQUEST},
        {dest + ao + "/" + lk + "/" + std::to_string(st), DRAVO_ERR_NOT_FOUND},
        {dest + ab + "/" + (afi() == 1 ? "21" : "81") + "/" + std::to_string(bgp), DRAVO_ERR_BAD_REQUEST},
        {dest + ab + "/-80000000/" + std::to_string(bgp), DRAVO_ERR_BAD_REQUEST},
        {tpath() + "destination/quarantine/" + ab + "/" + (afi() == 1 ? "21" : "81"), DRAVO_ERR_BAD_REQUEST},
        {std::string("table/") + tkey + "/interface/1/" + (afi() == 1 ? "10.3.1.1" : "2001:db8::1"),
         DRAVO_ERR_NOT_FOUND},
        {std::string("table/") + tkey + "/interface/1/not-an-address", DRAVO_ERR_BAD_REQUEST},
    };
    // Protocol id 96 is past the range, and 65632 is 65536 + 96, so it stays out of range even
    // when cut to 16 bits. An address that does not parse is a bad request, while a proper address
    // that no interface has is "not found".
    for (const auto &x : bad)
        EXPECT_EQ(get(x.path, &rec), x.rc) << x.path;
    EXPECT_EQ(list_page(show_, std::string("table/") + tkey + "/interface/1/", nullptr, 0, false).rc,
              DRAVO_ERR_NOT_FOUND);
}

// The route that serves an address: its recursive next hop is the covering
// route with the paths the recursion resolved to and their metric, its best
// local address the route of the interface address it picks. A next hop
// that resolves nowhere gives the lookup's code. The interface filter of
// the table's routes follows the same resolution.
TEST_P(RibShow, DestinationsResolveRecursively)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    const bool v4 = afi() == 1;
    // Index of the last address byte. Host addresses inside a prefix are made by setting this
    // byte, which works because prefix() leaves the host part at zero.
    const uint8_t last = v4 ? 3 : 15;
    uint8_t conn[16], rec_pfx[16], att[16], lost_pfx[16], host[16], len;
    prefix(7, 1, conn, &len);
    prefix(7, 2, rec_pfx, &len);
    prefix(7, 3, att, &len);
    prefix(7, 4, lost_pfx, &len);
    prefix(7, 9, host, &len);
    host[last] = 1;
    const uint8_t hlen = v4 ? 32 : 128;
    uint8_t gw[16], ll[16] = {}, lost[16] = {}, zero[16] = {};
    memcpy(gw, conn, 16);
    gw[last] = 7;
    if (v4)
        ll[0] = 192, ll[3] = 1, lost[0] = 198, lost[3] = 200;
    else
        ll[0] = 0xfe, ll[1] = 0x80, ll[15] = 1, lost[0] = 0x3f, lost[15] = 200;
    // A connected subnet on interface 5, a route recursive through a gateway
    // on it, a route attached to interface 7 (whose address is a connected
    // host route), and a recursive route through a gateway nothing covers.
    struct rt {
        // One route with its single path: prefix and length, route flags, then the path's
        // interface, metric and next hop. An interface of 0 leaves the path to be resolved through
        // its next hop.
        const uint8_t *p;
        uint8_t len;
        uint32_t flags, ifh, metric;
        const uint8_t *nh;
    } routes[] = {
        {conn, len, 1, 5, 3, zero},   {rec_pfx, len, 0, 0, 20, gw}, {att, len, 0, 7, 5, ll},
        {host, hlen, 1, 7, 0, zero}, {lost_pfx, len, 0, 0, 40, lost},
    };
    // The family's own function is called because it takes a flags word, which the connected
    // subnet and the host route set to 1. Paths still go through a_, which adds them to the route
    // opened last.
    auto add2 = v4 ? coprin4_batch_buffer_add_route2 : coprin6_batch_buffer_add_route2;
    a_.init(buf_, table, st);
    for (const rt &r : routes) {
        ASSERT_EQ(add2(buf_, r.p, r.len, 1, r.flags, 0, 0, 0, 0), 1);
        ASSERT_EQ(a_.add_path(buf_, r.ifh, 0, r.nh, nullptr, r.metric, 0, 0), 1);
    }
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    coprin6_edm_route_t seen{};
    // lost_pfx is the last route of the batch, so once it can be read the others are expected in
    // the table as well. The record itself is of no interest and is released at once.
    ASSERT_TRUE(route_record(lost_pfx, len, &seen));
    route_free(&seen);

    auto inside = [&](const uint8_t *p, uint8_t v) {
        // Copies the full 16 bytes and changes the last one: inside(rec_pfx, 9) is an address
        // served by rec_pfx. The copy lets the row table own its addresses.
        std::vector<uint8_t> a(p, p + 16);
        a[last] = v;
        return a;
    };
    const std::vector<uint8_t> outside = inside(lost, 9);
    // The code the next-hop view passes on from the lookup when nothing serves the address. The
    // best-local view answers the same failure with the store's own "not found", so the rows carry
    // two expected codes.
    const zumet NF = 0x42d29400u;
    struct row {
        // One address to look up and what the two views say about it. A null route pointer means
        // that a failure is expected and no record is decoded. bl_len is separate because the
        // local route can be a host route, while the next-hop routes in this table have the common
        // prefix length.
        const char *name;
        std::vector<uint8_t> dest;
        // next_hop: code, route, the record's metric, its paths' interfaces
        zumet nh_rc;
        const uint8_t *nh_route;
        uint32_t metric;
        std::vector<uint32_t> ifhs;
        // best_local: code and route
        zumet bl_rc;
        const uint8_t *bl_route;
        uint8_t bl_len;
    } rows[] = {
        {"recursive through a connected subnet", inside(rec_pfx, 9), 0, rec_pfx, 3, {5}, 0, conn, len},
        {"attached to an interface", inside(att, 9), 0, att, 5, {7}, 0, host, hlen},
        {"recursive, the next hop resolves nowhere", inside(lost_pfx, 9), NF, nullptr, 0, {}, DRAVO_ERR_NOT_FOUND,
         nullptr, 0},
        {"outside every route", outside, NF, nullptr, 0, {}, DRAVO_ERR_NOT_FOUND, nullptr, 0},
    };
    const bag_desc_t *rd = desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag);
    const size_t alen = v4 ? 4 : 16;
    for (const row &w : rows) {
        // The destination views take a bare address in hexadecimal, so the length part of the key
        // is cut off.
        const std::string k = key_name(w.dest.data(), 0);
        const std::string a = k.substr(0, k.find(','));
        std::string rec;
        ASSERT_EQ(get(tpath() + "destination/next_hop/" + a, &rec), w.nh_rc) << w.name;
        if (w.nh_route) {
            coprin6_edm_route_t r{};
            ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, rd), 0u) << w.name;
            EXPECT_EQ(memcmp(r.Prefix, w.nh_route, alen), 0) << w.name;
            EXPECT_EQ(r.PrefixLength, len) << w.name;
            EXPECT_STREQ(r.ProtocolName, "static") << w.name;
            EXPECT_EQ(r.Active, 1u) << w.name;
            // The record shows the resolved metric. For the recursive route it is 3, the metric of
            // the connected subnet it resolves to, and not the 20 given with its own path; the
            // interface is 5 for the same reason. The attached route shows its own metric, 5, and
            // interface 7.
            EXPECT_EQ(r.Metric, w.metric) << w.name;
            EXPECT_EQ(r.PathsCount, w.ifhs.size()) << w.name;
            std::vector<uint32_t> ifhs;
            for (const coprin6_edm_path_t *p = r.RoutePath; p; p = p->next)
                ifhs.push_back(p->InterfaceName);
            EXPECT_EQ(ifhs, w.ifhs) << w.name;
            bag_free_indirections(&r, rd);
        }
        ASSERT_EQ(get(tpath() + "destination/best_local/" + a, &rec), w.bl_rc) << w.name;
        if (w.bl_route) {
            coprin6_edm_route_t r{};
            ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, rd), 0u) << w.name;
            EXPECT_EQ(memcmp(r.Prefix, w.bl_route, alen), 0) << w.name;
            EXPECT_EQ(r.PrefixLength, w.bl_len) << w.name;
            EXPECT_EQ(r.Active, 1u) << w.name;
            ASSERT_NE(r.RoutePath, nullptr) << w.name;
            // The subnet's path is on interface 5. The attached route has no connected subnet
            // around its gateway, so its local address is the host route on interface 7.
            EXPECT_EQ(r.RoutePath->InterfaceName, w.bl_route == conn ? 5u : 7u) << w.name;
            bag_free_indirections(&r, rd);
        }
    }

    // The table's routes by next hop and interface: a path without an
    // interface is on the interface its next hop resolves through.
    const std::string kg = key_name(gw, 0), g = kg.substr(0, kg.find(','));
    const std::string nconn = key_name(conn, len), nrec = key_name(rec_pfx, len), natt = key_name(att, len),
                      nhost = key_name(host, hlen);
    struct {
        // An asterisk leaves next hop or interface open. Interface 5 gives the subnet and the
        // recursive route, whose path names no interface but resolves over 5. Gateway and
        // interface 7 together give nothing, since that gateway is reached over 5; interface 6 has
        // no route at all.
        std::string nh, ifh;
        std::vector<std::string> names;
    } filters[] = {
        {"*", "5", {nconn, nrec}}, {"*", "7", {natt, nhost}}, {g, "*", {nrec}},
        {g, "5", {nrec}},          {g, "7", {}},              {"*", "6", {}},
    };
    for (const auto &x : filters) {
        const std::string path = tpath() + "route-nexthop/" + x.nh + "/" + x.ifh + "/";
        for (bool data : {false, true}) {
            page p = list_page(show_, path, nullptr, 0, data);
            ASSERT_EQ(p.rc, 0u) << path;
            EXPECT_EQ(p.names, x.names) << path;
        }
    }

    // A default route serves an address outside the others as its next
    // hop, but is no best local address: the answer is none.
    a_.init(buf_, table, st);
    // Length 0 with the all-zero address is the default route. It is added only after the rows
    // were checked, because from now on it serves the address "outside", which those rows expect
    // to be unserved.
    ASSERT_EQ(add2(buf_, zero, 0, 1, 0, 0, 0, 0, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 8, 0, ll, nullptr, 6, 0, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    ASSERT_TRUE(route_record(zero, 0, &seen));
    route_free(&seen);
    const std::string ko = key_name(outside.data(), 0), o = ko.substr(0, ko.find(','));
    std::string rec;
    ASSERT_EQ(get(tpath() + "destination/next_hop/" + o, &rec), 0u);
    {
        coprin6_edm_route_t r{};
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, rd), 0u);
        EXPECT_EQ(r.PrefixLength, 0u);
        // The address outside the other routes is now served by length 0, metric 6 and interface
        // 8, the default route's own values. The best-local view still finds nothing for it.
        EXPECT_EQ(r.Metric, 6u);
        ASSERT_NE(r.RoutePath, nullptr);
        EXPECT_EQ(r.RoutePath->InterfaceName, 8u);
        bag_free_indirections(&r, rd);
    }
    EXPECT_EQ(get(tpath() + "destination/best_local/" + o, &rec), DRAVO_ERR_NOT_FOUND);
}

// A route whose second path resolves through the route itself: the
// quarantine listing shows the route with that quarantined path, the
// destination get with the path still in use.
TEST_P(RibShow, QuarantineListingShowsTheQuarantinedPaths)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    const uint32_t alen = afi() == 1 ? 4 : 16;
    uint8_t attached[16] = {};
    if (afi() == 1)
        attached[0] = 192, attached[3] = 1;
    else
        attached[0] = 0xfe, attached[1] = 0x80, attached[15] = 1;
    uint8_t pfx[16], len;
    prefix(4, 1, pfx, &len);
    uint8_t inside[16];
    memcpy(inside, pfx, 16);
    // The address lies inside the route's own prefix, so looking up the second path's next hop
    // leads back to this route. The first path goes to a gateway on interface 7 and does not
    // depend on the table.
    inside[alen - 1] = 7;
    a_.init(buf_, table, st);
    ASSERT_EQ(a_.add_route(buf_, pfx, len, 1, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 7, 0, attached, nullptr, 5, 0, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, inside, nullptr, 5, 0, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    const std::string k = key_name(pfx, len);
    const bag_desc_t *rd = desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag);
    page q;
    // The quarantine need not be in place when the route is, so the listing is polled until it has
    // an entry. The result of the wait is not used: q keeps the last answer, and the two
    // assertions after it report a listing that stayed empty or failed.
    tessa_test::wait_for([&] {
        q = list_page(show_, tpath() + "quarantine/", nullptr, 0, true);
        return !q.data.empty();
    });
    ASSERT_EQ(q.rc, 0u);
    ASSERT_EQ(q.data.size(), 1u);
    {
        coprin6_edm_route_t r{};
        ASSERT_EQ(bag_decode(q.data[0].data(), (uint32_t)q.data[0].size(), &r, rd), 0u);
        // The count covers the quarantined paths alone: 1, although the route was sent with two.
        // The get below goes the other way and carries the remaining path, the attached one.
        EXPECT_EQ(r.PathsCount, 1u);
        ASSERT_NE(r.RoutePath, nullptr);
        EXPECT_EQ(memcmp(r.RoutePath->Address, inside, alen), 0);
        EXPECT_EQ(r.RoutePath->next, nullptr);
        bag_free_indirections(&r, rd);
    }
    std::string rec;
    ASSERT_EQ(get(tpath() + "destination/quarantine/" + k.substr(0, k.find(',')) + "/" + k.substr(k.find(',') + 1),
                  &rec),
              0u);
    coprin6_edm_route_t r{};
    ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, rd), 0u);
    ASSERT_NE(r.RoutePath, nullptr);
    EXPECT_EQ(memcmp(r.RoutePath->Address, attached, alen), 0);
    EXPECT_EQ(r.RoutePath->next, nullptr);
    bag_free_indirections(&r, rd);
}

// A redistributing client: its directory gains "redist/", the table it
// reads and the protocol it asked for are listed with their records, and
// the route history holds what it was sent, newest first; its own
// protocol's records follow its registration.
TEST_P(RibShow, ClientRedistributionAndProtocolsThroughTheDataStore)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    std::vector<std::string> sent;
    a_.init(buf_, table, st);
    for (uint8_t j = 0; j < 3; j++) {
        uint8_t p[16], len;
        prefix(4, j, p, &len);
        sent.push_back(key_name(p, len));
        ASSERT_EQ(a_.add_route(buf_, p, len, 1, 0), 1);
        ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, nullptr, 5, 0, 0), 1);
    }
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    const std::string cid = std::to_string(coprin_get_my_client_id(c));
    std::string rec;
    // Before the registration the client has no redistribution record at all. The same path
    // succeeds at the end of the test, so the answer depends on the client having asked.
    EXPECT_EQ(get("client/" + cid + "/redist/info/0x0", &rec), DRAVO_ERR_NOT_FOUND);

    uint16_t pid = 0;
    // The client asks for the static routes it has itself produced, so one connection is enough to
    // fill the history. The mode given here has to match the kind of callback passed to the fetch
    // below.
    ASSERT_EQ(coprin_protocol_redist2(c, "static", "", table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid),
              0u);
    struct seen {
        // The state handed to the callback. It carries the family because the callback is a plain
        // function without access to the fixture.
        std::vector<std::string> names;
        uint32_t afi;
    } got{{}, afi()};
    // The lambda captures nothing, so it converts to the function pointer the library takes; the
    // unary plus at the call forces that conversion before the cast to void pointer. It cannot
    // call key_name, which is a member, and repeats its formatting so the names can be compared
    // with it.
    auto on_route = [](uint32_t, coprin_route2 *r, void *user) {
        auto *g = static_cast<seen *>(user);
        ip_addr_text_t a{};
        a.family = g->afi == 1 ? 2 : 10;
        a.length = g->afi == 1 ? 4 : 16;
        memcpy(a.addr, r->prefix, a.length);
        char hex[40], name[64];
        ip_addr2hex_string(&a, hex, sizeof hex);
        snprintf(name, sizeof name, "%s,%x", hex, (unsigned)r->prefix_len);
        g->names.emplace_back(name);
    };
    // A fetch delivers what is ready and may bring fewer than the three routes, so it is repeated.
    // The callback appends to the same vector over the calls, which keeps the order of delivery
    // across fetches.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        coprin_fetch_update(c, &got, COPRIN_FETCH_ROUTE2, (void *)+on_route, COPRIN_FETCH_END);
        return got.names.size() >= 3;
    }));

    EXPECT_EQ(list_page(show_, "client/" + cid + "/", nullptr, 0, false).names,
              (std::vector<std::string>{"info", "opaque/", "proto/", "redist/", "stats/"}));
    char tkey[16];
    snprintf(tkey, sizeof tkey, "0x%x", table);
    const std::string rt = "client/" + cid + "/redist/table/";
    EXPECT_EQ(list_page(show_, rt, nullptr, 0, false).names, std::vector<std::string>{std::string(tkey) + "/"});
    ASSERT_EQ(get(rt + tkey + "/info", &rec), 0u);
    {
        coprin6_edm_client_redist_table_t t{};
        const bag_desc_t *d = desc(&coprin6_edm_client_redist_table_bag, &coprin4_edm_client_redist_table_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &t, d), 0u);
        // Both fields are 0 because the client asked for one named protocol and not for the full
        // table. The protocol directory of the table therefore has exactly the static entry.
        EXPECT_EQ(t.full_table, 0u);
        EXPECT_EQ(t.no_proto_list, 0u);
        EXPECT_EQ(t.afi, afi());
        EXPECT_STREQ(t.vrf_name, "default");
        bag_free_indirections(&t, d);
    }
    EXPECT_EQ(list_page(show_, rt + tkey + "/proto/", nullptr, 0, false).names,
              std::vector<std::string>{std::to_string(st)});
    ASSERT_EQ(get(rt + tkey + "/proto/" + std::to_string(st), &rec), 0u);
    {
        coprin6_edm_client_redist_proto_t p{};
        const bag_desc_t *d = desc(&coprin6_edm_client_redist_proto_bag, &coprin4_edm_client_redist_proto_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &p, d), 0u);
        EXPECT_STREQ(p.ProtocolNames, "static");
        bag_free_indirections(&p, d);
    }

    // The history, newest first; 0x0 carries the count of tables behind
    // and no history.
    const bag_desc_t *rd = desc(&coprin6_edm_client_redist_bag, &coprin4_edm_client_redist_bag);
    // The last component chooses whether the history comes along: 0x1 includes it, 0x0 leaves it
    // out. The record type is the same for both.
    ASSERT_EQ(get("client/" + cid + "/redist/info/0x1", &rec), 0u);
    {
        coprin6_edm_client_redist_t r{};
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, rd), 0u);
        std::vector<std::string> hist;
        for (const coprin6_edm_client_history_route_t *h = r.routes; h; h = h->next) {
            hist.push_back(key_name(h->Prefix, h->PrefixLength));
            EXPECT_EQ(h->TableId, table);
            EXPECT_EQ(h->Source, st);
            EXPECT_EQ(h->Code, 'S');
        }
        EXPECT_EQ(r.num_history_routes, (uint32_t)hist.size());
        // The expected order is the delivery order reversed, not the sending order, since the
        // history records what was sent to this client. Comparing with what arrived does not
        // assume in which order the table is walked.
        std::vector<std::string> newest_first(got.names.rbegin(), got.names.rend());
        EXPECT_EQ(hist, newest_first);
        bag_free_indirections(&r, rd);
    }
    ASSERT_EQ(get("client/" + cid + "/redist/info/0x0", &rec), 0u);
    {
        coprin6_edm_client_redist_t r{};
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, rd), 0u);
        EXPECT_EQ(r.num_history_routes, 0u);
        EXPECT_EQ(r.routes, nullptr);
        bag_free_indirections(&r, rd);
    }

    // The client's own protocol.
    const std::string pt = "client/" + cid + "/proto/table/" + tkey + "/";
    EXPECT_EQ(list_page(show_, pt + "proto/", nullptr, 0, false).names, std::vector<std::string>{std::to_string(st)});
    // As in the table's own protocol view, the entry is named by the protocol id. The record shows
    // the distance, 1, that was given at registration.
    page cp = list_page(show_, pt + "proto/", nullptr, 0, true);
    ASSERT_EQ(cp.data.size(), 1u);
    {
        coprin6_edm_client_proto_t p{};
        const bag_desc_t *d = desc(&coprin6_edm_client_proto_bag, &coprin4_edm_client_proto_bag);
        ASSERT_EQ(bag_decode(cp.data[0].data(), (uint32_t)cp.data[0].size(), &p, d), 0u);
        EXPECT_STREQ(p.ProtocolNames, "static");
        EXPECT_EQ(p.Distance, 1u);
        bag_free_indirections(&p, d);
    }
    ASSERT_EQ(get(pt + "info", &rec), 0u);
    {
        coprin6_edm_client_proto_table_info_t t{};
        const bag_desc_t *d = desc(&coprin6_edm_client_proto_table_info_bag, &coprin4_edm_client_proto_table_info_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &t, d), 0u);
        EXPECT_EQ(t.afi, afi());
        EXPECT_STREQ(t.vrf_name, "default");
        bag_free_indirections(&t, d);
    }
    EXPECT_EQ(get("client/" + cid + "/proto/info", &rec), 0u);

    struct {
        std::string path;
        zumet rc;
    } bad[] = {
        {pt + "proto/96", DRAVO_ERR_BAD_REQUEST},
        {pt + "proto/65536", DRAVO_ERR_BAD_REQUEST},
        {pt + "proto/95", 0x42d29a00u},  // the protocol lookup's own code
        {rt + tkey + "/proto/96", DRAVO_ERR_BAD_REQUEST},
        {rt + tkey + "/other", DRAVO_ERR_NOT_SERVED},
        {"client/2499/redist/info/0x1", DRAVO_ERR_BAD_REQUEST},
        {"client/65536/redist/info/0x1", DRAVO_ERR_BAD_REQUEST},
        {"client/2498/redist/info/0x1", DRAVO_ERR_NOT_FOUND},
        {"client/" + cid + "/redist/opaque", DRAVO_ERR_NOT_FOUND},
    };
    // Protocol 96 is outside the range and refused at parsing, while 95 is inside it but not
    // registered and gets the code of the lookup. The client ids have the same border: 2498 is
    // accepted and names no client, 2499 is a bad request. This client has no opaque
    // redistribution, so that record is "not found".
    for (const auto &x : bad)
        EXPECT_EQ(get(x.path, &rec), x.rc) << x.path;
}

// A wrapped route-history ring is shown newest first: with 4 slots and 7
// routes sent, the oldest slot is 3 and the records come from slots 2, 1,
// 0, 3, the last four sent in reverse.
TEST_P(RibShow, WrappedRouteHistoryNewestFirst)
{
    dravo_conn_t cfg = nullptr;
    // The ring size is configured before the client connects and registers, so that its history is
    // made with 4 slots. The item's path names the family, and the value is a 32-bit number of
    // slots.
    ASSERT_EQ(dravo_bind(&cfg, "/cfg/gl/rib/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    const std::string item = std::string("ord_z/all/address/") + (afi() == 1 ? "ipv4" : "ipv6") +
                             "/redist-history/size/protocols";
    uint32_t slots = 4;
    EXPECT_EQ(dravo_item_set(cfg, item.c_str(), DRAVO_ITEM_DATATYPE_UINT32, &slots, 4, 0), 0u);
    dravo_unbind(cfg);

    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    a_.init(buf_, table, st);
    // Seven routes into four slots pass the ring once and go three slots into the second round.
    // That leaves the oldest record in the middle of the sequence and not at slot 0, which is the
    // case the reversal has to get right.
    for (uint8_t j = 0; j < 7; j++) {
        uint8_t p[16], len;
        prefix(5, j, p, &len);
        ASSERT_EQ(a_.add_route(buf_, p, len, 1, 0), 1);
        ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, nullptr, 5, 0, 0), 1);
    }
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    uint16_t pid = 0;
    ASSERT_EQ(coprin_protocol_redist2(c, "static", "", table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid),
              0u);
    struct seen {
        std::vector<std::string> names;
        uint32_t afi;
    } got{{}, afi()};
    auto on_route = [](uint32_t, coprin_route2 *r, void *user) {
        auto *g = static_cast<seen *>(user);
        ip_addr_text_t a{};
        a.family = g->afi == 1 ? 2 : 10;
        a.length = g->afi == 1 ? 4 : 16;
        memcpy(a.addr, r->prefix, a.length);
        char hex[40], name[64];
        ip_addr2hex_string(&a, hex, sizeof hex);
        snprintf(name, sizeof name, "%s,%x", hex, (unsigned)r->prefix_len);
        g->names.emplace_back(name);
    };
    // All seven have to be delivered before the history is read; the last four alone say which
    // records the ring should hold. The count is asserted once more for exactly 7, because the
    // expected list picks deliveries by index.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        coprin_fetch_update(c, &got, COPRIN_FETCH_ROUTE2, (void *)+on_route, COPRIN_FETCH_END);
        return got.names.size() >= 7;
    }));
    ASSERT_EQ(got.names.size(), 7u);

    const std::string cid = std::to_string(coprin_get_my_client_id(c));
    const bag_desc_t *rd = desc(&coprin6_edm_client_redist_bag, &coprin4_edm_client_redist_bag);
    std::string rec;
    ASSERT_EQ(get("client/" + cid + "/redist/info/0x1", &rec), 0u);
    coprin6_edm_client_redist_t r{};
    ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, rd), 0u);
    std::vector<std::string> hist;
    for (const coprin6_edm_client_history_route_t *h = r.routes; h; h = h->next)
        hist.push_back(key_name(h->Prefix, h->PrefixLength));
    // Delivery k goes to slot k mod 4, so 4, 5 and 6 overwrite 0, 1 and 2, and 3 stays in slot 3.
    // Read backwards from the newest that is deliveries 6, 5, 4, 3. The count is the number of
    // slots, not the seven routes sent.
    EXPECT_EQ(r.num_history_routes, 4u);
    // Written to slots 0, 1, 2, 3, 0, 1, 2.
    const std::vector<std::string> slots_2103 = {got.names[6], got.names[5], got.names[4], got.names[3]};
    EXPECT_EQ(hist, slots_2103);
    bag_free_indirections(&r, rd);
    // The full ring still gives no history under 0x0.
    ASSERT_EQ(get("client/" + cid + "/redist/info/0x0", &rec), 0u);
    ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, rd), 0u);
    EXPECT_EQ(r.num_history_routes, 0u);
    EXPECT_EQ(r.routes, nullptr);
    bag_free_indirections(&r, rd);
}

// The kinds of show data, read with the data store's tool as an operator
// would (a get, or a datalist where the path ends in "/"): each decodes to
// its record table's field names with a value per name, and a field holds
// what the producer sent.
TEST_P(RibShow, EveryPathKindThroughTheTool)
{
    // Accounting on: an accounted route's path holds a statistics NHID.
    dravo_conn_t acct = nullptr;
    // Accounting is configured before the routes are sent. The setting takes effect on routes that
    // carry the accounting flag, and the accounted route later in this test relies on it.
    ASSERT_EQ(dravo_bind(&acct, "/cfg/gl/acct/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    void *v = nullptr;
    uint32_t vlen = 0;
    // tuple_pack allocates the encoded value and gives its length, and the test frees it after the
    // set. The format takes two numbers and a string, in the order the item expects.
    ASSERT_EQ(tuple_pack(&v, &vlen, "%u%u%s", 1u, 1u, "pfx-policy"), 0u);
    ASSERT_EQ(dravo_item_set(acct, "prefix/2", DRAVO_ITEM_DATATYPE_TUPLE, v, vlen, 0), 0u);
    free(v);
    dravo_unbind(acct);

    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1), bgp100 = reg(c, 4, "100", 200), bgp200 = reg(c, 4, "200", 200);
    ASSERT_NE(st, 0xFFFF);
    ASSERT_NE(bgp100, 0xFFFF);
    ASSERT_NE(bgp200, 0xFFFF);
    uint8_t nh[16] = {}, inside[16];
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    uint8_t both[16], quar[16], gone[16], len;
    // Everything in this test lives below 6.x: 6.1 static with a BGP backup, 6.2 with a
    // quarantined path, 6.5 with a deleted backup, and further down 6.3 labelled, 6.4 with
    // attributes, 6.8 accounted and 6.9 an interface address. len is overwritten by each call with
    // the same value, the family's usual length.
    prefix(6, 1, both, &len);
    prefix(6, 2, quar, &len);
    prefix(6, 5, gone, &len);
    memcpy(inside, quar, 16);
    inside[afi() == 1 ? 3 : 15] = 7;
    // Static routes with BGP backups, and one whose second path resolves
    // through itself (quarantined).
    a_.init(buf_, table, st);
    for (const uint8_t *p : {both, gone}) {
        ASSERT_EQ(a_.add_route(buf_, p, len, 1, 0), 1);
        ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, nullptr, 5, 0, 0), 1);
    }
    ASSERT_EQ(a_.add_route(buf_, quar, len, 1, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, nullptr, 5, 0, 0), 1);
    // The path without an interface has its next hop at 6.2's own address, so it resolves through
    // the route itself and is quarantined. The path before it keeps the route usable.
    ASSERT_EQ(a_.add_path(buf_, 0, 0, inside, nullptr, 5, 0, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    uint8_t src[16] = {};
    if (afi() == 1)
        src[0] = 10, src[3] = 1;
    else
        src[0] = 0x20, src[1] = 0x01, src[15] = 1;
    a_.init(buf_, table, bgp100);
    ASSERT_EQ(a_.add_route(buf_, both, len, 200, 0), 1);
    // This path names an information source, unlike the others of BGP 100. The neighbour view
    // counts routes by source, so it has one entry with a count of 1, and the accounted route sent
    // later without a source does not change it.
    ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, src, 9, 0, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    // A backup route whose path goes: deleted, not yet collected.
    a_.init(buf_, table, bgp200);
    ASSERT_EQ(a_.add_route(buf_, gone, len, 200, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, nullptr, 9, 0, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    a_.init(buf_, table, bgp200);
    // The route is named again and its single path is deleted by next hop and interface. The route
    // then has no paths but is still kept, which is what the two "deleted" views show, with a path
    // count of 0.
    ASSERT_EQ(a_.add_route(buf_, gone, len, 200, 0), 1);
    ASSERT_EQ(a_.delete_path(buf_, nh, 7, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    // A path with shared attributes.
    uint8_t attrs[16];
    prefix(6, 4, attrs, &len);
    a_.init(buf_, table, bgp200);
    ASSERT_EQ(a_.add_route(buf_, attrs, len, 200, 0), 1);
    // The path stays open between init and done, and the attributes are set in between. The value
    // 0x777 of the segment list is 1911, the number the tool is expected to print for SL_ID.
    ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 7, nh, 0, 0, afi(), src), 1);
    const uint32_t sl[2] = {1, 0x777};
    ASSERT_EQ(coprin_batch_buffer_path_set_sl_id_info(c, buf_, sl), 1);
    ASSERT_EQ(coprin_batch_buffer_path_set_grouping_id(c, buf_, 11), 1);
    ASSERT_EQ(coprin_batch_buffer_path_set_intf_index(c, buf_, 9), 1);
    const uint32_t l2[4] = {501, 0x44, 7, 9};
    ASSERT_EQ(coprin_batch_buffer_path_set_l2_info(c, buf_, l2), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    // A redistribution of the static routes, with its history.
    uint16_t pid = 0;
    ASSERT_EQ(coprin_protocol_redist2(c, "static", "", table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid),
              0u);
    int fetched = 0;
    auto on_route = [](uint32_t, coprin_route2 *, void *user) { ++*static_cast<int *>(user); };
    // Three static routes exist at this point: 6.1, 6.2 and 6.5. All have to be delivered before
    // the views are read, because the client's history is later expected to count exactly 3.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        coprin_fetch_update(c, &fetched, COPRIN_FETCH_ROUTE2, (void *)+on_route, COPRIN_FETCH_END);
        return fetched >= 3;
    }));

    // A labelled route with a neighbour list, and an opaque, from a
    // protocol asking for local labels and opaque type 1.
    rib_batch_proto_chain *ch = a_.proto_alloc(1);
    coprin_batch_proto_reg lr{};
    lr.name_id = 7;
    lr.tableid = table;
    lr.distance = 1;
    // 0x80 asks for local labels, which the labelled route needs, and bit 1 for opaque type 1. The
    // name id 7 reads back as "ospf" in the route summary.
    lr.flags = 0x80 | (1u << 1);
    ASSERT_EQ(a_.add_proto(ch, &lr), 1);
    coprin_batch_proto_result res[1];
    uint32_t nres = 0;
    a_.proto_send(c, ch, res, 1, &nres);
    a_.proto_free(ch);
    ASSERT_EQ(nres, 1u);
    const uint16_t lp = res[0].protoid;
    uint8_t lab[16];
    prefix(6, 3, lab, &len);
    const uint8_t v4_nbr[4] = {10, 0, 0, 1};
    coprin_batch_buffer_init(c, buf_, table, lp);
    ASSERT_EQ(coprin_batch_buffer_add_route2(c, buf_, lab, len, 1, COPRIN_ROUTE_FLAG_RPF_LIST, 0, 0, 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path(c, buf_, 3, 0, nh, coprin_client_get_afi(c), nullptr, 0, 0, 0), 1);
    {
        // The label is written into the open route item by hand: route_in is the item's offset
        // plus one, counted behind the 48-byte header. Bytes 20 to 23 take the label big-endian,
        // so 1234 or 0x4d2 is stored as 00 00 04 d2. The send has not happened yet, so the item
        // can still be changed.
        const uint32_t label = 1234;
        uint8_t *item = buf_->msg + 48 + buf_->route_in - 1;  // items follow the 48-byte header
        for (int k = 0; k < 4; k++)
            item[20 + k] = (uint8_t)(label >> (24 - 8 * k));
    }
    ASSERT_EQ(coprin_batch_buffer_add_rpf_list_init(c, buf_, 0, 1), 1);
    ASSERT_EQ(coprin_batch_buffer_add_rpf_neighbor(c, buf_, 1, v4_nbr), 1);
    ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);
    coprin_batch_buffer_init(c, buf_, table, lp);
    ASSERT_EQ(coprin_batch_buffer_opaque_add_init(c, buf_, 1, 3, 1), 1);
    ASSERT_EQ(coprin_batch_buffer_opaque_set_key(buf_, 3, "k00"), 1);
    ASSERT_EQ(coprin_batch_buffer_opaque_set_data(buf_, 1, "d"), 1);
    ASSERT_EQ(coprin_batch_buffer_opaque_set_done(buf_), 1);
    ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);
    // A tracked next hop inside the static route.
    uint8_t tracked[16];
    memcpy(tracked, both, 16);
    tracked[afi() == 1 ? 3 : 15] = 5;
    coprin_nh_result nhr;
    uint32_t ifh = 0;
    // The host address lies inside 6.1, whose path is on interface 7. That makes it a resolved
    // next hop, and the tracked-next-hop rows below expect the interface and a resolved count of
    // 1.
    ASSERT_EQ(coprin_next_hop_register(c, table, tracked, afi() == 1 ? 32 : 128, 0, 0, &nhr, &ifh), 0u);
    // An update group, once a forwarding consumer joins.
    const std::string svc =
        root_->host(std::string("/dev/fundle/") + (afi() == 1 ? "fundles_coprin4" : "fundles_coprin6"));
    // The service's socket file appears when the server is ready for consumers, so it is waited
    // for before the first open. The open itself is retried too, since it may fail while the file
    // already exists.
    ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
    const uint32_t ranges[1][2] = {{table, table}};
    fundle_consumer_t *fc = nullptr;
    ASSERT_TRUE(tessa_test::wait_for(
        [&] { return (fc = fundle_consumer_open(afi() == 1 ? 2 : 3, 0x100, 1, ranges)) != nullptr; }));
    // Hands the consumer to an owner that closes it on every way out of the test, a failed
    // assertion included. The raw pointer stays in use for the calls.
    const std::unique_ptr<fundle_consumer_t, void (*)(fundle_consumer_t *)> fc_hold(fc, fundle_consumer_close);
    std::vector<uint8_t> fbuf(FUNDLE_MAX_PACKET);
    uint32_t ug = 0;
    ASSERT_TRUE(tessa_test::wait_for([&] {
        fundle_data_t d;
        if (fundle_consumer_recv(fc, fbuf.data(), fbuf.size(), &d, 100) <= 0)
            return false;
        // The packet is acknowledged with the group and sequence it came with. The group id is
        // kept because it is assigned by the server and is needed to build the update-group path.
        fundle_consumer_ack(fc, d.ug_id, d.seq);
        ug = d.ug_id;
        return true;
    }));

    // The IPv6 server's AFT next hop: an opaque of type 18 in the IID table.
    const uint32_t iid_table = 0xE0803FFFu;
    if (afi() == 2) {
        // This registration makes a sixth protocol of the client, beside static, the two BGP
        // instances, the labelled one and the connected one registered below. That is why the
        // protocol record expects 6 out of sync for IPv6 and 5 for IPv4.
        ch = a_.proto_alloc(1);
        coprin_batch_proto_reg ar{};
        ar.name_id = 3;
        ar.tableid = iid_table;
        ar.distance = 1;
        ar.flags = 1u << 23;
        ASSERT_EQ(a_.add_proto(ch, &ar), 1);
        a_.proto_send(c, ch, res, 1, &nres);
        a_.proto_free(ch);
        ASSERT_EQ(nres, 1u);
        // The key is a length byte, 16, and a 16-byte prefix: byte 3 is 1, bytes 4 to 7 hold the
        // AFT id and bytes 8 to 15 the VRF id, both big-endian. The 1 added to each index skips
        // the length byte.
        uint8_t key[17] = {16};
        key[1 + 3] = 1;
        key[1 + 7] = 0x10;  // AFT id 0x10
        key[1 + 12] = 0x60;  // VRF id 0x60000000, the default VRF
        coprin_batch_buffer_init(c, buf_, iid_table, res[0].protoid);
        ASSERT_EQ(coprin_batch_buffer_opaque_add_init(c, buf_, 18, 17, 1), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_key(buf_, 17, key), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_data(buf_, 1, "a"), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_done(buf_), 1);
        ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);
    }

    // Protocols the static redistribution does not carry, so its history
    // stays as it is: a connected host route gives interface 9 an address;
    // BGP 100 advertises the path-attribute prefix and sends an accounted
    // route over interface 4.
    const uint16_t connp = reg(c, 1, "", 0);
    ASSERT_NE(connp, 0xFFFF);
    const uint8_t last = afi() == 1 ? 3 : 15, hlen = afi() == 1 ? 32 : 128;
    uint8_t local[16], acc[16], zero[16] = {};
    prefix(6, 9, local, &len);
    local[last] = 1;
    auto add2 = afi() == 1 ? coprin4_batch_buffer_add_route2 : coprin6_batch_buffer_add_route2;
    a_.init(buf_, table, connp);
    // A host route with flag 1 over interface 9 acts as that interface's address. The all-zero
    // next hop says that the destination is on the link itself. The interface view lists it under
    // 9 by its key and finds it by its printed address.
    ASSERT_EQ(add2(buf_, local, hlen, 0, 1, 0, 0, 0, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 9, 0, zero, nullptr, 0, 0, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    prefix(6, 8, acc, &len);
    a_.init(buf_, table, bgp100);
    // The flag 0x4 marks the route as accounted. Its path is the test's only one over interface 4,
    // so the statistics view can be recognised by ifindex 4 and cannot be confused with the
    // ordinary NHIDs over 3 and 7.
    ASSERT_EQ(add2(buf_, acc, len, 200, 0x4, 0, 0, 0, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 4, 0, nh, nullptr, 9, 0, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    // A 4-byte count, here 2, and then two communities of 8 bytes each, 20 bytes in all. The last
    // byte of each community is set so that they differ. The advert record is expected to count 2
    // and to show the opaque value 0x1234 as 4660.
    std::vector<uint8_t> comms(4 + 2 * 8);
    comms[0] = 2;
    comms[4 + 7] = 0x11;
    comms[12 + 7] = 0x22;
    auto advertise = afi() == 1 ? coprin4_set_advertising_flag3 : coprin6_set_advertising_flag3;
    ASSERT_EQ(advertise(c, table, attrs, len, bgp100, 1, 0x3, 0x1234, reinterpret_cast<rib_ecomm_block *>(comms.data())),
              0);
    // A consumer of type-1 opaques keeps the one it was sent in its history.
    coprin_conn_p cons = bind();
    uint32_t count = 0;
    ASSERT_EQ(coprin_redist_batch_init2(cons, 18, 0), 0u);
    ASSERT_EQ(coprin_batch_register_as_opaque_consumer(cons, 1, table, 1u << 1, &count), 0u);
    ASSERT_EQ(coprin_redist_batch_finish(cons, &count), 0u);
    const std::string ccid = std::to_string(coprin_get_my_client_id(cons));
    const bag_desc_t *od = desc(&coprin6_edm_client_redist_opaque_bag, &coprin4_edm_client_redist_opaque_bag);
    // The consumer has to fetch before the server has anything to record for it. Until then the
    // record can be missing, so a failed get or decode counts as "not yet" and not as a failure.
    // The count is saved before the record is released.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        coprin_fetch_update(cons, nullptr, RIB_REDIST_OPAQUE_CALLBACK, opaque_seen, RIB_REDIST_ARGS_END);
        std::string rec;
        coprin6_edm_client_redist_opaque_t h{};
        if (get("client/" + ccid + "/redist/opaque", &rec) != 0 ||
            bag_decode(rec.data(), (uint32_t)rec.size(), &h, od) != 0)
            return false;
        const uint32_t n = h.num_history_opaques;
        bag_free_indirections(&h, od);
        return n >= 1;
    }));
    // The accounted path's statistics NHID, once made.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        char t[16];
        snprintf(t, sizeof t, "0x%x", table);
        // While the table has no statistics entry this view answers "not found", so a code of 0 is
        // the sign that the entry was made.
        return list_page(show_, std::string("nhids/table/") + t + "/summary-stats/", nullptr, 0, true).rc == 0;
    }));

    const std::string root = afi() == 1 ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/";
    const std::string kb = key_name(both, len), kq = key_name(quar, len), kl = key_name(lab, len), kg = key_name(gone, len);
    const std::string ab = kb.substr(0, kb.find(',')), lk = kb.substr(kb.find(',') + 1);
    const std::string aq = kq.substr(0, kq.find(','));
    const std::string ka = key_name(attrs, len), aa = ka.substr(0, ka.find(','));
    const std::string kloc = key_name(local, hlen);
    const std::string cid = std::to_string(coprin_get_my_client_id(c));
    char tkey[16];
    snprintf(tkey, sizeof tkey, "0x%x", table);
    const std::string tk = tkey, T = tpath(), L = std::to_string(len);
    const std::string S = std::to_string(st), B1 = std::to_string(bgp100), B2 = std::to_string(bgp200);
    const std::string C = "client/" + cid + "/";
    const std::string host = afi() == 1 ? "32" : "128";
    const std::string fam = std::to_string(afi());
    std::string src_hex;
    // The neighbour view names its entries by the bare address in hexadecimal, without a prefix
    // length, so the text is made here and not with key_name.
    for (uint32_t i = 0; i < (afi() == 1 ? 4u : 16u); i++) {
        char x[3];
        snprintf(x, sizeof x, "%02x", src[i]);
        src_hex += x;
    }
    // A record name with "@" takes the family's prefix.
    struct kind {
        std::string path;  // under the root; a datalist when it ends in "/"
        std::string entry;  // the datalist entry that holds the value; empty: any
        std::string record;
        std::vector<std::string> lead;  // the record table's first fields, in order
        // The field to look for and its value as the tool prints it: strings in double quotes,
        // numbers in decimal, arrays as "(...)". Matching the printed text lets one comparison
        // serve fields of different types.
        std::string field, value;
    };
    // A row names a path, the record expected there and one field whose value goes back to the
    // set-up above: label 1234, group 200, interface 9's host route and so on. The lead fields pin
    // the start of the record table, so a field inserted or moved at its front fails here.
    const std::vector<kind> kinds = {
        // tables and protocols
        {T + "info", "", "@table", {"tableid", "afi", "safi", "vrf_name"}, "tableid", std::to_string(table)},
        {"table/" + tk + "/info", "", "@table", {"tableid", "afi"}, "vrf_name", "\"default\""},
        {"table/" + tk + "/summary/", "", "rib_edm_proto_route_summ_detail", {"name", "Instance"}, "name", "\"ospf\""},
        {T + "proto/", B2, "@proto", {"ProtocolNames", "Instance", "Version"}, "Instance", "\"200\""},
        {T + "proto/bgp/100/info", "", "@proto", {"ProtocolNames", "Instance"}, "ProtocolNames", "\"bgp\""},
        // routes with paths, by prefix, in prefix order and longer prefixes
        {T + "route/" + ab + "/" + lk, "", "@route", {"Prefix", "PrefixLength", "RouteVersion", "ProtocolID"},
         "ProtocolName", "\"static\""},
        {T + "route/", kq, "@route", {"Prefix", "PrefixLength"}, "PrefixLength", L},
        {"table/" + tk + "/route-lexi/" + (afi() == 1 ? "0.0.0.0" : "::") + "/0/", "", "@route", {"Prefix"},
         "ProtocolName", "\"ospf\""},
        {T + "route-longer/" + ab + "/" + lk + "/", kb, "@route", {"Prefix"}, "Distance", "1"},
        {T + "proto/static/________/route/", kb, "@route", {"Prefix"}, "ProtocolName", "\"static\""},
        {T + "proto/bgp/100/neighbour/", src_hex, "coprin6_edm_infosrc_cnt", {"InfoSourcePrefix", "InfoSourceCount"},
         "InfoSourceCount", "1"},
        // backup, quarantined and destinations
        {T + "backup/", kb + "," + B1, "@route", {"Prefix"}, "Distance", "200"},
        {T + "show-backup/", kb + "," + S, "@route", {"Prefix"}, "ProtocolName", "\"static\""},
        {T + "deleted/", kg + "," + B2, "@route", {"Prefix"}, "Instance", "\"200\""},
        {T + "show-deleted/", kg + "," + B2, "@route", {"Prefix"}, "PathsCount", "0"},
        {T + "quarantine/", kq, "@route", {"Prefix"}, "PathsCount", "1"},
        {T + "destination/backup/" + ab + "/" + lk + "/", B1, "@route", {"Prefix"}, "Instance", "\"100\""},
        {T + "destination/quarantine/" + aq + "/" + lk, "", "@route", {"Prefix"}, "PathsCount", "1"},
        // interface addresses and adverts
        {"table/" + tk + "/interface/9/", kloc, "@route", {"Prefix", "PrefixLength"}, "PrefixLength", host},
        {"table/" + tk + "/interface/9/" + text_of(local, afi()), "", "@route", {"Prefix", "PrefixLength"},
         "ProtocolName", "\"connected\""},
        {T + "adverts/" + aa + "/" + lk + "/", B1, "@advert",
         {"ProtocolID", "ClientID", "NumberOfExtendedCommunities", "ExtendedCommunities", "protocol_opaque_flags",
          "protocol_opaque"},
         "protocol_opaque", "4660"},
        {T + "adverts/" + aa + "/" + lk + "/" + B1, "", "@advert", {"ProtocolID", "ClientID"},
         "NumberOfExtendedCommunities", "2"},
        // clients, redistribution with history, the client's protocols
        {C + "info", "", "@client", {"pname", "nodename", "pid", "redist", "proto", "ClientID"}, "ClientID", cid},
        {C + "redist/info/0x1", "", "@client_redist", {"num_tables_outsync", "num_history_routes", "routes"},
         "num_history_routes", "3"},
        {C + "redist/table/" + tk + "/info", "", "@client_redist_table", {"full_table", "insync", "afi"}, "afi", fam},
        {C + "redist/table/" + tk + "/proto/", S, "@client_redist_proto", {"insync", "ProtocolNames"}, "ProtocolNames",
         "\"static\""},
        // None of the client's protocols has sent its update-complete.
        {C + "proto/info", "", "@client_proto_info", {"num_protos_outsync", "update_time"}, "num_protos_outsync",
         afi() == 2 ? "6" : "5"},
        {C + "proto/table/" + tk + "/info", "", "@client_proto_table_info", {"num_protos_outsync", "update_time", "afi"},
         "vrf_name", "\"default\""},
        {C + "proto/table/" + tk + "/proto/", B1, "@client_proto", {"ProtocolNames", "proto_instance", "Distance"},
         "Distance", "200"},
        {C + "stats/client", "", "@client_stats_summary", {"client_id", "notification"}, "client_id", cid},
        {"client/" + ccid + "/redist/opaque", "", "@client_redist_opaque", {"num_history_opaques", "opaques"},
         "num_history_opaques", "1"},
        // update groups
        {"updategroup/" + std::to_string(ug) + "/info", "", "@ug", {"ug_id", "client_id", "parent_id", "insync"},
         "ug_id", std::to_string(ug)},
        // tracked next hops
        {T + "nexthops/NULL/all/0/", "", "@nh_addr", {"Prefix", "prefix_len", "dest_addr", "dest_intf"}, "dest_intf",
         "7"},
        {"table/" + tk + "/nexthops_summary/NULL/0", "", "@nh_stats", {"num_resolved_nh", "num_unresolved_nh"},
         "num_resolved_nh", "1"},
        // opaques
        {T + "opaque/" + cid + "/" + std::to_string(lp) + "/1/3/1/6b:30:30", "", "@opaque_obj",
         {"key", "data", "ProtocolID", "ClientID"}, "ProtocolID", std::to_string(lp)},
        // label-RPF lists and NHIDs
        {"rpflist/table/" + tk + "/route/", kl, "@rpflist_obj", {"label", "flags", "ref_count", "sent_to_fib", "nbr"},
         "label", "1234"},
        {"rpflist/table/" + tk + "/summary/", "0", "@rpflist_obj", {"label"}, "ref_count", "1"},
        {"nhids/table/" + tk + "/summary/", "", "@nhid_obj", {"nhid", "feid", "nh_addr", "ifindex"}, "ifindex", "3"},
        {"nhids/table/" + tk + "/summary-stats/", "", "@nhid_obj", {"nhid", "feid", "nh_addr", "ifindex"}, "ifindex",
         "4"},
        {"nhids/table/" + tk + "/history/", "", "@nhid_hist_obj", {"nhid", "nh_addr", "ifindex", "tableid"}, "tableid",
         std::to_string(table)},
        // shared paths and path lists
        {T + "psdb/", "", "@shared_path", {"Refcount", "IPAddress", "InfoSource", "Interface", "Metric"}, "Interface",
         "7"},
        {T + "plsdb/", "", "@shared_pathlist", {"ProtocolRouteReferences", "PathListSize", "Paths"}, "PathListSize",
         "1"},
        // thresholds' recursion depth, VPN attributes and statistics
        {"maxdepth", "", "@recursion_depth_max", {"current", "configured"}, "configured", "4294967295"},
        {"vpnattrs/sl-id-info/", "", "rib_edm_sl_id_info_attr", {"Type", "SL_ID", "RefCount"}, "SL_ID", "1911"},
        {"vpnattrs/summary", "", "rib_edm_vpnattrs_summ", {"VPNAttributeCount", "VPNAttributeContainerCount"},
         "VPNAttributeCount", "(...)"},
        {"statistics/summary", "", "@stats_summary", {"batch_stats", "lwm_stats", "nh_batch_stats", "grid_stats"},
         "batch_stats", "(...)"},
    };
    std::vector<kind> all = kinds;
    // The IPv4 server has no IID table, so the AFT next hop was not sent for it and its row is
    // added for IPv6 alone.
    if (afi() == 2)
        all.push_back({"vrf/default/aft/nh/", "0x10", "@opaque_obj", {"key", "data"}, "Type", "18"});
    const std::string prefix_name = afi() == 1 ? "coprin4_edm_" : "coprin6_edm_";
    const std::string dravo = tessa_test::bin_path("dravo");
    for (const kind &k : all) {
        // The same trailing slash that marks a directory in the store decides which tool command
        // is run. A get has to print exactly one record, a datalist one or more.
        const bool dl = k.path.back() == '/';
        const std::string out = run(dravo + (dl ? " datalist " : " get ") + root + k.path + " 2>&1");
        const std::vector<tool_record> recs = parse_tool(out);
        ASSERT_FALSE(recs.empty()) << k.path << "\n" << out;
        if (!dl) {
            EXPECT_EQ(recs.size(), 1u) << k.path;
        }
        const std::string want = k.record[0] == '@' ? prefix_name + k.record.substr(1) : k.record;
        bool found = false;
        for (const tool_record &r : recs) {
            EXPECT_EQ(r.record, want) << k.path;
            // Asserted before the range is built: a record with fewer fields than expected would
            // otherwise push the end iterator past the vector. The lead list may be shorter than
            // the record, and the remaining fields are not compared by name.
            ASSERT_GE(r.fields.size(), k.lead.size()) << k.path;
            EXPECT_EQ(std::vector<std::string>(r.fields.begin(), r.fields.begin() + (long)k.lead.size()), k.lead)
                << k.path;
            EXPECT_EQ(r.printed, r.fields.size()) << k.path;  // a value per field name
            // One matching record is enough. A row with an entry name accepts the value from that
            // entry only, and a row without one accepts it from any record of the answer. The
            // count is checked first because at() would throw for a field that was not printed.
            if ((k.entry.empty() || r.entry == k.entry) && r.values.count(k.field) && r.values.at(k.field) == k.value)
                found = true;
        }
        EXPECT_TRUE(found) << k.path << " entry " << k.entry << ": " << k.field << " " << k.value << "\n" << out;
    }
}

// Routes by printable address and signed decimal length in prefix order:
// a route whose flag bit 0 is set and that has no loopback path is passed
// over only at the start; lengths are checked before they are negated;
// advertisement views refuse protocol ids by their whole value.
TEST_P(RibShow, LexicographicRoutesAndAdvertsThroughTheDataStore)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    auto add2 = afi() == 1 ? coprin4_batch_buffer_add_route2 : coprin6_batch_buffer_add_route2;
    // 5.0 plain, 5.1 flagged without loopback, 5.2 flagged over Loopback0.
    std::vector<std::string> names;
    a_.init(buf_, table, st);
    for (uint8_t j = 0; j < 3; j++) {
        uint8_t p[16], len;
        prefix(5, j, p, &len);
        char text[64];
        inet_ntop(afi() == 1 ? AF_INET : AF_INET6, p, text, sizeof text);
        names.push_back(std::string(text) + "," + std::to_string(len));
        // The first route has no flags, the other two have bit 0 set. The third one's path goes
        // over the loopback interface, which exempts it from being passed over, so the three
        // routes cover the three cases of the start rule.
        ASSERT_EQ(add2(buf_, p, len, 1, j ? 1u : 0u, 0, 0, 0, 0), 1);
        ASSERT_EQ(a_.add_path(buf_, j == 2 ? 0x40000001u : 7, 0, nh, nullptr, 5, 0, 0), 1);
    }
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    char tkey[16];
    snprintf(tkey, sizeof tkey, "0x%x", table);
    const std::string lx = std::string("table/") + tkey + "/route-lexi/";
    const std::string zero = afi() == 1 ? "0.0.0.0" : "::";
    const std::string a0 = names[0].substr(0, names[0].find(',')), a1 = names[1].substr(0, names[1].find(','));
    const std::string plen = names[0].substr(names[0].find(',') + 1);
    // A negative length travels as its 32-bit two's complement.
    const std::string neg = std::to_string((uint32_t)-std::stoi(plen));

    page all = list_page(show_, lx + zero + "/0/", nullptr, 0, true);
    ASSERT_EQ(all.rc, 0u);
    EXPECT_EQ(all.names, names);
    EXPECT_EQ(all.more, 0u);
    // After 5.0 the flagged 5.1 is passed over as a start; after the start
    // every route follows.
    page after0 = list_page(show_, lx + a0 + "/" + plen + "/", nullptr, 0, true);
    ASSERT_EQ(after0.rc, 0u);
    // The positive length starts behind 5.0. The next route, 5.1, is flagged and has no loopback
    // path, so it cannot be the start and the page begins with 5.2.
    EXPECT_EQ(after0.names, std::vector<std::string>{names[2]});
    page from0 = list_page(show_, lx + a0 + "/" + neg + "/", nullptr, 0, true);
    ASSERT_EQ(from0.rc, 0u);
    // With the negative length 5.0 itself is the start and is listed. 5.1 now comes behind the
    // start and is listed too, though the previous read skipped it.
    EXPECT_EQ(from0.names, names);
    // An address with length 0 in a listing names no place to start from: the answer is empty but
    // not an error. For a get the same form means the longest match, as checked further down.
    page inner = list_page(show_, lx + a0 + "/0/", nullptr, 0, true);
    EXPECT_EQ(inner.rc, 0u);
    EXPECT_TRUE(inner.names.empty());

    const bag_desc_t *rd = desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag);
    // Reads one route and writes its printed prefix and decimal length to out, in the form of
    // names. A failed get returns the store's code, a failed decode returns 1, and in both cases
    // out keeps its earlier value, so callers assert the code first.
    auto prefix_of = [&](const std::string &path, std::string *out) {
        std::string rec;
        zumet rc = get(path, &rec);
        if (rc)
            return rc;
        coprin6_edm_route_t r{};
        if (bag_decode(rec.data(), (uint32_t)rec.size(), &r, rd) != 0)
            return (zumet)1;
        char text[64];
        inet_ntop(afi() == 1 ? AF_INET : AF_INET6, r.Prefix, text, sizeof text);
        *out = std::string(text) + "," + std::to_string(r.PrefixLength);
        bag_free_indirections(&r, rd);
        return (zumet)0;
    };
    std::string got;
    // The exact route of a negative length, flagged or not.
    ASSERT_EQ(prefix_of(lx + a1 + "/" + neg, &got), 0u);
    EXPECT_EQ(got, names[1]);
    // A get follows the same rule as the listing: with the positive length it answers with the
    // next route that may start, 5.2, and not with 5.0. The zero address with length 0 gives the
    // first route of the table.
    ASSERT_EQ(prefix_of(lx + a0 + "/" + plen, &got), 0u);
    EXPECT_EQ(got, names[2]);
    ASSERT_EQ(prefix_of(lx + zero + "/0", &got), 0u);
    EXPECT_EQ(got, names[0]);
    // Length 0 with an address: the longest match.
    uint8_t inside[16], len;
    prefix(5, 1, inside, &len);
    inside[afi() == 1 ? 3 : 15] = 9;
    char itext[64];
    inet_ntop(afi() == 1 ? AF_INET : AF_INET6, inside, itext, sizeof itext);
    ASSERT_EQ(prefix_of(lx + itext + "/0", &got), 0u);
    EXPECT_EQ(got, names[1]);

    // Advertisements: none kept for these routes.
    const std::string akey = key_name(inside, 0).substr(0, key_name(inside, 0).find(','));
    uint8_t p0[16];
    prefix(5, 0, p0, &len);
    // The adverts view takes addresses and lengths in hexadecimal, in contrast to the printable
    // form of the view above, so the same route is named here a second time by its key.
    const std::string k0 = key_name(p0, len), hex0 = k0.substr(0, k0.find(',')), hl = k0.substr(k0.find(',') + 1);
    page adv = list_page(show_, tpath() + "adverts/" + hex0 + "/" + hl + "/", nullptr, 0, true);
    EXPECT_EQ(adv.rc, 0u);
    EXPECT_TRUE(adv.names.empty());
    std::string rec;
    struct {
        std::string path;
        zumet rc;
    } bad[] = {
        {lx + a0 + "/2147483648", DRAVO_ERR_BAD_REQUEST},  // -2^31, whose negation overflows
        {lx + a0 + "/" + (afi() == 1 ? "33" : "129"), DRAVO_ERR_BAD_REQUEST},
        {lx + "not-an-address/0", DRAVO_ERR_NOT_FOUND},
        {tpath() + "adverts/" + hex0 + "/" + hl + "/96", DRAVO_ERR_BAD_REQUEST},
        {tpath() + "adverts/" + hex0 + "/" + hl + "/65536", DRAVO_ERR_BAD_REQUEST},
        {tpath() + "adverts/" + hex0 + "/" + hl + "/" + std::to_string(st), DRAVO_ERR_NOT_FOUND},
        {tpath() + "adverts/" + hex0 + "/" + (afi() == 1 ? "21" : "81") + "/1", DRAVO_ERR_BAD_REQUEST},
        {tpath() + "adverts/" + akey + "/0/1", DRAVO_ERR_NOT_FOUND},
    };
    // The limits differ by notation: the lexicographic view reads decimal, so 33 and 129 are one
    // too many, while the adverts view reads hexadecimal and needs 21 and 81 for the same.
    // Protocol 96 and 65536 are refused by their whole value; a registered protocol that has
    // advertised nothing is "not found".
    for (const auto &x : bad)
        EXPECT_EQ(get(x.path, &rec), x.rc) << x.path;
}

// Tracked next hops: a resolved host registered with two flag sets and an
// unresolved one, listed by state, paged by continuation names, by prefix
// and per client, and counted; names no one registered are not found.
TEST_P(RibShow, TrackedNextHopsThroughTheDataStore)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    const int af = afi() == 1 ? AF_INET : AF_INET6;
    uint8_t nh[16] = {}, p6[16], len, in[16], out[16], rec_gw[16];
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    prefix(6, 0, p6, &len);
    memcpy(in, p6, 16);
    // Three hosts: "in" lies inside 6.0 and can be resolved, "out" lies in 6.9 where no route is,
    // and "rec_gw" is another address in 6.0 that only the route 6.1 uses as its next hop.
    in[afi() == 1 ? 3 : 15] = 5;
    prefix(6, 9, out, &len);
    out[afi() == 1 ? 3 : 15] = 5;
    prefix(6, 0, rec_gw, &len);
    rec_gw[afi() == 1 ? 3 : 15] = 9;
    // 6.0 over interface 7; 6.1 recursing through an address inside 6.0.
    a_.init(buf_, table, st);
    ASSERT_EQ(a_.add_route(buf_, p6, len, 1, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, nullptr, 5, 0, 0), 1);
    uint8_t p61[16];
    prefix(6, 1, p61, &len);
    ASSERT_EQ(a_.add_route(buf_, p61, len, 1, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 0, 0, rec_gw, nullptr, 5, 0, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    const uint32_t host = afi() == 1 ? 32 : 128;
    coprin_nh_result r;
    uint32_t ifh = 0;
    ASSERT_EQ(coprin_next_hop_register(c, table, in, host, 0, 0, &r, &ifh), 0u);
    // The registration answers with the interface the next hop resolves over: 7 for the host
    // inside 6.0. The second registration of the same host changes only the flags and makes an
    // entry of its own. The host without a route is accepted too and gets interface 0.
    EXPECT_EQ(ifh, 7u);
    ASSERT_EQ(coprin_next_hop_register(c, table, in, host, 0, 1, &r, &ifh), 0u);
    ASSERT_EQ(coprin_next_hop_register(c, table, out, host, 0, 0, &r, &ifh), 0u);
    EXPECT_EQ(ifh, 0u);

    auto text = [&](const uint8_t *a) {
        char t[64];
        inet_ntop(af, a, t, sizeof t);
        return std::string(t);
    };
    char hl[8];
    snprintf(hl, sizeof hl, "%x", host);
    // After address and hexadecimal length the name has nine numbers: first the tree, 0 for
    // resolved and 1 for unresolved, then the entry's low eight flag bits, lowest first. The third
    // of those is set in all three names and means recursion; the second tells in1, which allows a
    // default route, from in0.
    const std::string in0 = text(in) + "," + hl + ",0,0,0,1,0,0,0,0,0";
    const std::string in1 = text(in) + "," + hl + ",0,0,1,1,0,0,0,0,0";
    const std::string out0 = text(out) + "," + hl + ",1,0,0,1,0,0,0,0,0";
    const std::string nhs = tpath() + "nexthops/";
    EXPECT_EQ(list_page(show_, nhs + "NULL/resolved/0/", nullptr, 0, false).names,
              (std::vector<std::string>{in0, in1}));
    EXPECT_EQ(list_page(show_, nhs + "NULL/unresolved/0/", nullptr, 0, false).names, std::vector<std::string>{out0});
    // The walk takes the resolved tree first and the unresolved one after it, whatever the
    // addresses are. Within a tree the entry without the default flag comes first.
    EXPECT_EQ(list_page(show_, nhs + "NULL/all/0/", nullptr, 0, false).names,
              (std::vector<std::string>{in0, in1, out0}));
    page damped = list_page(show_, nhs + "NULL/damped/0/", nullptr, 0, true);
    EXPECT_EQ(damped.rc, 0u);
    EXPECT_TRUE(damped.names.empty());
    // Two passing entries and a count of 2: the list says more, the
    // datalist does not.
    EXPECT_EQ(list_page(show_, nhs + "NULL/resolved/0/", nullptr, 2, false).more, 1u);
    page two = list_page(show_, nhs + "NULL/resolved/0/", nullptr, 2, true);
    EXPECT_EQ(two.names.size(), 2u);
    EXPECT_EQ(two.more, 0u);
    // Continued from a name, the walk goes on behind it into the other tree.
    EXPECT_EQ(list_page(show_, nhs + "NULL/all/0/", in1.c_str(), 0, false).names, std::vector<std::string>{out0});
    page resolved = list_page(show_, nhs + "NULL/resolved/0/", in0.c_str(), 0, true);
    ASSERT_EQ(resolved.names, std::vector<std::string>{in1});
    const bag_desc_t *d = desc(&coprin6_edm_nh_addr_bag, &coprin4_edm_nh_addr_bag);
    {
        coprin6_edm_nh_addr_t n{};
        ASSERT_EQ(bag_decode(resolved.data[0].data(), (uint32_t)resolved.data[0].size(), &n, d), 0u);
        EXPECT_EQ(memcmp(n.Prefix, in, afi() == 1 ? 4 : 16), 0);
        EXPECT_EQ(n.prefix_len, host);
        EXPECT_EQ(n.dest_intf, 7u);
        EXPECT_EQ(n.allow_default, 1u);
        EXPECT_EQ(n.recurse, 1u);
        EXPECT_EQ(n.unres_nh_tree, 0u);
        ASSERT_NE(n.clients, nullptr);
        // The entry belongs to one client, the test's own. The chain would name further clients if
        // they had registered the same address with the same flags.
        EXPECT_EQ(n.clients->id, (uint32_t)coprin_get_my_client_id(c));
        EXPECT_EQ(n.clients->next, nullptr);
        bag_free_indirections(&n, d);
    }
    // Interface filter of the datalist.
    EXPECT_EQ(list_page(show_, nhs + "NULL/all/7/", nullptr, 0, true).names, (std::vector<std::string>{in0, in1}));
    // The interface is given in the component after the state, where 0 means no filter. The
    // unresolved host has no interface, so it is missing from the list for 7, and 8 matches
    // nothing.
    EXPECT_TRUE(list_page(show_, nhs + "NULL/all/8/", nullptr, 0, true).names.empty());

    // The client filter by the beginning of the client's name.
    std::string rec;
    const std::string cid = std::to_string(coprin_get_my_client_id(c));
    ASSERT_EQ(get("client/" + cid + "/info", &rec), 0u);
    std::string pname;
    {
        coprin6_edm_client_t cl{};
        const bag_desc_t *cd = desc(&coprin6_edm_client_bag, &coprin4_edm_client_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &cl, cd), 0u);
        pname = cl.pname;
        bag_free_indirections(&cl, cd);
    }
    // The filter below uses the first two characters of this name, so a shorter one would make it
    // a different test.
    ASSERT_GE(pname.size(), 2u);
    // The client's three entries, and the RIB's own registration of a
    // recursive path's next hop: the RIB's name, "rib", begins so too.
    EXPECT_EQ(list_page(show_, nhs + pname.substr(0, 2) + "/all/0/", nullptr, 0, true).names.size(), 4u);
    EXPECT_TRUE(list_page(show_, nhs + "zz-none/all/0/", nullptr, 0, true).names.empty());

    // One entry by its name; another flag set or an address no one
    // registered is not found.
    const std::string one = nhs + "NULL/x/0/" + text(in) + "/" + hl + "/0/0/1/1/0/0/0/0/0";
    // A get names its entry by the full list of numbers, the tree included. The state component
    // plays no part in it: an "x", which is no state, is accepted there.
    ASSERT_EQ(get(one, &rec), 0u);
    {
        coprin6_edm_nh_addr_t n{};
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &n, d), 0u);
        EXPECT_EQ(n.allow_default, 1u);
        bag_free_indirections(&n, d);
    }
    struct {
        std::string path;
        zumet rc;
    } bad[] = {
        {nhs + "NULL/x/0/" + text(in) + "/" + hl + "/0/1/0/1/0/0/0/0/0", DRAVO_ERR_NOT_FOUND},
        {nhs + "NULL/x/0/" + text(rec_gw) + "/" + hl + "/0/0/0/0/0/0/0/0/0", DRAVO_ERR_NOT_FOUND},
        {nhs + "NULL/x/0/" + text(rec_gw) + "/" + hl + "/0/0/0/1/0/0/0/0/0", DRAVO_ERR_NOT_FOUND},
        {nhs + "NULL/x/0/not-an-address/" + hl + "/0/0/0/0/0/0/0/0/0", DRAVO_ERR_NOT_FOUND},
        {nhs + "NULL/x/0/" + text(in) + "/" + (afi() == 1 ? "21" : "81") + "/0/0/0/0/0/0/0/0/0",
         DRAVO_ERR_BAD_REQUEST},
        {nhs + "NULL/x/0/" + text(in) + "/" + hl + "/0/2/0/0/0/0/0/0/0", DRAVO_ERR_BAD_REQUEST},
    };
    // Wrong flags, the wrong address and text that is no address are "not found". A length past
    // the family's maximum and a flag of 2, which cannot be a bit, are refused as bad requests.
    for (const auto &x : bad)
        EXPECT_EQ(get(x.path, &rec), x.rc) << x.path;

    // Counts, by tree.
    char tkey[16];
    snprintf(tkey, sizeof tkey, "0x%x", table);
    ASSERT_EQ(get(std::string("table/") + tkey + "/nexthops_summary/NULL/0", &rec), 0u);
    {
        coprin6_edm_nh_stats_t n{};
        const bag_desc_t *sd = desc(&coprin6_edm_nh_stats_bag, &coprin4_edm_nh_stats_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &n, sd), 0u);
        // The counts are of entries and not of addresses: the resolved host counts twice because
        // it was registered with two flag sets.
        EXPECT_EQ(n.num_resolved_nh, 2u);
        EXPECT_EQ(n.num_unresolved_nh, 1u);
    }

    // Per client: one name per address and length, in hexadecimal.
    const std::string kin = key_name(in, (uint8_t)host), kout = key_name(out, (uint8_t)host);
    const std::string pc = std::string("table/") + tkey + "/nexthop_prefix/NULL/";
    // This view has one name for each address and length, so the two registrations of the resolved
    // host fall together. The number behind the length is the tree again, 0 or 1.
    EXPECT_EQ(list_page(show_, pc, nullptr, 0, false).names, (std::vector<std::string>{kin + ",0", kout + ",1"}));
    page pc1 = list_page(show_, pc, nullptr, 1, false);
    EXPECT_EQ(pc1.names, std::vector<std::string>{kin + ",0"});
    EXPECT_EQ(pc1.more, 1u);
    EXPECT_EQ(list_page(show_, pc, (kin + ",0").c_str(), 0, false).names, std::vector<std::string>{kout + ",1"});

    // The entries of one prefix, named by their flag bits, with detail.
    const std::string hin = kin.substr(0, kin.find(','));
    page pfx = list_page(show_, pc + hin + "/" + hl + "/", nullptr, 0, true);
    ASSERT_EQ(pfx.rc, 0u);
    // The names here are the eight flag bits alone, since address, length and client are already
    // in the path. They are the last eight numbers of in0 and in1.
    ASSERT_EQ(pfx.names, (std::vector<std::string>{"0,0,1,0,0,0,0,0", "0,1,1,0,0,0,0,0"}));
    {
        coprin6_edm_nh_addr_t n{};
        ASSERT_EQ(bag_decode(pfx.data[0].data(), (uint32_t)pfx.data[0].size(), &n, d), 0u);
        // Under this path the record carries the detail the plain views are not checked for: the
        // route that resolves the next hop, here 6.0 of static, and the paths it gives, one over
        // interface 7.
        EXPECT_EQ(memcmp(n.resolved_route.Prefix, p6, afi() == 1 ? 4 : 16), 0);
        EXPECT_STREQ(n.resolved_route.ProtocolName, "static");
        EXPECT_EQ(n.resolved_route.ProtocolID, st);
        ASSERT_EQ(n.dest_paths.count, 1u);
        EXPECT_EQ(n.dest_paths.data[0].interface, 7u);
        bag_free_indirections(&n, d);
    }
    EXPECT_EQ(list_page(show_, pc + hin + "/" + hl + "/", "0,0,1,0,0,0,0,0", 0, true).names,
              std::vector<std::string>{"0,1,1,0,0,0,0,0"});
    // The added component 1 asks for the unresolved tree, in which this host has no entry.
    EXPECT_EQ(list_page(show_, pc + hin + "/" + hl + "/1/", nullptr, 0, true).names.size(), 0u);
    EXPECT_EQ(list_page(show_, pc + "zz/" + hl + "/", nullptr, 0, true).rc, DRAVO_ERR_NOT_FOUND);

    // The tool's tracked next hops of one address.
    const std::string tracked = plorin("-9 " + text(in));
    EXPECT_NE(tracked.find(text(in) + "/" + std::to_string(host) + ", resolved\n  via " + text(nh) + ", ifh 0x7"),
              std::string::npos)
        << tracked;
    EXPECT_NE(tracked.find(", resolved, allow default\n"), std::string::npos) << tracked;
    EXPECT_NE(plorin("-9 " + text(rec_gw)).find("No tracked next hop for " + text(rec_gw)), std::string::npos);
    EXPECT_NE(plorin("-9 not-an-address").find("not an address of this family"), std::string::npos);

}

// Label-RPF lists by route (paged by continuation names) and by list, the
// label a route shows with its list, NHIDs by position and the history.
TEST_P(RibShow, LabelRpfListsAndNhidsThroughTheDataStore)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    rib_batch_proto_chain *ch = a_.proto_alloc(1);
    coprin_batch_proto_reg r{};
    r.name_id = 7;
    r.tableid = table;
    r.distance = 1;
    r.flags = 0x80;  // local labels
    ASSERT_EQ(a_.add_proto(ch, &r), 1);
    coprin_batch_proto_result res[1];
    uint32_t n = 0;
    a_.proto_send(c, ch, res, 1, &n);
    a_.proto_free(ch);
    ASSERT_EQ(n, 1u);
    const uint16_t pid = res[0].protoid;
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    const uint8_t v4_nbr[4] = {10, 0, 0, 1};
    uint8_t v6_nbr[16] = {0x20, 0x01, 0x0d, 0xb8};
    v6_nbr[15] = 1;
    // 7.0 and 7.1 with labels and a two-neighbour list, 7.2 plain; 150
    // more labelled routes under 8.x follow them.
    std::vector<std::string> names;
    coprin_batch_buffer_init(c, buf_, table, pid);
    for (int j = 0; j < 153; j++) {
        // Starts a new batch before items 3, 53 and 103, so the batches hold 3, 50, 50 and 50
        // routes. The last one is sent after the loop.
        if (j == 3 || j == 53 || j == 103) {
            ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);
            coprin_batch_buffer_init(c, buf_, table, pid);
        }
        uint8_t p[16], len;
        // Items 0 to 2 become 7.0 to 7.2 and the rest 8.0 to 8.149. The shift by 3 keeps the
        // second byte small, and since 8.x sorts behind 7.x the order of names is the order of the
        // table.
        prefix(j < 3 ? 7 : 8, (uint8_t)(j < 3 ? j : j - 3), p, &len);
        const bool labelled = j != 2;
        ASSERT_EQ(coprin_batch_buffer_add_route2(c, buf_, p, len, 1, labelled ? COPRIN_ROUTE_FLAG_RPF_LIST : 0, 0, 0,
                                                 0, 0),
                  1);
        ASSERT_EQ(coprin_batch_buffer_add_path(c, buf_, 3, 0, nh, coprin_client_get_afi(c), nullptr, 0, 0, 0), 1);
        // The plain route 7.2 gets neither label nor list and is not added to names, so the
        // expected listing has a gap there: 152 names for 153 routes.
        if (!labelled)
            continue;
        names.push_back(key_name(p, len));
        // Labels run from 1000 by item, so 7.1 has 1001. The value is written big-endian to bytes
        // 20 to 23 of the route item, whose place comes from route_in, an offset counted from one.
        const uint32_t label = 1000u + j;
        uint8_t *item = buf_->msg + 48 + buf_->route_in - 1;  // items follow the 48-byte header
        for (int k = 0; k < 4; k++)
            item[20 + k] = (uint8_t)(label >> (24 - 8 * k));
        // Both neighbours are the same for every route, an IPv4 and an IPv6 one. Equal lists are
        // shared, so the 152 routes end up with a single list.
        ASSERT_EQ(coprin_batch_buffer_add_rpf_list_init(c, buf_, 0, 2), 1);
        ASSERT_EQ(coprin_batch_buffer_add_rpf_neighbor(c, buf_, 1, v4_nbr), 1);
        ASSERT_EQ(coprin_batch_buffer_add_rpf_neighbor(c, buf_, 2, v6_nbr), 1);
    }
    ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);

    char tkey[16];
    snprintf(tkey, sizeof tkey, "0x%x", table);
    const std::string rp = std::string("rpflist/table/") + tkey + "/";
    // 152 routes with lists: a full page of 100 and the more flag, then
    // the remaining 52 from the last name.
    page routes = list_page(show_, rp + "route/", nullptr, 0, true);
    ASSERT_EQ(routes.rc, 0u);
    ASSERT_EQ(routes.names, std::vector<std::string>(names.begin(), names.begin() + 100));
    EXPECT_EQ(routes.more, 1u);
    page rest = list_page(show_, rp + "route/", routes.names.back().c_str(), 0, true);
    ASSERT_EQ(rest.rc, 0u);
    EXPECT_EQ(rest.names, std::vector<std::string>(names.begin() + 100, names.end()));
    EXPECT_EQ(rest.more, 0u);
    const bag_desc_t *d = desc(&coprin6_edm_rpflist_obj_bag, &coprin4_edm_rpflist_obj_bag);
    {
        coprin6_edm_rpflist_obj_t o{};
        ASSERT_EQ(bag_decode(routes.data[1].data(), (uint32_t)routes.data[1].size(), &o, d), 0u);
        // data[1] belongs to 7.1, the second name. The label comes with the route, while the
        // reference count and the neighbours belong to the shared list.
        EXPECT_EQ(o.label, 1001u);
        EXPECT_EQ(o.ref_count, 152u);  // one list, shared
        ASSERT_EQ(o.nbr.count, 2u);
        EXPECT_EQ(o.nbr.data[0].afi, 1u);
        // An IPv4 neighbour sits in the last four bytes in an IPv6 table.
        EXPECT_EQ(memcmp(o.nbr.data[0].ip_address + (afi() == 1 ? 0 : 12), v4_nbr, 4), 0);
        EXPECT_EQ(o.nbr.data[1].afi, 2u);
        // The full IPv6 neighbour is checked for the IPv6 table only. In the IPv4 table just its
        // first four bytes are kept, as the tool's text further down shows with "2001:db8::".
        if (afi() == 2) {
            EXPECT_EQ(memcmp(o.nbr.data[1].ip_address, v6_nbr, 16), 0);
        }
        bag_free_indirections(&o, d);
    }
    EXPECT_EQ(list_page(show_, rp + "route/", names[0].c_str(), 0, true).names[0], names[1]);
    // Unlike the route views, continuing behind the last name is "not found" here and not an empty
    // page. A reader has to stop at a clear more flag.
    EXPECT_EQ(list_page(show_, rp + "route/", names.back().c_str(), 0, true).rc, DRAVO_ERR_NOT_FOUND);
    // The lists once each, by their position.
    page lists = list_page(show_, rp + "summary/", nullptr, 0, true);
    ASSERT_EQ(lists.rc, 0u);
    EXPECT_EQ(lists.names, std::vector<std::string>{"0"});
    std::string rec;
    ASSERT_EQ(get(rp + "summary/0", &rec), 0u);
    {
        coprin6_edm_rpflist_obj_t o{};
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &o, d), 0u);
        // Read by position the record describes the list and not one of its routes, so there is no
        // label to show and the field is 0.
        EXPECT_EQ(o.label, 0u);
        EXPECT_EQ(o.nbr.count, 2u);
        bag_free_indirections(&o, d);
    }
    EXPECT_EQ(get(rp + "summary/1", &rec), DRAVO_ERR_NOT_FOUND);
    EXPECT_EQ(get(rp + "summary/x", &rec), DRAVO_ERR_NOT_FOUND);
    // Each family checks one of two failures: IPv4 a well-formed prefix without a list, which is
    // "not found", and IPv6 a text that is no address, which is a bad request. 18 is hexadecimal
    // for 24.
    EXPECT_EQ(list_page(show_, rp + "route/" + (afi() == 1 ? "0b000000" : "zz") + "/18/", nullptr, 0, true).rc,
              afi() == 1 ? DRAVO_ERR_NOT_FOUND : DRAVO_ERR_BAD_REQUEST);
    const std::string other = std::string("rpflist/table/0x") + (afi() == 1 ? "e0000099" : "e0800099") + "/summary/";
    EXPECT_NE(list_page(show_, other, nullptr, 0, true).rc, 0u);

    // The tool's routes with lists and the lists.
    uint8_t p70[16], l70;
    prefix(7, 0, p70, &l70);
    const std::string rpf_out = plorin("-R");
    const std::string nbrs = afi() == 1 ? "10.0.0.1, 2001:db8::" : "::10.0.0.1, 2001:db8::1";
    EXPECT_NE(rpf_out.find("Prefix           Label     Sent to FIB   Neighbours\n" + text_of(p70, afi()) + "/" +
                           std::to_string(l70) + "         1000     "),
              std::string::npos)
        << rpf_out;
    EXPECT_NE(rpf_out.find("             " + nbrs + "\n"), std::string::npos) << rpf_out;
    // One list, shared by the 152 routes.
    const std::string sum_out = plorin("-R -u");
    EXPECT_NE(sum_out.find("Refcount       Flags                  Neighbours\n152            "), std::string::npos)
        << sum_out;
    EXPECT_NE(sum_out.find("                  " + nbrs + "\n"), std::string::npos) << sum_out;

    // NHIDs: every path goes over one gateway and interface, so one entry
    // holds them all; none is a statistics NHID; the history holds no slot.
    const std::string ni = std::string("nhids/table/") + tkey + "/";
    EXPECT_EQ(list_page(show_, ni + "summary/", nullptr, 0, false).names, (std::vector<std::string>{"0"}));
    EXPECT_EQ(list_page(show_, ni + "summary-stats/", nullptr, 0, false).rc, DRAVO_ERR_NOT_FOUND);
    ASSERT_EQ(get(ni + "summary/0", &rec), 0u);
    {
        coprin6_edm_nhid_obj_t o{};
        const bag_desc_t *d = desc(&coprin6_edm_nhid_obj_bag, &coprin4_edm_nhid_obj_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &o, d), 0u);
        // The bounds 0x20001 and 0x3FFFF enclose the NHID numbers the server gives out; the exact
        // number is not fixed by the test. The count of 153 includes the route without a label,
        // since an NHID depends on the path and not on the label.
        EXPECT_GE(o.nhid, 0x20001u);
        EXPECT_LE(o.nhid, 0x3FFFFu);
        EXPECT_EQ(memcmp(o.nh_addr, nh, afi() == 1 ? 4 : 16), 0);
        EXPECT_EQ(o.ref_count, 153u);
        bag_free_indirections(&o, d);
    }
    EXPECT_EQ(get(ni + "summary/1", &rec), DRAVO_ERR_NOT_FOUND);
    // The history: the process's first record is a path taking the first
    // reference of its entry; slots are named in order, none past the last.
    const page hist = list_page(show_, ni + "history/", nullptr, 0, true);
    ASSERT_EQ(hist.rc, 0u);
    ASSERT_FALSE(hist.names.empty());
    EXPECT_EQ(hist.names.front(), "0");
    // The last name equals the size less one, so the slots are numbered without a gap from 0.
    EXPECT_EQ(hist.names.back(), std::to_string(hist.names.size() - 1));
    ASSERT_EQ(get(ni + "history/0", &rec), 0u);
    {
        coprin6_edm_nhid_hist_obj_t h{};
        const bag_desc_t *d = desc(&coprin6_edm_nhid_hist_obj_bag, &coprin4_edm_nhid_hist_obj_bag);
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &h, d), 0u);
        EXPECT_GE(h.nhid, 0x20001u);
        EXPECT_LE(h.nhid, 0x3FFFFu);
        EXPECT_EQ(h.operation, 0u);
        EXPECT_EQ(h.update, 0u);
        EXPECT_GT(h.oper_time, 0u);
        bag_free_indirections(&h, d);
    }
    // Asks for a slot well behind the ones just listed. The directory below names history and
    // summary; the statistics view answered "not found" for this table.
    EXPECT_EQ(get(ni + "history/" + std::to_string(hist.names.size() + 50), &rec), DRAVO_ERR_NOT_FOUND);
    EXPECT_EQ(list_page(show_, ni, nullptr, 0, false).names, (std::vector<std::string>{"history/", "summary/"}));
}

// An accounted route's path with a SID list holds a statistics NHID keyed
// by those SIDs: the NHID view shows them, and a second route over the
// same gateway and SIDs shares the entry.
TEST_P(RibShow, StatisticsNhidCarriesThePathsSids)
{
    dravo_conn_t acct = nullptr;
    ASSERT_EQ(dravo_bind(&acct, "/cfg/gl/acct/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    void *v = nullptr;
    uint32_t vlen = 0;
    ASSERT_EQ(tuple_pack(&v, &vlen, "%u%u%s", 1u, 1u, "pfx-policy"), 0u);
    ASSERT_EQ(dravo_item_set(acct, "prefix/2", DRAVO_ITEM_DATATYPE_TUPLE, v, vlen, 0), 0u);
    free(v);
    dravo_unbind(acct);

    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    // A list of three micro-SIDs with a 32-bit block and a 16-bit node part. The arguments are
    // format 2, headend behaviour 4, the count and the two lengths, as the cases of the path SRv6
    // test name them.
    const std::vector<uint8_t> l = rib_scenario::sid_list(2, 4, 3, 32, 16);
    uint8_t p0[16], l0, p1[16], l1;
    prefix(41, 0, p0, &l0);
    prefix(41, 1, p1, &l1);
    coprin_batch_buffer_init(c, buf_, table, st);
    for (const uint8_t *p : {p0, p1}) {
        // Both routes carry the accounting flag 0x4 and are given the same interface, gateway and
        // SID list in one batch. One statistics entry with two references is the expected outcome;
        // two entries would mean that the SIDs or the gateway were not recognised as equal.
        ASSERT_EQ(coprin_batch_buffer_add_route2(c, buf_, p, p == p0 ? l0 : l1, 1, 0x4, 0, 0, 0, 0), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 3, nh, 0, 0, 2, nullptr), 1);
        ASSERT_EQ(coprin_batch_buffer_path_set_srv6_sid_list(c, buf_, l.data()), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
    }
    ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);

    char tkey[16];
    snprintf(tkey, sizeof tkey, "0x%x", table);
    const std::string ss = std::string("nhids/table/") + tkey + "/summary-stats/";
    const bag_desc_t *nd = desc(&coprin6_edm_nhid_obj_bag, &coprin4_edm_nhid_obj_bag);
    page sp;
    ASSERT_TRUE(tessa_test::wait_for([&] {
        sp = list_page(show_, ss, nullptr, 0, true);
        // Waits for exactly one entry. sp keeps the last answer, whose name is a position and is
        // used for the get below.
        return sp.rc == 0 && sp.data.size() == 1;
    }));
    std::string rec;
    ASSERT_EQ(get(ss + sp.names[0], &rec), 0u);
    coprin6_edm_nhid_obj_t o{};
    ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &o, nd), 0u);
    // Type 3 marks a statistics NHID; the ordinary entries read in the next test have type 0.
    EXPECT_EQ(o.feature_type, 3u);
    EXPECT_EQ(o.ref_count, 2u);
    ASSERT_EQ(o.SRv6_Carrier.count, 3u);
    // The NHID shows the three SIDs one by one, although a path's own record packs micro-SIDs into
    // a single carrier. The SID starts 8 bytes into the record that sid_record returns.
    for (uint8_t i = 0; i < 3; i++)
        EXPECT_EQ(memcmp(o.SRv6_Carrier.data[i].SID, rib_scenario::sid_record(l, i) + 8, 16), 0) << (int)i;
    const uint32_t stats_nhid = o.nhid;
    bag_free_indirections(&o, nd);

    // Each route's path names that entry.
    for (const uint8_t *p : {p0, p1}) {
        coprin6_edm_route_t r{};
        ASSERT_TRUE(route_record(p, p == p0 ? l0 : l1, &r));
        ASSERT_NE(r.RoutePath, nullptr);
        // The route names the entry by its NHID and repeats its reference count, so the two views
        // can be checked against each other. The id was copied before the NHID record was
        // released.
        EXPECT_EQ(r.RoutePath->StatsNextHopID, stats_nhid);
        EXPECT_EQ(r.RoutePath->StatsNextHopIDRefcount, 2u);
        route_free(&r);
    }
}

// A path's NHID entries and encapsulation ids in its route and shared
// records: the NHID and statistics NHID entries the path holds, as the NHID
// view lists them (statistics entries also apart); encapsulation ids as
// the service holds them: with the second interface version the server
// takes no path or prefix id (-2), and an NHID's id once a redistribution
// consumer has read the NHID.
TEST_P(RibShow, PathNhidsAndEncapIdsInRouteRecords)
{
    // Accounting on: the paths of accounted routes (flag 0x4) hold a
    // statistics NHID.
    dravo_conn_t acct = nullptr;
    ASSERT_EQ(dravo_bind(&acct, "/cfg/gl/acct/", DRAVO_BIND_OPTION_DEFAULT), 0u);
    void *v = nullptr;
    uint32_t vlen = 0;
    ASSERT_EQ(tuple_pack(&v, &vlen, "%u%u%s", 1u, 1u, "pfx-policy"), 0u);
    ASSERT_EQ(dravo_item_set(acct, "prefix/2", DRAVO_ITEM_DATATYPE_TUPLE, v, vlen, 0), 0u);
    free(v);
    dravo_unbind(acct);

    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    // 40.0: accounted, one labelled path; 40.1: a plain path; both over
    // interface 3 and the same gateway.
    uint8_t p0[16], l0, p1[16], l1;
    prefix(40, 0, p0, &l0);
    prefix(40, 1, p1, &l1);
    coprin_batch_buffer_init(c, buf_, table, st);
    ASSERT_EQ(coprin_batch_buffer_add_route2(c, buf_, p0, l0, 1, 0x4, 0, 0, 0, 0), 1);
    // The accounted route gets a path with a remote label through the step-by-step calls, the
    // plain route one through the single call. Both use interface 3 and the same gateway, so they
    // share the ordinary NHID, while the first alone also holds a statistics one.
    ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 3, nh, 0, 0, 2, nullptr), 1);
    const uint32_t label = 16001;
    ASSERT_EQ(coprin_batch_buffer_path_set_remote_label_stack(c, buf_, 1, &label), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
    ASSERT_EQ(coprin_batch_buffer_add_route2(c, buf_, p1, l1, 1, 0, 0, 0, 0, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path(c, buf_, 3, 0, nh, coprin_client_get_afi(c), nullptr, 0, 0, 0), 1);
    ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);

    // The NHID view's entries: the ordinary one of the gateway, and the
    // statistics one.
    char tkey[16];
    snprintf(tkey, sizeof tkey, "0x%x", table);
    const std::string ni = std::string("nhids/table/") + tkey + "/summary/";
    struct entry {
        uint32_t nhid, ref_count;
    } plain{};
    const bag_desc_t *nd = desc(&coprin6_edm_nhid_obj_bag, &coprin4_edm_nhid_obj_bag);
    auto read_nhids = [&] {
        // Starts afresh on each poll, so a value from an earlier and incomplete read cannot
        // survive. An entry that does not decode is skipped; feature_type 0 picks the ordinary
        // NHID. An id of 0 means it was not found yet and makes the wait go on.
        plain = entry{};
        const page all = list_page(show_, ni, nullptr, 0, true);
        for (const std::string &d : all.data) {
            coprin6_edm_nhid_obj_t o{};
            if (bag_decode(d.data(), (uint32_t)d.size(), &o, nd) != 0)
                continue;
            if (o.feature_type == 0)
                plain = {o.nhid, o.ref_count};
            bag_free_indirections(&o, nd);
        }
        return plain.nhid != 0;
    };
    ASSERT_TRUE(tessa_test::wait_for(read_nhids));
    EXPECT_EQ(plain.ref_count, 2u);
    // The value an encapsulation-id field holds when there is no id. It is converted to 64 bits
    // here because the fields are unsigned.
    const uint64_t none = (uint64_t)-2;

    struct row {
        const char *what;
        uint64_t got, want;
    };
    coprin6_edm_route_t r0{}, r1{};
    ASSERT_TRUE(route_record(p0, l0, &r0));
    ASSERT_TRUE(route_record(p1, l1, &r1));
    ASSERT_NE(r0.RoutePath, nullptr);
    ASSERT_NE(r1.RoutePath, nullptr);
    // These are references into the two decoded records and not copies, so the records may be
    // freed only after the table of checks below has run.
    const coprin6_edm_path_t &a = *r0.RoutePath, &b = *r1.RoutePath;
    const uint32_t stats_nhid = a.StatsNextHopID;
    // Conditions are entered as 0 or 1 and numbers as they are, so one loop compares them all and
    // names the row that fails. The plain path has the same ordinary NHID and a statistics id of
    // 0.
    for (const row &x : std::vector<row>{
             {"NextHopID", a.NextHopID, plain.nhid},
             {"NextHopIDRefcount", a.NextHopIDRefcount, 2},
             {"StatsNextHopID is an NHID", a.StatsNextHopID >= 0x20001 && a.StatsNextHopID <= 0x3FFFF, 1},
             {"StatsNextHopID is its own", a.StatsNextHopID != plain.nhid, 1},
             {"StatsNextHopIDRefcount", a.StatsNextHopIDRefcount, 1},
             {"plain NextHopID", b.NextHopID, plain.nhid},
             {"plain StatsNextHopID", b.StatsNextHopID, 0},
             {"nhid_feid", a.nhid_feid, none},
             {"mpls_feid", a.mpls_feid, none},
             {"prefix_feid", r0.prefix_feid, none},
         })
        EXPECT_EQ(x.got, x.want) << x.what;
    route_free(&r0);
    route_free(&r1);

    // A redistribution consumer reads the NHID as added: the RIB asks for
    // its encapsulation id then, which its paths show.
    {
        coprin_conn_p rc = bind();
        uint16_t pid = 0;
        // No protocol is named, so the consumer asks for the table's routes without that
        // restriction. The connection lives in this block and ends with it.
        ASSERT_EQ(coprin_protocol_redist2(rc, "", "", table, COPRIN_REDIST_REGISTER, COPRIN_UPDATE_MODE_ROUTE2, &pid),
                  0u);
        auto on_route = [](uint32_t, coprin_route2 *, void *) {};
        ASSERT_TRUE(tessa_test::wait_for([&] {
            // The fetch belongs inside the poll: reading the NHID is what makes the RIB ask for
            // the id, and the answer comes later. A wait that only read the route record would see
            // no change.
            EXPECT_EQ(coprin_fetch_update(rc, nullptr, COPRIN_FETCH_ROUTE2,
                                          (void *)static_cast<void (*)(uint32_t, coprin_route2 *, void *)>(on_route),
                                          COPRIN_FETCH_END),
                      0u);
            coprin6_edm_route_t r{};
            if (!route_record(p1, l1, &r))
                return false;
            // The comparison leaves out the three highest values, -1, -2 and -3, which are no ids.
            // A smaller value is an id that was really assigned.
            const bool yes = r.RoutePath && r.RoutePath->nhid_feid < (uint64_t)-3;
            route_free(&r);
            return yes;
        }));
        coprin6_edm_route_t r{};
        ASSERT_TRUE(route_record(p1, l1, &r));
        ASSERT_NE(r.RoutePath, nullptr);
        const page all = list_page(show_, ni, nullptr, 0, true);
        bool found = false;
        for (const std::string &d : all.data) {
            coprin6_edm_nhid_obj_t o{};
            ASSERT_EQ(bag_decode(d.data(), (uint32_t)d.size(), &o, nd), 0u);
            if (o.nhid == plain.nhid) {
                // The id in the path's record and the one in the NHID view have to be the same
                // number, since the path shows what its NHID holds.
                EXPECT_EQ(o.feid, r.RoutePath->nhid_feid);
                found = true;
            }
            bag_free_indirections(&o, nd);
        }
        EXPECT_TRUE(found);
        route_free(&r);
    }

    // The statistics NHID is listed apart, by its position among all the
    // table's entries, and read by it under either path.
    {
        const std::string ss = std::string("nhids/table/") + tkey + "/summary-stats/";
        const page sp = list_page(show_, ss, nullptr, 0, true);
        ASSERT_EQ(sp.rc, 0u);
        ASSERT_EQ(sp.names.size(), 1u);
        const page all = list_page(show_, ni, nullptr, 0, false);
        ASSERT_FALSE(all.names.empty());
        // The statistics entry keeps the position it has among all entries of the table, where it
        // is the last one. It is not numbered from 0 within its own view.
        EXPECT_EQ(sp.names[0], all.names.back());
        std::string rec;
        ASSERT_EQ(get(ss + sp.names[0], &rec), 0u);
        // Three reads have to give identical bytes: the datalist, the get in the statistics view
        // and the get at the same position in the ordinary view.
        EXPECT_EQ(rec, sp.data[0]);
        ASSERT_EQ(get(ni + sp.names[0], &rec), 0u);
        EXPECT_EQ(rec, sp.data[0]);
        coprin6_edm_nhid_obj_t o{};
        ASSERT_EQ(bag_decode(sp.data[0].data(), (uint32_t)sp.data[0].size(), &o, nd), 0u);
        EXPECT_EQ(o.nhid, stats_nhid);
        EXPECT_EQ(o.feature_type, 3u);
        EXPECT_EQ(o.ref_count, 1u);
        EXPECT_EQ(o.feid, none);
        EXPECT_EQ(o.SRv6_Carrier.count, 0u);  // a path without a SID list
        EXPECT_EQ(memcmp(o.nh_addr, nh, afi() == 1 ? 4 : 16), 0);
        bag_free_indirections(&o, nd);
    }

    // The shared value of the gateway and the path lists carry the NHID too.
    const std::string nh_hex = key_name(nh, 0).substr(0, key_name(nh, 0).find(','));
    const page ps = list_page(show_, tpath() + "psdb-nexthop/" + nh_hex + "/", nullptr, 0, true);
    ASSERT_EQ(ps.rc, 0u);
    ASSERT_FALSE(ps.data.empty());
    {
        coprin6_edm_shared_path_t sp{};
        const bag_desc_t *d = desc(&coprin6_edm_shared_path_bag, &coprin4_edm_shared_path_bag);
        ASSERT_EQ(bag_decode(ps.data[0].data(), (uint32_t)ps.data[0].size(), &sp, d), 0u);
        // The shared record of the gateway and the path list of the plain route both show the
        // ordinary NHID. The list gives its reference count too, 2, for the labelled path and the
        // plain one.
        EXPECT_EQ(sp.NextHopID, plain.nhid);
        bag_free_indirections(&sp, d);
    }
    const std::string name = key_name(p1, l1);
    const page pl = list_page(show_, tpath() + "plsdb-prefix/" + name.substr(0, name.find(',')) + "/" +
                                         name.substr(name.find(',') + 1) + "/",
                              nullptr, 0, true);
    ASSERT_EQ(pl.rc, 0u);
    ASSERT_EQ(pl.data.size(), 1u);
    {
        coprin6_edm_shared_pathlist_t l{};
        const bag_desc_t *d = desc(&coprin6_edm_shared_pathlist_bag, &coprin4_edm_shared_pathlist_bag);
        ASSERT_EQ(bag_decode(pl.data[0].data(), (uint32_t)pl.data[0].size(), &l, d), 0u);
        ASSERT_NE(l.Paths, nullptr);
        EXPECT_EQ(l.Paths->NextHopID, plain.nhid);
        EXPECT_EQ(l.Paths->NextHopIDRefcount, 2u);
        bag_free_indirections(&l, d);
    }
    // The tool's detail lines.
    char line[64];
    snprintf(line, sizeof line, "      NHID: 0x%x, refcount 2\n", plain.nhid);
    EXPECT_NE(plorin("-d -I").find(line), std::string::npos) << plorin("-d -I");
    snprintf(line, sizeof line, "      NHID: 0x%x (Ref: 2)\n", plain.nhid);
    const std::string pls = plorin("-S -d");
    EXPECT_NE(pls.find(line), std::string::npos) << pls;
}

// A path's attribute entries and VPN attributes in its route record, each
// as the producer gave it, and the tool's segment-list line; a path
// without them shows none.
TEST_P(RibShow, PathAttributesInRouteRecords)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    uint8_t p0[16], l0, p1[16], l1, p2[16], l2;
    prefix(41, 0, p0, &l0);
    prefix(41, 1, p1, &l1);
    prefix(41, 2, p2, &l2);
    coprin_batch_buffer_init(c, buf_, table, st);
    // 41.0: one path with every entry and VPN attribute.
    ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, p0, l0, 1, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 3, nh, 0, 0, 2, nullptr), 1);
    uint64_t comms[2] = {0x0003000000000001ull, 0x0002fde800000064ull};
    coprin_batch_ecomm_array ea{2, 0, comms};
    ASSERT_EQ(coprin_batch_buffer_path_set_ecomms_array(c, buf_, &ea), 1);
    // Given on purpose in an order that is not sorted: the two values of type 2 come as 9, 3. The
    // check at the end sorts what it reads, so it does not depend on the order in which the record
    // lists them.
    coprin_batch_nnh nnh[3] = {{1, 0, 0x0a000001}, {2, 0, 9}, {2, 0, 3}};
    ASSERT_EQ(coprin_batch_buffer_path_set_nnh_set(c, buf_, 3, nnh), 1);
    ASSERT_EQ(coprin_batch_buffer_path_set_intf_index(c, buf_, 77), 1);
    const uint32_t l2info[4] = {0x1001, 0x2002, 5, 6};
    ASSERT_EQ(coprin_batch_buffer_path_set_l2_info(c, buf_, l2info), 1);
    // Auto-created vxlan-l2 tunnel with every value present.
    uint8_t tun[24] = {};
    // Bit 0 says auto-created, the four bits 0x2 to 0x10 say which values are present, and the
    // type stands from bit 5 upwards. The shift binds tighter than the or, so the sum is 0x7f.
    const uint16_t tflags = 1 | 0x2 | 0x4 | 0x8 | 0x10 | 3 << 5;
    // The VNI has a bit above the 24 the record keeps: 0x1005000 is expected back as 0x5000 for
    // both VNI fields. The RTEP id fills 64 bits, which shows that it is not shortened.
    const uint32_t vni = 0x1005000, tid = 0x77;
    const uint64_t rtep = 0x1122334455667788ull;
    memcpy(tun, &tflags, 2);
    memcpy(tun + 4, &vni, 4);
    memcpy(tun + 8, &vni, 4);
    memcpy(tun + 12, &tid, 4);
    memcpy(tun + 16, &rtep, 8);
    ASSERT_EQ(coprin_batch_buffer_path_set_ip_tunnel_info(c, buf_, tun), 1);
    ASSERT_EQ(coprin_batch_buffer_path_set_grouping_id(c, buf_, 11), 1);
    const uint8_t sl[8] = {2, 0, 0, 0, 9, 0, 0, 0};
    ASSERT_EQ(coprin_batch_buffer_path_set_sl_id_info(c, buf_, sl), 1);
    // The internal-id entry (no writer makes one): id, context type, prefix
    // length, family, address.
    uint8_t iid_addr[16] = {0xfc, 0, 0, 0x11};
    {
        // The item of the path still open starts data_len bytes behind the 48-byte header. Its
        // attribute set lies 16 bytes further back in the IPv6 layout than in the IPv4 one, with a
        // 2-byte length 4 bytes before it.
        uint8_t *it = buf_->msg + 48 + buf_->data_len;
        const uint32_t setlen_off = afi() == 1 ? 256 : 272, set_off = afi() == 1 ? 260 : 276;
        uint16_t cur;  // the open path is in host order
        memcpy(&cur, it + setlen_off, 2);
        // The entry is appended at the current end of the set. It takes 44 bytes, a 4-byte head
        // and the 40 the head announces, and the set's length is raised by the full 44 afterwards.
        // Without that last step the entry would lie behind the end and not be read.
        uint8_t *e = it + set_off + cur;
        memset(e, 0, 44);
        e[0] = 5;
        const uint16_t elen = 40;
        const uint32_t w[4] = {0x1234, 4, 64, 2};
        memcpy(e + 2, &elen, 2);
        memcpy(e + 4, w, 16);
        memcpy(e + 20, iid_addr, 16);
        cur = (uint16_t)(cur + 44);
        memcpy(it + setlen_off, &cur, 2);
    }
    uint8_t mvpn[24], vpn8[5][8];
    // The byte patterns differ between the attributes: 1 to 24 for the first, then 0x10, 0x20 up
    // to 0x50 as the start of the five 8-byte ones. Two attributes exchanged on the way to the
    // record would fail their comparison.
    for (int i = 0; i < 24; i++)
        mvpn[i] = (uint8_t)(i + 1);
    for (int k = 0; k < 5; k++)
        for (int i = 0; i < 8; i++)
            vpn8[k][i] = (uint8_t)(0x10 * (k + 1) + i);
    ASSERT_EQ(coprin_batch_buffer_path_set_mvpn_attr(c, buf_, mvpn), 1);
    ASSERT_EQ(coprin_batch_buffer_path_set_path_rt_attr(c, buf_, vpn8[0]), 1);
    ASSERT_EQ(coprin_batch_buffer_path_set_vrf_import_rt_attr(c, buf_, vpn8[1]), 1);
    ASSERT_EQ(coprin_batch_buffer_path_set_source_as_rt_attr(c, buf_, vpn8[2]), 1);
    ASSERT_EQ(coprin_batch_buffer_path_set_source_rd_attr(c, buf_, vpn8[3]), 1);
    ASSERT_EQ(coprin_batch_buffer_path_set_seg_nh_attr(c, buf_, vpn8[4]), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
    // 41.1: through an AFT next hop of a VRF no registry names, segment
    // list type 1.
    ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, p1, l1, 1, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 3, nh, 0, 0, 2, nullptr), 1);
    // Type 1 with the value bytes 0, 2, 0, 0, which read little-endian as 0x200. The other route
    // has type 2 and value 9; the tool names them SRv6 and MPLS.
    const uint8_t sl1[8] = {1, 0, 0, 0, 0, 2, 0, 0};
    ASSERT_EQ(coprin_batch_buffer_path_set_sl_id_info(c, buf_, sl1), 1);
    // The AFT id is wider than 32 bits, so a field that cut it would show 7. No VRF has the id
    // 0x7777, which is why the name comes back as "Unknown VRF".
    coprin_via_aft_id via{0x100000007ull, 0x7777, COPRIN_VIA_AFT_NEXT_HOP_GROUP, {}};
    ASSERT_EQ(coprin_batch_buffer_path_set_via_aft_id(c, buf_, &via), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
    // 41.2: a plain path.
    ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, p2, l2, 1, 0), 1);
    ASSERT_EQ(coprin_batch_buffer_add_path(c, buf_, 3, 0, nh, coprin_client_get_afi(c), nullptr, 0, 0, 0), 1);
    ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);

    coprin6_edm_route_t r0{}, r1{}, r2{};
    ASSERT_TRUE(route_record(p0, l0, &r0));
    ASSERT_TRUE(route_record(p1, l1, &r1));
    ASSERT_TRUE(route_record(p2, l2, &r2));
    ASSERT_NE(r0.RoutePath, nullptr);
    ASSERT_NE(r1.RoutePath, nullptr);
    ASSERT_NE(r2.RoutePath, nullptr);
    // Aliases for the paths with the full set, with the AFT next hop and with nothing. They point
    // into the decoded records, which are freed after the last comparison.
    const coprin6_edm_path_t &a = *r0.RoutePath, &b = *r1.RoutePath, &z = *r2.RoutePath;
    struct row {
        const char *what;
        uint64_t got, want;
    };
    const rib_edm_path_ip_tunnel_info_t &t = a.IPTunnelInfo;
    // The rows for the plain path matter as much as the others: they show that the presence marks
    // are really clear and not left over from the route decoded before. The "via" rows check that
    // the second route does not take on attributes of the first, which was sent in the same batch.
    for (const row &x : std::vector<row>{
             {"NumberOfExtendedCommunities", a.NumberOfExtendedCommunities, 2},
             {"NumberOfNNH", a.NumberOfNNH, 3},
             {"NextNextHop count", a.NextNextHop.count, 3},
             {"InterfaceIndexPresent", a.InterfaceIndexPresent, 1},
             {"InterfaceIndexAttribute", a.InterfaceIndexAttribute, 77},
             {"IIDPresent", a.IIDPresent, 1},
             {"HasL2Info", a.HasL2Info, 1},
             {"XCID", a.L2Info.XCID, 0x1001},
             {"ACInterface", a.L2Info.ACInterface, 0x2002},
             {"SplitHorizonGroupID", a.L2Info.SplitHorizonGroupID, 5},
             {"BridgeID", a.L2Info.BridgeID, 6},
             {"HasPathGroupingInfo", a.HasPathGroupingInfo, 1},
             {"GroupingID", a.PathGroupingInfo.GroupingID, 11},
             {"HasIPTunnelInfo", a.HasIPTunnelInfo, 1},
             {"AutoCreated", t.AutoCreated, 1},
             {"HasEVNI", t.HasEVNI, 1},
             {"eVNI (24 bits)", t.eVNI, 0x5000},
             {"HasVNI", t.HasVNI, 1},
             {"VNI (24 bits)", t.VNI, 0x5000},
             {"HasTunnelID", t.HasTunnelID, 1},
             {"TunnelID", t.TunnelID, 0x77},
             {"HasRTEP_ID", t.HasRTEP_ID, 1},
             {"RTEP_ID", t.RTEP_ID, rtep},
             {"HasSegmentListIDInfo", a.HasSegmentListIDInfo, 1},
             {"SL Type", a.SegmentListIDInfo.Type, 2},
             {"SL_ID", a.SegmentListIDInfo.SL_ID, 9},
             {"MVPNPresent", a.MVPNPresent, 1},
             {"PATHRTPresent", a.PATHRTPresent, 1},
             {"VRFIMPORTRTPresent", a.VRFIMPORTRTPresent, 1},
             {"SOURCEASRTPresent", a.SOURCEASRTPresent, 1},
             {"SOURCERDPresent", a.SOURCERDPresent, 1},
             {"SegmentedNexthopPresent", a.SegmentedNexthopPresent, 1},
             {"HasViaAFT_ID", a.HasViaAFT_ID, 0},
             {"via HasViaAFT_ID", b.HasViaAFT_ID, 1},
             {"via AFT_ID", b.ViaAFT_ID.AFT_ID, 0x100000007ull},
             {"via VRF_ID", b.ViaAFT_ID.VRF_ID, 0x7777},
             {"via Type", b.ViaAFT_ID.Type, COPRIN_VIA_AFT_NEXT_HOP_GROUP},
             {"via SL Type", b.SegmentListIDInfo.Type, 1},
             {"via SL_ID", b.SegmentListIDInfo.SL_ID, 0x200},
             {"via MVPNPresent", b.MVPNPresent, 0},
             {"plain NumberOfNNH", z.NumberOfNNH, 0},
             {"plain InterfaceIndexPresent", z.InterfaceIndexPresent, 0},
             {"plain IIDPresent", z.IIDPresent, 0},
             {"plain HasL2Info", z.HasL2Info, 0},
             {"plain HasPathGroupingInfo", z.HasPathGroupingInfo, 0},
             {"plain HasIPTunnelInfo", z.HasIPTunnelInfo, 0},
             {"plain HasViaAFT_ID", z.HasViaAFT_ID, 0},
             {"plain HasSegmentListIDInfo", z.HasSegmentListIDInfo, 0},
             {"plain SegmentedNexthopPresent", z.SegmentedNexthopPresent, 0},
         })
        EXPECT_EQ(x.got, x.want) << x.what;
    EXPECT_STREQ(t.TunnelType, "vxlan-l2");
    EXPECT_STREQ(b.ViaAFT_ID.VRFName, "Unknown VRF");
    EXPECT_EQ(memcmp(a.IID, iid_addr, 16), 0);
    EXPECT_EQ(memcmp(a.ExtendedCommunities, comms, 16), 0);
    EXPECT_EQ(memcmp(a.MVPNAttribute, mvpn, 24), 0);
    EXPECT_EQ(memcmp(a.PATHRTAttribute, vpn8[0], 8), 0);
    EXPECT_EQ(memcmp(a.VRFIMPORTRTAttribute, vpn8[1], 8), 0);
    EXPECT_EQ(memcmp(a.SOURCEASRTAttribute, vpn8[2], 8), 0);
    EXPECT_EQ(memcmp(a.SOURCERDAttribute, vpn8[3], 8), 0);
    EXPECT_EQ(memcmp(a.SegmentedNexthopAttribute, vpn8[4], 8), 0);
    if (a.NextNextHop.count == 3) {
        // The set as the server keeps it, sorted.
        std::vector<std::pair<uint32_t, uint32_t>> got;
        // Each element is a tagged value, so tag and number are compared as a pair. After sorting
        // the order is {1, 0x0a000001}, {2, 3}, {2, 9}.
        for (uint32_t i = 0; i < 3; i++)
            got.emplace_back(a.NextNextHop.data[i].value.disc, a.NextNextHop.data[i].value.u.UnknownVal);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0x0a000001}, {2, 3}, {2, 9}}));
    }
    route_free(&r0);
    route_free(&r1);
    route_free(&r2);
    // The tool's segment-list lines, one per path that has one.
    const std::string out = plorin("-d -I");
    EXPECT_NE(out.find("SL ID Info: Type: MPLS, Value: 0x9\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SL ID Info: Type: SRv6, Value: 0x200\n"), std::string::npos) << out;
    EXPECT_NE(out.find("      Path Grouping ID: 11\n"), std::string::npos) << out;
}

// A route head's IID rewrite elements in its route record: an AFT group's
// IID allocated by two local-iid instances of one client lists one element
// per instance, each with its protocol, client, IID and one reference; the
// group is found by its VRF and AFT id.
TEST_P(RibShow, IidRewritesInRouteRecords)
{
    if (afi() == 1)
        GTEST_SKIP() << "the IPv4 server has no IID table";
    coprin_conn_p c = bind();
    const uint32_t iid_table = 0xE0803FFFu;
    auto reg_iid = [&](const char *inst) {
        // Registers one instance of the protocol in the IID table. The instances "a" and "b" get
        // ids of their own, which is what makes two elements in the list later. The value returned
        // is 0xFFFF on failure, because a lambda with a result cannot use fatal assertions.
        rib_batch_proto_chain *ch = a_.proto_alloc(1);
        coprin_batch_proto_reg r{};
        r.name_id = 25;  // local-iid
        snprintf(r.instance, sizeof r.instance, "%s", inst);
        r.tableid = iid_table;
        r.distance = 1;
        EXPECT_EQ(a_.add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        a_.proto_send(c, ch, res, 1, &n);
        a_.proto_free(ch);
        return n == 1 ? res[0].protoid : (uint16_t)0xFFFF;
    };
    const uint16_t pa = reg_iid("a"), pb = reg_iid("b");
    ASSERT_NE(pa, 0xFFFF);
    ASSERT_NE(pb, 0xFFFF);
    // The request describes what the IID is for: the AFT group 0x42 in the default VRF. Both
    // instances send the same request, so both have to get the same IID.
    coprin_iid_req_t req{};
    req.kind = COPRIN_IID_CTX_AFT_NHG;
    req.u.aft_nhg.vrf_id = 0x60000000u;
    req.u.aft_nhg.aft_id = 0x42;
    uint32_t iid = 0;
    for (uint16_t pid : {pa, pb}) {
        static const uint8_t any[16] = {};
        a_.init(buf_, iid_table, pid);
        // The prefix is left at zero with length 0, since the producer does not know the group's
        // prefix. The IID request takes its place, and the route is finished by add_route3 after
        // the request was added.
        ASSERT_EQ(coprin6_batch_buffer_init_route(buf_, any, 0), 1);
        ASSERT_EQ(coprin6_batch_buffer_add_iid_req(buf_, &req, 0x1234), 1);
        ASSERT_EQ(coprin6_batch_buffer_add_route3(buf_), 1);
        // The group forwards through one next hop.
        uint8_t gw[16] = {0xfe, 0x80};
        gw[15] = 9;
        ASSERT_EQ(a_.add_path(buf_, 3, 0, gw, nullptr, 0, 0, 0), 1);
        a_.send(c, buf_, out_);
        uint8_t *r = a_.first_route(out_);
        ASSERT_NE(r, nullptr);
        // The answer to the route is checked and not the result of the send. The allocation is
        // read from that route's part of the output, and the IID is copied from byte 152 of it.
        ASSERT_EQ(rib_batch_route_out_result(r), 16);
        uint8_t alloc[192];
        uint64_t caller = 0;
        ASSERT_EQ(coprin_batch_route_out_get_iid_alloc(c, &r, alloc, &caller), 0u);
        // Overwritten in the second turn. The elements of both protocols are later compared with
        // this one value, which holds only if the second instance was given the IID of the first.
        memcpy(&iid, alloc + 152, 4);
    }
    ASSERT_NE(iid, 0u);
    std::string rec, dec;
    ASSERT_NO_FATAL_FAILURE(edm_debug_on());
    ASSERT_EQ(get("vrf/default/aft/nhg/0x42", &rec), 0u);
    // 66 is 0x42 in decimal. The two answers are decoded and compared by prefix, so both notations
    // have to lead to the same group.
    ASSERT_EQ(get("vrf/default/aft/nhg/66", &dec), 0u);
    coprin6_edm_route_t r{}, d{};
    ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, &coprin6_edm_route_bag), 0u);
    ASSERT_EQ(bag_decode(dec.data(), (uint32_t)dec.size(), &d, &coprin6_edm_route_bag), 0u);
    EXPECT_EQ(memcmp(r.Prefix, d.Prefix, 16), 0);  // the same group by its decimal id
    // The get names the group it found by its prefix.
    const std::string found = "rib_edm_aft_nhg_get: [0xe0803fff] Found: vrf: 0x60000000, AFT ID 66, prefix " +
                              text_of(r.Prefix, 2) + "\n";
    EXPECT_TRUE(tessa_test::wait_for([&] { return debug_log().find(found) != std::string::npos; })) << debug_log();
    bag_free_indirections(&d, &coprin6_edm_route_bag);
    coprin_iid_ctx gctx{};
    gctx.kind = COPRIN_IID_CTX_AFT_NHG;
    gctx.vrf_id = 0x60000000u;
    gctx.aft_id = 0x42;
    coprin_iid_prefix want{};
    // The client library computes the group's prefix from VRF and AFT id on its own, so the
    // server's answer is compared with a value that did not come from the server.
    ASSERT_EQ(coprin_iid_get_prefix_from_iid(2, 0, &gctx, &want), 0u);
    EXPECT_EQ(memcmp(r.Prefix, want.addr, 16), 0);
    EXPECT_EQ(r.PrefixLength, 128u);
    ASSERT_EQ(r.iid_list.count, 2u);
    std::set<uint32_t> protos;
    // Each element stands for one protocol that holds the IID, with a single reference. The order
    // of the two is left open: the protocol ids go into a set, and the clients are compared with
    // the first element's.
    for (uint32_t i = 0; i < r.iid_list.count; i++) {
        const rib_edm_iid_rw_t &e = r.iid_list.data[i];
        SCOPED_TRACE(i);
        EXPECT_STREQ(e.ProtocolName, "local-iid");
        EXPECT_EQ(e.IIDValue, iid);
        EXPECT_EQ(e.ReferenceCount, 1u);
        EXPECT_EQ(e.Stale, 0u);
        EXPECT_EQ(e.Mirrored, 0u);
        EXPECT_EQ(e.ClientID, r.iid_list.data[0].ClientID);
        protos.insert(e.ProtocolID);
    }
    EXPECT_EQ(protos, (std::set<uint32_t>{pa, pb}));
    bag_free_indirections(&r, &coprin6_edm_route_bag);
    // The group is the VRF's one entry; another VRF has none.
    EXPECT_EQ(list_page(show_, "vrf/default/aft/nhg/", nullptr, 0, false).names, std::vector<std::string>{"0x42"});
    // A route of the default table keeps none.
    uint8_t p[16], len;
    prefix(42, 0, p, &len);
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    uint8_t nh[16] = {0xfe, 0x80};
    nh[15] = 1;
    a_.init(buf_, GetParam().table, st);
    ASSERT_EQ(a_.add_route(buf_, p, len, 1, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 3, 0, nh, nullptr, 0, 0, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    ASSERT_TRUE(route_record(p, len, &r));
    EXPECT_EQ(r.iid_list.count, 0u);
    route_free(&r);
}

// AFT next hops, type-18 opaques of the IID table, listed per VRF by AFT
// id (other VRFs passed over), one by its id in either base; a plain route
// at a next hop's prefix is no next-hop group.
TEST_P(RibShow, AftNextHopsAndGroupsThroughTheDataStore)
{
    coprin_conn_p c = bind();
    const uint32_t iid_table = 0xE0803FFFu;
    if (afi() == 1) {
        // The IPv4 server has no IID table.
        EXPECT_NE(list_page(show_, "vrf/default/aft/nh/", nullptr, 0, false).rc, 0u);
        std::string rec;
        EXPECT_NE(get("vrf/default/aft/nhg/16", &rec), 0u);
        return;
    }
    rib_batch_proto_chain *ch = a_.proto_alloc(1);
    coprin_batch_proto_reg r{};
    r.name_id = 3;
    r.tableid = iid_table;
    r.distance = 1;
    r.flags = 1u << 23;  // opaque type 18
    ASSERT_EQ(a_.add_proto(ch, &r), 1);
    coprin_batch_proto_result res[1];
    uint32_t n = 0;
    a_.proto_send(c, ch, res, 1, &n);
    a_.proto_free(ch);
    ASSERT_EQ(n, 1u);
    const uint16_t pid = res[0].protoid;
    // The IID prefix of (VRF id, AFT id); a next hop's key is it behind its length.
    auto iid_prefix = [](uint64_t vrf, uint32_t aft, uint8_t *out) {
        // Byte 3 is 1, bytes 4 to 7 hold the AFT id and bytes 8 to 15 the VRF id, the highest byte
        // first. Because the bytes are big-endian, sorting by key is sorting by AFT id.
        memset(out, 0, 16);
        out[3] = 1;
        for (int i = 0; i < 4; i++)
            out[4 + i] = (uint8_t)(aft >> (24 - 8 * i));
        for (int i = 0; i < 8; i++)
            out[8 + i] = (uint8_t)(vrf >> (56 - 8 * i));
    };
    const uint64_t vrf_default = 0x60000000u;
    struct {
        // 0x20 is sent before 0x10, and the list has to turn them round. The third entry belongs
        // to the VRF after the default one and must not show up, although its AFT id is the
        // smallest.
        uint64_t vrf;
        uint32_t aft;
        const char *data;
    } nhs[] = {{vrf_default, 0x20, "b"}, {vrf_default, 0x10, "a"}, {vrf_default + 1, 0x5, "x"}};
    for (const auto &x : nhs) {
        uint8_t key[17];
        key[0] = 16;
        iid_prefix(x.vrf, x.aft, key + 1);
        coprin_batch_buffer_init(c, buf_, iid_table, pid);
        ASSERT_EQ(coprin_batch_buffer_opaque_add_init(c, buf_, 18, 17, 1), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_key(buf_, 17, key), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_data(buf_, 1, x.data), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_done(buf_), 1);
        ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);
    }
    page all = list_page(show_, "vrf/default/aft/nh/", nullptr, 0, true);
    ASSERT_EQ(all.rc, 0u);
    EXPECT_EQ(all.names, (std::vector<std::string>{"0x10", "0x20"}));
    page first = list_page(show_, "vrf/default/aft/nh/", nullptr, 1, false);
    EXPECT_EQ(first.names, std::vector<std::string>{"0x10"});
    EXPECT_EQ(first.more, 1u);
    EXPECT_EQ(list_page(show_, "vrf/default/aft/nh/", "0x10", 0, false).names, std::vector<std::string>{"0x20"});
    std::string a, b;
    ASSERT_NO_FATAL_FAILURE(edm_debug_on());
    // 16 and 0x10 are the same id in two notations, and the records have to be equal byte by byte.
    ASSERT_EQ(get("vrf/default/aft/nh/16", &a), 0u);
    ASSERT_EQ(get("vrf/default/aft/nh/0x10", &b), 0u);
    EXPECT_EQ(a, b);
    // The get names what it found: type, producer, key and data sizes.
    const std::string found = "rib_edm_aft_nh_opaque_get: [0xe0803fff] Found: type=18, clientid=";
    const std::string sizes = ", protoid=" + std::to_string(pid) + ", key size=17, data size=1\n";
    // The line is matched in two pieces because the client id stands between them and is not part
    // of the expected text. The second search starts at the first match, so that the pieces cannot
    // come from the two ends of different, reversed lines.
    EXPECT_TRUE(tessa_test::wait_for([&] {
        const std::string log = debug_log();
        const size_t at = log.find(found);
        return at != std::string::npos && log.find(sizes, at) != std::string::npos;
    })) << debug_log();
    {
        coprin6_edm_opaque_obj_t o{};
        ASSERT_EQ(bag_decode(a.data(), (uint32_t)a.size(), &o, &coprin6_edm_opaque_obj_bag), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(o.data.data), o.data.len), "a");
        EXPECT_EQ(o.Type, 18u);
        bag_free_indirections(&o, &coprin6_edm_opaque_obj_bag);
    }
    // Keys that carry the writer's bytes behind the pair sort after every
    // bare key: a pair's heads of two lengths are still listed together,
    // a continuation goes on past both, and a get finds the live one.
    auto put = [&](uint32_t aft, const char *tail, const char *data, bool del) {
        // Adds or deletes a next hop of the default VRF whose key may go on behind the 17 bytes
        // with a tail. The buffer leaves 15 bytes for it. A delete announces no data size and sets
        // no data, but needs the exact key, tail included.
        uint8_t key[32];
        key[0] = 16;
        iid_prefix(vrf_default, aft, key + 1);
        const uint32_t len = 17 + (uint32_t)strlen(tail);
        memcpy(key + 17, tail, strlen(tail));
        coprin_batch_buffer_init(c, buf_, iid_table, pid);
        ASSERT_EQ(del ? coprin_batch_buffer_opaque_del_init(c, buf_, 18, len)
                      : coprin_batch_buffer_opaque_add_init(c, buf_, 18, len, (uint32_t)strlen(data)),
                  1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_key(buf_, len, key), 1);
        if (!del) {
            ASSERT_EQ(coprin_batch_buffer_opaque_set_data(buf_, (uint32_t)strlen(data), data), 1);
        }
        ASSERT_EQ(coprin_batch_buffer_opaque_set_done(buf_), 1);
        ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);
    };
    // This gives the id 0x10 two entries: the bare key and the one with the tail "tl1". Both are
    // listed under the same name, so a name is no longer unique in this view. 0x30 exists with a
    // tail only.
    ASSERT_NO_FATAL_FAILURE(put(0x10, "tl1", "a2", false));
    ASSERT_NO_FATAL_FAILURE(put(0x30, "tl1", "c", false));
    EXPECT_EQ(list_page(show_, "vrf/default/aft/nh/", nullptr, 0, true).names,
              (std::vector<std::string>{"0x10", "0x10", "0x20", "0x30"}));
    EXPECT_EQ(list_page(show_, "vrf/default/aft/nh/", nullptr, 2, false).names,
              (std::vector<std::string>{"0x10", "0x10"}));
    // A page ends after a pair, never within it: its continuation goes on
    // past the whole pair.
    page one = list_page(show_, "vrf/default/aft/nh/", nullptr, 1, false);
    EXPECT_EQ(one.names, (std::vector<std::string>{"0x10", "0x10"}));
    EXPECT_EQ(one.more, 1u);
    EXPECT_EQ(list_page(show_, "vrf/default/aft/nh/", "0x10", 0, false).names,
              (std::vector<std::string>{"0x20", "0x30"}));
    page two = list_page(show_, "vrf/default/aft/nh/", "0x10", 1, false);
    // From 0x10 a page of one gives 0x20 with the more flag, since 0x30 is still to come. Together
    // with the page before it this visits four entries in three pages without a repeat.
    EXPECT_EQ(two.names, std::vector<std::string>{"0x20"});
    EXPECT_EQ(two.more, 1u);
    EXPECT_EQ(list_page(show_, "vrf/default/aft/nh/", "0x20", 0, false).names, std::vector<std::string>{"0x30"});
    // The bare key gone, the pair's longer key answers.
    ASSERT_NO_FATAL_FAILURE(put(0x10, "", "", true));
    std::string longer;
    ASSERT_EQ(get("vrf/default/aft/nh/0x10", &longer), 0u);
    {
        coprin6_edm_opaque_obj_t o{};
        ASSERT_EQ(bag_decode(longer.data(), (uint32_t)longer.size(), &o, &coprin6_edm_opaque_obj_bag), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(o.data.data), o.data.len), "a2");
        bag_free_indirections(&o, &coprin6_edm_opaque_obj_bag);
    }
    EXPECT_EQ(list_page(show_, "vrf/default/aft/nh/", nullptr, 0, false).names,
              (std::vector<std::string>{"0x10", "0x20", "0x30"}));
    // Back as it was for what follows.
    ASSERT_NO_FATAL_FAILURE(put(0x10, "tl1", "", true));
    ASSERT_NO_FATAL_FAILURE(put(0x30, "tl1", "", true));
    ASSERT_NO_FATAL_FAILURE(put(0x10, "", "a", false));
    // A route at the next hop's prefix is no group: groups lie under the
    // prefix of their IID context (IidRewritesInRouteRecords).
    uint8_t p[16], gw[16] = {0xfe, 0x80};
    gw[15] = 1;
    iid_prefix(vrf_default, 0x10, p);
    a_.init(buf_, iid_table, pid);
    // An ordinary route with an ordinary path, placed at the prefix that the next hop 0x10 has as
    // a key. Neither the get nor the list of groups may take it for a group.
    ASSERT_EQ(a_.add_route(buf_, p, 128, 1, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 7, 0, gw, nullptr, 5, 0, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    EXPECT_EQ(get("vrf/default/aft/nhg/0x10", &a), DRAVO_ERR_NOT_FOUND);
    EXPECT_EQ(list_page(show_, "vrf/default/aft/nhg/", nullptr, 0, true).rc, DRAVO_ERR_NOT_FOUND);
    // Nor is a plain route at a group's own prefix: the get agrees with the list.
    coprin_iid_ctx gctx{};
    gctx.kind = COPRIN_IID_CTX_AFT_NHG;
    gctx.vrf_id = vrf_default;
    gctx.aft_id = 0x30;
    coprin_iid_prefix gp{};
    ASSERT_EQ(coprin_iid_get_prefix_from_iid(2, 0, &gctx, &gp), 0u);
    // Now the prefix is the right one for group 0x30, computed by the client library, but the
    // route was not made through an IID request. The get has to refuse it just as the list does,
    // so the prefix alone does not make a group.
    a_.init(buf_, iid_table, pid);
    ASSERT_EQ(a_.add_route(buf_, gp.addr, 128, 1, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 7, 0, gw, nullptr, 5, 0, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    EXPECT_EQ(get("vrf/default/aft/nhg/0x30", &a), DRAVO_ERR_NOT_FOUND);
    EXPECT_EQ(list_page(show_, "vrf/default/aft/nhg/", nullptr, 0, true).rc, DRAVO_ERR_NOT_FOUND);
    struct {
        std::string path;
        zumet rc;
    } bad[] = {
        {"vrf/default/aft/nh/0x30", DRAVO_ERR_NOT_FOUND},
        {"vrf/nosuch/aft/nh/0x10", DRAVO_ERR_NOT_FOUND},
        {"vrf/default/aft/nh/0x100000010", DRAVO_ERR_NOT_FOUND},
        {"vrf/default/aft/nhg/0x20", DRAVO_ERR_NOT_FOUND},
        {"vrf/default/aft/nhg/zz", DRAVO_ERR_NOT_FOUND},
    };
    // 0x100000010 is 2^32 + 0x10 and would name the existing next hop if it were cut to 32 bits.
    // The id 0x20 exists as a next hop but not as a group, and an unknown VRF gives the same
    // answer as an unknown id.
    for (const auto &x : bad)
        EXPECT_EQ(get(x.path, &a), x.rc) << x.path;
    EXPECT_EQ(list_page(show_, "vrf/nosuch/aft/nh/", nullptr, 0, false).rc, DRAVO_ERR_NOT_FOUND);
    EXPECT_EQ(list_page(show_, "vrf/default/aft/", nullptr, 0, false).names,
              (std::vector<std::string>{"nh/", "nhg/"}));
}

// Local labels with their algorithm labels and AFT ids in route records,
// and a tracked next hop's copy of its route's algorithm labels: the table
// record shows the head's label and set in the set's order, each local
// label its own set, a route of an AFT its ids and VRF name; the protocol
// form shows neither set nor AFT; a route without them shows none; a first
// route of another protocol that keeps to its own label hides the head's.
TEST_P(RibShow, AlgorithmLabelsAndAftIdsInRouteAndNextHopRecords)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    rib_batch_proto_chain *ch = a_.proto_alloc(1);
    coprin_batch_proto_reg r{};
    r.name_id = 7;
    r.tableid = table;
    r.distance = 100;
    r.flags = 0x80;  // local labels
    ASSERT_EQ(a_.add_proto(ch, &r), 1);
    coprin_batch_proto_result res[1];
    uint32_t n = 0;
    a_.proto_send(c, ch, res, 1, &n);
    a_.proto_free(ch);
    ASSERT_EQ(n, 1u);
    const uint16_t pid = res[0].protoid;
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    // Sent out of order: the client library sorts by algorithm.
    coprin_batch_algo_label set[3] = {};
    // Algorithm, label and a third number, given in the order 130, 128, 129. The number set as
    // flags here is read back in the record's Metric field.
    const uint32_t in[3][3] = {{130, 16002, 7}, {128, 16000, 5}, {129, 16001, 6}};
    for (int i = 0; i < 3; i++)
        set[i].algo = (uint8_t)in[i][0], set[i].label = in[i][1], set[i].flags = in[i][2];
    const uint64_t vrf_default = 0x60000000u, vrf_unknown = 0x6000fff1u;
    struct {
        // Four routes, 5.0 to 5.3: one with a label and the set, one with an AFT of the default
        // VRF, one with an AFT of a VRF without a name, and a plain one. The zeros are markers for
        // the loop below, which leaves out the matching setter.
        uint8_t j;
        uint32_t label;  // 0: none
        bool algo;
        uint64_t aft_id, vrf, txn;  // aft_id 0: none
    } routes[] = {
        {0, 24000, true, 0, 0, 0},
        {1, 0, false, 7, vrf_default, 42},
        {2, 0, false, 9, vrf_unknown, 1},
        {3, 0, false, 0, 0, 0},
    };
    coprin_batch_buffer_init(c, buf_, table, pid);
    for (const auto &x : routes) {
        uint8_t p[16], len;
        prefix(5, x.j, p, &len);
        // The route is opened, gets the optional parts and is closed by add_route3. The path comes
        // after that, as it is added to the finished route.
        ASSERT_EQ(coprin_batch_buffer_init_route(c, buf_, p, len), 1);
        if (x.label) {
            ASSERT_EQ(coprin_batch_buffer_route_set_local_label(c, buf_, x.label), 1);
        }
        if (x.algo) {
            ASSERT_EQ(coprin_batch_buffer_route_set_algo_label_set(c, buf_, 3, set), 1);
        }
        if (x.aft_id) {
            coprin_aft_id a{x.aft_id, (uint32_t)x.vrf, 0, x.txn};
            ASSERT_EQ(coprin_batch_buffer_route_set_aft_id(c, buf_, &a), 1);
        }
        ASSERT_EQ(coprin_batch_buffer_add_route3(c, buf_), 1);
        ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, nullptr, 5, 0, 0), 1);
    }
    ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);

    const uint32_t want[3][3] = {{128, 16000, 5}, {129, 16001, 6}, {130, 16002, 7}};
    // Compares one label set, wherever it is found: at the head, at a local label or at a next
    // hop. The count is asserted before the elements are read, which ends this helper alone; the
    // test goes on after it.
    auto same_set = [&](uint32_t count, const rib_edm_algo_label_set_t *e) {
        ASSERT_EQ(count, 3u);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ((std::vector<uint32_t>{e[i].AlgorithmID, e[i].Label, e[i].Metric}),
                      (std::vector<uint32_t>{want[i][0], want[i][1], want[i][2]}))
                << i;
    };
    uint8_t p[16], len;
    std::string pname, inst;
    {
        prefix(5, 0, p, &len);
        coprin6_edm_route_t rec{};
        ASSERT_TRUE(route_record(p, len, &rec));
        EXPECT_EQ(rec.RouteLabel, 24000u);
        EXPECT_EQ(rec.NumberOfAlgorithmLabels, 3u);
        same_set(rec.AlgorithmLabel.count, rec.AlgorithmLabel.data);
        ASSERT_EQ(rec.local_label_list.count, 1u);
        const rib_edm_local_label_t &l = rec.local_label_list.data[0];
        EXPECT_EQ(l.Label, 24000u);
        EXPECT_EQ(l.NumberOfAlgorithmLabels, 3u);
        same_set(l.AlgorithmLabel.count, l.AlgorithmLabel.data);
        EXPECT_EQ(rec.HasAFT, 0u);
        pname = rec.ProtocolName ? rec.ProtocolName : "";
        // An empty instance is written as eight underscores in a path. Name and instance are taken
        // from the record, so the protocol's directory is reached without writing its name into
        // the test.
        inst = rec.Instance && *rec.Instance ? rec.Instance : "________";
        route_free(&rec);
    }
    // The protocol form leaves the set and the AFT out.
    {
        prefix(5, 1, p, &len);
        const std::string name = key_name(p, len);
        std::string raw;
        ASSERT_EQ(get(tpath() + "proto/" + pname + "/" + inst + "/route/" + name.substr(0, name.find(',')) + "/" +
                          name.substr(name.find(',') + 1),
                      &raw),
                  0u);
        coprin6_edm_route_t rec{};
        const bag_desc_t *d = desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag);
        ASSERT_EQ(bag_decode(raw.data(), (uint32_t)raw.size(), &rec, d), 0u);
        // The route read here is 5.1, the one with an AFT id. The table's record shows that id
        // below, so the zeros are a property of the protocol form and not of the route.
        EXPECT_EQ(rec.HasAFT, 0u);
        EXPECT_EQ(rec.AFT.AFT_ID, 0u);
        EXPECT_EQ(rec.NumberOfAlgorithmLabels, 0u);
        bag_free_indirections(&rec, d);
    }
    struct {
        uint8_t j;
        uint32_t has;
        uint64_t aft_id, txn;
        uint32_t vrf;
        const char *vrf_name;
    } afts[] = {
        {1, 1, 7, 42, (uint32_t)vrf_default, "default"},
        {2, 1, 9, 1, (uint32_t)vrf_unknown, "Unknown VRF"},
        {3, 0, 0, 0, 0, nullptr},
    };
    for (const auto &x : afts) {
        prefix(5, x.j, p, &len);
        coprin6_edm_route_t rec{};
        ASSERT_TRUE(route_record(p, len, &rec)) << (int)x.j;
        EXPECT_EQ(rec.HasAFT, x.has) << (int)x.j;
        EXPECT_EQ(rec.AFT.AFT_ID, x.aft_id) << (int)x.j;
        EXPECT_EQ(rec.AFT.VRF_ID, x.vrf) << (int)x.j;
        EXPECT_EQ(rec.AFT.TransactionID, x.txn) << (int)x.j;
        EXPECT_EQ(std::string(rec.AFT.VRFName ? rec.AFT.VRFName : ""), x.vrf_name ? x.vrf_name : "") << (int)x.j;
        // 0x100001 stands for "no label", which none of these three routes has. The AFT's VRF name
        // is empty when there is no AFT and "Unknown VRF" when the id has no name.
        EXPECT_EQ(rec.RouteLabel, 0x100001u) << (int)x.j;
        EXPECT_EQ(rec.NumberOfAlgorithmLabels, 0u) << (int)x.j;
        EXPECT_EQ(rec.AlgorithmLabel.count, 0u) << (int)x.j;
        route_free(&rec);
    }

    // Next hops inside the labelled route (asking for label sets) and the
    // plain one.
    const uint32_t host = afi() == 1 ? 32 : 128;
    uint8_t in_l[16], in_p[16];
    prefix(5, 0, in_l, &len);
    in_l[afi() == 1 ? 3 : 15] = 9;
    prefix(5, 3, in_p, &len);
    in_p[afi() == 1 ? 3 : 15] = 9;
    ASSERT_EQ(coprin_nh_batch_init(c, 0), 0u);
    auto answer = std::make_unique<coprin_nh_batch_update>();
    // The flag 0x10000 asks for the label set of the resolving route. Both hosts are registered
    // with it, so the difference in their records comes from their routes alone.
    ASSERT_EQ(coprin_nh_batch_sync_register2(c, table, in_l, host, 0x10000u, answer.get()), 0u);
    ASSERT_EQ(coprin_nh_batch_sync_register2(c, table, in_p, host, 0x10000u, answer.get()), 0u);
    const int af = afi() == 1 ? AF_INET : AF_INET6;
    char hl[8];
    snprintf(hl, sizeof hl, "%x", host);
    const bag_desc_t *d = desc(&coprin6_edm_nh_addr_bag, &coprin4_edm_nh_addr_bag);
    for (const uint8_t *a : {in_l, in_p}) {
        char t[64];
        inet_ntop(af, a, t, sizeof t);
        // Flag bits 0 to 7 are all clear: 0x10000 is above them.
        std::string raw;
        ASSERT_EQ(get(tpath() + "nexthops/NULL/x/0/" + t + "/" + hl + "/0/0/0/0/0/0/0/0/0", &raw), 0u) << t;
        coprin6_edm_nh_addr_t rec{};
        ASSERT_EQ(bag_decode(raw.data(), (uint32_t)raw.size(), &rec, d), 0u);
        // a is one of the two array addresses of the loop, so comparing pointers tells which host
        // it is.
        if (a == in_l) {
            EXPECT_EQ(rec.num_algo_label, 3u);
            same_set(rec.algo_label_set.count, rec.algo_label_set.data);
        } else {
            EXPECT_EQ(rec.num_algo_label, 0u);
            EXPECT_EQ(rec.algo_label_set.count, 0u);
        }
        bag_free_indirections(&rec, d);
    }
    // The name's low eight flag bits still have to match.
    char t[64];
    inet_ntop(af, in_l, t, sizeof t);
    std::string raw;
    EXPECT_EQ(get(tpath() + "nexthops/NULL/x/0/" + t + "/" + hl + "/0/0/0/1/0/0/0/0/0", &raw), DRAVO_ERR_NOT_FOUND);
    // The plain address also registered with recursion only: that entry
    // sorts before its label-set twin, whose name has fewer bits; pages of
    // one entry continued from their last name list each entry once.
    ASSERT_EQ(coprin_nh_batch_sync_register2(c, table, in_p, host, 0x4u, answer.get()), 0u);
    const std::string nhs = tpath() + "nexthops/NULL/all/0/";
    const page all = list_page(show_, nhs, nullptr, 0, false);
    // Three entries: the host in the labelled route, and the host in the plain route twice, with
    // different flags.
    ASSERT_EQ(all.names.size(), 3u);
    for (bool data : {false, true}) {
        std::vector<std::string> seen;
        page pg = list_page(show_, nhs, nullptr, 1, data);
        // Follows the pages of one entry to the end and compares the collected names with the full
        // list, in order. Five turns are more than three entries need; the limit keeps a
        // continuation that does not advance from looping for ever, and the repeated names would
        // then fail the comparison.
        for (int i = 0; i < 5 && pg.rc == 0 && !pg.names.empty(); i++) {
            seen.insert(seen.end(), pg.names.begin(), pg.names.end());
            pg = list_page(show_, nhs, seen.back().c_str(), 1, data);
        }
        EXPECT_EQ(seen, all.names) << data;
    }
    // A first route of another protocol that keeps to its own label (route
    // flag bit 29) hides the head's label and set; the label keeps its own.
    {
        const uint16_t other = reg(c, 3, "", 1);
        ASSERT_NE(other, 0xFFFF);
        prefix(5, 0, p, &len);
        coprin_batch_buffer_init(c, buf_, table, other);
        // The new route has distance 1 against 100, so it becomes the first route of the prefix.
        // It carries flag bit 29 and no label of its own, so the head shows the no-label value
        // from now on.
        ASSERT_EQ(coprin_batch_buffer_add_route2(c, buf_, p, len, 1, 1u << 29, 0, 0, 0, 0), 1);
        ASSERT_EQ(a_.add_path(buf_, 8, 0, nh, nullptr, 5, 0, 0), 1);
        ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);
        coprin6_edm_route_t rec{};
        const bool first = tessa_test::wait_for([&] {
            // The route already exists, so the first reads can still give the old first route. The
            // record of the previous turn is released and cleared before the next read; the first
            // release meets a cleared record. The wait ends when the new protocol is the one
            // shown.
            route_free(&rec);
            rec = {};
            return route_record(p, len, &rec) && rec.ProtocolID == other;
        });
        EXPECT_TRUE(first) << rec.ProtocolID << " " << rec.Distance;
        EXPECT_EQ(rec.RouteLabel, 0x100001u);
        EXPECT_EQ(rec.NumberOfAlgorithmLabels, 0u);
        EXPECT_EQ(rec.AlgorithmLabel.count, 0u);
        ASSERT_EQ(rec.local_label_list.count, 1u);
        // The head's fields are empty, but the list of local labels still holds 24000 with its
        // three algorithm labels. The label has not been withdrawn, it is only not shown as the
        // route's.
        EXPECT_EQ(rec.local_label_list.data[0].Label, 24000u);
        same_set(rec.local_label_list.data[0].AlgorithmLabel.count, rec.local_label_list.data[0].AlgorithmLabel.data);
        route_free(&rec);
    }
}

// The shared VPN attributes kind by kind. The route database keeps a
// path's attributes with the path, so a live server's shared database is
// empty: every kind lists nothing with success, a name finds nothing, a
// start name that is no key of its kind is refused, and the summary
// counts nothing.
TEST_P(RibShow, VpnAttributesThroughTheDataStore)
{
    const char *kinds[] = {"extcomms", "mvpn", "nnh", "intf-index", "srv6-sid", "iid", "l2-info",
                           "path-grouping-id", "vpnpath-info", "ip-tunnel-info", "sl-id-info", "via-srv6-sid",
                           "via-aft-id"};
    for (const char *k : kinds) {
        page p = list_page(show_, std::string("vpnattrs/") + k + "/", nullptr, 0, true);
        EXPECT_EQ(p.rc, 0u) << k;
        EXPECT_TRUE(p.names.empty()) << k;
        EXPECT_EQ(p.more, 0u) << k;
    }
    std::string rec;
    EXPECT_EQ(get("vpnattrs/path-grouping-id/7", &rec), DRAVO_ERR_NOT_FOUND);
    EXPECT_EQ(get("vpnattrs/path-grouping-id/zz", &rec), DRAVO_ERR_NOT_FOUND);
    page past = list_page(show_, "vpnattrs/path-grouping-id/", "7", 0, false);
    // 7 is a valid key of this kind, so continuing behind it succeeds with nothing even though no
    // such attribute exists. "zz" is not a key and is refused. A get does not make that difference
    // and answers "not found" to both.
    EXPECT_EQ(past.rc, 0u);
    EXPECT_TRUE(past.names.empty());
    EXPECT_NE(list_page(show_, "vpnattrs/path-grouping-id/", "zz", 0, false).rc, 0u);
    // The 13 kinds of the table above and the "summary" entry.
    EXPECT_EQ(list_page(show_, "vpnattrs/", nullptr, 0, false).names.size(), 14u);
    // With nothing to list the tool prints the two lines of its table head and no more, so the
    // whole output can be compared.
    EXPECT_EQ(plorin("-A"), "Type             Value           Ref count\n"
                            "------------     ------------    ------------\n");
    ASSERT_EQ(get("vpnattrs/summary", &rec), 0u);
    {
        rib_edm_vpnattrs_summ_t s{};
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &s, &rib_edm_vpnattrs_summ_bag), 0u);
        // Goes over the 18 slots of both arrays. The number of objects and the memory of their
        // containers have to be 0 together.
        for (int i = 0; i < 18; i++) {
            EXPECT_EQ(s.VPNAttributeCount[i].NumberOfObjectsPresent, 0u) << i;
            EXPECT_EQ(s.VPNAttributeContainerCount[i].TotalMemoryInBytes, 0u) << i;
        }
    }
}

// The information sources of BGP's routes in the default table, the
// objects the table infrastructure keeps: named by their hexadecimal
// address, with the routes counted per source; another table gives 22.
TEST_P(RibShow, InformationSourceObjectsThroughTheDataStore)
{
    coprin_conn_p c = bind();
    const uint16_t pid = reg(c, 4, "100", 200);
    ASSERT_NE(pid, 0xFFFF);
    uint8_t nh[16] = {}, src1[16] = {}, src2[16] = {};
    if (afi() == 1) {
        nh[0] = 192, nh[3] = 1;
        src1[0] = 10, src1[3] = 1;
        src2[0] = 10, src2[3] = 2;
    } else {
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
        src1[0] = 0x20, src1[1] = 0x01, src1[15] = 1;
        src2[0] = 0x20, src2[1] = 0x01, src2[15] = 2;
    }
    // Two routes from the first source, one from the second.
    a_.init(buf_, GetParam().table, pid);
    for (uint8_t j = 0; j < 3; j++) {
        uint8_t p[16], len;
        prefix(9, j, p, &len);
        ASSERT_EQ(a_.add_route(buf_, p, len, 200, 0), 1);
        // The source is the argument after the next hop. Routes 9.0 and 9.1 come from src1 and 9.2
        // from src2, which gives the counts 2 and 1 checked below.
        ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, j < 2 ? src1 : src2, 5, 0, 0), 1);
    }
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    page protos = list_page(show_, tpath() + "proto/", nullptr, 0, false);
    ASSERT_EQ(protos.rc, 0u);
    ASSERT_EQ(protos.names.size(), 1u);
    // The entry of the protocol directory ends in "/", so the instance can be appended directly.
    // BGP is the only protocol registered, which the size check above makes sure of before the
    // name is used.
    const std::string nb = tpath() + "proto/" + protos.names[0] + "100/neighbour/";
    auto hex = [&](const uint8_t *a) {
        char out[40];
        int n = 0;
        // Two digits for each byte, written behind the previous ones; n is the length so far and
        // lowers the space left. 16 bytes make 32 digits, which fit into 40 with the terminator.
        for (size_t i = 0; i < (afi() == 1 ? 4u : 16u); i++)
            n += snprintf(out + n, sizeof out - (size_t)n, "%02x", a[i]);
        return std::string(out);
    };
    page all = list_page(show_, nb, nullptr, 0, true);
    ASSERT_EQ(all.rc, 0u);
    ASSERT_EQ(all.names, (std::vector<std::string>{hex(src1), hex(src2)}));
    // Both servers name this record by its IPv6 description, the one they export.
    const bag_desc_t *d = &coprin6_edm_infosrc_cnt_bag;
    {
        coprin6_edm_infosrc_cnt_t n{};
        ASSERT_EQ(bag_decode(all.data[0].data(), (uint32_t)all.data[0].size(), &n, d), 0u);
        EXPECT_EQ(n.InfoSourceCount, 2u);
        EXPECT_EQ(std::string(n.InfoSourcePrefix), hex(src1));
        bag_free_indirections(&n, d);
    }
    page one = list_page(show_, nb, nullptr, 1, false);
    EXPECT_EQ(one.names, std::vector<std::string>{hex(src1)});
    EXPECT_EQ(one.more, 1u);
    // Paging works by the address text: the name of the first source leads to the second.
    EXPECT_EQ(list_page(show_, nb, hex(src1).c_str(), 0, false).names, std::vector<std::string>{hex(src2)});
    std::string rec;
    ASSERT_EQ(get(nb + hex(src2), &rec), 0u);
    {
        coprin6_edm_infosrc_cnt_t n{};
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &n, d), 0u);
        EXPECT_EQ(n.InfoSourceCount, 1u);
        bag_free_indirections(&n, d);
    }
    uint8_t none[16] = {};
    none[0] = afi() == 1 ? 11 : 0x30;
    // An address that no route has as its source and a text that is no address get the same answer
    // here, unlike in the route view, where the latter is a bad request.
    EXPECT_EQ(get(nb + hex(none), &rec), DRAVO_ERR_NOT_FOUND);
    EXPECT_EQ(get(nb + "zz", &rec), DRAVO_ERR_NOT_FOUND);
    // Keys that name another table.
    const std::string other = std::string("vrf/default/afi/") + af_name() + "/safi/Unicast/table/other/proto/" +
                              protos.names[0] + "100/neighbour/";
    EXPECT_EQ(list_page(show_, other, nullptr, 0, false).rc, 22u);
    EXPECT_EQ(get(other + hex(src1), &rec), 22u);
}

// A next hop whose covering route flaps is damped: the "damped" datalist,
// which walks both trees, keeps it with its penalty and the damping
// constants; an entry that does not flap is not listed.
TEST_P(RibShow, DampedNextHopsThroughTheDataStore)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    uint8_t nh[16] = {}, p48[16], p64[16], len, in[16], calm[16];
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    prefix(6, 0, p64, &len);
    memcpy(p48, p64, 16);
    memcpy(in, p64, 16);
    in[afi() == 1 ? 3 : 15] = 5;
    prefix(6, 9, calm, &len);
    calm[afi() == 1 ? 3 : 15] = 5;
    const uint8_t short_len = afi() == 1 ? 16 : 48, long_len = len;
    // Sends one change in a batch of its own, so that the server sees each flap separately. A
    // delete sets the last argument and carries no path.
    auto route = [&](const uint8_t *p, uint8_t l, uint32_t ifh, bool del) {
        a_.init(buf_, table, st);
        ASSERT_EQ(a_.add_route(buf_, p, l, 1, del ? 1 : 0), 1);
        if (!del) {
            ASSERT_EQ(a_.add_path(buf_, ifh, 0, nh, nullptr, 5, 0, 0), 1);
        }
        ASSERT_GE(a_.send(c, buf_, out_), 0);
    };
    route(p48, short_len, 4, false);
    route(p64, long_len, 7, false);
    const uint32_t host = afi() == 1 ? 32 : 128;
    coprin_nh_result r;
    uint32_t ifh = 0;
    ASSERT_EQ(coprin_next_hop_register(c, table, in, host, 0, 0, &r, &ifh), 0u);
    ASSERT_EQ(coprin_next_hop_register(c, table, calm, host, 0, 0, &r, &ifh), 0u);
    const std::string nhs = tpath() + "nexthops/NULL/damped/0/";
    page damped;
    // Odd turns delete the long route and even turns bring it back, so the host moves between
    // interfaces 4 and 7 on every turn. The view is read from turn 12 on, and the loop ends as
    // soon as the host is listed; 24 turns are the limit.
    for (int flip = 1; flip <= 24; flip++) {
        route(p64, long_len, 7, flip % 2 == 1);
        if (flip >= 12) {
            damped = list_page(show_, nhs, nullptr, 0, true);
            if (!damped.names.empty())
                break;
        }
    }
    ASSERT_EQ(damped.rc, 0u);
    ASSERT_EQ(damped.names.size(), 1u);
    char t[64];
    inet_ntop(afi() == 1 ? AF_INET : AF_INET6, in, t, sizeof t);
    // The single entry has to be the flapping host. The name starts with the printed address, so
    // the part before the first comma is enough.
    EXPECT_EQ(damped.names[0].substr(0, damped.names[0].find(',')), std::string(t));
    const bag_desc_t *d = desc(&coprin6_edm_nh_addr_bag, &coprin4_edm_nh_addr_bag);
    coprin6_edm_nh_addr_t n{};
    ASSERT_EQ(bag_decode(damped.data[0].data(), (uint32_t)damped.data[0].size(), &n, d), 0u);
    EXPECT_EQ(n.damped, 1u);
    // Penalty and expiration time depend on the moment of the read and are only required to be
    // above 0. The other three values are the same whenever the entry is read and are compared
    // exactly.
    EXPECT_GT(n.accrued_penalty, 0u);
    EXPECT_EQ(n.min_damped_threshold, 120u);
    EXPECT_EQ(n.max_damped_penalty, 150u);
    EXPECT_EQ(n.decay_rate, 10u);
    EXPECT_GT(n.expiration_time, 0u);
    bag_free_indirections(&n, d);
}

// A VRF key is the VRF's directory name: a table of a VRF whose name holds
// a reserved character is read under its encoded name, by the table and
// the route handlers alike; a key that does not decode names nothing.
TEST_P(RibShow, VrfKeysAreDirectoryNames)
{
    std::filesystem::create_directories(root_->host("/var/run/netns"));
    // An empty file makes the VRF known to the registry. The plus sign is a reserved character,
    // 0x2b, so the directory name is a%2bb while the record still shows "a+b".
    std::ofstream(root_->host("/var/run/netns/a+b"));
    ASSERT_EQ(welk_c_lib_init(WELK_C_KIND_LOOKUP, "test", nullptr, nullptr, nullptr), 0u);
    uint32_t vrf = 0;
    ASSERT_EQ(welk_c_lookup_vrf_id("a+b", &vrf), 0u);
    // The table's id is the default table's id moved by the distance of the VRF id from the
    // default VRF's. The id is computed here to compare with the one in the record read by name.
    const uint32_t table = (afi() == 1 ? welk_c_tbl_id_ipv4_ucast_dflt() : welk_c_tbl_id_ipv6_ucast_dflt()) +
                           (vrf - welk_c_vrf_id_dflt());
    const std::string dir = std::string("vrf/a%2bb/afi/") + af_name() + "/safi/Unicast/table/";
    const std::vector<std::string> vrfs = list_page(show_, "vrf/", nullptr, 0, false).names;
    EXPECT_NE(std::find(vrfs.begin(), vrfs.end(), "a%2bb/"), vrfs.end());
    std::string rec;
    // The VRF was made a moment ago, so its table is waited for. After this first success the
    // other reads of the same table are made once.
    ASSERT_TRUE(tessa_test::wait_for([&] { return get(dir + "default/info", &rec) == 0; }));
    coprin6_edm_table_t t{};
    const bag_desc_t *d = desc(&coprin6_edm_table_bag, &coprin4_edm_table_bag);
    ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &t, d), 0u);
    EXPECT_EQ(t.tableid, table);
    EXPECT_STREQ(t.vrf_name, "a+b");
    bag_free_indirections(&t, d);
    // A VRF's unicast table is its table "default".
    EXPECT_EQ(list_page(show_, dir, nullptr, 0, false).names, std::vector<std::string>{"default/"});
    page routes = list_page(show_, dir + "default/route/", nullptr, 0, true);
    EXPECT_EQ(routes.rc, 0u);
    EXPECT_TRUE(routes.names.empty());
    // Three ways in which a name fails to decode: digits that are not hexadecimal, a percent sign
    // with too few digits, and an encoded zero byte. Both handlers have to answer "not found" to
    // each.
    for (const char *bad : {"vrf/a%zz/afi/", "vrf/a%2/afi/", "vrf/a%00b/afi/"}) {
        const std::string p = std::string(bad) + af_name() + "/safi/Unicast/table/default/";
        EXPECT_EQ(get(p + "info", &rec), DRAVO_ERR_NOT_FOUND) << bad;
        EXPECT_EQ(list_page(show_, p + "route/", nullptr, 0, true).rc, DRAVO_ERR_NOT_FOUND) << bad;
    }
    std::filesystem::remove(root_->host("/var/run/netns/a+b"));
}

// Update groups: a forwarding consumer that joins is served by a group,
// which the group list names and whose record gives its id, internal
// client and state; keys the group and pruned-node views refuse; the
// pruned-node record while no node is pruned, once the consumer left and
// once it joined again.
TEST_P(RibShow, UpdateGroupsThroughTheDataStore)
{
    const std::string svc =
        root_->host(std::string("/dev/fundle/") + (afi() == 1 ? "fundles_coprin4" : "fundles_coprin6"));
    ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
    // A single range that begins and ends with the table under test, so the consumer joins for
    // this table alone.
    const uint32_t ranges[1][2] = {{GetParam().table, GetParam().table}};
    fundle_consumer_t *fc = nullptr;
    ASSERT_TRUE(tessa_test::wait_for(
        [&] { return (fc = fundle_consumer_open(afi() == 1 ? 2 : 3, 0x100, 1, ranges)) != nullptr; }));
    std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    uint32_t ug = 0;
    ASSERT_TRUE(tessa_test::wait_for([&] {
        fundle_data_t d;
        if (fundle_consumer_recv(fc, buf.data(), buf.size(), &d, 100) <= 0)
            return false;
        // The acknowledgement repeats group and sequence of the packet. The group id is learned
        // from this first packet, as the server chooses it.
        fundle_consumer_ack(fc, d.ug_id, d.seq);
        ug = d.ug_id;
        return true;
    }));
    const std::string dir = std::to_string(ug) + "/";
    page groups = list_page(show_, "updategroup/", nullptr, 0, false);
    ASSERT_EQ(groups.rc, 0u);
    EXPECT_NE(std::find(groups.names.begin(), groups.names.end(), dir), groups.names.end());
    // Listing the directory of one group gives the names of the groups once more, the same as the
    // listing above it.
    EXPECT_EQ(list_page(show_, "updategroup/" + dir, nullptr, 0, false).names, groups.names);
    std::string rec;
    ASSERT_EQ(get("updategroup/" + dir + "info", &rec), 0u);
    coprin6_edm_ug_t g{};
    const bag_desc_t *d = desc(&coprin6_edm_ug_bag, &coprin4_edm_ug_bag);
    ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &g, d), 0u);
    EXPECT_EQ(g.ug_id, ug);
    EXPECT_NE(g.client_id, 0u);
    const std::vector<std::string> clients = list_page(show_, "client/", nullptr, 0, false).names;
    // The group has a client of its own inside the server. It is found in the ordinary client
    // list, so the id in the record can be used as a key there.
    EXPECT_NE(std::find(clients.begin(), clients.end(), std::to_string(g.client_id) + "/"), clients.end());
    bag_free_indirections(&g, d);

    struct {
        std::string path;
        zumet rc;
    } bad[] = {
        {"updategroup/" + dir + "state", DRAVO_ERR_NOT_SERVED},
        {"updategroup/7777/info", DRAVO_ERR_NOT_FOUND},
        {"updategroup/4294967296/info", DRAVO_ERR_BAD_REQUEST},
        {"updategroup/x/info", DRAVO_ERR_BAD_REQUEST},
        {"updategroup-pruned-nodes/state", DRAVO_ERR_NOT_SERVED},
    };
    // 7777 is a proper id of no group and so "not found". 4294967296 is 2^32 and would be group 0
    // if it were cut to 32 bits; it is refused like the text "x". An unknown leaf is "not served"
    // in both views.
    for (const auto &x : bad)
        EXPECT_EQ(get(x.path, &rec), x.rc) << x.path;
    // The collection is left unlocked by the refusals: the group is read again.
    EXPECT_EQ(get("updategroup/" + dir + "info", &rec), 0u);

    // No node is pruned while the consumer is served: the record gives a
    // count of 0 and every slot zero.
    const bag_desc_t *pd = desc(&coprin6_edm_ug_pruned_nodes_bag, &coprin4_edm_ug_pruned_nodes_bag);
    coprin6_edm_ug_pruned_nodes_t pn{};
    // The record is filled with 0xee before the decode, so a zero read afterwards was written by
    // the decode and is not left from the initial value. With the usual cleared record the check
    // of the slots would prove nothing.
    memset(&pn, 0xee, sizeof pn);
    ASSERT_EQ(get("updategroup-pruned-nodes/info", &rec), 0u);
    ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &pn, pd), 0u);
    EXPECT_EQ(pn.num_pruned_nodes, 0u);
    for (uint32_t i = 0; i < FUNDLE_MAX_NODES; i++)
        ASSERT_EQ(pn.pruned_nodes[i], 0u) << i;

    // The consumer goes: its node is pruned, the other slots stay zero; the
    // node joining again takes it off the list.
    auto pruned = [&](uint32_t count) {
        // Polls until the record gives the wanted number of pruned nodes. It decodes into pn of
        // the enclosing test, so after a success the caller can look at the slots of exactly the
        // record that matched.
        return tessa_test::wait_for([&] {
            std::string r;
            if (get("updategroup-pruned-nodes/info", &r) != 0)
                return false;
            memset(&pn, 0xee, sizeof pn);
            return bag_decode(r.data(), (uint32_t)r.size(), &pn, pd) == 0 && pn.num_pruned_nodes == count;
        });
    };
    fundle_consumer_close(fc);
    ASSERT_TRUE(pruned(1)) << pn.num_pruned_nodes;
    // 0x100 is the node the consumer gave when it opened. The list is filled from the front, so it
    // stands in slot 0 and the remaining slots are 0.
    EXPECT_EQ(pn.pruned_nodes[0], 0x100u);
    for (uint32_t i = 1; i < FUNDLE_MAX_NODES; i++)
        ASSERT_EQ(pn.pruned_nodes[i], 0u) << i;
    ASSERT_TRUE(tessa_test::wait_for(
        [&] { return (fc = fundle_consumer_open(afi() == 1 ? 2 : 3, 0x100, 1, ranges)) != nullptr; }));
    // The same node joins once more, and the count goes back to 0 with slot 0 cleared, so leaving
    // the list does not keep the old number in place.
    ASSERT_TRUE(pruned(0)) << pn.num_pruned_nodes;
    EXPECT_EQ(pn.pruned_nodes[0], 0u);
    fundle_consumer_close(fc);
}

// A path's SRv6 SID list in its route record, as the table holds it: the
// carriers (a base SID each, micro-SIDs packed after their block), the
// format's and headend behaviour's records, and for micro-SIDs the
// micro-SIDs unpacked from the carriers, and the path's via-SRv6-SID with
// its resolution length where it has one; a path without a list leaves the
// part empty.
TEST_P(RibShow, PathSrv6InfoInRouteRecords)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    struct {
        // The two formats side by side. Two base SIDs need a carrier each and have no micro-SIDs
        // to unpack; three micro-SIDs with a 32-bit block and 16-bit parts fit into one carrier
        // and are shown unpacked as three. The texts are the descriptions expected in the record.
        uint32_t format, headend;
        uint8_t count, block, node;
        const char *fmt_text, *headend_text;
        uint32_t internal, carriers;
    } cases[] = {
        {1, 5, 2, 0, 0, "base", "H.Encaps.Red", 0, 2},
        {2, 4, 3, 32, 16, "f3216", "H.Encaps", 3, 1},
    };
    const bag_desc_t *rd = desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag);
    const uint8_t via_sid[16] = {0xfc, 0xbb, 0xbb, 0x00, 0x00, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    const uint8_t no_sid[16] = {};
    for (uint8_t k = 0; k < 2; k++) {
        const auto &t = cases[k];
        SCOPED_TRACE(t.fmt_text);
        const std::vector<uint8_t> l = rib_scenario::sid_list(t.format, t.headend, t.count, t.block, t.node);
        uint8_t p[16], len;
        prefix(30, k, p, &len);
        coprin_batch_buffer_init(c, buf_, table, st);
        ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, p, len, 1, 0), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 0, nh, 0, 0, 2, nullptr), 1);
        ASSERT_EQ(coprin_batch_buffer_path_set_srv6_sid_list(c, buf_, l.data()), 1);
        // Only the second case has the SID the path is reached through, given with a resolution
        // length of 48. The first one shows the field empty, with a length of 0.
        if (k == 1) {
            ASSERT_EQ(coprin_batch_buffer_path_set_via_srv6_sid(c, buf_, via_sid, 48), 1);
        }
        ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
        ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);

        std::string rec;
        const std::string name = key_name(p, len);
        ASSERT_TRUE(tessa_test::wait_for([&] {
            return get(tpath() + "route/" + name.substr(0, name.find(',')) + "/" + name.substr(name.find(',') + 1),
                       &rec) == 0;
        }));
        coprin6_edm_route_t r{};
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, rd), 0u);
        ASSERT_NE(r.RoutePath, nullptr);
        const rib_edm_path_srv6_info_t &s = r.RoutePath->SRv6Info;
        ASSERT_EQ(s.SRv6_USID.count, t.carriers);
        ASSERT_EQ(s.SRv6_Carrier.count, t.carriers);
        EXPECT_EQ(s.NumberOfSRv6_Carriers, t.carriers);
        // The micro-SIDs' carrier: the block, then each 16-bit micro-SID.
        uint8_t packed[16] = {};
        // The block is the first 4 bytes of a SID, and the micro-SID the 2 bytes after it; a SID
        // begins 8 bytes into its record, hence 8 and 12. The three SIDs fcbb:bb00:10::, :11:: and
        // :12:: are packed into fcbb:bb00:10:11:12::.
        memcpy(packed, rib_scenario::sid_record(l, 0) + 8, 4);
        for (uint8_t i = 0; i < t.count && t.format == 2; i++)
            memcpy(packed + 4 + 2 * i, rib_scenario::sid_record(l, i) + 12, 2);
        for (uint8_t i = 0; i < t.carriers; i++) {
            // For base SIDs a carrier is the SID as it was given, for micro-SIDs the packed
            // address built above. The record lists the carriers in two fields, and both have to
            // hold the same address.
            const uint8_t *want = t.format == 2 ? packed : rib_scenario::sid_record(l, i) + 8;
            EXPECT_EQ(memcmp(s.SRv6_USID.data[i].SID, want, 16), 0) << (int)i;
            EXPECT_EQ(memcmp(s.SRv6_Carrier.data[i].SID, want, 16), 0) << (int)i;
        }
        EXPECT_EQ(s.SRv6_CarrierFormat.Type, t.format);
        EXPECT_STREQ(s.SRv6_CarrierFormat.Description, t.fmt_text);
        EXPECT_EQ(s.HasSRv6HeadendBehavior, 1u);
        EXPECT_EQ(s.SRv6HeadendBehavior.Type, t.headend);
        EXPECT_STREQ(s.SRv6HeadendBehavior.Description, t.headend_text);
        EXPECT_EQ(s.HasViaSRv6_SID, k == 1 ? 1u : 0u);
        EXPECT_EQ(memcmp(s.ViaSRv6_SID.SID, k == 1 ? via_sid : no_sid, 16), 0);
        EXPECT_EQ(s.ViaSRv6_SID.ResolutionLength, k == 1 ? 48u : 0u);
        ASSERT_EQ(s.SRv6_USIDInternal.count, t.internal);
        // fcbb:bb00:<0x10 + i>:: holds one micro-SID after its block.
        for (uint32_t i = 0; i < t.internal; i++)
            EXPECT_EQ(memcmp(s.SRv6_USIDInternal.data[i].SID, rib_scenario::sid_record(l, (uint8_t)i) + 8, 16), 0);
        bag_free_indirections(&r, rd);
    }
    // A path without a list.
    uint8_t p[16], len;
    prefix(30, 9, p, &len);
    a_.init(buf_, table, st);
    ASSERT_EQ(a_.add_route(buf_, p, len, 1, 0), 1);
    ASSERT_EQ(a_.add_path(buf_, 7, 0, nh, nullptr, 5, 0, 0), 1);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    std::string rec;
    const std::string name = key_name(p, len);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return get(tpath() + "route/" + name.substr(0, name.find(',')) + "/" + name.substr(name.find(',') + 1), &rec) ==
               0;
    }));
    coprin6_edm_route_t r{};
    ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &r, rd), 0u);
    ASSERT_NE(r.RoutePath, nullptr);
    // Only the fields that tell whether there is a list are checked: both counts and the headend
    // mark have to be 0.
    EXPECT_EQ(r.RoutePath->SRv6Info.SRv6_USID.count, 0u);
    EXPECT_EQ(r.RoutePath->SRv6Info.NumberOfSRv6_Carriers, 0u);
    EXPECT_EQ(r.RoutePath->SRv6Info.HasSRv6HeadendBehavior, 0u);
    bag_free_indirections(&r, rd);
}

// A route's SRv6 part: its endpoint behaviour with the behaviour's record
// in both the table and the per-protocol forms, and, for a remote
// locator's route (extended flag 0x4), the locator mark with the route's
// algorithm; a route without either leaves them empty, whatever its
// algorithm. Heads keep no SRv6 opcodes: the opcode list stays empty.
TEST_P(RibShow, RouteSrv6InfoInRouteRecords)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    const struct {
        // An endpoint function with the locator mark, neither, and a function alone. A function of
        // 0 means none, and the record then has no description, either a null pointer or an empty
        // text.
        uint32_t func;
        bool locator;
        const char *behavior;
    } cases[] = {{57, true, "UA_PSP_USD"}, {0, false, nullptr}, {42, false, "UN_ShiftOnly"}};
    const bag_desc_t *rd = desc(&coprin6_edm_route_bag, &coprin4_edm_route_bag);
    for (uint8_t k = 0; k < 3; k++) {
        const auto &t = cases[k];
        SCOPED_TRACE(std::to_string(t.func));
        uint8_t p[16], len;
        prefix(31, k, p, &len);
        coprin_batch_buffer_init(c, buf_, table, st);
        ASSERT_EQ(coprin_batch_buffer_init_route(c, buf_, p, len), 1);
        ASSERT_EQ(coprin_batch_buffer_route_set_fields(c, buf_, 1, 0, 0, 0, 0), 1);
        if (t.locator) {
            // No setter for the extended flags: the open item's word at
            // byte 24 (host order until the finish) takes the locator mark.
            uint8_t *item = buf_->msg + 48 + buf_->route_in - 1;
            // The flags are read, changed and written back with memcpy, because the item is a
            // place in a byte buffer and need not be aligned. The or keeps what the setters have
            // already put there, so this has to come after route_set_fields and before the route
            // is closed.
            uint64_t ext;
            memcpy(&ext, item + 24, 8);
            ext |= 0x4;
            memcpy(item + 24, &ext, 8);
        }
        if (t.func) {
            ASSERT_EQ(coprin_batch_buffer_route_set_srv6_end_func_type(c, buf_, t.func), 1);
        }
        // The three routes are given the same algorithm. It shows in FlexibleAlgorithm for each of
        // them, but as the locator's algorithm only where the locator mark is set.
        ASSERT_EQ(coprin_batch_buffer_route_set_algo(c, buf_, 129), 1);
        ASSERT_EQ(coprin_batch_buffer_add_route3(c, buf_), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 7, nh, 0, 0, afi(), nullptr), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
        ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);

        coprin6_edm_route_t r{};
        ASSERT_TRUE(route_record(p, len, &r));
        const rib_edm_route_srv6_info_t &s = r.SRv6Info;
        EXPECT_EQ(s.IsSRv6Endpoint, t.func ? 1u : 0u);
        EXPECT_EQ(s.SRv6EndpointBehavior.Type, t.func);
        if (t.behavior)
            EXPECT_STREQ(s.SRv6EndpointBehavior.Description, t.behavior);
        else
            EXPECT_TRUE(!s.SRv6EndpointBehavior.Description || !*s.SRv6EndpointBehavior.Description);
        EXPECT_EQ(s.IsSRv6Locator, t.locator ? 1u : 0u);
        EXPECT_EQ(s.SRv6LocatorAlgo, t.locator ? 129u : 0u);
        EXPECT_EQ(r.FlexibleAlgorithm, 129u);
        EXPECT_EQ(r.srv6_opcode_list.count, 0u);
        route_free(&r);

        const std::string name = key_name(p, len);
        std::string rec;
        ASSERT_EQ(get(tpath() + "proto/static/________/route/" + name.substr(0, name.find(',')) + "/" +
                          name.substr(name.find(',') + 1),
                      &rec),
                  0u);
        coprin6_edm_route_t pr{};
        ASSERT_EQ(bag_decode(rec.data(), (uint32_t)rec.size(), &pr, rd), 0u);
        EXPECT_EQ(pr.SRv6Info.IsSRv6Endpoint, t.func ? 1u : 0u);
        EXPECT_EQ(pr.SRv6Info.SRv6EndpointBehavior.Type, t.func);
        // The protocol's form has the endpoint behaviour but not the locator mark, for the marked
        // route as well.
        EXPECT_EQ(pr.SRv6Info.IsSRv6Locator, 0u);
        bag_free_indirections(&pr, rd);
    }
}

// The path's SRv6 part follows its route's endpoint function, which alone
// changes: under function 81 micro-SIDs stay unpacked, so the table holds
// no SID-list value for the path and the part is empty; under any other it
// holds the packed carrier again.
TEST_P(RibShow, PathSrv6InfoFollowsTheEndpointFunction)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    const std::vector<uint8_t> sids = rib_scenario::sid_list(2, 4, 3, 32, 16);
    uint8_t p[16], len;
    prefix(32, 0, p, &len);
    auto send = [&](uint32_t func) {
        coprin_batch_buffer_init(c, buf_, table, st);
        ASSERT_EQ(coprin_batch_buffer_init_route(c, buf_, p, len), 1);
        ASSERT_EQ(coprin_batch_buffer_route_set_fields(c, buf_, 1, 0, 0, 0, 0), 1);
        if (func) {
            // The library refuses 81 of its producers: the open route
            // item's word at byte 36 (host order) takes it.
            ASSERT_EQ(coprin_batch_buffer_route_set_srv6_end_func_type(c, buf_, 57), 1);
            // The setter is called with 57, which it accepts, and the number it stored is then
            // overwritten. Going through the setter leaves the item as it is for a route with a
            // function, and only the value differs.
            uint8_t *item = buf_->msg + 48 + buf_->route_in - 1;
            const uint32_t f = func;
            memcpy(item + 36, &f, 4);
        }
        ASSERT_EQ(coprin_batch_buffer_add_route3(c, buf_), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 7, nh, 0, 0, afi(), nullptr), 1);
        ASSERT_EQ(coprin_batch_buffer_path_set_srv6_sid_list(c, buf_, sids.data()), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
        ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);
    };
    struct seen {
        // The fields start as ~0, which none of the steps expects. A read that finds no route, or
        // a route without a path, thus cannot be taken for a match, and the values show in the
        // message of a failed check.
        uint32_t endpoint = ~0u, carriers = ~0u, usids = ~0u;
    };
    auto read = [&] {
        seen v;
        coprin6_edm_route_t r{};
        if (!route_record(p, len, &r))
            return v;
        v.endpoint = r.SRv6Info.IsSRv6Endpoint;
        if (r.RoutePath) {
            v.carriers = r.RoutePath->SRv6Info.NumberOfSRv6_Carriers;
            v.usids = r.RoutePath->SRv6Info.SRv6_USIDInternal.count;
        }
        route_free(&r);
        return v;
    };
    const struct {
        // The steps go back and forth between 81 and other functions, so both directions of the
        // change are covered, from none and from 57. The three numbers are the function, the
        // carriers and the unpacked micro-SIDs.
        uint32_t func, carriers, usids;
    } steps[] = {{0, 1, 3}, {81, 0, 0}, {57, 1, 3}, {81, 0, 0}, {0, 1, 3}};
    for (const auto &t : steps) {
        SCOPED_TRACE("endpoint function " + std::to_string(t.func));
        ASSERT_NO_FATAL_FAILURE(send(t.func));
        seen v;
        EXPECT_TRUE(tessa_test::wait_for([&] {
            // The route exists from the first step on, so reading it once could give the state
            // before the change. The poll waits until all three values fit the step together.
            v = read();
            return v.endpoint == (t.func ? 1u : 0u) && v.carriers == t.carriers && v.usids == t.usids;
        })) << v.endpoint << " " << v.carriers << " " << v.usids;
    }
}

// Routes of one batch with the same paths as the route before them take
// its list without building their paths again: each shows as the same
// route sent in a batch of its own, with the same counts and order.
TEST_P(RibShow, RoutesOfOneBatchWithTheSamePathsShowAsRoutesSentAlone)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    struct shape {
        // A route's paths in short form: how many, over which interface, the last byte of the
        // first gateway, which counts up by one per path, and the metric they share.
        uint8_t paths, ifh, first;
        uint32_t metric;
    };
    // Runs of equal items, one of other paths between, one path, paths over
    // an interface (never taken from the list before), a metric change.
    const shape shapes[] = {{8, 0, 1, 5}, {8, 0, 1, 5}, {8, 0, 1, 5}, {3, 0, 20, 5}, {8, 0, 1, 5}, {1, 0, 1, 9},
                            {1, 0, 1, 9}, {8, 7, 1, 5}, {8, 7, 1, 5}, {2, 0, 1, 5}, {2, 0, 1, 6}, {2, 0, 1, 6}};
    const size_t n = sizeof shapes / sizeof shapes[0];
    // Adds route i of a set to the open batch. Set 40 goes out in one batch and set 41 one route
    // at a time, so routes with the same i in both sets differ in the prefix alone.
    auto add = [&](uint8_t set, size_t i) {
        uint8_t p[16], len;
        prefix(set, (uint8_t)i, p, &len);
        ASSERT_EQ(a_.add_route(buf_, p, len, 1, 0), 1);
        for (uint8_t k = 0; k < shapes[i].paths; k++) {
            uint8_t nh[16] = {};
            if (afi() == 1)
                nh[0] = 192, nh[3] = (uint8_t)(shapes[i].first + k);
            else
                nh[0] = 0xfe, nh[1] = 0x80, nh[15] = (uint8_t)(shapes[i].first + k);
            ASSERT_EQ(a_.add_path(buf_, shapes[i].ifh, 0, nh, nullptr, shapes[i].metric, 0, 0), 1);
        }
    };
    a_.init(buf_, table, st);
    for (size_t i = 0; i < n; i++)
        add(40, i);
    ASSERT_GE(a_.send(c, buf_, out_), 0);
    for (size_t i = 0; i < n; i++) {
        a_.init(buf_, table, st);
        add(41, i);
        ASSERT_GE(a_.send(c, buf_, out_), 0);
    }
    // The version before each run's first route: none in the fresh table,
    // then the first run's last.
    uint32_t version[2] = {};
    {
        // The last route of the first run gives the version at which the second run started. The
        // first run started with an empty table, so its base stays 0.
        uint8_t last[16], len;
        prefix(40, (uint8_t)(n - 1), last, &len);
        coprin6_edm_route_t r{};
        ASSERT_TRUE(route_record(last, len, &r));
        version[1] = r.Version;
        route_free(&r);
    }
    for (size_t i = 0; i < n; i++) {
        uint8_t one[16], alone[16], len;
        prefix(40, (uint8_t)i, one, &len);
        prefix(41, (uint8_t)i, alone, &len);
        // The routes' ages may differ by a second.
        const std::regex age("[0-9]{2}:[0-9]{2}:[0-9]{2}");
        std::string a = std::regex_replace(plorin("-d -I -p " + text_of(one, afi()) + "/" + std::to_string(len)), age, "");
        const std::string b =
            std::regex_replace(plorin("-d -I -p " + text_of(alone, afi()) + "/" + std::to_string(len)), age, "");
        // The printed address of the first route is replaced by that of its twin, so that the two
        // texts can be compared whole. The search goes on behind the text just put in. The check
        // that b contains its own address rules out two equal but empty outputs.
        const std::string from = text_of(one, afi()), to = text_of(alone, afi());
        for (size_t at = a.find(from); at != std::string::npos; at = a.find(from, at + to.size()))
            a.replace(at, from.size(), to);
        EXPECT_NE(b.find(to), std::string::npos) << b;
        EXPECT_EQ(a, b) << "route " << i;
        coprin6_edm_route_t x{}, y{};
        ASSERT_TRUE(route_record(one, len, &x));
        ASSERT_TRUE(route_record(alone, len, &y));
        // Versions count the table's changes: each route moves it on as far.
        EXPECT_EQ(std::make_tuple(x.Flags, x.ExtendedFlags, x.Metric, x.PathsCount, x.Priority, x.PICCount, x.Active,
                                  x.PrivateFlags, x.PrivateFlags2, x.Version - version[0], x.Distance, x.RouteType),
                  std::make_tuple(y.Flags, y.ExtendedFlags, y.Metric, y.PathsCount, y.Priority, y.PICCount, y.Active,
                                  y.PrivateFlags, y.PrivateFlags2, y.Version - version[1], y.Distance, y.RouteType))
            << "route " << i;
        // The bases move on with the loop, so each difference covers a single route. The absolute
        // versions of the two runs cannot be equal, as the second run was sent later.
        version[0] = x.Version;
        version[1] = y.Version;
        route_free(&x);
        route_free(&y);
    }
    // One list for each set of paths, each route of both runs counted once.
    const std::string lists = plorin("-S -d");
    const std::regex refs("Number of proute references: ([0-9]+)");
    size_t count = 0, users = 0;
    // Adds up the references the tool prints for each list. The twelve shapes have six different
    // sets of paths, and both runs use the same ones: six lists with 2 * 12 = 24 references. A
    // list made twice would raise the count, a reference missed would lower the sum.
    for (std::sregex_iterator m(lists.begin(), lists.end(), refs), end; m != end; ++m, count++)
        users += std::stoul((*m)[1]);
    EXPECT_EQ(count, 6u) << lists;
    EXPECT_EQ(users, 2 * n) << lists;
}

// Runs the tests of RibShow once for each server. The values are the family number, the program,
// which also names the test instance, and the id of the table the tests write to.
INSTANTIATE_TEST_SUITE_P(Families, RibShow,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });
// With the first encapsulation-id interface a labelled path of the active
// route takes its id when given again (changed in place): its record shows
// the id the GRID receiver is sent, read again unchanged; a plain path and
// the prefix hold none.
class RibShowFeidV1 : public RibShow {
protected:
    // Replaces the set-up of the base class and does not call it, because the configuration file
    // has to be in the test root before the server starts. The order is fixed by what each step
    // needs: root, file, broker, server, its socket, and then the buffers and the connection for
    // show data.
    void SetUp() override
    {
        root_ = std::make_unique<TempRoot>();
        mkdir(root_->host("/etc").c_str(), 0755);
        // Turns the second version of the encapsulation-id interface off. The test of NHIDs and
        // encapsulation ids runs with the second version and expects -2 where this one expects an
        // id.
        std::ofstream(root_->host("/etc/platform.conf")) << "fib_encap_id_v2=0\n";
        broker_ = std::make_unique<dravo_test::Broker>();
        ASSERT_TRUE(broker_->ready());
        a_ = GetParam().afi == 1 ? API(coprin4) : API(coprin6);
        server_ = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(GetParam().prog)},
                                         std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "1"}},
                                         root_->host("/server.out"));
        const std::string svc = root_->host(std::string("/dev/ip/") + GetParam().prog);
        // The socket file shows that the server accepts clients. Binding earlier could fail, so
        // the set-up stops here if the file does not appear.
        ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
        out_ = a_.out_alloc();
        buf_ = a_.alloc(0);
        ASSERT_EQ(dravo_bind(&show_, afi() == 1 ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/", DRAVO_BIND_OPTION_OPER),
                  0u);
    }
};

struct grid_ids {
    // Guards ids, which the callback writes and the test reads. Both take the lock for the access
    // alone.
    std::mutex mu;
    std::vector<fib_encap_id_t> ids;
    static void on_grid(void *record, void *user, uint32_t item_type)
    {
        auto *l = static_cast<grid_sync_list *>(record);
        // Lists of another type, lists without ids and empty ones are passed over. The last
        // condition also protects the access to the first element below. Only the first id of a
        // list is kept, which is enough for a test with one labelled path.
        if (item_type != RIB_ITEM_GRID_LIST || !l->with_ids || !l->num_keys)
            return;
        auto *g = static_cast<grid_ids *>(user);
        std::lock_guard<std::mutex> lk(g->mu);
        g->ids.push_back(l->encap_id_list[0]);
    }
};

// The receiver joins before the routes are sent, so the id reaches it as an update. The labelled
// route then gets its id, the route records have to show the same number, and reading them must
// not cause another message. Both ends are connections of the test itself.
TEST_P(RibShowFeidV1, LabelledPathShowsTheIdItHolds)
{
    coprin_conn_p gc = bind();
    ASSERT_EQ(coprin_redist_batch_init2(gc, 10, 0x1), 0u);
    uint32_t count = 0;
    ASSERT_EQ(coprin_redist_batch_finish(gc, &count), 0u);
    coprin_conn_p c = bind();
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    uint8_t p0[16], l0, p1[16], l1;
    prefix(43, 0, p0, &l0);
    prefix(43, 1, p1, &l1);
    const uint32_t label = 16001;
    // The batch is sent twice without a change. The first round creates the routes; in the second
    // the labelled path is given again to a route that is already active, and this is when it
    // takes its id.
    for (int round = 0; round < 2; round++) {
        coprin_batch_buffer_init(c, buf_, GetParam().table, st);
        ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, p0, l0, 1, 0), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 7, nh, 0, 0, 2, nullptr), 1);
        ASSERT_EQ(coprin_batch_buffer_path_set_remote_label_stack(c, buf_, 1, &label), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
        ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, p1, l1, 1, 0), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path(c, buf_, 7, 0, nh, coprin_client_get_afi(c), nullptr, 0, 0, 0), 1);
        ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);
    }
    grid_ids g;
    ASSERT_TRUE(tessa_test::wait_for([&] {
        // The fetch calls on_grid for what is waiting, so the lock is taken only after it has
        // returned. The callback takes the same lock and would otherwise block on it.
        EXPECT_EQ(coprin_fetch_update(gc, &g, COPRIN_FETCH_GRID, (void *)grid_ids::on_grid, COPRIN_FETCH_END), 0u);
        std::lock_guard<std::mutex> lk(g.mu);
        return !g.ids.empty();
    }));
    const fib_encap_id_t sent = g.ids.front();
    // The three highest values are no ids, so the number received has to lie below them before it
    // is compared with the record.
    EXPECT_LT(sent, (fib_encap_id_t)-3);
    for (int read = 0; read < 2; read++) {
        coprin6_edm_route_t r0{}, r1{};
        ASSERT_TRUE(route_record(p0, l0, &r0));
        ASSERT_TRUE(route_record(p1, l1, &r1));
        ASSERT_NE(r0.RoutePath, nullptr);
        ASSERT_NE(r1.RoutePath, nullptr);
        // Read in two turns, because showing the id must not use it up or replace it. The plain
        // path and the prefix hold -2 both times.
        EXPECT_EQ(r0.RoutePath->mpls_feid, sent) << read;
        EXPECT_EQ(r1.RoutePath->mpls_feid, (uint64_t)-2);
        EXPECT_EQ(r0.prefix_feid, (uint64_t)-2);
        route_free(&r0);
        route_free(&r1);
    }
    // Reading the records queued nothing more to the receiver.
    EXPECT_EQ(coprin_fetch_update(gc, &g, COPRIN_FETCH_GRID, (void *)grid_ids::on_grid, COPRIN_FETCH_END), 0u);
    std::lock_guard<std::mutex> lk(g.mu);
    // One message in all: the fetch just above found nothing new after the two readings of the
    // records. A second id here would mean that reading the show data made the server send again.
    EXPECT_EQ(g.ids.size(), 1u);
}

// The derived fixture is a suite of its own, so it needs its own instantiation. It runs only the
// test written for it and does not repeat those of RibShow.
INSTANTIATE_TEST_SUITE_P(Families, RibShowFeidV1,
                         ::testing::Values(family{2, "coprin6", 0xE0800000u}, family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

}  // namespace
