// Path texts and subscription hashes.
#include <gtest/gtest.h>

#include "gnmi/gnmi_path.h"

using namespace tessal::gnmi_srv;

namespace {

gnmi::Path path(std::initializer_list<std::pair<const char *, std::map<std::string, std::string>>> elems)
{
    gnmi::Path p;
    for (const auto &[name, keys] : elems) {
        gnmi::PathElem *e = p.add_elem();
        e->set_name(name);
        for (const auto &[k, v] : keys)
            (*e->mutable_key())[k] = v;
    }
    return p;
}

TEST(PathText, Cases)
{
    struct Case {
        gnmi::Path p;
        const char *text;
        const char *err;
    } cases[] = {
        {path({}), "", nullptr},
        {path({{"interfaces", {}}, {"interface", {{"name", "eth0"}}}, {"state", {}}}),
         "interfaces/interface[name=eth0]/state", nullptr},
        {path({{"a", {{"z", "1"}, {"b", "2"}}}}), "a[b=2][z=1]", nullptr},
        // Key values that hold the separators are escaped.
        {path({{"a", {{"k", "x]/y"}}}}), "a[k=x\\]\\/y]", nullptr},
        {path({{"a", {{"k", "x\\"}}}}), "a[k=x\\\\]", nullptr},
        {path({{"a", {}}, {"", {}}}), "", "element at index 1: empty name"},
        {path({{"a", {{"", "v"}}}}), "", "element at index 0: empty key name"},
    };
    for (const Case &c : cases) {
        std::string out = "stale";
        auto err = PathToString(&c.p, &out);
        if (c.err) {
            ASSERT_TRUE(err.has_value()) << c.p.ShortDebugString();
            EXPECT_EQ(*err, c.err);
        } else {
            EXPECT_FALSE(err.has_value()) << *err;
            EXPECT_EQ(out, c.text);
        }
    }
    std::string out = "stale";
    EXPECT_FALSE(PathToString(nullptr, &out).has_value());
    EXPECT_EQ(out, "");

    // Before escaping these two paths gave one text.
    std::string t1, t2;
    gnmi::Path p1 = path({{"a", {{"k", "v]/b[k=w"}}}});
    gnmi::Path p2 = path({{"a", {{"k", "v"}}}, {"b", {{"k", "w"}}}});
    ASSERT_FALSE(PathToString(&p1, &t1).has_value());
    ASSERT_FALSE(PathToString(&p2, &t2).has_value());
    EXPECT_NE(t1, t2);
}

TEST(PathText, FullPath)
{
    struct Case {
        const char *origin, *prefix, *path, *full;
    } cases[] = {
        {"openconfig-interfaces", "interfaces", "interface[name=eth0]/state",
         "openconfig-interfaces:interfaces/interface[name=eth0]/state"},
        {"yang", "interfaces", "x", "interfaces/x"},
        {"YANG", "", "x", "x"},
        {"", "p", "", "p"},
        {"o", "", "x", "o:x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fullPathText(c.origin, c.prefix, c.path), c.full);
}

TEST(SubscriptionHash, OrderAndSeparation)
{
    EXPECT_EQ(subscriptionKey("a/b", 10000000000, 0, 2, 0, 4, false), "a/b100000000204false");
    EXPECT_EQ(subscriptionHash({"x", "y"}), subscriptionHash({"y", "x"}));
    // The concatenations are equal; the lists are not.
    EXPECT_NE(subscriptionHash({"ab", "c"}), subscriptionHash({"a", "bc"}));
    EXPECT_NE(subscriptionHash({"a"}), subscriptionHash({"a", ""}));
    EXPECT_NE(subscriptionHash({}), subscriptionHash({""}));
}

}  // namespace
