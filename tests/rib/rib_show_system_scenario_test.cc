// The RIB's show data read with the data store's tool and the RIB show
// tools, as an operator reads it: the system started as the run command
// starts it, with gRIBI next hops, groups and entries programmed through
// tessald; and, beside a server of each family, the shared-attribute
// kinds, the IID manager's views and the pruned update-group nodes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "addr_text.h"
#include "bag.h"
#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "dravo.h"
#include "gribi/gribi.grpc.pb.h"
#include "sl_aft_record.h"
#include "tessa_test.h"

namespace {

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

// One record as the data store's tool prints it: the entry name of a
// datalist (empty for a get), the record's name, the field names of its
// top record and each field's printed value.
struct tool_record {
    std::string entry;
    std::string record;
    std::vector<std::string> fields;
    std::map<std::string, std::string> values;
    size_t printed = 0;
};

std::vector<tool_record> parse_tool(const std::string &text)
{
    std::vector<tool_record> out;
    std::string entry;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (line.rfind("  [", 0) == 0 && !out.empty()) {
            tool_record &r = out.back();
            const size_t close = line.find("] ");
            if (close == std::string::npos)
                continue;
            const size_t i = std::stoul(line.substr(3, close - 3));
            if (i < r.fields.size())
                r.values[r.fields[i]] = line.substr(close + 2);
            r.printed++;
        } else if (size_t d = line.find(" $"); d != std::string::npos) {
            tool_record r;
            r.entry = entry;
            entry.clear();
            r.record = line.substr(0, line.find(' '));
            const size_t end = line.find(';', d);
            for (size_t b = line.find('{', d); b != std::string::npos && b < end; b = line.find('{', b + 1))
                r.fields.push_back(line.substr(b + 1, line.find('}', b) - b - 1));
            out.push_back(std::move(r));
        } else {
            entry = line;
        }
    }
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
        const std::string out = run(dravo + (dl ? " datalist " : " get ") + root + k.path);
        const std::vector<tool_record> recs = parse_tool(out);
        ASSERT_FALSE(recs.empty()) << root << k.path << "\n" << out;
        if (!dl)
            EXPECT_EQ(recs.size(), 1u) << k.path;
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

// A loopback TCP port no listener has now.
int free_port()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &l) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// The system as the run command starts it, under a private root: every
// fragment's processes with their own arguments and environment.
class RibShowSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = std::make_unique<tessa_test::TempRoot>();
        port_ = free_port();
        ASSERT_NE(port_, 0);
        out_ = root_->host("/run.out");
        run_ = std::make_unique<tessa_test::Proc>(
            std::vector<std::string>{"/bin/bash", tessa_test::src_path("scripts/run.sh")},
            std::map<std::string, std::string>{{"TESSALD_PORT", std::to_string(port_)}, {"TESSA_UP_SECS", "180"}},
            out_);
        ASSERT_TRUE(tessa_test::wait_for(
            [&] {
                return tessa_test::read_file(out_).find("running; Ctrl-C") != std::string::npos || !run_->running();
            },
            std::chrono::seconds(240)))
            << tessa_test::read_file(out_);
        ASSERT_TRUE(run_->running()) << tessa_test::read_file(out_);
    }
    void TearDown() override
    {
        stub_.reset();
        ch_.reset();
        // The run command stops every process it started on a signal.
        if (run_)
            run_->stop(SIGTERM, std::chrono::seconds(40));
        run_.reset();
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
    for (uint64_t i = 1; i <= ops; i++)
        EXPECT_EQ(last[i], gribi::AFTResult::FIB_PROGRAMMED) << "operation " << i;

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
            {"", 2, {"0x1", "0x2"}, 1},
            {"", 3, {"0x1", "0x2", "0x2"}, 1},
            {"0x1", 1, {"0x2"}, 1},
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
    check_rows("/oper/coprin-6/gl/", rows6);
    check_rows("/oper/coprin-4/gl/",
               {{t4 + "route/" + k4, "", "coprin4_edm_route", rlead,
                 {{"PrefixLength", "24"}, {"ProtocolName", "\"application\""}, {"PathsCount", "2"}}},
                {t4 + "route/", k4.substr(0, k4.find('/')) + "," + k4.substr(k4.find('/') + 1), "coprin4_edm_route",
                 rlead, {{"PathsCount", "2"}}}});
    // The library keeps groups as records, not as IID routes: the group
    // view has no entry in the VRF.
    const std::string nhg = run(tessa_test::bin_path("dravo") + " datalist /oper/coprin-6/gl/vrf/default/aft/nhg/");
    EXPECT_NE(nhg.find("0x40818600"), std::string::npos) << nhg;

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

}  // namespace
