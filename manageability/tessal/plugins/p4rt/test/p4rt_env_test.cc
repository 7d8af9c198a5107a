// Device environment: creation and replacement of devices, and the
// device-information listings the library asks for.
#include <gtest/gtest.h>

#include "p4rt_cgo.h"
#include "p4rt_server_env.h"

using namespace p4rt;

namespace {

// Result of one listing call: its return code and the device ids in the order they came back. The
// ids stay empty unless the code is 0, so a refused case compares equal to an empty list.
struct Listing {
    zumet rc;
    std::vector<uint64_t> ids;
};

Listing list(P4RTServerEnv &env, uint64_t dev, uint32_t node, uint32_t npu, uint32_t count)
{
    p4rt_device_get_info_s req{};
    req.device_id = dev;
    req.node_id = node;
    req.npu_id = npu;
    req.count = count;
    Listing l{env.DeviceGetInfo(&req), {}};
    // The array and its length are read only after a success, and the ids are copied out before
    // the request's storage is freed below.
    for (uint32_t i = 0; l.rc == 0 && i < req.allocated_count; i++)
        l.ids.push_back(req.device_array[i].device_id);
    p4rt_api_device_info_free(&req);
    return l;
}

TEST(Env, Listings)
{
    P4RTServerEnv env;
    ASSERT_EQ(env.Init(), 0u);
    EXPECT_EQ(env.Init(), 7u);
    EXPECT_EQ(list(env, 0, 0, 0, 3).rc, P4RT_RC_NOT_FOUND);
    uint32_t npu = 0;
    // Ids are created out of order on NPUs 0 to 3 (20, 5, 12, 9), so a sorted listing cannot pass
    // by creation order alone.
    for (uint64_t id : {20, 5, 12, 9})
        ASSERT_TRUE(env.DeviceCreate({id, 1, npu++}));
    // With a count above 1, a known id is where the previous listing ended: 9 gives 12 and 20,
    // while 20, the highest, gives not found. Id 6 names no device, so that listing starts over at
    // 5. With a count of 1, the id must match exactly.
    struct Case {
        uint64_t dev;
        uint32_t npu, count;
        zumet rc;
        std::vector<uint64_t> ids;
    } cases[] = {
        {0, 0, 3, 0, {5, 9, 12}},
        {9, 0, 3, 0, {12, 20}},
        {20, 0, 3, P4RT_RC_NOT_FOUND, {}},
        {6, 0, 3, 0, {5, 9, 12}},
        {0, 2, 1, 0, {12}},  // single device by node and NPU
        {9, 0, 1, 0, {9}},
        {7, 0, 1, P4RT_RC_NOT_FOUND, {}},
        {0, 0, 0, P4RT_RC_MISSING, {}},
    };
    for (auto &c : cases) {
        Listing l = list(env, c.dev, 1, c.npu, c.count);
        EXPECT_EQ(l.rc, c.rc) << c.dev << "/" << c.count;
        EXPECT_EQ(l.ids, c.ids) << c.dev << "/" << c.count;
    }
    for (uint32_t i = 0; i < 4; i++)
        env.DeviceDelete({0, 1, i});
}

TEST(Env, CreateReplaceDelete)
{
    P4RTServerEnv env;
    ASSERT_EQ(env.Init(), 0u);
    DeviceRef a = env.DeviceCreate({7, 1, 0});
    ASSERT_TRUE(a);
    EXPECT_EQ(env.DeviceCreate({7, 1, 0}), a);  // same triple: same device
    DeviceRef b = env.DeviceCreate({7, 1, 1});  // id moved to another NPU
    ASSERT_TRUE(b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a->GetShutdownState());
    EXPECT_TRUE(a->WaitExited(std::chrono::seconds(20)));
    EXPECT_EQ(env.DeviceGetByDeviceId(7), b);
    p4::v1::PacketIn pkt;
    pkt.set_payload("x");
    // Once id 7 moved to NPU 1, nothing is left at node 1, NPU 0 to take the packet.
    EXPECT_EQ(env.DevicePacketTxInsert({0, 1, 0}, pkt, {}), static_cast<uint32_t>(P4RT_ERROR_NOT_FOUND));
    env.DeviceDelete({0, 1, 1});
    env.DeviceDelete({0, 3, 3});  // never created: nothing happens
    EXPECT_FALSE(env.DeviceGetByDeviceId(7));
    EXPECT_TRUE(b->WaitExited(std::chrono::seconds(20)));
}

}  // namespace
