// Debug flags: initialisation, registration, changes with callbacks, and
// filtered prints into the debug log.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "dravo_testsupport.h"
#include "plat_debug.h"
#include "plat_root.h"
#include "tessa_test.h"

namespace {

using tessa_test::TempRoot;

// Holds copies of what the callback was given: the item is a local of debug_set() or debug_unset()
// and is gone once the callback returns.
struct Change {
    int type;
    std::string name;
    uint32_t kind;
    uint64_t number;
    std::string text;
};
std::vector<Change> g_changes;
std::mutex g_changes_mu;  // data-store changes call back on the store's thread

void on_change(int type, debug_handle_t h, const debug_item_t *item)
{
    uint32_t kind;
    uint64_t number;
    // Points into item, so it is valid only during this call; push_back below copies it into a
    // std::string.
    const char *text;
    ASSERT_EQ(debug_get_type_value(item, &kind, &number, &text), ZUMET_OK);
    std::lock_guard lk(g_changes_mu);
    g_changes.push_back({type, debug_get_name(h), kind, number, text});
}

std::vector<std::string> debug_lines(const TempRoot &root)
{
    std::istringstream in(tessa_test::read_file(root.host("/var/log/debug")));
    std::vector<std::string> out;
    std::string line;
    // Cuts off the time, node, program and pid, which differ between runs: "...prog[123]: data:
    // client 12" becomes "data: client 12".
    while (std::getline(in, line))
        out.push_back(line.substr(line.find("]: ") + 3));
    return out;
}

TEST(Debug, InitialisationIsChecked)
{
    debug_flag_t arr[3] = {};
    // The cases share arr and run in order: the first takes "server", which the second then finds
    // in use. The long name has 64 characters, one more than fits DEBUG_NAME_MAX with its
    // terminator.
    struct Case {
        debug_flag_t *flag;
        int index;
        const char *name;
        zumet want;
    } cases[] = {
        {&arr[0], 0, "server", ZUMET_OK},
        {&arr[1], 1, "server", zumet_from_errno(EEXIST)},  // name taken in this array
        {&arr[1], 2, "client", zumet_from_errno(EINVAL)},  // not array[index]
        {&arr[1], -1, "client", zumet_from_errno(EINVAL)},
        {&arr[1], 1, "", zumet_from_errno(EINVAL)},
        {&arr[1], 1, nullptr, zumet_from_errno(EINVAL)},
        {&arr[1], 1, "a-name-of-more-than-sixty-three-characters-is-refused-by-the-lib", zumet_from_errno(EINVAL)},
        {&arr[1], 1, "client", ZUMET_OK},
    };
    for (const Case &c : cases)
        EXPECT_EQ(debug_init_event(c.flag, arr, c.index, 7, c.name, 5), c.want) << (c.name ? c.name : "null");
    EXPECT_EQ(debug_get_app_reference(arr[1].handle), &arr[1]);
    EXPECT_EQ(debug_get_app_reference(nullptr), nullptr);

    // No debug_init_event() call was made for this array, so the registry does not know it and the
    // valid path does not help.
    debug_flag_t none[1] = {};
    EXPECT_EQ(debug_register("/debug/none/", none, nullptr, nullptr, nullptr, 0, 0), zumet_from_errno(EINVAL));
    // The next two calls fail on the path alone, one for its prefix and one for the missing final
    // slash, before the registry is looked at. Neither stops arr from being registered afterwards.
    EXPECT_EQ(debug_register("/cfg/x/", arr, nullptr, nullptr, nullptr, 0, 0), zumet_from_errno(EINVAL));
    EXPECT_EQ(debug_register("/debug/x", arr, nullptr, nullptr, nullptr, 0, 0), zumet_from_errno(EINVAL));
    EXPECT_EQ(debug_register("/debug/init-test/", arr, nullptr, nullptr, nullptr, 0, 0), ZUMET_OK);
    EXPECT_EQ(debug_register("/debug/init-test/", arr, nullptr, nullptr, nullptr, 0, 0), zumet_from_errno(EEXIST));
}

// The client filter of a kind: lines pass for one client id only.
int client_filter(void *ctx, const void *, uintptr_t client)
{
    return client == *static_cast<uintptr_t *>(ctx);
}

TEST(Debug, ChangesCallbacksAndFilteredPrints)
{
    TempRoot root;
    // Static because the registry keeps the addresses of the array and its records after the test
    // returns.
    static debug_flag_t flags[3];
    ASSERT_EQ(debug_init_event(&flags[0], flags, 0, 7, "routing", DEBUG_VALUE_BOOL | DEBUG_VALUE_TEXT), ZUMET_OK);
    ASSERT_EQ(debug_init_event(&flags[1], flags, 1, 7, "data", DEBUG_VALUE_NUMBER), ZUMET_OK);
    ASSERT_EQ(debug_init_event(&flags[2], flags, 2, 7, "sync", DEBUG_VALUE_BOOL), ZUMET_OK);
    ASSERT_EQ(debug_register("/debug/rib-test/", flags, nullptr, on_change, nullptr, 0, 0), ZUMET_OK);
    // Drops whatever was recorded up to here, so that the indexes below count from the first
    // debug_set().
    g_changes.clear();

    EXPECT_EQ(buginf(&flags[0], nullptr, 0, "off %d", 1), 0);  // off: nothing written
    EXPECT_FALSE(DEBUG_FLAG_ON(&flags[0]));

    debug_item_t acl{};
    acl.value_kind = DEBUG_VALUE_TEXT;
    strcpy(acl.text, "v6-list");
    ASSERT_EQ(debug_set("/debug/rib-test/", "routing", &acl), ZUMET_OK);
    EXPECT_TRUE(DEBUG_FLAG_ON(&flags[0]));
    debug_item_t num{};
    num.value_kind = DEBUG_VALUE_NUMBER;
    num.number = 12;
    // routing accepts BOOL and TEXT, 1 | 8 = 9, and 9 & 2 is 0. The refusal comes before the flag
    // or the callback is touched, so routing stays on and no change is recorded.
    EXPECT_EQ(debug_set("/debug/rib-test/", "routing", &num), zumet_from_errno(EINVAL));  // kind not accepted
    EXPECT_EQ(debug_set("/debug/rib-test/", "nosuch", nullptr), zumet_from_errno(ENOENT));
    EXPECT_EQ(debug_set("/debug/other/", "routing", nullptr), zumet_from_errno(ENOENT));
    ASSERT_EQ(debug_set("/debug/rib-test/", "data", &num), ZUMET_OK);
    // A null item is turned into kind BOOL with number 1, which a flag without BOOL among its
    // kinds would refuse.
    ASSERT_EQ(debug_set("/debug/rib-test/", "sync", nullptr), ZUMET_OK);

    // Of the six debug_set() calls the three refused ones left no entry. No wait is needed, as the
    // callback runs inside debug_set() on this thread.
    ASSERT_EQ(g_changes.size(), 3u);
    EXPECT_EQ(g_changes[0].type, DEBUG_EVENT_SET);
    EXPECT_EQ(g_changes[0].name, "routing");
    EXPECT_EQ(g_changes[0].kind, DEBUG_VALUE_TEXT);
    EXPECT_EQ(g_changes[0].text, "v6-list");
    EXPECT_EQ(g_changes[1].number, 12u);
    EXPECT_EQ(g_changes[2].kind, DEBUG_VALUE_BOOL);

    // The filter gets this address as its context and reads it again for each line, so the
    // variable must live as long as the filter is installed.
    static uintptr_t wanted_client = 12;
    ASSERT_EQ(debug_install_filter(flags[1].handle, client_filter, &wanted_client), ZUMET_OK);
    EXPECT_EQ(debug_install_filter(nullptr, client_filter, nullptr), zumet_from_errno(EINVAL));
    EXPECT_EQ(buginf(&flags[1], nullptr, 11, "client %d", 11), 0);
    EXPECT_EQ(buginf(&flags[1], nullptr, 12, "client %d", 12), 1);
    // The line break is below 0x20 and becomes a blank, so one call stays one line in the log.
    EXPECT_EQ(buginf(&flags[0], nullptr, 0, "RIB %s: line\nwith a break", "Routing"), 1);
    // With the filter gone, client 11, refused above, is written.
    ASSERT_EQ(debug_install_filter(flags[1].handle, nullptr, nullptr), ZUMET_OK);
    EXPECT_EQ(buginf(&flags[1], nullptr, 11, "client %d", 11), 1);

    ASSERT_EQ(debug_unset("/debug/rib-test/", "routing"), ZUMET_OK);
    EXPECT_FALSE(DEBUG_FLAG_ON(&flags[0]));
    EXPECT_EQ(buginf(&flags[0], nullptr, 0, "gone"), 0);
    ASSERT_EQ(g_changes.size(), 4u);
    EXPECT_EQ(g_changes[3].type, DEBUG_EVENT_REMOVE);
    EXPECT_EQ(g_changes[3].name, "routing");

    // Only the calls that returned 1 are in the log, in call order; the ones made while the flag
    // was off or refused by the filter left nothing.
    std::vector<std::string> want = {"data: client 12", "routing: RIB Routing: line with a break", "data: client 11"};
    EXPECT_EQ(debug_lines(root), want);
}

}  // namespace

TEST(Debug, FlagsTurnedOnBeforeRegistration)
{
    TempRoot root;
    plat_mkdirs((root.path() + "/etc").c_str(), 0755);
    FILE *f = fopen((root.path() + "/etc/platform.conf").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Must be in place before debug_register(), the only point where the fact is applied. It looks
    // for path and name together between blanks, so "/debug/other/a" does not turn on the flag a
    // of this test's path.
    fputs("debug_flags=/debug/preset-test/b /debug/other/a\n", f);
    fclose(f);
    plat_fact_reload();
    static debug_flag_t flags[2];
    ASSERT_EQ(debug_init_event(&flags[0], flags, 0, 7, "a", DEBUG_VALUE_BOOL), ZUMET_OK);
    ASSERT_EQ(debug_init_event(&flags[1], flags, 1, 7, "b", DEBUG_VALUE_BOOL), ZUMET_OK);
    ASSERT_EQ(debug_register("/debug/preset-test/", flags, nullptr, nullptr, nullptr, 0, 0), ZUMET_OK);
    EXPECT_FALSE(DEBUG_FLAG_ON(&flags[0]));
    EXPECT_TRUE(DEBUG_FLAG_ON(&flags[1]));
    plat_fact_reload();
}

namespace {

// Runs the data store's tool as a process of its own, so a change reaches the flags through the
// store and not by a direct call. The tool's output is shown if it fails.
int store(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {tessa_test::bin_path("dravo")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = tessa_test::run_capture(argv, &out);
    EXPECT_EQ(rc, 0) << out;
    return rc;
}

}  // namespace

// Items written by the data store's tool under a registered "/debug/" path
// turn its flags on and off: those there at registration override the fact,
// later writes and removals follow; items naming no flag or of another type
// change nothing else.
TEST(Debug, DataStoreItemsUnderTheDebugPathReachTheFlags)
{
    TempRoot root;
    plat_mkdirs((root.path() + "/etc").c_str(), 0755);
    FILE *f = fopen((root.path() + "/etc/platform.conf").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("debug_flags=/debug/store-test/fact /debug/store-test/both\n", f);
    fclose(f);
    plat_fact_reload();
    // The store must be reachable before debug_register(), which tries to bind just once and
    // otherwise leaves the flags with the fact alone.
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    ASSERT_EQ(store({"set", "-t", "flag", "/debug/store-test/early"}), 0);
    ASSERT_EQ(store({"set", "-t", "uint32", "/debug/store-test/both", "0"}), 0);
    // No flag has this name, so apply_item() finds no context and returns without a callback.
    ASSERT_EQ(store({"set", "-t", "string", "/debug/store-test/unknown", "on"}), 0);

    static debug_flag_t flags[5];
    const char *names[] = {"fact", "both", "early", "level", "list"};
    const uint32_t kinds[] = {DEBUG_VALUE_BOOL, DEBUG_VALUE_BOOL, DEBUG_VALUE_BOOL, DEBUG_VALUE_BOOL | DEBUG_VALUE_LEVEL,
                              DEBUG_VALUE_BOOL | DEBUG_VALUE_TEXT};
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(debug_init_event(&flags[i], flags, i, 7, names[i], kinds[i]), ZUMET_OK);
    // Cleared before registration here, because debug_register() itself runs the callback for the
    // items already in the store.
    g_changes.clear();
    ASSERT_EQ(debug_register("/debug/store-test/", flags, nullptr, on_change, nullptr, 0, 0), ZUMET_OK);
    // These checks need no wait: debug_register() walks the existing items on this thread before
    // it returns.
    EXPECT_TRUE(DEBUG_FLAG_ON(&flags[0]));   // the fact alone
    EXPECT_FALSE(DEBUG_FLAG_ON(&flags[1]));  // the fact, then the item's 0
    EXPECT_TRUE(DEBUG_FLAG_ON(&flags[2]));   // set before the program started
    EXPECT_FALSE(DEBUG_FLAG_ON(&flags[3]));

    // level accepts LEVEL but not NUMBER, so item_value() passes the 3 on as a LEVEL; a flag that
    // accepts both would get NUMBER.
    ASSERT_EQ(store({"set", "-t", "uint32", "/debug/store-test/level", "3"}), 0);
    // The change arrives on the store's thread, perhaps after the tool has ended, so the flag is
    // polled.
    ASSERT_TRUE(tessa_test::wait_for([&] { return DEBUG_FLAG_ON(&flags[3]); }));
    ASSERT_EQ(store({"set", "-t", "string", "/debug/store-test/list", "v4-list"}), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return DEBUG_FLAG_ON(&flags[4]); }));
    // A delete event makes store_changed() pass present as false, which leads to debug_unset()
    // whatever value the event carries.
    ASSERT_EQ(store({"delete", "/debug/store-test/early"}), 0);
    ASSERT_TRUE(tessa_test::wait_for([&] { return !DEBUG_FLAG_ON(&flags[2]); }));
    // Bad values turn a flag off, never crash or touch another flag.
    ASSERT_EQ(store({"set", "-t", "raw", "/debug/store-test/fact", "00ff"}), 0);
    // Waits for the recorded change and not just the flag. debug_unset() clears the flag before it
    // runs the callback, so once the entry is there the flag can be checked at once. The lock is
    // needed because the store's thread may be appending.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::lock_guard lk(g_changes_mu);
        return !g_changes.empty() && g_changes.back().name == "fact" && g_changes.back().type == DEBUG_EVENT_REMOVE;
    }));
    EXPECT_FALSE(DEBUG_FLAG_ON(&flags[0]));
    EXPECT_TRUE(DEBUG_FLAG_ON(&flags[3]));
    EXPECT_TRUE(DEBUG_FLAG_ON(&flags[4]));

    std::lock_guard lk(g_changes_mu);
    bool seen_level = false, seen_list = false;
    // Looks changes up by name, not by index, since registration has already recorded changes for
    // early and both ahead of these.
    for (const Change &c : g_changes) {
        if (c.name == "level" && c.type == DEBUG_EVENT_SET) {
            seen_level = true;
            EXPECT_EQ(c.kind, DEBUG_VALUE_LEVEL);
            EXPECT_EQ(c.number, 3u);
        }
        if (c.name == "list" && c.type == DEBUG_EVENT_SET) {
            seen_list = true;
            EXPECT_EQ(c.kind, DEBUG_VALUE_TEXT);
            EXPECT_EQ(c.text, "v4-list");
        }
    }
    EXPECT_TRUE(seen_level);
    EXPECT_TRUE(seen_list);
    plat_fact_reload();
}
