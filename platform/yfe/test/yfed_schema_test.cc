// The schema table: every line reads, the modules the issue of missing
// names showed are there by their published names, and values are checked
// and typed by their leaf.
#include <gtest/gtest.h>

#include "yfed_schema.h"
#include "yfed_schema_data.h"

namespace yfe {
namespace {

TEST(SchemaTable, EveryLineReads)
{
    std::vector<std::string> errs;
    Schema s(kSchemaModulesText, kSchemaLeavesText, &errs);
    EXPECT_TRUE(errs.empty()) << errs[0];
    for (const char *name : {"openconfig-system-logging", "openconfig-platform-port", "openconfig-if-ethernet",
                             "openconfig-p4rt", "openconfig-if-tunnel", "openconfig-if-ip", "ietf-interfaces"})
        EXPECT_NE(s.by_name(name), nullptr) << name;
    EXPECT_EQ(s.by_ns("http://openconfig.net/yang/interfaces/tunnel")->name, "openconfig-if-tunnel");
    EXPECT_EQ(s.by_name("openconfig-system")->prefix, "oc-sys");
}

const SchemaNode *at(const char *module, std::vector<std::string> path)
{
    const SchemaNode *n = Schema::get().top(module, path[0]);
    for (size_t i = 1; n && i < path.size(); i++)
        n = n->child(path[i]);
    return n;
}

TEST(SchemaTable, ValuesByType)
{
    const SchemaNode *ttl = at("openconfig-interfaces", {"interfaces", "interface", "openconfig-if-tunnel:tunnel",
                                                          "config", "ttl"});
    ASSERT_NE(ttl, nullptr);
    std::string why;
    struct Case {
        const char *value;
        bool ok;
    } cases[] = {{"64", true}, {"255", true}, {"256", false}, {"abc", false}, {"-1", false}, {"", false}};
    for (const Case &c : cases)
        EXPECT_EQ(Schema::value_ok(*ttl, c.value, &why), c.ok) << c.value;
    const SchemaNode *en = at("openconfig-system", {"system", "openconfig-system-grpc:grpc-servers", "grpc-server",
                                                    "config", "enable"});
    ASSERT_NE(en, nullptr);
    EXPECT_TRUE(Schema::value_ok(*en, "true", &why));
    EXPECT_FALSE(Schema::value_ok(*en, "yes", &why));
}

TEST(SchemaTable, TypedAndFiltered)
{
    const SchemaNode *srv = at("openconfig-system", {"system", "openconfig-system-grpc:grpc-servers", "grpc-server"});
    ASSERT_NE(srv, nullptr);
    Json v = Json::parse(R"({"name":"DEFAULT","config":{"port":"57400","enable":"true","name":"DEFAULT"},
                             "state":{"port":"57400"}})");
    Schema::type_value(*srv, &v);
    EXPECT_EQ(v["config"]["port"], 57400);
    EXPECT_EQ(v["config"]["enable"], true);
    Json st = v;
    Schema::filter(*srv, 2, &st);
    EXPECT_EQ(dump(st), R"({"name":"DEFAULT","state":{"port":57400}})");
    const SchemaNode *key = at("openconfig-system", {"system", "ntp", "ntp-keys", "ntp-key", "config", "key-type"});
    ASSERT_NE(key, nullptr);
    Json id = "NTP_AUTH_MD5";
    Schema::type_value(*key, &id);
    EXPECT_EQ(id, "openconfig-system:NTP_AUTH_MD5");
    // RFC 7951: a decimal64 value, as a 64-bit integer's, reads back as a
    // JSON string, whether the store held it as a number or a text.
    std::string why;
    SchemaNode dec;
    dec.kind = SchemaNode::Leaf;
    dec.type = "decimal64";
    ASSERT_TRUE(ytype_parse(dec.type, &dec.yt, &why)) << why;
    for (Json d : {Json(2.5), Json("2.5")}) {
        Schema::type_value(dec, &d);
        EXPECT_TRUE(d.is_string()) << dump(d);
        EXPECT_EQ(d, "2.5");
    }
    Json u64 = 18446744073709551615ull;
    SchemaNode big;
    big.kind = SchemaNode::Leaf;
    big.type = "uint64";
    ASSERT_TRUE(ytype_parse(big.type, &big.yt, &why)) << why;
    Schema::type_value(big, &u64);
    EXPECT_EQ(u64, "18446744073709551615");
}

// Entries two walkers write with the same keys are one entry; a leaf-list
// written as one leaf is an array; the state leaves are typed.
TEST(SchemaTable, EntriesMergedByKey)
{
    const SchemaNode *ifs = at("openconfig-bfd", {"bfd", "interfaces", "interface"});
    ASSERT_NE(ifs, nullptr);
    Json v = Json::parse(R"([{"id":"Gi0","config":{"id":"Gi0","detection-multiplier":"3"}},{"id":"Gi1"},
        {"id":"Gi0","peers":{"peer":{"local-discriminator":"17","state":{"session-state":"UP",
         "remote-minimum-receive-interval":"300000","failure-transitions":"1",
         "subscribed-protocols":"STATIC"}}}}])");
    Schema::type_value(*ifs, &v);
    EXPECT_EQ(dump(v), R"([{"id":"Gi0","config":{"id":"Gi0","detection-multiplier":3},"peers":{"peer":[{)"
                       R"("local-discriminator":"17","state":{"session-state":"UP","remote-minimum-receive-interval":)"
                       R"(300000,"failure-transitions":"1","subscribed-protocols":["openconfig-policy-types:STATIC"]}}]}},)"
                       R"({"id":"Gi1"}])");
}

// A leaf a walker wrote without a value answers nothing; the date-time
// and hex types are checked.
TEST(SchemaTable, ValuelessLeafDropped)
{
    const SchemaNode *key = at("openconfig-macsec", {"macsec", "mka", "key-chains", "key-chain", "mka-keys", "mka-key"});
    ASSERT_NE(key, nullptr);
    Json v = Json::parse(R"({"id":"0A","config":{"id":"0A","valid-date-time":[null],"expiration-date-time":"NO_EXPIRATION"}})");
    Schema::type_value(*key, &v);
    EXPECT_EQ(dump(v), R"({"id":"0A","config":{"id":"0A","expiration-date-time":"NO_EXPIRATION"}})");
    struct Case {
        const char *json;
        bool ok;
    } cases[] = {{R"("2024-03-05T07:08:09Z")", true}, {R"("2024-03-05T07:08:09.25+05:30")", true},
                 {R"("2024-03-05T07:08:09")", false}, {R"("2024-13-05T07:08:09Z")", false},
                 {R"("NO_EXPIRATION")", true}, {R"("NEVER")", false}};
    const SchemaNode *exp = key->child("config")->child("expiration-date-time");
    for (const Case &c : cases)
        EXPECT_EQ(Schema::check_json(*exp, Json::parse(c.json), "/e").empty(), c.ok) << c.json;
    const SchemaNode *id = key->child("config")->child("id");
    EXPECT_TRUE(Schema::check_json(*id, Json::parse(R"("0a1B")"), "/id").empty());
    EXPECT_FALSE(Schema::check_json(*id, Json::parse(R"("0g")"), "/id").empty());
    EXPECT_FALSE(Schema::check_json(*id, Json::parse(R"("")"), "/id").empty());
}

// Values as RFC 7951 encodes them: the JSON type, ranges, enumerations,
// identities with their defining module, unions, patterns.
TEST(SchemaTable, JsonValuesByType)
{
    struct Case {
        const char *module;
        std::vector<std::string> path;
        const char *json;
        bool ok;
    } cases[] = {
        {"openconfig-system", {"system", "config", "hostname"}, R"("r1")", true},
        {"openconfig-system", {"system", "config", "hostname"}, "true", false},
        {"openconfig-system", {"system", "config", "hostname"}, R"("a b")", false},
        {"openconfig-system", {"system", "config", "login-banner"}, R"({"a":1})", false},
        {"ietf-interfaces", {"interfaces", "interface", "description"}, "77", false},
        {"openconfig-interfaces", {"interfaces", "interface", "openconfig-if-tunnel:tunnel", "config", "ttl"}, "64", true},
        {"openconfig-interfaces", {"interfaces", "interface", "openconfig-if-tunnel:tunnel", "config", "ttl"}, R"("64")", false},
        {"openconfig-interfaces", {"interfaces", "interface", "openconfig-if-tunnel:tunnel", "config", "ttl"}, "0", false},
        {"openconfig-interfaces", {"interfaces", "interface", "openconfig-if-tunnel:tunnel", "config", "ttl"}, "1.5", false},
        {"openconfig-system", {"system", "ntp", "servers", "server", "config", "version"}, "4", true},
        {"openconfig-system", {"system", "ntp", "servers", "server", "config", "version"}, "9", false},
        {"openconfig-system", {"system", "openconfig-system-grpc:grpc-servers", "grpc-server", "config", "port"}, "70000", false},
        {"openconfig-sampling", {"sampling", "openconfig-sampling-sflow:sflow", "config", "enabled"}, R"("true")", false},
        {"openconfig-platform", {"components", "component", "integrated-circuit", "config", "openconfig-p4rt:node-id"}, "7", false},
        {"openconfig-platform", {"components", "component", "integrated-circuit", "config", "openconfig-p4rt:node-id"}, R"("7")", true},
        {"openconfig-platform", {"components", "component", "integrated-circuit", "config", "openconfig-p4rt:node-id"}, R"("18446744073709551616")", false},
        {"openconfig-system", {"system", "aaa", "server-groups", "server-group", "config", "type"}, R"("openconfig-aaa:TACACS")", true},
        {"openconfig-system", {"system", "aaa", "server-groups", "server-group", "config", "type"}, R"("openconfig-aaa-types:TACACS")", false},
        {"openconfig-system", {"system", "aaa", "server-groups", "server-group", "config", "type"}, R"("nosuchmod:TACACS")", false},
        {"openconfig-system", {"system", "aaa", "server-groups", "server-group", "config", "type"}, R"("TACACS")", false},
        {"openconfig-system", {"system", "ntp", "ntp-keys", "ntp-key", "config", "key-type"}, R"("NTP_AUTH_MD5")", true},
        {"openconfig-system", {"system", "aaa", "authentication", "config"}, R"({"authentication-method":["openconfig-aaa-types:LOCAL","my-group"]})", true},
        {"openconfig-system", {"system", "aaa", "authentication", "config"}, R"({"authentication-method":"openconfig-aaa-types:LOCAL"})", false},
        {"openconfig-system", {"system", "openconfig-system-grpc:grpc-servers", "grpc-server", "config", "listen-addresses"}, R"(["ANY","192.0.2.1"])", true},
        {"openconfig-system", {"system", "openconfig-system-grpc:grpc-servers", "grpc-server", "config", "listen-addresses"}, R"(["NONE"])", false},
        {"openconfig-system", {"system", "dns", "servers", "server", "config", "address"}, R"("192.0.2.300")", false},
        {"openconfig-system", {"system", "ntp", "servers", "server", "config", "address"}, R"("ntp.example")", true},
        {"openconfig-qos", {"qos", "classifiers", "classifier", "config", "type"}, R"("IPV5")", false},
        {"openconfig-system", {"system", "ntp", "servers", "server"}, R"([{"address":"192.0.2.1","config":{"version":5}}])", false},
    };
    for (const Case &c : cases) {
        const SchemaNode *n = at(c.module, c.path);
        ASSERT_NE(n, nullptr) << c.path.back();
        std::string fault = Schema::check_json(*n, Json::parse(c.json), "/" + c.path.back());
        EXPECT_EQ(fault.empty(), c.ok) << c.path.back() << " " << c.json << ": " << fault;
    }
}

// Read back typed: a uint64 a string, an identity of a union qualified by
// its defining module, a state leaf of a uint8 a number.
TEST(SchemaTable, ReadBackTyped)
{
    const SchemaNode *auth = at("openconfig-system", {"system", "aaa", "authentication", "config"});
    ASSERT_NE(auth, nullptr);
    Json v = Json::parse(R"({"authentication-method":["LOCAL","my-group"]})");
    Schema::type_value(*auth, &v);
    EXPECT_EQ(dump(v), R"({"authentication-method":["openconfig-aaa-types:LOCAL","my-group"]})");
    const SchemaNode *grp = at("openconfig-system", {"system", "aaa", "server-groups", "server-group", "state", "type"});
    ASSERT_NE(grp, nullptr);
    Json t = "TACACS";
    Schema::type_value(*grp, &t);
    EXPECT_EQ(t, "openconfig-aaa:TACACS");
    const SchemaNode *bfd = at("openconfig-bfd", {"bfd", "interfaces", "interface", "state"});
    ASSERT_NE(bfd, nullptr);
    Json b = Json::parse(R"({"detection-multiplier":"5","desired-minimum-tx-interval":"300000"})");
    Schema::type_value(*bfd, &b);
    EXPECT_EQ(dump(b), R"({"detection-multiplier":5,"desired-minimum-tx-interval":300000})");
    const SchemaNode *nid = at("openconfig-platform", {"components", "component", "integrated-circuit", "state",
                                                       "openconfig-p4rt:node-id"});
    ASSERT_NE(nid, nullptr);
    Json n = 7;
    Schema::type_value(*nid, &n);
    EXPECT_EQ(n, "7");
}

}  // namespace
}  // namespace yfe
