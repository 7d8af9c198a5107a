#include <gtest/gtest.h>

#include <functional>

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
        // Missing after a part is removed: the delete takes nothing.
        {R"({"a":{"b":1},"c":2})", R"({"a":{"b":null},"x":null})", yfe::OpDelete, "!data-missing"},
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
        // An edit of one top member edits as the whole request does.
        Json req = Json::parse(c.req);
        if (req.is_object() && req.size() == 1) {
            Json m = Json::parse(c.tree);
            EXPECT_EQ(yfe::apply_edit(&m, req.begin().key(), req.begin().value(), c.op), r) << c.req;
            EXPECT_EQ(m, t) << c.req;
        }
    }
}

// A merge keeps the entries it does not name: list entries by their keys,
// leaf-list values by value.
TEST(YfedStore, MergeKeepsListEntries)
{
    struct Case {
        const char *tree, *req, *want;
    } cases[] = {
        // A list the table does not know: keyed by each entry's first member.
        {R"({"m:s":{"l":[{"k":"a","v":1}]}})", R"({"m:s":{"l":[{"k":"b"},{"k":"a","v":2}]}})",
         R"({"m:s":{"l":[{"k":"a","v":2},{"k":"b"}]}})"},
        {R"({"m:s":{"l":[{"v":1,"k":"a"}]}})", R"({"m:s":{"l":[{"k":"a","w":3}]}})",
         R"({"m:s":{"l":[{"v":1,"k":"a","w":3}]}})"},
        {R"({"m:s":{"ll":["x"]}})", R"({"m:s":{"ll":["y","x"]}})", R"({"m:s":{"ll":["x","y"]}})"},
        // A list the table knows, by its keys wherever they stand.
        {R"({"ietf-interfaces:interfaces":{"interface":[{"name":"a","description":"d"}]}})",
         R"({"ietf-interfaces:interfaces":{"interface":[{"description":"e","name":"a"},{"name":"b"}]}})",
         R"({"ietf-interfaces:interfaces":{"interface":[{"name":"a","description":"e"},{"name":"b"}]}})"},
        // Entries named twice are one entry; an entry without a leaf
        // first is found by its whole value.
        {R"({"m:s":{}})", R"({"m:s":{"l":[{"k":"a","v":1},{"k":"a","w":2}]}})",
         R"({"m:s":{"l":[{"k":"a","v":1,"w":2}]}})"},
        {R"({"m:s":{"l":[{"c":{"x":1}}]}})", R"({"m:s":{"l":[{"c":{"x":2}},{"c":{"x":1}}]}})",
         R"({"m:s":{"l":[{"c":{"x":1}},{"c":{"x":2}}]}})"},
        // Not a list: replaced.
        {R"({"m:s":{"l":[1]}})", R"({"m:s":{"l":"x"}})", R"({"m:s":{"l":"x"}})"},
    };
    for (const Case &c : cases) {
        Json t = Json::parse(c.tree);
        EXPECT_EQ(yfe::apply_edit(&t, Json::parse(c.req), yfe::OpMerge), "") << c.req;
        EXPECT_EQ(t.dump(), c.want) << c.req;
    }
    // Long lists: every entry kept, each once.
    Json big = Json::parse(R"({"m:s":{"l":[]}})"), more = big;
    for (int i = 0; i < 20000; i++)
        (i % 2 ? more : big)["m:s"]["l"].push_back({{"k", std::to_string(i / 2 + i % 2 * 5000)}});
    ASSERT_EQ(yfe::apply_edit(&big, more, yfe::OpMerge), "");
    EXPECT_EQ(big["m:s"]["l"].size(), 15000u);
    // A replace keeps only the entries it gives.
    Json t = Json::parse(R"({"m:s":{"l":[{"k":"a"}]}})");
    EXPECT_EQ(yfe::apply_edit(&t, Json::parse(R"({"m:s":{"l":[{"k":"b"}]}})"), yfe::OpReplace), "");
    EXPECT_EQ(t.dump(), R"({"m:s":{"l":[{"k":"b"}]}})");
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

// Texts the quick reader follows and texts it must leave to the general
// parser; random texts over JSON's own characters show that wherever it
// answers, it answers as the general parser does.
TEST(YfedStore, PlainReaderAgreesWithTheParser)
{
    const char *plain[] = {
        R"({"a":{"b":1,"c":[1,-2,true,false,null]},"d":"x\"\\\/\b\f\n\r\t"})",
        " [ ] ", "{}", "\"s\"", "0", "-0", "123456789012345678", "-123456789012345678",
        R"({"a":1,"b":2,"a":3})", "\"\x7f\"",
    };
    for (const char *t : plain) {
        Json quick, full;
        std::string err;
        ASSERT_TRUE(yfe::parse_json_plain(t, &quick)) << t;
        ASSERT_TRUE(yfe::parse_json_full(t, &full, &err)) << t;
        EXPECT_EQ(quick, full) << t;
        EXPECT_EQ(quick.dump(), full.dump()) << t;
        EXPECT_EQ(quick.type(), full.type()) << t;
    }
    const char *left[] = {
        "", " ", "1.5", "1e3", "1234567890123456789", "01", "-", "\"\\u0041\"", "\"\xc3\xa9\"", "\xef\xbb\xbf{}",
        "[1,]", R"({"a":1,})", "{\"a\"}", "[1 2]", "tru", "truex", "\"a\nb\"", "{} x", "\"abc",
    };
    for (const char *t : left) {
        Json out = "untouched";
        EXPECT_FALSE(yfe::parse_json_plain(t, &out)) << t;
        EXPECT_EQ(out, "untouched") << t;
    }
    std::string deep(64, '['), deeper(65, '[');
    deep += std::string(64, ']');
    deeper += std::string(65, ']');
    Json out;
    std::string err;
    EXPECT_TRUE(yfe::parse_json_plain(deep, &out));
    EXPECT_FALSE(yfe::parse_json_plain(deeper, &out)) << "past the bound is the general parser's to refuse";
    EXPECT_FALSE(yfe::parse_json(std::string(66, '[') + std::string(66, ']'), &out, &err));
    EXPECT_NE(err.find("deeper than 64"), std::string::npos) << err;

    const char alphabet[] = "{}[],:\" \\/ntrufalse0123-.eE\x01\x7f\xc3";
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    int agreed = 0;
    for (int n = 0; n < 200000; n++) {
        std::string t;
        for (size_t len = next() % 12; len > 0; len--)
            t += alphabet[next() % (sizeof alphabet - 1)];
        Json quick, full;
        if (!yfe::parse_json_plain(t, &quick))
            continue;
        agreed++;
        ASSERT_TRUE(yfe::parse_json_full(t, &full, &err)) << t;
        ASSERT_EQ(quick.dump(), full.dump()) << t;
        ASSERT_EQ(quick.type(), full.type()) << t;
    }
    EXPECT_GT(agreed, 100) << "the random texts reach the quick reader";
}

// Objects past the few members walked by name: members found through the
// index, a repeated one keeping its first place and last value, as the
// library's general parser gives them, in both readers.
TEST(YfedStore, LargeObjectsReadAsTheGeneralParserReadsThem)
{
    for (const char *last : {"1", "1.5"}) {  // 1.5: the quick reader leaves it
        std::string t = "{";
        for (int i = 0; i < 5000; i++)
            t += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        t += R"("k7":"again","k4000":{"in":[{"a":1,"a":2}]},"k0":)" + std::string(last) + "}";
        Json want = Json::parse(t), got;
        std::string err;
        ASSERT_TRUE(yfe::parse_json(t, &got, &err)) << err;
        EXPECT_EQ(got.size(), 5000u);
        EXPECT_EQ(got.dump(), want.dump());
        EXPECT_EQ(got.begin().key(), "k0");
        EXPECT_EQ(got["k7"], "again");
        EXPECT_EQ(yfe::parse_json_plain(t, &got), std::string(last) == "1");
    }
}

// The front end's writer gives the general writer's text for every tree:
// plain trees through its own quick path, others through the general one.
TEST(YfedStore, DumpWritesWhatTheGeneralWriterWrites)
{
    uint32_t seed = 4242;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    const char bytes[] = "ab\"\\/\b\f\n\r\t\x01\x1f\x7f \xc3\xa9\xff";
    auto text = [&] {
        std::string t;
        for (size_t n = next() % 6; n > 0; n--)
            t += bytes[next() % (sizeof bytes - 1)];
        return t;
    };
    std::function<Json(int)> tree = [&](int depth) -> Json {
        switch (depth > 3 ? next() % 6 : next() % 8) {
        case 0:
            return text();
        case 1:
            return static_cast<int64_t>(next()) - 16000;
        case 2:
            return static_cast<uint64_t>(next()) * 1000003u;
        case 3:
            return next() % 2 == 0;
        case 4:
            return nullptr;
        case 5:
            return next() % 4 == 0 ? Json(0.5 * next()) : Json(text());
        case 6: {
            Json o = Json::object();
            for (size_t n = next() % 4; n > 0; n--)
                o[text()] = tree(depth + 1);
            return o;
        }
        default: {
            Json a = Json::array();
            for (size_t n = next() % 4; n > 0; n--)
                a.push_back(tree(depth + 1));
            return a;
        }
        }
    };
    for (int i = 0; i < 20000; i++) {
        Json t = tree(0);
        ASSERT_EQ(yfe::dump(t), t.dump(-1, ' ', false, Json::error_handler_t::replace)) << i;
    }
}
