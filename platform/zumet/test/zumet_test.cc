/*
 * Checks the bit layout of codes, the path from a declared table through registration to text
 * lookup, the refusal of bad tables, and the separation of fallback buffers between threads. The
 * registry is shared by the whole process and has no way to remove a group, so a group registered
 * in one test stays registered for those that follow. The tests therefore keep to separate group
 * numbers where they expect a code to be unknown. The fallback checks for a group must also run
 * before that group is registered.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "zumet.h"

namespace {

// These share group 1445 and differ in class and code: 0xa2d28200 has class 0xa and code 0x200,
// 0x42d29400 has class 4 and code 0x1400.
const zumet_text kRibTexts[] = {
    {0xa2d28000, "Invalid argument"},
    {0xa2d28200, "Out of memory or resources"},
    {0x42d29400, "Not found"},
};
// This only declares the table at load time; the group stays unregistered until a test calls
// zumet_register_dll.
ZUMET_DECLARE_DLL(rib_test, "zumet/test_rib_error.dll", 1445, "rib", kRibTexts)

const zumet_text kFrameworkTexts[] = {
    {0xaaf2a000, "Invalid arguments"},
    {0xaaf2f600, "Handled, stop descending"},
};

TEST(Zumet, LayoutOfKnownGroups)
{
    EXPECT_EQ(ZUMET_GROUP(0xa2d28000u), 1445u);
    EXPECT_EQ(ZUMET_GROUP(0x42d29400u), 1445u);
    // Both give group 5605; the low 15 bits, 0x2000 and 0x7600, tell them apart.
    EXPECT_EQ(ZUMET_GROUP(0xaaf2a000u), ZUMET_GROUP(0xaaf2f600u));
    EXPECT_EQ(ZUMET_MAKE(0xa, 1445, 0), 0xa2d28000u);
    EXPECT_EQ(zumet_from_errno(0), ZUMET_OK);
    EXPECT_EQ(zumet_to_errno(zumet_from_errno(ENOENT)), ENOENT);
    EXPECT_EQ(zumet_to_errno(0xa2d28000u), 0);
}

TEST(Zumet, RegisteredTextsAndFallbacks)
{
    // Before registration the group's codes print the fallback.
    EXPECT_STREQ(zumet_strerror(0x42d29400u), "unknown error 0x42d29400");
    EXPECT_EQ(sp_zumet_strerror(0x42d29400u), nullptr);
    EXPECT_EQ(zumet_group_registered(1445), 0);

    // The two failing calls come first, so the third also shows that they left the declaration
    // usable.
    EXPECT_EQ(zumet_register_dll(1445, "zumet/no_such.dll"), zumet_from_errno(ENOENT));
    EXPECT_EQ(zumet_register_dll(1446, "zumet/test_rib_error.dll"), zumet_from_errno(EINVAL));
    ASSERT_EQ(zumet_register_dll(1445, "zumet/test_rib_error.dll"), ZUMET_OK);
    ASSERT_EQ(zumet_register_group(ZUMET_GROUP(0xaaf2a000u), "yfw", kFrameworkTexts, 2), ZUMET_OK);

    // 0x42d2aa00 lies in group 1445 but is not listed, so its fallback carries the group name.
    // 0x8081c200 lies in an unregistered group, 259, and gets the bare form.
    struct Case {
        zumet code;
        const char *text;
    } cases[] = {
        {0, "Success"},
        {0xa2d28000u, "Invalid argument"},
        {0x42d29400u, "Not found"},
        {0x22d29400u, "Not found"},  // other class bits, same group and code
        {0x42d2aa00u, "rib: unknown error 0x42d2aa00"},
        {0xaaf2f600u, "Handled, stop descending"},
        {0x8081c200u, "unknown error 0x8081c200"},
        {zumet_from_errno(ENOENT), "No such file or directory"},
        {22, "Invalid argument"},         // an errno value returned bare
        {0xa000000cu, "Cannot allocate memory"},  // an errno value with a class
    };
    for (const Case &c : cases)
        EXPECT_STREQ(zumet_strerror(c.code), c.text) << std::hex << c.code;

    // Seven characters and the terminator fit, so the fallback is cut after "unknown".
    char small[8];
    EXPECT_STREQ(zumet_strerror_r(0x8081c200u, small, sizeof small), "unknown");
    EXPECT_STREQ(sp_zumet_strerror(0xa2d28200u), "Out of memory or resources");
    // The low half is a registered code, so only the high-bits test can produce the null.
    EXPECT_EQ(sp_zumet_strerror(0x1a2d28200ull), nullptr);
}

TEST(Zumet, RefusesBadTables)
{
    const zumet_text wrong[] = {{0xa2d28000, "belongs to 1445"}};
    EXPECT_EQ(zumet_register_group(7, "x", wrong, 1), zumet_from_errno(EINVAL));
    // An empty table is valid in itself, so it is the group number that causes this refusal and
    // the next.
    EXPECT_EQ(zumet_register_group(0, "x", nullptr, 0), zumet_from_errno(EINVAL));
    EXPECT_EQ(zumet_register_group(ZUMET_GROUP_ERRNO, "x", nullptr, 0), zumet_from_errno(EINVAL));
    EXPECT_EQ(zumet_group_registered(7), 0);
}

TEST(Zumet, FallbackIsPerThread)
{
    std::vector<std::thread> ts;
    // Sized before the threads start and not resized while they run, so each thread can write its
    // own element without a lock.
    std::vector<std::string> got(8);
    for (int i = 0; i < 8; i++)
        ts.emplace_back([i, &got] {
            // Each result is copied into a string before the next call overwrites the thread's
            // buffer. Thread 3 asks for 0x80818000, and a buffer shared between threads could show
            // another thread's number.
            for (int k = 0; k < 1000; k++)
                got[i] = zumet_strerror(0x80000000u | (uint32_t)(0x100 + i) << 15);
        });
    for (auto &t : ts)
        t.join();
    for (int i = 0; i < 8; i++) {
        char want[64];
        snprintf(want, sizeof want, "unknown error 0x%08x", 0x80000000u | (uint32_t)(0x100 + i) << 15);
        EXPECT_EQ(got[i], want);
    }
}

}  // namespace
