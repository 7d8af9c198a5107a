// The schema table: every line reads, the modules the issue of missing
// names showed are there by their published names, and values are checked
// and typed by their leaf.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "yfed_schema.h"
#include "yfed_schema_data.h"

#include <map>
#include <set>

namespace yfe {
namespace {

// A Schema of its own is built here from the two embedded texts, where at() below goes through the
// shared Schema::get(), because only this constructor call hands the reader's complaints back in
// errs.
TEST(SchemaTable, EveryLineReads)
{
    std::vector<std::string> errs;
    Schema s(kSchemaModulesText, kSchemaLeavesText, &errs);
    // errs[0] is evaluated only when the expectation fails, and then errs holds at least one
    // message, so the subscript is in range.
    EXPECT_TRUE(errs.empty()) << errs[0];
    for (const char *name : {"openconfig-system-logging", "openconfig-platform-port", "openconfig-if-ethernet",
                             "openconfig-p4rt", "openconfig-if-tunnel", "openconfig-if-ip", "ietf-interfaces"})
        EXPECT_NE(s.by_name(name), nullptr) << name;
    // The namespace ends in "interfaces/tunnel" while the module is called openconfig-if-tunnel,
    // so the name cannot be cut from the namespace's text and has to come from the modules table.
    EXPECT_EQ(s.by_ns("http://openconfig.net/yang/interfaces/tunnel")->name, "openconfig-if-tunnel");
    EXPECT_EQ(s.by_name("openconfig-system")->prefix, "oc-sys");
}

// Walks the shared schema from a module's top node down one child per step. The path needs at
// least one step, since path[0] is read unconditionally. A step into a node that another module
// adds carries that module's name, as in "openconfig-if-tunnel:tunnel"; the steps below it are
// bare again. The first step may be bare or qualified: the facts test passes it qualified.
const SchemaNode *at(const char *module, std::vector<std::string> path)
{
    const SchemaNode *n = Schema::get().top(module, path[0]);
    // The test of n ends the walk at the first step that is not found, so a mistyped path comes
    // back as null instead of being dereferenced; callers assert on the result before they use it.
    for (size_t i = 1; n && i < path.size(); i++)
        n = n->child(path[i]);
    return n;
}

// value_ok judges a value given as plain text, so "64" is a good number here, while check_json
// further down refuses the quoted form for the same leaf.
TEST(SchemaTable, ValuesByType)
{
    const SchemaNode *ttl = at("openconfig-interfaces", {"interfaces", "interface", "openconfig-if-tunnel:tunnel",
                                                          "config", "ttl"});
    ASSERT_NE(ttl, nullptr);
    std::string why;
    // 255 and 256 stand on either side of the upper bound. The empty text has to fail too, and not
    // pass as zero or as an absent value.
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
    // Only the YANG spellings of a boolean count; "yes" is not taken as true.
    EXPECT_FALSE(Schema::value_ok(*en, "yes", &why));
}

// One good and one bad value per facet kind of the mapped leaves; a bad
// one's reason names the facet.
TEST(SchemaTable, EveryFacetChecked)
{
    const char *amp = "openconfig-optical-amplifier", *ni = "openconfig-network-instance", *sys = "openconfig-system";
    std::vector<std::string> gain = {"optical-amplifier", "amplifiers", "amplifier", "config", "target-gain"};
    std::vector<std::string> port = {"network-instances", "network-instance", "policy-forwarding", "policies", "policy",
                                     "rules", "rule", "transport", "config", "destination-port"};
    std::vector<std::string> ntp = {"system", "ntp", "servers", "server", "config"};
    std::vector<std::string> key = {"system", "ntp", "ntp-keys", "ntp-key", "config", "key-type"};
    std::vector<std::string> mka = {"macsec", "mka", "key-chains", "key-chain", "mka-keys", "mka-key", "config", "id"};
    // The path is taken by value, so each call extends its own copy and ntp stays the common
    // prefix for the version and association-type rows.
    auto with = [](std::vector<std::string> p, const char *leaf) {
        p.push_back(leaf);
        return p;
    };
    // The case table keeps only the c_str() pointer, so the string has to outlive the table. Its
    // 65 characters are one more than the leaf's limit of 64, and "a" is a valid hex digit, so the
    // length is what gets it refused.
    static const std::string long_id(65, 'a');
    // For a decimal with two fraction digits, "12.345" is refused but "12.340" passes, because the
    // trailing zero adds no precision. "1e3" and "12." fail earlier, as texts that are not YANG
    // decimals at all, and so give a different reason from a value out of range.
    struct Case {
        const char *module;
        std::vector<std::string> path;
        const char *value;
        const char *facet;  // "" for a good value
    } cases[] = {
        {amp, gain, "12.34", ""},
        {amp, gain, "12.345", "fraction-digits 2"},
        {amp, gain, "12.340", ""},
        {amp, gain, "-1.00", "out of range 0.00.."},
        {amp, gain, "1e3", "not a decimal number"},
        {amp, gain, "12.", "not a decimal number"},
        {ni, port, "80..90", ""},
        {ni, port, "ANY", ""},
        {ni, port, "abc", "pattern"},
        {sys, with(ntp, "version"), "4", ""},
        {sys, with(ntp, "version"), "5", "out of range 1..4"},
        {sys, with(ntp, "association-type"), "POOL", ""},
        {sys, with(ntp, "association-type"), "MANY", "not one of SERVER|PEER|POOL"},
        {sys, key, "openconfig-system:NTP_AUTH_MD5", ""},
        {sys, key, "openconfig-system:NTP_AUTH_ROT13", "not an identity of openconfig-system"},
        {sys, key, "openconfig-aaa:NTP_AUTH_MD5", "defined in openconfig-system"},
        {"openconfig-macsec", mka, "0a1b", ""},
        {"openconfig-macsec", mka, long_id.c_str(), "length out of range 1..64"},
        {sys, {"system", "config", "hostname"}, "r1.example", ""},
        {sys, {"system", "config", "hostname"}, "r1..example", "domain name"},
    };
    for (const Case &c : cases) {
        const SchemaNode *leaf = at(c.module, c.path);
        // A fatal assertion, since value_ok takes the leaf by reference and a null one could not
        // be passed on.
        ASSERT_NE(leaf, nullptr) << c.path.back();
        // Declared inside the loop so that each case starts with an empty reason; text left by an
        // earlier case could otherwise satisfy the search for the facet.
        std::string why;
        bool ok = Schema::value_ok(*leaf, c.value, &why);
        // An empty facet text starts with the terminating NUL, so !*c.facet is true for exactly
        // the rows that expect a good value.
        EXPECT_EQ(ok, !*c.facet) << c.path.back() << " " << c.value << ": " << why;
        if (*c.facet) {
            // A substring is enough: "out of range 0.00.." fixes the lower bound and leaves the
            // upper one free to differ.
            EXPECT_NE(why.find(c.facet), std::string::npos) << c.value << ": " << why;
        }
    }
    // Union members in order: a port number is the integer, not the range.
    const SchemaNode *p = at(ni, port);
    // Both values go in as JSON strings. "80" fits the integer member and comes out as the bare
    // number 80; "80..90" does not, falls to a later member and keeps its quotes. p needs no null
    // check, as the rows above have already asserted the same path.
    EXPECT_EQ(dump(ytype_json_of(p->yt, Json("80"))), "80");
    EXPECT_EQ(dump(ytype_json_of(p->yt, Json("80..90"))), "\"80..90\"");
}

// Every mapped leaf of a published module has the type the published
// module gives it (facts.txt, derived from the published models), so that
// no facet is left out of the checks.
TEST(SchemaTable, TypesAreThePublishedOnes)
{
    std::ifstream in(YFED_FACTS_FILE);
    ASSERT_TRUE(in.good()) << YFED_FACTS_FILE;
    std::string line;
    size_t n = 0;
    std::set<std::string> facts;
    while (std::getline(in, line)) {
        // Blank lines and # lines are skipped before the split below, which expects a path, a
        // space and a type.
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first space separates the two, so a type text may contain spaces of its own.
        std::string path = line.substr(0, line.find(' ')), type = line.substr(line.find(' ') + 1);
        facts.insert(path);
        std::vector<std::string> steps;
        // The leading slash is dropped first; with it, the split would yield an empty first step.
        std::stringstream ss(path.substr(1));
        for (std::string s; std::getline(ss, s, '/');)
            steps.push_back(s);
        // The module is the part of the first step before the colon, and the step itself is passed
        // on with its prefix.
        std::string module = steps[0].substr(0, steps[0].find(':'));
        const SchemaNode *leaf = at(module.c_str(), steps);
        ASSERT_NE(leaf, nullptr) << path;
        YType t;
        std::string why;
        // The published type must be readable by the parser as well as equal to the table's, so a
        // facet the parser does not understand shows up here. The comparison after it is of the
        // texts, so spelling and order count.
        EXPECT_TRUE(ytype_parse(type, &t, &why)) << path << ": " << why;
        EXPECT_EQ(leaf->type, type) << path;
        n++;
    }
    // A floor on the lines read: an emptied or cut-off facts file would otherwise pass, as the
    // loop would have nothing to compare.
    EXPECT_GT(n, 600u);
    // Every leaf of a module the facts cover is in them.
    std::set<std::string> covered;
    // For "/openconfig-system:system/..." the colon is at index 18, so 17 characters from index 1
    // give "openconfig-system".
    for (const std::string &f : facts)
        covered.insert(f.substr(1, f.find(':') - 1));
    // The sFlow plug-in still maps the global source address that the
    // published model has replaced with its agent ids.
    const std::set<std::string> unpublished = {
        "/openconfig-sampling:sampling/openconfig-sampling-sflow:sflow/config/source-address",
        "/openconfig-sampling:sampling/openconfig-sampling-sflow:sflow/state/source-address"};
    // The other direction: the loop above starts from the facts and cannot notice a leaf that only
    // the table has.
    std::stringstream table(kSchemaLeavesText);
    while (std::getline(table, line)) {
        std::stringstream ws(line);
        std::string path, what;
        // The second word is a node's kind or, for a leaf, its type, so whatever is neither list
        // nor container is treated as a leaf.
        ws >> path >> what;
        if (path.empty() || path[0] == '#' || what == "list" || what == "container")
            continue;
        std::string module = path.substr(1, path.find(':') - 1);
        // The system's own augment of an IETF interface has no published module.
        if (covered.count(module) && path.find("zorvane-") == std::string::npos && !unpublished.count(path)) {
            EXPECT_TRUE(facts.count(path)) << path << ": a leaf the published module does not hold";
        }
    }
}

// type_value rewrites the tree in place, guided by the schema node it starts at; filter then cuts
// the typed tree down.
TEST(SchemaTable, TypedAndFiltered)
{
    const SchemaNode *srv = at("openconfig-system", {"system", "openconfig-system-grpc:grpc-servers", "grpc-server"});
    ASSERT_NE(srv, nullptr);
    Json v = Json::parse(R"({"name":"DEFAULT","config":{"port":"57400","enable":"true","name":"DEFAULT"},
                             "state":{"port":"57400"}})");
    Schema::type_value(*srv, &v);
    EXPECT_EQ(v["config"]["port"], 57400);
    EXPECT_EQ(v["config"]["enable"], true);
    // A copy is filtered, so v keeps both its config and its state.
    Json st = v;
    // With 2 the config container goes and state stays. The entry's key "name" stays as well,
    // since without it the entry could not be told from others.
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
    // Leaves built by hand, so the test does not depend on the table having a suitable one. The
    // type text and its parsed form yt are both filled in, to match each other.
    SchemaNode dec;
    dec.kind = SchemaNode::Leaf;
    dec.type = "decimal64{2}";
    ASSERT_TRUE(ytype_parse(dec.type, &dec.yt, &why)) << why;
    // Two fraction digits are allowed but not padded to: 2.5 gives "2.5", not "2.50".
    for (Json d : {Json(2.5), Json("2.5")}) {
        Schema::type_value(dec, &d);
        EXPECT_TRUE(d.is_string()) << dump(d);
        EXPECT_EQ(d, "2.5");
    }
    // The largest uint64, 2^64 - 1. A reader that keeps JSON numbers as doubles is exact only up
    // to 2^53, which is why the digits travel as a string.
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
    // The node is the list itself, so type_value gets the whole array and can compare entries with
    // each other.
    const SchemaNode *ifs = at("openconfig-bfd", {"bfd", "interfaces", "interface"});
    ASSERT_NE(ifs, nullptr);
    Json v = Json::parse(R"([{"id":"Gi0","config":{"id":"Gi0","detection-multiplier":"3"}},{"id":"Gi1"},
        {"id":"Gi0","peers":{"peer":{"local-discriminator":"17","state":{"session-state":"UP",
         "remote-minimum-receive-interval":"300000","failure-transitions":"1",
         "subscribed-protocols":"STATIC"}}}}])");
    Schema::type_value(*ifs, &v);
    // Comparing the dumped text also fixes the order: the third entry joins the first, at the
    // first one's place, ahead of Gi1. The single "peer" object becomes an array of one, because
    // the schema has a list there. The interval turns into a number, while failure-transitions, a
    // 64-bit counter, stays a string.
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
    // The valueless leaf arrives as [null]. The member has to vanish altogether, since a null left
    // behind would not be a valid date-time.
    Json v = Json::parse(R"({"id":"0A","config":{"id":"0A","valid-date-time":[null],"expiration-date-time":"NO_EXPIRATION"}})");
    Schema::type_value(*key, &v);
    EXPECT_EQ(dump(v), R"({"id":"0A","config":{"id":"0A","expiration-date-time":"NO_EXPIRATION"}})");
    // A time without a zone offset is refused, as is month 13; fractions of a second and a numeric
    // offset are allowed. NO_EXPIRATION is the one word accepted in place of a date, so "NEVER"
    // fails.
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
    // Hex digits may mix upper and lower case. "0g" fails on its second character, and the empty
    // text on the minimum length of 1.
    EXPECT_TRUE(Schema::check_json(*id, Json::parse(R"("0a1B")"), "/id").empty());
    EXPECT_FALSE(Schema::check_json(*id, Json::parse(R"("0g")"), "/id").empty());
    EXPECT_FALSE(Schema::check_json(*id, Json::parse(R"("")"), "/id").empty());
}

// Values as RFC 7951 encodes them: the JSON type, ranges, enumerations,
// identities with their defining module, unions, patterns.
TEST(SchemaTable, JsonValuesByType)
{
    static const std::string long_id(65, 'a');
    // Unlike the text checks above, the JSON type itself counts here: ttl takes 64 but not "64",
    // while the 64-bit node-id takes "7" but not 7. A path may also end at a container or list,
    // and then json is the whole subtree.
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
        // An empty result means the value was accepted; otherwise it is the text of the fault.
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
    // The leaf-list's type is a union: LOCAL matches an identity and gains its module, while
    // "my-group" matches none and stays the plain string it was.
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
    // Both leaves are narrower than 64 bits, so the stored texts become JSON numbers, the opposite
    // of node-id below.
    Json b = Json::parse(R"({"detection-multiplier":"5","desired-minimum-tx-interval":"300000"})");
    Schema::type_value(*bfd, &b);
    EXPECT_EQ(dump(b), R"({"detection-multiplier":5,"desired-minimum-tx-interval":300000})");
    const SchemaNode *nid = at("openconfig-platform", {"components", "component", "integrated-circuit", "state",
                                                       "openconfig-p4rt:node-id"});
    ASSERT_NE(nid, nullptr);
    // Starts as a number to show the conversion in the other direction: a 64-bit leaf becomes a
    // string however small its value.
    Json n = 7;
    Schema::type_value(*nid, &n);
    EXPECT_EQ(n, "7");
}

}  // namespace
}  // namespace yfe
