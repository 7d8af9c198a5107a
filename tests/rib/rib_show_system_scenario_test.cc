// The RIB's show data read with the data store's tool and the RIB show
// tools, as an operator reads it: the system started as the run command
// starts it, with gRIBI next hops, groups and entries programmed through
// tessald; and, beside a server of each family, the shared-attribute
// kinds, the IID manager's views and the pruned update-group nodes; and
// a standby pair, the standby serving what the active serves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "addr_text.h"
#include "bag.h"
#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_aft.h"
#include "coprin_batch_generic.h"
#include "coprin_batch_path.h"
#include "coprin_batch_route.h"
#include "coprin_iid.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "dravo.h"
#include "iidmgr_edm_bag.h"
#include "plat_root.h"
#include "fundle.h"
#include "gribi/gribi.grpc.pb.h"
#include "rib_client_batch_buf.h"
#include "rib_scenario_show.h"
#include "rib_scenario_sid.h"
#include "rib_scenario_system.h"
#include "rib_scenario_tool.h"
#include "sysmgr.h"
#include "sysmgr_procs.h"
#include "sl_aft_record.h"
#include "tessa_test.h"

namespace {
using rib_scenario::parse_tool;
using rib_scenario::tool_record;

// A program's standard output and error.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// A row of a tool table: the path under the root (a datalist when it ends
// in "/"), the entry that holds the values (empty: any, or the get's one
// record), the record's name, its leading field names in order, and
// values that entry shows.
struct row {
    std::string path;
    std::string entry;
    std::string record;
    std::vector<std::string> lead;
    std::map<std::string, std::string> want;
    unsigned nth = 0;  // of the entries of that name, the one to read
};

// Checks each row through `dravo get` or `dravo datalist` under root.
void check_rows(const std::string &root, const std::vector<row> &rows)
{
    const std::string dravo = tessa_test::bin_path("dravo");
    for (const row &k : rows) {
        const bool dl = k.path.back() == '/';
        const std::string out = run(dravo + (dl ? " datalist '" : " get '") + root + k.path + "'");
        const std::vector<tool_record> recs = parse_tool(out);
        ASSERT_FALSE(recs.empty()) << root << k.path << "\n" << out;
        if (!dl) {
            EXPECT_EQ(recs.size(), 1u) << k.path;
        }
        const tool_record *hit = nullptr;
        unsigned seen = 0;
        for (const tool_record &r : recs) {
            EXPECT_EQ(r.record, k.record) << k.path;
            ASSERT_GE(r.fields.size(), k.lead.size()) << k.path;
            EXPECT_EQ(std::vector<std::string>(r.fields.begin(), r.fields.begin() + (long)k.lead.size()), k.lead)
                << k.path;
            EXPECT_EQ(r.printed, r.fields.size()) << k.path;  // a value per field name
            if ((k.entry.empty() || r.entry == k.entry) && seen++ == k.nth)
                hit = &r;
        }
        ASSERT_NE(hit, nullptr) << root << k.path << " has no entry " << k.entry << "\n" << out;
        for (const auto &[field, value] : k.want) {
            ASSERT_TRUE(hit->values.count(field)) << k.path << " " << field << "\n" << out;
            EXPECT_EQ(hit->values.at(field), value) << root << k.path << " " << k.entry << " " << field << "\n" << out;
        }
    }
}

std::string hex_colons(const std::vector<uint8_t> &b)
{
    std::string s;
    char two[4];
    for (size_t i = 0; i < b.size(); i++) {
        snprintf(two, sizeof two, i ? ":%02x" : "%02x", b[i]);
        s += two;
    }
    return s;
}

// The route key of a prefix as the show data names it ("<hex address>/<hex
// length>").
std::string route_key(uint32_t afi, const char *text, uint8_t len)
{
    ip_addr_text_t a{};
    a.family = afi == 1 ? AF_INET : AF_INET6;
    a.length = afi == 1 ? 4 : 16;
    EXPECT_EQ(inet_pton(a.family, text, a.addr), 1) << text;
    char hex[40];
    EXPECT_EQ(ip_addr2hex_string(&a, hex, sizeof hex), 0u);
    char out[64];
    snprintf(out, sizeof out, "%s/%x", hex, len);
    return out;
}

// The system as the run command starts it, under a private root: every
// fragment's processes with their own arguments and environment.
class RibShowSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = std::make_unique<tessa_test::TempRoot>();
        port_ = rib_scenario::free_port();
        ASSERT_NE(port_, 0);
        out_ = root_->host("/run.out");
        run_ = rib_scenario::run_system(port_, out_);
        ASSERT_TRUE(rib_scenario::system_up(*run_, out_)) << tessa_test::read_file(out_);
    }
    void TearDown() override
    {
        stub_.reset();
        ch_.reset();
        rib_scenario::stop_system(run_);
        root_.reset();
    }
    // A TLS channel to tessald as the run command configured it, trusting
    // its own certificate, and the demo user's credentials.
    void connect()
    {
        const std::string pem = root_->host("/misc/config/grpc/tessal.pem");
        std::string subject;
        ASSERT_EQ(tessa_test::run_capture({"/usr/bin/openssl", "x509", "-in", pem, "-noout", "-subject", "-nameopt",
                                           "multiline"},
                                          &subject),
                  0);
        const size_t cn = subject.find("commonName");
        ASSERT_NE(cn, std::string::npos) << subject;
        std::string host = subject.substr(subject.find('=', cn) + 1);
        host = host.substr(0, host.find('\n'));
        host.erase(0, host.find_first_not_of(' '));
        password_ = tessa_test::read_file(root_->host("/etc/aaa/demo.password"));
        password_.erase(password_.find_last_not_of("\n ") + 1);
        grpc::SslCredentialsOptions o;
        o.pem_root_certs = tessa_test::read_file(pem);
        grpc::ChannelArguments args;
        args.SetSslTargetNameOverride(host);
        ch_ = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_), grpc::SslCredentials(o), args);
        stub_ = gribi::gRIBI::NewStub(ch_);
    }
    void login(grpc::ClientContext &ctx)
    {
        ctx.AddMetadata("username", "demo");
        ctx.AddMetadata("password", password_);
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    }
    bool gribi_ready()
    {
        grpc::ClientContext ctx;
        login(ctx);
        gribi::GetRequest req;
        req.set_name("default");
        req.set_aft(gribi::NEXTHOP);
        auto rd = stub_->Get(&ctx, req);
        gribi::GetResponse r;
        while (rd->Read(&r)) {
        }
        return rd->Finish().ok();
    }

    std::unique_ptr<tessa_test::TempRoot> root_;
    std::unique_ptr<tessa_test::Proc> run_;
    std::string out_, password_;
    int port_ = 0;
    std::shared_ptr<grpc::Channel> ch_;
    std::unique_ptr<gribi::gRIBI::Stub> stub_;
};

gribi::AFTOperation aft_op(uint64_t id)
{
    gribi::AFTOperation o;
    o.set_id(id);
    o.set_network_instance("default");
    o.set_op(gribi::AFTOperation::ADD);
    o.mutable_election_id()->set_low(1);
    return o;
}

// Next hops, groups and an entry of each family programmed through gRIBI
// read back from both servers: the next hops and groups as the IPv6
// server's AFT records (the bytes the client's objects became), the
// entries as routes of their tables with the group's next hops, in the
// data store's tool and in the RIB show tools.
TEST_F(RibShowSystem, GribiEntriesReadBackThroughTheTools)
{
    connect();
    ASSERT_TRUE(tessa_test::wait_for([&] { return gribi_ready(); }, std::chrono::seconds(120)))
        << tessa_test::read_file(root_->host("/var/log/tessald_go.log"));

    struct nh {
        uint64_t index;
        const char *addr;
    };
    const nh hops[] = {{1, "192.0.2.1"}, {2, "192.0.2.2"}, {3, "2001:db8:ff::3"}};
    struct group {
        uint64_t id;
        std::vector<std::pair<uint64_t, uint32_t>> members;
    };
    // Group 2 shares its AFT id with next hop 2: two records of one pair.
    const group groups[] = {{2, {{1, 3}, {2, 1}}}, {20, {{3, 1}}}};
    grpc::ClientContext ctx;
    login(ctx);
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(180));
    auto s = stub_->Modify(&ctx);
    gribi::ModifyRequest req;
    gribi::ModifyResponse rsp;
    auto *p = req.mutable_params();
    p->set_redundancy(gribi::SessionParameters::SINGLE_PRIMARY);
    p->set_persistence(gribi::SessionParameters::PRESERVE);
    p->set_ack_type(gribi::SessionParameters::RIB_AND_FIB_ACK);
    ASSERT_TRUE(s->Write(req) && s->Read(&rsp));
    ASSERT_EQ(rsp.session_params_result().status(), gribi::SessionParametersResult::OK);
    req.Clear();
    req.mutable_election_id()->set_low(1);
    ASSERT_TRUE(s->Write(req) && s->Read(&rsp));
    req.Clear();
    uint64_t id = 1;
    for (const nh &h : hops) {
        gribi::AFTOperation o = aft_op(id++);
        o.mutable_next_hop()->set_index(h.index);
        o.mutable_next_hop()->mutable_next_hop()->mutable_ip_address()->set_value(h.addr);
        *req.add_operation() = o;
    }
    for (const group &g : groups) {
        gribi::AFTOperation o = aft_op(id++);
        o.mutable_next_hop_group()->set_id(g.id);
        for (const auto &[m, w] : g.members) {
            auto *x = o.mutable_next_hop_group()->mutable_next_hop_group()->add_next_hop();
            x->set_index(m);
            x->mutable_next_hop()->mutable_weight()->set_value(w);
        }
        *req.add_operation() = o;
    }
    {
        gribi::AFTOperation o = aft_op(id++);
        o.mutable_ipv4()->set_prefix("198.51.100.0/24");
        o.mutable_ipv4()->mutable_ipv4_entry()->mutable_next_hop_group()->set_value(2);
        *req.add_operation() = o;
        o = aft_op(id++);
        o.mutable_ipv6()->set_prefix("2001:db8:57::/48");
        o.mutable_ipv6()->mutable_ipv6_entry()->mutable_next_hop_group()->set_value(20);
        *req.add_operation() = o;
    }
    const uint64_t ops = id - 1;
    ASSERT_TRUE(s->Write(req));
    std::map<uint64_t, gribi::AFTResult::Status> last;
    auto all_final = [&] {
        for (uint64_t i = 1; i <= ops; i++)
            if (!last.count(i) || last[i] == gribi::AFTResult::RIB_PROGRAMMED)
                return false;
        return true;
    };
    while (!all_final()) {
        ASSERT_TRUE(s->Read(&rsp)) << tessa_test::read_file(root_->host("/var/log/tessald_go.log"));
        for (const auto &r : rsp.result())
            last[r.id()] = r.status();
    }
    // The system's forwarding stand-ins program no kernel here (no
    // fib_default_netns): they refuse the two entries, which are then FIB
    // failed; the next hops and groups alone give forwarding nothing.
    for (uint64_t i = 1; i <= ops; i++)
        EXPECT_EQ(last[i], i > ops - 2 ? gribi::AFTResult::FIB_FAILED : gribi::AFTResult::FIB_PROGRAMMED)
            << "operation " << i;

    // The next hops and groups: type-18 records of the IPv6 server's AFT
    // table in the default VRF, named by AFT id, holding the bytes the
    // library made of what the client sent.
    const uint32_t vrf = 0x60000000u;
    auto quoted = [](const std::string &t) { return "\"" + t + "\""; };
    std::vector<row> rows6;
    const std::vector<std::string> lead = {"key", "data", "ProtocolID", "ClientID"};
    for (const nh &h : hops) {
        slapi_aft::Nh n;
        n.afi = strchr(h.addr, ':') ? 2 : 1;
        ASSERT_EQ(inet_pton(n.afi == 1 ? AF_INET : AF_INET6, h.addr, n.addr), 1);
        char name[24];
        snprintf(name, sizeof name, "0x%lx", (unsigned long)h.index);
        rows6.push_back({"vrf/default/aft/nh/", name, "coprin6_edm_opaque_obj", lead,
                         {{"Type", "18"},
                          {"DecodedKey", quoted(hex_colons(slapi_aft::key(slapi_aft::kNh, vrf, h.index)))},
                          {"DecodedData", quoted(hex_colons(slapi_aft::encode(n)))}}});
    }
    for (const group &g : groups) {
        slapi_aft::Nhg n;
        n.members = g.members;
        char name[24];
        snprintf(name, sizeof name, "0x%lx", (unsigned long)g.id);
        const std::map<std::string, std::string> want = {
            {"Type", "18"},
            {"DecodedKey", quoted(hex_colons(slapi_aft::key(slapi_aft::kNhg, vrf, g.id)))},
            {"DecodedData", quoted(hex_colons(slapi_aft::encode(n)))}};
        // The datalist names both records of a shared pair "0x2": the
        // group's is the second.
        rows6.push_back({"vrf/default/aft/nh/", name, "coprin6_edm_opaque_obj", lead, want, g.id == 2 ? 1u : 0u});
        if (g.id == 2)
            continue;
        // One record by its AFT id, in hexadecimal or decimal.
        rows6.push_back({std::string("vrf/default/aft/nh/") + name, "", "coprin6_edm_opaque_obj", lead, want});
        rows6.push_back({"vrf/default/aft/nh/" + std::to_string(g.id), "", "coprin6_edm_opaque_obj", lead, want});
    }
    // One next hop by its id; pages of the list go on after their start,
    // past both records of the start's pair when it names a group too.
    rows6.push_back({"vrf/default/aft/nh/0x2", "", "coprin6_edm_opaque_obj", lead, rows6[1].want});
    {
        dravo_conn_t c = nullptr;
        ASSERT_EQ(dravo_bind(&c, "/oper/coprin-6/gl/", DRAVO_BIND_OPTION_OPER), 0u);
        struct page_row {
            const char *start;
            uint32_t count;
            std::vector<std::string> names;
            uint32_t more;
        } pages[] = {
            // A pair's two records go on one page, past its count.
            {"", 2, {"0x1", "0x2", "0x2"}, 1},
            {"", 3, {"0x1", "0x2", "0x2"}, 1},
            {"0x1", 1, {"0x2", "0x2"}, 1},
            {"0x2", 1, {"0x3"}, 1},
            {"0x2", 5, {"0x3", "0x14"}, 0},
            {"3", 5, {"0x14"}, 0},
            {"0x4", 5, {"0x14"}, 0},  // a start that names none goes on after it
        };
        for (const page_row &pr : pages) {
            dravo_list_t list = nullptr;
            uint32_t more = 9;
            ASSERT_EQ(dravo_list_page(c, "vrf/default/aft/nh/", pr.start, pr.count, &list, &more, 0), 0u)
                << pr.start;
            std::vector<std::string> got;
            const char *name;
            int32_t type;
            const void *d;
            uint32_t len, word;
            while (dravo_datalist_next(list, &name, &type, &d, &len, &word) == 0)
                got.emplace_back(name);
            dravo_list_free(list);
            EXPECT_EQ(got, pr.names) << "from " << pr.start;
            EXPECT_EQ(more, pr.more) << "from " << pr.start;
        }
        dravo_list_t none = nullptr;
        uint32_t more = 0;
        EXPECT_EQ(dravo_list_page(c, "vrf/default/aft/nh/", "0x14", 5, &none, &more, 0), DRAVO_ERR_NOT_FOUND);
        if (none)
            dravo_list_free(none);
        dravo_unbind(c);
    }
    // The entries: routes of the "application" protocol, one path per
    // member of the entry's group.
    const std::string t6 = "vrf/default/afi/IPv6/safi/Unicast/table/default/";
    const std::string t4 = "vrf/default/afi/IPv4/safi/Unicast/table/default/";
    const std::string k6 = route_key(2, "2001:db8:57::", 48), k4 = route_key(1, "198.51.100.0", 24);
    const std::vector<std::string> rlead = {"Prefix", "PrefixLength", "RouteVersion", "ProtocolID", "ProtocolName"};
    rows6.push_back({t6 + "route/" + k6, "", "coprin6_edm_route", rlead,
                     {{"PrefixLength", "48"}, {"ProtocolName", "\"application\""}, {"PathsCount", "1"}}});
    rows6.push_back({t6 + "route/", k6.substr(0, k6.find('/')) + "," + k6.substr(k6.find('/') + 1),
                     "coprin6_edm_route", rlead, {{"PrefixLength", "48"}}});
    // The tables and the one protocol in them, with the entries' counts.
    const std::vector<std::string> tlead = {"tableid", "afi", "safi", "vrf_name"},
                                   plead = {"ProtocolNames", "Instance", "Version"};
    rows6.push_back(
        {t6 + "info", "", "coprin6_edm_table", tlead, {{"tableid", "3766484992"}, {"vrf_name", "\"default\""}}});
    rows6.push_back({t6 + "proto/", "", "coprin6_edm_proto", plead,
                     {{"ProtocolNames", "\"application\""}, {"RoutesCounts", "1"}, {"PathsCount", "1"}}});
    check_rows("/oper/coprin-6/gl/", rows6);
    check_rows("/oper/coprin-4/gl/",
               {{t4 + "route/" + k4, "", "coprin4_edm_route", rlead,
                 {{"PrefixLength", "24"}, {"ProtocolName", "\"application\""}, {"PathsCount", "2"}}},
                {t4 + "route/", k4.substr(0, k4.find('/')) + "," + k4.substr(k4.find('/') + 1), "coprin4_edm_route",
                 rlead, {{"PathsCount", "2"}}},
                {t4 + "info", "", "coprin4_edm_table", tlead, {{"tableid", "3758096384"}, {"vrf_name", "\"default\""}}},
                {t4 + "proto/", "", "coprin4_edm_proto", plead,
                 {{"ProtocolNames", "\"application\""}, {"RoutesCounts", "1"}, {"PathsCount", "2"}}}});
    // The IPC roots list the protocol by its raw name.
    for (const auto &[ipc_root, t] : {std::pair{"/ipc/gl/coprin-6/", t6}, std::pair{"/ipc/gl/coprin-4/", t4}}) {
        dravo_conn_t ipc = nullptr;
        ASSERT_EQ(dravo_bind(&ipc, ipc_root, DRAVO_BIND_OPTION_OPER), 0u);
        uint32_t count = 0;
        dravo_datalist_t dl = nullptr;
        ASSERT_EQ(dravo_datalist(ipc, (t + "proto/").c_str(), nullptr, &count, &dl, 0), 0u) << ipc_root;
        std::vector<std::string> names;
        const char *name;
        int32_t type;
        const void *d;
        uint32_t len, word;
        while (dravo_datalist_next(dl, &name, &type, &d, &len, &word) == 0) {
            ASSERT_EQ(len, 80u) << ipc_root;
            names.emplace_back(static_cast<const char *>(d));
        }
        dravo_datalist_free(dl);
        dravo_unbind(ipc);
        EXPECT_EQ(names, std::vector<std::string>{"application"}) << ipc_root;
    }
    // Each group is also a route of the library's local-iid protocol under
    // the IID prefix of its context: the group view lists the client's
    // groups by AFT id, and each record, by get and by datalist, has one
    // path per member with the member's weight and its AFT id.
    {
        auto group_route = [&](const void *buf, uint32_t len, const group &g) {
            coprin6_edm_route_t r{};
            ASSERT_EQ(bag_decode(buf, len, &r, &coprin6_edm_route_bag), 0u) << g.id;
            coprin_iid_ctx gctx{};
            gctx.kind = COPRIN_IID_CTX_AFT_NHG;
            gctx.vrf_id = vrf;
            gctx.aft_id = g.id;
            coprin_iid_prefix want{};
            ASSERT_EQ(coprin_iid_get_prefix_from_iid(2, 0, &gctx, &want), 0u);
            EXPECT_EQ(memcmp(r.Prefix, want.addr, 16), 0) << g.id;
            EXPECT_EQ(r.PrefixLength, 128u) << g.id;
            EXPECT_STREQ(r.ProtocolName, "local-iid") << g.id;
            std::vector<std::pair<uint64_t, uint32_t>> members;
            for (const coprin6_edm_path_t *p = r.RoutePath; p; p = p->next) {
                EXPECT_EQ(p->HasViaAFT_ID, 1u) << g.id;
                EXPECT_EQ(p->ViaAFT_ID.VRF_ID, vrf) << g.id;
                EXPECT_EQ(p->ViaAFT_ID.Type, COPRIN_VIA_AFT_NEXT_HOP) << g.id;
                members.emplace_back(p->ViaAFT_ID.AFT_ID, p->LoadMetric);
            }
            std::sort(members.begin(), members.end());
            EXPECT_EQ(members, g.members) << g.id;
            bag_free_indirections(&r, &coprin6_edm_route_bag);
        };
        dravo_conn_t c = nullptr;
        ASSERT_EQ(dravo_bind(&c, "/oper/coprin-6/gl/", DRAVO_BIND_OPTION_OPER), 0u);
        dravo_list_t list = nullptr;
        uint32_t more = 9;
        ASSERT_EQ(dravo_list_page(c, "vrf/default/aft/nhg/", "", 0, &list, &more, 0), 0u);
        std::vector<std::string> names;
        const char *name;
        int32_t type;
        const void *d;
        uint32_t len, word;
        while (dravo_datalist_next(list, &name, &type, &d, &len, &word) == 0)
            names.emplace_back(name);
        dravo_list_free(list);
        EXPECT_EQ(names, (std::vector<std::string>{"0x2", "0x14"}));
        EXPECT_EQ(more, 0u);
        uint32_t count = 0;
        dravo_datalist_t dl = nullptr;
        ASSERT_EQ(dravo_datalist(c, "vrf/default/aft/nhg/", nullptr, &count, &dl, 0), 0u);
        size_t i = 0;
        while (dravo_datalist_next(dl, &name, &type, &d, &len, &word) == 0) {
            ASSERT_LT(i, std::size(groups));
            char want[24];
            snprintf(want, sizeof want, "0x%lx", (unsigned long)groups[i].id);
            EXPECT_STREQ(name, want);
            group_route(d, len, groups[i++]);
        }
        dravo_datalist_free(dl);
        EXPECT_EQ(i, std::size(groups));
        for (const group &g : groups) {
            int32_t t = 0;
            void *buf = nullptr;
            uint32_t n = 0;
            char path[48];
            snprintf(path, sizeof path, "vrf/default/aft/nhg/0x%lx", (unsigned long)g.id);
            ASSERT_EQ(dravo_item_get(c, path, &t, &buf, &n, 0), 0u) << path;
            group_route(buf, n, g);
            free(buf);
        }
        dravo_unbind(c);
        // The tool prints them as route records, in either base.
        check_rows("/oper/coprin-6/gl/",
                   {{"vrf/default/aft/nhg/", "0x2", "coprin6_edm_route", rlead,
                     {{"PrefixLength", "128"}, {"ProtocolName", "\"local-iid\""}, {"PathsCount", "2"}}},
                    {"vrf/default/aft/nhg/20", "", "coprin6_edm_route", rlead,
                     {{"PrefixLength", "128"}, {"ProtocolName", "\"local-iid\""}, {"PathsCount", "1"}}}});
    }

    // The paths' values below the top record: each member's next hop, its
    // weight, and the member's AFT id in the default VRF.
    struct want_path {
        const char *addr;
        uint32_t weight;
        uint64_t aft;
    };
    auto paths_of = [&](uint32_t afi, const std::string &path, std::vector<want_path> want) {
        dravo_conn_t c = nullptr;
        ASSERT_EQ(dravo_bind(&c, afi == 1 ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/", DRAVO_BIND_OPTION_OPER), 0u);
        int32_t type = 0;
        void *buf = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(dravo_item_get(c, path.c_str(), &type, &buf, &len, 0), 0u) << path;
        const bag_desc_t *d = afi == 1 ? &coprin4_edm_route_bag : &coprin6_edm_route_bag;
        coprin6_edm_route_t r{};
        ASSERT_EQ(bag_decode(buf, len, &r, d), 0u);
        free(buf);
        dravo_unbind(c);
        size_t i = 0;
        for (const coprin6_edm_path_t *p = r.RoutePath; p; p = p->next, i++) {
            ASSERT_LT(i, want.size()) << path;
            uint8_t a[16] = {};
            ASSERT_EQ(inet_pton(afi == 1 ? AF_INET : AF_INET6, want[i].addr, a), 1);
            EXPECT_EQ(memcmp(p->Address, a, afi == 1 ? 4 : 16), 0) << path << " path " << i;
            EXPECT_EQ(p->LoadMetric, want[i].weight) << path << " path " << i;
            EXPECT_EQ(p->HasViaAFT_ID, 1u) << path << " path " << i;
            EXPECT_EQ(p->ViaAFT_ID.AFT_ID, want[i].aft) << path << " path " << i;
            EXPECT_EQ(p->ViaAFT_ID.VRF_ID, vrf) << path << " path " << i;
            EXPECT_STREQ(p->ViaAFT_ID.VRFName, "default") << path << " path " << i;
        }
        EXPECT_EQ(i, want.size()) << path;
        bag_free_indirections(&r, d);
    };
    paths_of(1, t4 + "route/" + k4, {{"192.0.2.1", 3, 1}, {"192.0.2.2", 1, 2}});
    paths_of(2, t6 + "route/" + k6, {{"2001:db8:ff::3", 1, 3}});

    // The show tools: the entries in each route table, a line per path,
    // and tessald among the clients.
    const std::string p4 = run(tessa_test::bin_path("plorin4") + " -X 0x1 -Y 0x1 -Z default -V ________ -r");
    EXPECT_NE(p4.find("A    198.51.100.0/24 [5/0] via 192.0.2.1, "), std::string::npos) << p4;
    EXPECT_NE(p4.find("\n                     [5/0] via 192.0.2.2, "), std::string::npos) << p4;
    const std::string p6 = run(tessa_test::bin_path("plorin6") + " -X 0x2 -Y 0x1 -Z default -V ________ -r");
    EXPECT_NE(p6.find("A    2001:db8:57::/48 [5/0] via 2001:db8:ff::3, "), std::string::npos) << p6;
    for (const char *tool : {"plorin6 -X 0x2", "plorin4 -X 0x1"}) {
        const std::string c = run(tessa_test::bin_path(tool) + " -Y 0x1 -Z default -V ________ -C");
        EXPECT_NE(c.find(" tessald "), std::string::npos) << tool << "\n" << c;
    }

    s->WritesDone();
    ctx.TryCancel();
    s->Finish();
}

// Beside one server of each family: what producers give it, read back
// with the data store's tool.
class RibShowKinds : public rib_scenario::RibShowScenario {
protected:
    uint32_t afi() const { return GetParam().afi; }
    std::string root() const { return afi() == 1 ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/"; }
    // 10.57.<j>.0/24 or 2001:db8:57:<j>::/64
    void prefix(uint8_t j, uint8_t *b, uint8_t *len) const
    {
        memset(b, 0, 16);
        if (afi() == 1)
            b[0] = 10, b[1] = 57, b[2] = j, *len = 24;
        else
            b[0] = 0x20, b[1] = 0x01, b[2] = 0x0d, b[3] = 0xb8, b[5] = 57, b[7] = j, *len = 64;
    }
};

// The shared-attribute kinds of the paths' values: each in its view by
// datalist with the value the producer gave and the paths holding it; a
// segment-list id also by get and list from a start, and the summary;
// a route that goes drops its references, and the last takes the values.
TEST_P(RibShowKinds, AttributeKindsThroughTheTool)
{
    coprin_conn_p c = bind();
    const uint32_t table = GetParam().table;
    const uint16_t st = reg(c, 3, "", 1);
    ASSERT_NE(st, 0xFFFF);
    const bool v6 = afi() == 2;
    uint8_t nh[16] = {};
    if (afi() == 1)
        nh[0] = 192, nh[3] = 1;
    else
        nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 1;
    // Routes 0 and 1 carry every kind with the same values, route 2 only a
    // segment-list id of another value: type 2 id 0x555 twice, type 1 id
    // 0x999 once.
    const uint32_t ids[3][2] = {{2, 0x555}, {2, 0x555}, {1, 0x999}};
    const uint64_t ecomm[2] = {0x0002fde800000064ull, 0x0102030405060708ull};
    const coprin_batch_ecomm_array ecomms{2, 0, ecomm};
    const coprin_batch_nnh nnh[2] = {{1, 0, 0xc0000201u}, {2, 0, 0x77u}};
    const uint32_t l2[4] = {0x11, 0x22, 33, 44};
    // eVNI and VNI 5000, tunnel id 0x99, type 3 ("vxlan-l2").
    const uint32_t tun[6] = {0x2u | 0x4u | 0x8u | 3u << 5, 5000, 5000, 0x99, 0, 0};
    uint8_t via_sid[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 5};
    via_sid[15] = 1;
    uint8_t mvpn[24];
    for (uint8_t i = 0; i < 24; i++)
        mvpn[i] = (uint8_t)(i + 1);
    const uint8_t rt[8] = {0, 2, 0, 0, 0xfd, 0xe8, 0, 7};
    const uint32_t labels[2] = {16001, 16002};
    coprin_via_aft_id via{0x100000007ull, 0x7777, COPRIN_VIA_AFT_NEXT_HOP_GROUP, {}};
    // Two classic SIDs, a carrier each, named by length, address, metadata
    // (one SID) and the internal mark.
    const std::vector<uint8_t> sids = rib_scenario::sid_list(1, 1, 2, 32, 16);
    auto send_routes = [&](int del, uint8_t from, uint8_t to) {
        coprin_batch_buffer_init(c, buf_, table, st);
        for (uint8_t j = from; j < to; j++) {
            uint8_t p[16], len;
            prefix(j, p, &len);
            ASSERT_EQ(coprin_batch_buffer_add_route(c, buf_, p, len, 1, del), 1);
            if (del)
                continue;
            nh[afi() == 1 ? 3 : 15] = (uint8_t)(j + 1);  // paths apart, so none is shared
            ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 7, nh, 0, 0, afi(), nullptr), 1);
            ASSERT_EQ(coprin_batch_buffer_path_set_sl_id_info(c, buf_, ids[j]), 1);
            if (j < 2) {
                ASSERT_EQ(coprin_batch_buffer_path_set_binding_label(c, buf_, 24001), 1);
                ASSERT_EQ(coprin_batch_buffer_path_set_remote_label_stack(c, buf_, 2, labels), 1);
                ASSERT_EQ(coprin_batch_buffer_path_set_ecomms_array(c, buf_, &ecomms), 1);
                ASSERT_EQ(coprin_batch_buffer_path_set_nnh_set(c, buf_, 2, nnh), 1);
                ASSERT_EQ(coprin_batch_buffer_path_set_intf_index(c, buf_, 0x1234), 1);
                ASSERT_EQ(coprin_batch_buffer_path_set_l2_info(c, buf_, l2), 1);
                ASSERT_EQ(coprin_batch_buffer_path_set_ip_tunnel_info(c, buf_, tun), 1);
                ASSERT_EQ(coprin_batch_buffer_path_set_grouping_id(c, buf_, 77), 1);
                ASSERT_EQ(coprin_batch_buffer_path_set_via_srv6_sid(c, buf_, via_sid, 64), 1);
                if (v6) {
                    ASSERT_EQ(coprin_batch_buffer_path_set_via_aft_id(c, buf_, &via), 1);
                }
                // VPN attributes come last: no entry follows them.
                ASSERT_EQ(coprin_batch_buffer_path_set_srv6_sid_list(c, buf_, sids.data()), 1);
                ASSERT_EQ(coprin_batch_buffer_path_set_mvpn_attr(c, buf_, mvpn), 1);
                ASSERT_EQ(coprin_batch_buffer_path_set_path_rt_attr(c, buf_, rt), 1);
            }
            ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
        }
        ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);
    };
    send_routes(0, 0, 3);
    // Each view's rows with the count of paths holding the value: the
    // values as the producer gave them, named by their key forms (byte
    // strings from the last byte to the first).
    std::string mvpn_name;
    for (int i = 23; i >= 0; i--) {
        char two[4];
        snprintf(two, sizeof two, i ? "%02x " : "%02x", mvpn[i]);
        mvpn_name += two;
    }
    auto kinds = [&](const std::string &refs) {
        std::vector<row> rows = {
            {"vpnattrs/extcomms/", "00 02 fd e8 00 00 00 64", "rib_edm_extcomms", {"ext_comm", "ref_count"},
             {{"ref_count", refs}}},
            {"vpnattrs/extcomms/", "01 02 03 04 05 06 07 08", "rib_edm_extcomms", {"ext_comm", "ref_count"},
             {{"ref_count", refs}}},
            {"vpnattrs/mvpn/", mvpn_name, "rib_edm_mvpnattr", {"MVPNAttribute", "ref_count"}, {{"ref_count", refs}}},
            {"vpnattrs/nnh/", "1 c0000201", "rib_edm_nnh_attr", {"NnhAttribute", "RefCount"}, {{"RefCount", refs}}},
            {"vpnattrs/nnh/", "2 77", "rib_edm_nnh_attr", {"NnhAttribute", "RefCount"}, {{"RefCount", refs}}},
            {"vpnattrs/intf-index/", "1234", "rib_edm_intf_index_attr", {"InterfaceIndex", "RefCount"},
             {{"InterfaceIndex", "4660"}, {"RefCount", refs}}},
            {"vpnattrs/l2-info/", "11 22 21 2c", "rib_edm_l2_info_attr", {"XCID", "ACInterface", "RefCount"},
             {{"XCID", "17"}, {"SplitHorizonGroupID", "33"}, {"BridgeID", "44"}, {"RefCount", refs}}},
            {"vpnattrs/ip-tunnel-info/", "0 1 1 3 1388 99 1 1388 0 0", "rib_edm_ip_tunnel_info_attr",
             {"AutoCreated", "TunnelType", "HasEVNI"},
             {{"TunnelType", "\"vxlan-l2\""}, {"eVNI", "5000"}, {"VNI", "5000"}, {"TunnelID", "153"},
              {"RefCount", refs}}},
            {"vpnattrs/path-grouping-id/", "77", "rib_edm_path_grouping_id_attr", {"GroupingID", "RefCount"},
             {{"GroupingID", "77"}, {"RefCount", refs}}},
            {"vpnattrs/via-srv6-sid/", "2001:db8:5::1 64", "rib_edm_via_srv6_sid_attr", {"ViaSRv6_SID", "RefCount"},
             {{"RefCount", refs}}},
            {"vpnattrs/vpnpath-info/", "0 5dc1 2 16001 16002 0 0 0 0 0 0 0 0", "rib_edm_vpnpath_info_attr",
             {"TunnelID", "BindingLabel", "Labels", "RefCount"}, {{"BindingLabel", "24001"}, {"Labels", "(2 entries)"}, {"RefCount", refs}}},
            {"vpnattrs/sl-id-info/", "555 2", "rib_edm_sl_id_info_attr", {"Type", "SL_ID", "RefCount"},
             {{"SL_ID", "1365"}, {"RefCount", refs}}},
            {"vpnattrs/srv6-sid/", "128 fcbb:bb00:10:: 0x1 0", "rib_edm_srv6_carrier_attr",
             {"CarrierAttributeInfo", "RefCount"}, {{"RefCount", refs}}},
            {"vpnattrs/srv6-sid/", "128 fcbb:bb00:11:: 0x1 0", "rib_edm_srv6_carrier_attr",
             {"CarrierAttributeInfo", "RefCount"}, {{"RefCount", refs}}},
        };
        if (v6) {
            char via_name[64];
            snprintf(via_name, sizeof via_name, "7777 4294967303 %x", (unsigned)COPRIN_VIA_AFT_NEXT_HOP_GROUP);
            rows.push_back({"vpnattrs/via-aft-id/", via_name,
                            "rib_edm_via_aft_id_attr", {"AFT_ID", "VRF_ID", "Type", "RefCount"},
                            {{"AFT_ID", "4294967303"}, {"VRF_ID", "30583"}, {"Type", std::to_string(COPRIN_VIA_AFT_NEXT_HOP_GROUP)}, {"RefCount", refs}}});
        }
        return rows;
    };
    {
        SCOPED_TRACE("two paths hold each value");
        check_rows(root(), kinds("2"));
    }
    const std::vector<std::string> lead = {"Type", "SL_ID", "RefCount"};
    const std::map<std::string, std::string> a = {{"Type", "2"}, {"SL_ID", "1365"}, {"RefCount", "2"}},
                                             b = {{"Type", "1"}, {"SL_ID", "2457"}, {"RefCount", "1"}};
    // Names are the id and type in hexadecimal, in id order.
    check_rows(root(), {
                           {"vpnattrs/sl-id-info/", "555 2", "rib_edm_sl_id_info_attr", lead, a},
                           {"vpnattrs/sl-id-info/", "999 1", "rib_edm_sl_id_info_attr", lead, b},
                           // A name's blank is reserved in a path: the key is encoded.
                           {"vpnattrs/sl-id-info/999%201", "", "rib_edm_sl_id_info_attr", lead, b},
                       });
    dravo_list_t list = nullptr;
    uint32_t more = 9;
    ASSERT_EQ(dravo_list_page(show_, "vpnattrs/sl-id-info/", "555 2", 5, &list, &more, 0), 0u);
    std::vector<std::string> names;
    const char *name;
    int32_t type;
    const void *d;
    uint32_t len, word;
    while (dravo_datalist_next(list, &name, &type, &d, &len, &word) == 0)
        names.emplace_back(name);
    dravo_list_free(list);
    EXPECT_EQ(names, std::vector<std::string>{"999 1"});
    EXPECT_EQ(more, 0u);
    // The summary's counts of values and of the paths' containers, by kind.
    auto summary = [&]() {
        void *buf = nullptr;
        uint32_t blen = 0;
        rib_edm_vpnattrs_summ_t sum{};
        EXPECT_EQ(dravo_item_get(show_, "vpnattrs/summary", &type, &buf, &blen, 0), 0u);
        EXPECT_EQ(bag_decode(buf, blen, &sum, &rib_edm_vpnattrs_summ_bag), 0u);
        free(buf);
        return sum;
    };
    rib_edm_vpnattrs_summ_t sum = summary();
    EXPECT_EQ(sum.VPNAttributeCount[17].NumberOfObjectsPresent, 2u);
    EXPECT_GT(sum.VPNAttributeCount[17].TotalMemoryInBytes, 0u);
    EXPECT_EQ(sum.VPNAttributeContainerCount[17].NumberOfObjectsPresent, 3u);
    // Kinds 3 to 7 have no view: the route target counts here.
    EXPECT_EQ(sum.VPNAttributeCount[2].NumberOfObjectsPresent, 1u);
    EXPECT_EQ(sum.VPNAttributeContainerCount[2].NumberOfObjectsPresent, 2u);
    bag_free_indirections(&sum, &rib_edm_vpnattrs_summ_bag);

    // Route 1 goes: one path holds each value.
    send_routes(1, 1, 2);
    {
        SCOPED_TRACE("one path holds each value");
        check_rows(root(), kinds("1"));
    }
    // The rest go: no value and no container is left of any kind.
    send_routes(1, 0, 3);
    sum = summary();
    for (unsigned k = 0; k < 18; k++) {
        EXPECT_EQ(sum.VPNAttributeCount[k].NumberOfObjectsPresent, 0u) << "kind " << k + 1;
        EXPECT_EQ(sum.VPNAttributeContainerCount[k].NumberOfObjectsPresent, 0u) << "kind " << k + 1;
    }
    bag_free_indirections(&sum, &rib_edm_vpnattrs_summ_bag);
}

// A route's endpoint function 81 leaves micro-SIDs unpacked, so no shared
// value holds the list: changed to or from it with the same path, the
// shared SID-list value follows at once (three micro-SIDs after a 32-bit
// block pack into one carrier).
TEST_P(RibShowKinds, SidListValueFollowsTheEndpointFunction)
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
    auto send = [&](uint32_t func) {
        uint8_t p[16], len;
        prefix(40, p, &len);
        coprin_batch_buffer_init(c, buf_, table, st);
        ASSERT_EQ(coprin_batch_buffer_init_route(c, buf_, p, len), 1);
        ASSERT_EQ(coprin_batch_buffer_route_set_fields(c, buf_, 1, 0, 0, 0, 0), 1);
        if (func) {
            // The library refuses 81 of its producers; another writer of
            // the route item can give it.
            ASSERT_EQ(coprin_batch_buffer_route_set_srv6_end_func_type(c, buf_, 57), 1);
            uint8_t *item = buf_->msg + 48 + buf_->route_in - 1;  // open: host order
            const uint32_t f = func;
            memcpy(item + 36, &f, 4);
        }
        ASSERT_EQ(coprin_batch_buffer_add_route3(c, buf_), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_init(c, buf_, 7, nh, 0, 0, afi(), nullptr), 1);
        ASSERT_EQ(coprin_batch_buffer_path_set_srv6_sid_list(c, buf_, sids.data()), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path_done(c, buf_), 1);
        ASSERT_GE(coprin_batch_buffer_send(c, buf_, out_), 0);
    };
    auto carriers = [&] {
        std::map<std::string, std::string> rows;
        EXPECT_EQ(datalist("vpnattrs/srv6-sid/", &rows), 0u);
        return rows.size();
    };
    const struct {
        uint32_t func;
        size_t carriers;
    } steps[] = {{0, 1}, {81, 0}, {57, 1}, {81, 0}, {0, 1}};
    for (const auto &t : steps) {
        SCOPED_TRACE("endpoint function " + std::to_string(t.func));
        send(t.func);
        EXPECT_TRUE(tessa_test::wait_for([&] { return carriers() == t.carriers; })) << carriers();
    }
}

// IIDs handed out to a "local-iid" protocol in the IPv6 server's IID
// manager views: the held one in the views of all and of active IIDs and
// by its address, the freed one (a zombie) in the stale view; the IPv4
// server has no IID manager.
TEST_P(RibShowKinds, IidManagerThroughTheTool)
{
    const std::string dravo = tessa_test::bin_path("dravo");
    if (afi() == 1) {
        const std::string out = run(dravo + " get /oper/coprin-4/gl/iidmgr/gl/act/mgr");
        EXPECT_TRUE(parse_tool(out).empty()) << out;
        EXPECT_NE(out.find("0x40818600"), std::string::npos) << out;
        return;
    }
    constexpr uint32_t k_iid_table = 0xE0803FFFu;
    coprin_conn_p c = bind();
    rib_batch_proto_chain *ch = a_.proto_alloc(1);
    coprin_batch_proto_reg r{};
    r.name_id = 25;  // local-iid
    snprintf(r.instance, sizeof r.instance, "%s", "i57");
    r.tableid = k_iid_table;
    r.distance = 1;
    ASSERT_EQ(a_.add_proto(ch, &r), 1);
    coprin_batch_proto_result res[1];
    uint32_t n = 0;
    a_.proto_send(c, ch, res, 1, &n);
    a_.proto_free(ch);
    ASSERT_EQ(n, 1u);
    const uint16_t pid = res[0].protoid;
    struct held {
        uint32_t iid = 0;
        std::string addr;
    };
    auto request = [&](uint32_t evi, bool free_it) {
        coprin_iid_req_t q{};
        q.kind = COPRIN_IID_CTX_EVPN_VPWS;
        q.u.evpn_vpws.evi = evi;
        q.u.evpn_vpws.eth_tag = 7;
        q.u.evpn_vpws.type = 1;
        static const uint8_t any[16] = {};
        a_.init(buf_, k_iid_table, pid);
        EXPECT_EQ(coprin6_batch_buffer_init_route(buf_, any, 0), 1);
        EXPECT_EQ(free_it ? coprin6_batch_buffer_free_iid_req(buf_, &q, 0, 0x57)
                          : coprin6_batch_buffer_add_iid_req(buf_, &q, 0x57),
                  1);
        EXPECT_EQ(coprin6_batch_buffer_add_route3(buf_), 1);
        a_.send(c, buf_, out_);
        held h;
        uint8_t *rt = a_.first_route(out_);
        if (!rt)
            return h;
        EXPECT_EQ(rib_batch_route_out_result(rt), 16);
        char text[64];
        inet_ntop(AF_INET6, rt + 8, text, sizeof text);
        h.addr = text;
        uint8_t alloc[192];
        uint64_t caller = 0;
        EXPECT_EQ(coprin_batch_route_out_get_iid_alloc(c, &rt, alloc, &caller), 0u);
        memcpy(&h.iid, alloc + 152, 4);
        return h;
    };
    const held kept = request(571, false), gone = request(572, false);
    ASSERT_FALSE(kept.addr.empty());
    ASSERT_FALSE(gone.addr.empty());
    request(572, true);  // freed with the default hold time: a zombie
    const std::vector<std::string> lead = {"IID", "InternalID"};
    const std::map<std::string, std::string> live = {{"InternalID", std::to_string(kept.iid)},
                                                     {"State", "1"},
                                                     {"ReferenceCount", "1"},
                                                     {"InternalIDTableID", std::to_string(k_iid_table)}},
                                             zombie = {{"InternalID", std::to_string(gone.iid)},
                                                       {"State", "2"},
                                                       {"ReferenceCount", "0"}};
    const std::string m = "iidmgr/gl/act/";
    check_rows(root(), {
                           {m + "mgr", "", "iidmgr_info", {"InternalIDMgrSummary"}, {}},
                           {m + "iid_all/", kept.addr, "iidmgr_iid_info", lead, live},
                           {m + "iid_all/", gone.addr, "iidmgr_iid_info", lead, zombie},
                           {m + "iid_all-actv/", kept.addr, "iidmgr_iid_info", lead, live},
                           {m + "iid_all-stale/", gone.addr, "iidmgr_iid_info", lead, zombie},
                           {m + "iid/" + kept.addr + "/info", "", "iidmgr_iid_info", lead, live},
                       });
}

// A forwarding consumer that leaves is pruned from the update groups:
// the pruned-node record names its node after its group went with it.
TEST_P(RibShowKinds, PrunedUpdateGroupNodesThroughTheTool)
{
    const std::string svc =
        root_->host(std::string("/dev/fundle/") + (afi() == 1 ? "fundles_coprin4" : "fundles_coprin6"));
    ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
    const uint32_t ranges[1][2] = {{GetParam().table, GetParam().table}};
    fundle_consumer_t *fc = nullptr;
    ASSERT_TRUE(tessa_test::wait_for(
        [&] { return (fc = fundle_consumer_open(afi() == 1 ? 2 : 3, 0x157, 1, ranges)) != nullptr; }));
    std::vector<uint8_t> fbuf(FUNDLE_MAX_PACKET);
    uint32_t ug = 0;
    ASSERT_TRUE(tessa_test::wait_for([&] {
        fundle_data_t d;
        if (fundle_consumer_recv(fc, fbuf.data(), fbuf.size(), &d, 100) <= 0)
            return false;
        fundle_consumer_ack(fc, d.ug_id, d.seq);
        ug = d.ug_id;
        return true;
    }));
    const std::string rec = afi() == 1 ? "coprin4_edm_" : "coprin6_edm_";
    const std::vector<std::string> lead = {"num_pruned_nodes", "pruned_nodes"};
    const std::string pruned = "updategroup-pruned-nodes/info";
    check_rows(root(), {{pruned, "", rec + "ug_pruned_nodes", lead, {{"num_pruned_nodes", "0"}}}});
    fundle_consumer_close(fc);
    const std::string dravo = tessa_test::bin_path("dravo");
    ASSERT_TRUE(tessa_test::wait_for([&] {
        const auto r = parse_tool(run(dravo + " get " + root() + pruned));
        return r.size() == 1 && r[0].values.count("num_pruned_nodes") && r[0].values.at("num_pruned_nodes") == "1";
    }));
    check_rows(root(), {{pruned, "", rec + "ug_pruned_nodes", lead, {{"num_pruned_nodes", "1"}}}});
    void *buf = nullptr;
    uint32_t len = 0;
    int32_t type = 0;
    ASSERT_EQ(dravo_item_get(show_, pruned.c_str(), &type, &buf, &len, 0), 0u);
    const bag_desc_t *pd = afi() == 1 ? &coprin4_edm_ug_pruned_nodes_bag : &coprin6_edm_ug_pruned_nodes_bag;
    coprin6_edm_ug_pruned_nodes_t pn{};
    ASSERT_EQ(bag_decode(buf, len, &pn, pd), 0u);
    free(buf);
    EXPECT_EQ(pn.pruned_nodes[0], 0x157u);
    EXPECT_EQ(pn.pruned_nodes[1], 0u);
    // The group went with its only consumer; its node stays pruned.
    const std::string g = run(dravo + " get " + root() + "updategroup/" + std::to_string(ug) + "/info");
    EXPECT_NE(g.find("0x40818600"), std::string::npos) << g;
}

INSTANTIATE_TEST_SUITE_P(Families, RibShowKinds,
                         ::testing::Values(rib_scenario::family{2, "coprin6", 0xE0800000u},
                                           rib_scenario::family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

// Two nodes, a supervisor of the server on each: the standby node's
// server serves what it mirrored under the standby root as the active
// serves it under its own.
class RibShowStandby : public ::testing::TestWithParam<rib_scenario::family> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker_.ready());
        // The standby waits for the interface manager and the end of
        // configuration before it binds to the active.
        std::filesystem::create_directories(root_.host("/etc/imc"));
        std::ofstream(root_.host("/etc/imc/interfaces")) << "0x100 HundredGigE0/0/0/0\n";
        dravo_conn_t ipc = nullptr;
        ASSERT_EQ(dravo_bind(&ipc, "/ipc/gl/config/startup/", DRAVO_BIND_OPTION_OPER), 0u);
        int32_t one = 1;
        ASSERT_EQ(dravo_item_set(ipc, "done", DRAVO_ITEM_DATATYPE_INT32, &one, 4, 0), 0u);
        dravo_unbind(ipc);
    }
    uint32_t afi() const { return GetParam().afi; }
    std::string prog() const { return GetParam().prog; }
    tessa_test::Proc sup(const std::string &node)
    {
        return tessa_test::Proc({tessa_test::bin_path("sysmgr"), "-r", "-w", "/var/run/dravo/dravod.sock",
                                 tessa_test::bin_path(prog())},
                                {{"TESSA_NODE_NAME", node}, {"RIB_STARTUP_PERIOD_SECS", "1"}},
                                root_.host("/sup-" + node.substr(2, 3) + ".out"));
    }
    std::string role_of(const std::string &node)
    {
        char path[PLAT_PATH_MAX];
        EXPECT_EQ(sysmgr_role_file(node.c_str(), path, sizeof path), 0);
        return tessa_test::read_file(path);
    }
    pid_t server_pid(const std::string &node)
    {
        char path[PLAT_PATH_MAX];
        EXPECT_EQ(sysmgr_procs_file(node.c_str(), prog().c_str(), path, sizeof path), 0);
        return (pid_t)atoi(tessa_test::read_file(path).c_str());
    }
    bool served_by(const std::string &chan, pid_t pid)
    {
        std::error_code ec;
        const std::string to = std::filesystem::read_symlink(root_.host("/dev/ip/" + chan), ec).string();
        const std::string tail = "_" + std::to_string(pid);
        return !ec && to.size() > tail.size() && to.compare(to.size() - tail.size(), std::string::npos, tail) == 0;
    }
    std::string out()
    {
        return tessa_test::read_file(root_.host("/sup-RP0.out")) + tessa_test::read_file(root_.host("/sup-RP1.out"));
    }

    tessa_test::TempRoot root_;
    dravo_test::Broker broker_;
};

// Routes of a producer, and on the IPv6 server an AFT next hop, read with
// the tool under the active root and, once mirrored, the standby root.
TEST_P(RibShowStandby, StandbyServesWhatTheActiveServes)
{
    const std::string node_a = "0/RP0/CPU0", node_b = "0/RP1/CPU0";
    tessa_test::Proc a = sup(node_a);
    ASSERT_TRUE(tessa_test::wait_for(
        [&] { return server_pid(node_a) > 0 && served_by(prog() + "_active", server_pid(node_a)); }))
        << out();
    tessa_test::Proc b = sup(node_b);
    ASSERT_TRUE(tessa_test::wait_for([&] {
        return server_pid(node_b) > 0 && served_by(prog() + "_standby", server_pid(node_b));
    })) << out();
    coprin_conn_p c = nullptr;
    ASSERT_GE(coprin_bind(afi(), &c), 0);
    const std::unique_ptr<coprin_conn_p, void (*)(coprin_conn_p *)> hold(&c,
                                                                        [](coprin_conn_p *x) { coprin_unbind(x); });
    rib_batch_buffer *buf = coprin_batch_buffer_allocate(c);
    rib_batch_args_out *o = afi() == 1 ? coprin4_batch_args_out_allocate() : coprin6_batch_args_out_allocate();
    auto reg = [&](uint8_t name_id, uint32_t table, uint64_t flags) {
        rib_batch_proto_chain *ch =
            afi() == 1 ? coprin4_batch_proto_buffer_allocate(1) : coprin6_batch_proto_buffer_allocate(1);
        coprin_batch_proto_reg r{};
        r.name_id = name_id;
        r.tableid = table;
        r.distance = 1;
        r.purge_time = 600;
        r.flags = flags;
        EXPECT_EQ(afi() == 1 ? coprin4_batch_buffer_add_proto(ch, &r) : coprin6_batch_buffer_add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        afi() == 1 ? coprin4_batch_proto_buffer_send(c, ch, res, 1, &n)
                   : coprin6_batch_proto_buffer_send(c, ch, res, 1, &n);
        afi() == 1 ? coprin4_batch_proto_buffer_free(ch) : coprin6_batch_proto_buffer_free(ch);
        EXPECT_EQ(n, 1u);
        return n == 1 ? res[0].protoid : (uint16_t)0xFFFF;
    };
    const uint16_t st = reg(3, GetParam().table, 0);
    ASSERT_NE(st, 0xFFFF);
    std::vector<std::string> names;
    coprin_batch_buffer_init(c, buf, GetParam().table, st);
    for (uint32_t i = 0; i < 3; i++) {
        rib_scenario::addr p = rib_scenario::prefix_of(afi(), 570 + i), h = rib_scenario::nexthop(afi(), i);
        ASSERT_EQ(coprin_batch_buffer_add_route(c, buf, p.b, afi() == 1 ? 24 : 48, 0, 0), 1);
        ASSERT_EQ(coprin_batch_buffer_add_path(c, buf, 0x100, 0, h.b, coprin_client_get_afi(c), nullptr, 0, 0, 0), 1);
        char text[64];
        inet_ntop(afi() == 1 ? AF_INET : AF_INET6, p.b, text, sizeof text);
        const std::string k = route_key(afi(), text, afi() == 1 ? 24 : 48);
        names.push_back(k.substr(0, k.find('/')) + "," + k.substr(k.find('/') + 1));
    }
    ASSERT_GE(coprin_batch_buffer_send(c, buf, o), 0);
    const std::string t =
        std::string("vrf/default/afi/") + (afi() == 1 ? "IPv4" : "IPv6") + "/safi/Unicast/table/default/";
    const std::string rec = afi() == 1 ? "coprin4_edm_route" : "coprin6_edm_route";
    std::vector<row> rows;
    for (const std::string &n : names)
        rows.push_back({t + "route/", n, rec, {"Prefix", "PrefixLength"},
                        {{"PrefixLength", afi() == 1 ? "24" : "48"},
                         {"ProtocolName", "\"static\""},
                         {"PathsCount", "1"}}});
    if (afi() == 2) {
        // A next hop of AFT id 0x57 in the default VRF, its key the pair's
        // prefix alone.
        const uint32_t iid_table = 0xE0803FFFu;
        const uint16_t aft = reg(3, iid_table, 1u << 23);
        ASSERT_NE(aft, 0xFFFF);
        std::vector<uint8_t> key(17, 0);
        key[0] = 16;
        key[1 + 3] = 1;
        key[1 + 7] = 0x57;
        key[1 + 12] = 0x60;
        const uint8_t data[3] = {0xa, 0xb, 0xc};
        coprin_batch_buffer_init(c, buf, iid_table, aft);
        ASSERT_EQ(coprin_batch_buffer_opaque_add_init(c, buf, 18, 17, 3), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_key(buf, 17, key.data()), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_data(buf, 3, data), 1);
        ASSERT_EQ(coprin_batch_buffer_opaque_set_done(buf), 1);
        ASSERT_GE(coprin_batch_buffer_send(c, buf, o), 0);
        rows.push_back({"vrf/default/aft/nh/0x57", "", "coprin6_edm_opaque_obj", {"key", "data"},
                        {{"Type", "18"},
                         {"DecodedKey", "\"" + hex_colons(key) + "\""},
                         {"DecodedData", "\"0a:0b:0c\""}}});
    }
    afi() == 1 ? coprin4_batch_args_out_free(o) : coprin6_batch_args_out_free(o);
    coprin_batch_buffer_free(c, buf);
    const std::string active = afi() == 1 ? "/oper/coprin-4/gl/" : "/oper/coprin-6/gl/";
    const std::string standby = afi() == 1 ? "/oper/coprin-4-stdby/gl/" : "/oper/coprin-6-stdby/gl/";
    check_rows(active, rows);
    // Mirrored once the standby's tool output names every route.
    const std::string dravo = tessa_test::bin_path("dravo");
    ASSERT_TRUE(tessa_test::wait_for([&] {
        const std::string l = run(dravo + " datalist " + standby + t + "route/");
        for (const std::string &n : names)
            if (l.find(n + "\n") == std::string::npos)
                return false;
        return afi() == 1 ||
               run(dravo + " get " + standby + "vrf/default/aft/nh/0x57").find("DecodedKey") != std::string::npos;
    })) << run(dravo + " datalist " + standby + t + "route/") << out();
    check_rows(standby, rows);
    b.stop();
    a.stop();
}

INSTANTIATE_TEST_SUITE_P(Families, RibShowStandby,
                         ::testing::Values(rib_scenario::family{2, "coprin6", 0xE0800000u},
                                           rib_scenario::family{1, "coprin4", 0xE0000000u}),
                         [](const auto &info) { return std::string(info.param.prog); });

}  // namespace
