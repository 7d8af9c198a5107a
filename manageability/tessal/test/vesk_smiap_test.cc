// The library's VRF-table client and management-plane access consumer
// against the platform stand-ins: VRF ids name their VRFs once the client
// is bound, and each access notification reaches the virtual-address slot
// as one text per entry.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cstdio>

#include "event_mgr.h"
#include "plat_root.h"
#include "tessa_test.h"
#include "tessal_aaa.h"
#include "tessald_infra.h"
#include "tessald_node.h"
#include "welk_c.h"

namespace {

std::mutex g_seen_mu;
std::vector<std::string> g_seen;

int record_slot14(const char *text)
{
    std::lock_guard<std::mutex> g(g_seen_mu);
    g_seen.push_back(text ? text : "(null)");
    return 0;
}

std::vector<std::string> seen()
{
    std::lock_guard<std::mutex> g(g_seen_mu);
    return g_seen;
}

void write_file(const tessa_test::TempRoot &root, const std::string &path, const std::string &text)
{
    plat_mkdirs_for(root.host(path).c_str());
    std::string tmp = root.host(path) + ".new";
    std::ofstream(tmp) << text;
    ASSERT_EQ(rename(tmp.c_str(), root.host(path).c_str()), 0);
}

std::string vrf_name(uint32_t id, uint32_t *rc)
{
    char name[32] = "unset";
    *rc = tessald_vrf_welk_vrf_id_to_vrf_name(id, name);
    return name;
}

}  // namespace

TEST(VeskSmiap, VrfNamesAndAccessEntries)
{
    tessa_test::TempRoot root;
    write_file(root, "/etc/imc/interfaces", "0x100 MgmtEth0/RP0/CPU0/0\n0x200 GigabitEthernet0/0/0/1\n");
    write_file(root, "/var/run/netns/vrf-red", "");
    uint32_t red = 0;
    ASSERT_EQ(welk_c_lookup_vrf_id("vrf-red", &red), WELK_C_OK);
    const uint32_t dflt = welk_c_vrf_id_dflt();

    uint32_t rc = 0;
    EXPECT_EQ(vrf_name(red, &rc), "default");
    EXPECT_EQ(rc, 19u);

    event_mgr_t *evm = event_manager_create("/dev/tessal-smiap-test", 0, 1, 0);
    ASSERT_NE(evm, nullptr);
    std::thread loop([evm] {
        event_context_t ctx = {};
        ctx.evm = evm;
        while (event_block(&ctx) == 0 || errno == EINTR)
            if (ctx.kind != EVENT_KIND_NONE)
                vesk_event_dispatch(&ctx);
    });

    ASSERT_EQ(tessald_vrf_welk_register(evm), 0);
    struct {
        uint32_t id;
        const char *name;
        uint32_t rc;
    } ids[] = {{red, "vrf-red", 0}, {dflt, "default", 0}, {0x7777, "default", 2}};
    for (const auto &c : ids) {
        EXPECT_EQ(vrf_name(c.id, &rc), c.name) << c.id;
        EXPECT_EQ(rc, c.rc) << c.id;
    }

    tessal_infra_context_t ctx = {};
    ctx.slot14 = reinterpret_cast<void *>(record_slot14);
    // The set present at registration is delivered then; waiting for it
    // keeps that delivery from also reading the first case's file.
    write_file(root, "/etc/smiap/entries", "flags 1 0\n0x100 0 192.0.2.7\n");
    ASSERT_EQ(tessald_register_smiap(evm, &ctx), 0);
    ASSERT_TRUE(tessa_test::wait_for([] { return !seen().empty(); }));
    EXPECT_EQ(seen(), std::vector<std::string>{"192.0.2.7##MgmtEth0/RP0/CPU0/0#default#1"});

    char redhex[16];
    snprintf(redhex, sizeof redhex, "%#x", red);
    struct {
        std::string entries;
        std::vector<std::string> texts;
    } cases[] = {
        // IPv6 only: two entries, the first clearing the store.
        {"flags 0 1\n0x100 " + std::string(redhex) + " 2001:db8::1\n0x200 0 2001:db8::2\n",
         {"#2001:db8::1#MgmtEth0/RP0/CPU0/0#vrf-red#1", "#2001:db8::2#GigabitEthernet0/0/0/1#default#0"}},
        // An unknown handle gives no name, an unknown VRF id "default".
        {"flags 1 1\n0x999 0 192.0.2.1\n0x100 0x7777 2001:db8::3\n",
         {"192.0.2.1###default#1", "#2001:db8::3#MgmtEth0/RP0/CPU0/0#default#0"}},
        // With the IPv6 flag off the IPv6 address is dropped.
        {"flags 1 0\n0x100 0 2001:db8::9\n", {"##MgmtEth0/RP0/CPU0/0#default#1"}},
        // A malformed notice delivers nothing. It comes last: with nothing to
        // wait for, a later write could be read in its place.
        {"flags 1 0\nnot an entry\n", {}},
    };
    // Each write is delivered as the set it leaves; the next waits for it.
    std::vector<std::string> want = seen();
    for (const auto &c : cases) {
        write_file(root, "/etc/smiap/entries", c.entries);
        want.insert(want.end(), c.texts.begin(), c.texts.end());
        EXPECT_TRUE(tessa_test::wait_for([&] { return seen().size() >= want.size(); })) << c.entries;
        EXPECT_EQ(seen(), want) << c.entries;
    }
    EXPECT_FALSE(tessa_test::wait_for([&] { return seen().size() > want.size(); }, std::chrono::milliseconds(500)))
        << "the malformed notice delivered entries";

    event_manager_stop(evm);
    loop.join();
}
