// The default IPv6 table, made fresh for each unit test of the route
// database.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <cerrno>
#include <string>
#include <thread>

#include "rib_db.h"
#include "rib_path_build.h"
#include "rib_vpn_attr.h"

event_mgr_t *rib_test_timer_evm();

namespace rib_test {
constexpr uint32_t kTable = 0xE0800000u;

struct pfx {
    uint8_t b[16];
    uint8_t len;
};
inline pfx v6(const char *s, uint8_t len)
{
    pfx p{};
    inet_pton(AF_INET6, s, p.b);
    p.len = len;
    return p;
}

// The client path flag word that gives these public flags (the test's
// paths name their public flags).
inline uint64_t path_args_of(uint32_t pub)
{
    uint64_t a = rib_path_public_flags_to_args(pub);
    const uint32_t low[][2] = {{0x1, 11}, {0x2, 12}, {0x4, 9}, {0x40000, 26}, {0x20000, 25}, {0x4000, 40}};
    for (const auto &l : low)
        if (pub & l[0])
            a |= 1ull << l[1];
    if (pub & 0x20000)
        a |= 1ull << 26;
    return a;
}

class RibDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        rib_db_set_afi(2);
        // Paths keep their attributes in it, as the server makes it at
        // start-up; a fixture that makes its own keeps it.
        own_attrs_ = !rib_vpn_attrib_db_initialized(1);
        if (own_attrs_) {
            ASSERT_EQ(rib_vpn_attrib_db_create(), 0u);
        }
        ASSERT_EQ(rib_db_collection_init(), 0u);
        ASSERT_EQ(rib_server_create_db(kTable, 2, 1, 0, "default", "default", 0, 1, 1), 0u);
        ASSERT_EQ(rib_db_lookup(kTable, &db_, 1, "test"), 0u);
    }
    void TearDown() override
    {
        if (db_)
            rib_db_release(db_, "test");
        after_release();
        rib_db_collection_destroy();
        if (own_attrs_)
            rib_vpn_attrib_db_delete();
    }
    // Work between the table's release and the collection's end.
    virtual void after_release() {}
    rib_db_t *db_ = nullptr;
    bool own_attrs_ = false;
};

// An event manager served on a thread of its own, as services that report
// on their own manager (the encap-id service's readiness) need: a new one,
// or the one given (a channel's), destroyed with the loop.
struct EventLoop {
    event_mgr_t *evm;
    std::thread th;
    explicit EventLoop(event_mgr_t *m = event_manager_create(nullptr, 0, 0, 0))
        : evm(m), th([this] {
              event_context_t ctx = {};
              ctx.evm = evm;
              while (event_block(&ctx) == 0 || errno == EINTR)
                  if (ctx.kind != EVENT_KIND_NONE)
                      vesk_event_dispatch(&ctx);
          })
    {
    }
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;
    ~EventLoop()
    {
        event_manager_stop(evm);
        th.join();
        event_manager_destroy(evm);
    }
};

// How many times needle stands in hay (a log's text).
inline size_t count_of(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        n++;
    return n;
}
}  // namespace rib_test
