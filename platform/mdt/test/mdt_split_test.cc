// A combined get's answer split per asked path, as the telemetry stand-in
// hands each path's sample to the daemon.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdt_internal.h"

namespace {

std::string varint(uint64_t v)
{
    std::string o;
    while (v >= 0x80) {
        o.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    o.push_back(static_cast<char>(v));
    return o;
}

std::string field(uint32_t num, const std::string &b) { return varint((uint64_t{num} << 3) | 2) + varint(b.size()) + b; }

std::string path(const std::string &text) { return mdt_stub::encode_path(text); }

// An Update at the path with a JSON value.
std::string update(const std::string &at, const std::string &json)
{
    return field(4, field(1, path(at)) + field(3, field(11, json)));
}

// A notification of the updates, as the front end answers a get and the
// daemon is handed a sample (the same bytes: field 1 of both).
std::string answer(const std::vector<std::string> &updates)
{
    std::string n = varint(1 << 3) + varint(42);
    for (const std::string &u : updates)
        n += u;
    return field(1, n);
}

}  // namespace

TEST(MdtSplit, EachPathGetsItsOwnUpdates)
{
    const std::string a1 = update("sys/ntp/server", "1"), a2 = update("sys/ntp/peer", "2"),
                      w1 = update("ifs/if[name=e0]", "3"), w2 = update("ifs/if[name=e1]", "4"),
                      b = update("sys/clock", "5");
    struct Case {
        const char *name;
        std::vector<std::string> asked, updates;
        bool ok;
        std::vector<std::vector<std::string>> want;  // per asked path; empty: nothing
    } cases[] = {
        {"one each", {"sys/ntp", "sys/clock"}, {a1, b}, true, {{a1}, {b}}},
        {"several below one path", {"sys/ntp", "sys/clock"}, {a1, a2, b}, true, {{a1, a2}, {b}}},
        {"a wildcard's entries", {"ifs/if[name=*]", "sys/clock"}, {w1, w2, b}, true, {{w1, w2}, {b}}},
        {"a path with nothing", {"sys/ntp", "sys/none", "sys/clock"}, {a1, b}, true, {{a1}, {}, {b}}},
        {"nothing at all", {"sys/ntp", "sys/clock"}, {}, true, {{}, {}}},
        {"an update no path asked", {"sys/ntp", "sys/clock"}, {a1, w1}, false, {}},
        {"out of the order asked", {"sys/ntp", "sys/clock"}, {b, a1}, false, {}},
        {"paths that overlap", {"sys", "sys/clock"}, {a1, b}, false, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> paths;
        for (const std::string &t : c.asked)
            paths.push_back(path(t));
        std::vector<std::string> got;
        std::string rsp = c.updates.empty() ? "" : answer(c.updates);
        ASSERT_EQ(c.ok, mdt_stub::split_answer(rsp, paths, &got)) << c.name;
        if (!c.ok)
            continue;
        ASSERT_EQ(paths.size(), got.size()) << c.name;
        for (size_t i = 0; i < paths.size(); i++)
            EXPECT_EQ(c.want[i].empty() ? "" : answer(c.want[i]), got[i]) << c.name << ": path " << i;
    }
}

// The front end answers each path found in a notification of its own (a
// path with wildcards in several): each path still gets its own updates,
// under the first notification's head that carried them.
TEST(MdtSplit, OneNotificationPerPath)
{
    const std::string a1 = update("sys/ntp/server", "1"), w1 = update("ifs/if[name=e0]", "3"),
                      w2 = update("ifs/if[name=e1]", "4"), b = update("sys/clock", "5");
    std::vector<std::string> paths = {path("sys/ntp"), path("ifs/if[name=*]"), path("sys/clock")};
    std::vector<std::string> got;
    std::string rsp = answer({a1}) + answer({w1}) + answer({w2}) + answer({b});
    ASSERT_TRUE(mdt_stub::split_answer(rsp, paths, &got));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], answer({a1}));
    EXPECT_EQ(got[1], answer({w1, w2}));
    EXPECT_EQ(got[2], answer({b}));
    // Out of the order asked across notifications is still refused.
    EXPECT_FALSE(mdt_stub::split_answer(answer({b}) + answer({a1}), {path("sys/ntp"), path("sys/clock")}, &got));
}
