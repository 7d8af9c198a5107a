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
    EXPECT_EQ(dump(st), R"({"name":"DEFAULT","state":{"port":"57400"}})");
    const SchemaNode *key = at("openconfig-system", {"system", "ntp", "ntp-keys", "ntp-key", "config", "key-type"});
    ASSERT_NE(key, nullptr);
    Json id = "NTP_AUTH_MD5";
    Schema::type_value(*key, &id);
    EXPECT_EQ(id, "openconfig-system:NTP_AUTH_MD5");
    // RFC 7951: a decimal64 value, as a 64-bit integer's, reads back as a
    // JSON string, whether the store held it as a number or a text.
    SchemaNode dec;
    dec.kind = SchemaNode::Leaf;
    dec.type = "decimal64";
    for (Json d : {Json(2.5), Json("2.5")}) {
        Schema::type_value(dec, &d);
        EXPECT_TRUE(d.is_string()) << dump(d);
        EXPECT_EQ(d, "2.5");
    }
    Json u64 = 18446744073709551615ull;
    SchemaNode big;
    big.kind = SchemaNode::Leaf;
    big.type = "uint64";
    Schema::type_value(big, &u64);
    EXPECT_EQ(u64, "18446744073709551615");
}

}  // namespace
}  // namespace yfe
