#include <gtest/gtest.h>

#include "yfed_store.h"

using yfe::Json;

TEST(YfedStore, EditOperations)
{
    struct Case {
        const char *tree, *req;
        int op;
        const char *want;  // tree afterwards, or "!" + error tag
    } cases[] = {
        {R"({"a":{"b":1}})", R"({"a":{"c":2}})", yfe::OpMerge, R"({"a":{"b":1,"c":2}})"},
        {R"({"a":{"b":1}})", R"({"a":{"c":2}})", yfe::OpReplace, R"({"a":{"c":2}})"},
        {R"({"a":{"b":1,"c":2}})", R"({"a":{"b":null}})", yfe::OpDelete, R"({"a":{"c":2}})"},
        {R"({"a":{"b":1}})", R"({"a":{"b":null}})", yfe::OpDelete, R"({})"},
        {R"({"a":{"b":1}})", R"({"x":null})", yfe::OpDelete, "!data-missing"},
        {R"({"a":{"b":1}})", R"({"x":null})", yfe::OpRemove, R"({"a":{"b":1}})"},
        {R"({"a":{"b":1}})", R"({"z":3})", yfe::OpCommitReplace, R"({"z":3})"},
        {R"({"a":1})", R"([1])", yfe::OpMerge, "!invalid-value"},
        {R"({"a":1})", R"({"b":1})", 9, "!operation-not-supported"},
    };
    for (const Case &c : cases) {
        Json t = Json::parse(c.tree);
        std::string r = yfe::apply_edit(&t, Json::parse(c.req), c.op);
        if (c.want[0] == '!') {
            EXPECT_EQ(r.substr(0, r.find('\n')), c.want + 1) << c.req;
            EXPECT_EQ(t, Json::parse(c.tree)) << "a refused edit changes nothing";
        } else {
            EXPECT_EQ(r, "") << c.req;
            EXPECT_EQ(t.dump(), c.want) << c.req;
        }
    }
}

TEST(YfedStore, SelectAndCli)
{
    Json t = Json::parse(R"({"s":{"c":{"h":"r1","d":"x"},"n":1},"o":2})");
    EXPECT_EQ(yfe::select(t, Json::parse(R"({"s":{"c":[null]}})")).dump(), R"({"s":{"c":{"h":"r1","d":"x"}}})");
    EXPECT_EQ(yfe::select(t, Json::parse(R"({"s":{"c":{"h":null}}})")).dump(), R"({"s":{"c":{"h":"r1"}}})");
    EXPECT_EQ(yfe::select(t, Json::parse(R"({"nope":null})")).dump(), "{}");
    Json c;
    std::string err;
    ASSERT_TRUE(yfe::cli_to_json("hostname r1\n\ninterface lo0 mtu 1500\n", &c, &err));
    EXPECT_EQ(c.dump(), R"({"hostname":"r1","interface":{"lo0":{"mtu":"1500"}}})");
    EXPECT_FALSE(yfe::cli_to_json("shutdown\n", &c, &err));
    // Bytes that are not UTF-8 never stop the tree from being written.
    ASSERT_TRUE(yfe::cli_to_json("host \xff\xfe\n", &c, &err));
    EXPECT_EQ(yfe::dump(c), "{\"host\":\"\xef\xbf\xbd\xef\xbf\xbd\"}");
}
