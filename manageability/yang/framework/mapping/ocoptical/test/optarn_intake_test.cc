// Request-tree intake of liboptarn: terminal-device channels and
// optical-channel components built as request trees and read into the
// channel records and the graph.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "optarn.h"
#include "yfw_request.h"

namespace {

// Each test builds a request tree by hand, passes it to oc_fill_database_from_ulvo_layer, and then
// checks the return code along with the channel records and user_graph. The fixture creates the
// graph, the configuration tree and the request context before a test and releases them after it,
// so vertices and records of one test are not expected in the next. The trees belong to the test
// that built them, which frees them itself.
const char kNs[] = "http://openconfig.net/yang/terminal-device";

struct Intake : ::testing::Test {
    void SetUp() override
    {
        // A failed ASSERT here returns from SetUp at once, and GoogleTest then skips the test body
        // but still runs TearDown.
        ASSERT_EQ(oc_graph_init(), 0);
        ASSERT_EQ(oc_config_tree_init(), 0);
        ctx = yfw_request_new(1);
    }
    void TearDown() override
    {
        // Released in the reverse of the order SetUp created them.
        yfw_request_free(ctx);
        oc_config_tree_finish();
        oc_graph_free();
    }
    // A channel: index, then an assignment with the given leaves.
    ondel_yfw_datatree *channel(const char *index, std::initializer_list<std::pair<const char *, const char *>> leaves,
                                const char *rate = nullptr)
    {
        // The caller owns the returned tree and frees it with yfw_tree_free.
        ondel_yfw_datatree *c = yfw_tree_new("channel", nullptr, kNs);
        yfw_tree_add_child(c, "index", index, kNs);
        ondel_yfw_datatree *cfg = yfw_tree_add_child(c, "config", nullptr, kNs);
        // A null rate leaves the leaf out altogether, which is a different case from the
        // description leaf below: that one is present but has no value.
        if (rate)
            yfw_tree_add_child(cfg, "rate-class", rate, kNs);
        yfw_tree_add_child(cfg, "logical-channel-type", "PROT_ETHERNET", kNs);
        yfw_tree_add_child(cfg, "description", nullptr, kNs);  // no value: not read
        ondel_yfw_datatree *asgs = yfw_tree_add_child(c, "logical-channel-assignments", nullptr, kNs);
        ondel_yfw_datatree *asg = yfw_tree_add_child(asgs, "assignment", nullptr, kNs);
        yfw_tree_add_child(asg, "index", "1", kNs);
        ondel_yfw_datatree *acfg = yfw_tree_add_child(asg, "config", nullptr, kNs);
        // Leaves keep the order given by the test; the optical-channel test relies on this to put
        // a valueless leaf ahead of its sibling.
        for (auto [tag, value] : leaves)
            yfw_tree_add_child(acfg, tag, value, kNs);
        return c;
    }
    // A null name omits the name leaf. With a name, the optical-channel container is the second
    // child, and the last check in Components reaches it as children[1].
    ondel_yfw_datatree *component(const char *name, const char *line_port)
    {
        ondel_yfw_datatree *c = yfw_tree_new("component", nullptr, kNs);
        if (name)
            yfw_tree_add_child(c, "name", name, kNs);
        ondel_yfw_datatree *o = yfw_tree_add_child(c, "optical-channel", nullptr, kNs);
        ondel_yfw_datatree *cfg = yfw_tree_add_child(o, "config", nullptr, kNs);
        yfw_tree_add_child(cfg, "frequency", "191300000", kNs);
        yfw_tree_add_child(cfg, "operational-mode", "5000", kNs);
        yfw_tree_add_child(cfg, "line-port", line_port, kNs);
        return c;
    }
    // Starts null because SetUp may return before assigning it, and TearDown would otherwise pass
    // on an indeterminate pointer.
    yfw_map_ctx ctx = nullptr;
};

TEST_F(Intake, ChannelAssignedToAChannel)
{
    ondel_yfw_datatree *c = channel("10", {{"logical-channel", "20"}, {"allocation", "100"}}, "TRIB_RATE_100G");
    EXPECT_EQ(oc_fill_database_from_ulvo_layer(ctx, c), 0);
    oc_logical_channel_t *lc = oc_logical_channel_find_by_index(10);
    ASSERT_NE(lc, nullptr);
    ASSERT_NE(lc->assignments, nullptr);
    EXPECT_EQ(lc->assignments->logical_channel, 20u);
    EXPECT_EQ(lc->assignments->allocation, 100u);
    // Text leaves are stored as numbers: TRIB_RATE_100G is read as 5, PROT_ETHERNET as 1.
    EXPECT_EQ(lc->rate_class, 5u);
    EXPECT_EQ(lc->logical_channel_type, 1u);
    // Channel 20 is known only as the target of 10's assignment. It still gets a vertex, since the
    // edge needs an end, but present stays 0 because no tree described it.
    const int32_t v10 = oc_get_array_index_from_vid(user_graph, 10), v20 = oc_get_array_index_from_vid(user_graph, 20);
    ASSERT_GE(v20, 0);
    EXPECT_EQ(user_graph->vertex[v20].present, 0u);
    EXPECT_EQ(user_graph->vertex[v10].rate_class_set, 1u);
    int32_t found = 0;
    oc_exists_edge(user_graph, v10, v20, &found);
    EXPECT_EQ(found, 1);
    // Read again: a second assignment record, and the edge is there already.
    EXPECT_EQ(oc_fill_database_from_ulvo_layer(ctx, c), 22);
    // The 22 does not undo the intake: the second assignment stays in the list.
    EXPECT_NE(lc->assignments->next, nullptr);
    yfw_tree_free(c);
}

// A line-side channel on an optical channel alone links to it and marks
// the channel already assigned to it; its valueless logical-channel leaf,
// first among its siblings, is not read.
TEST_F(Intake, ChannelAssignedToAnOpticalChannel)
{
    const char och[] = "0/2-OpticalChannel0/2/0/1";
    // The client goes in first, so that channel 31 already points at 30 when the line side is
    // read; the check on 31 at the end depends on this order.
    ondel_yfw_datatree *client = channel("31", {{"logical-channel", "30"}});
    ASSERT_EQ(oc_fill_database_from_ulvo_layer(ctx, client), 0);
    ondel_yfw_datatree *line = channel("30", {{"logical-channel", nullptr}, {"optical-channel", och}});
    EXPECT_EQ(oc_fill_database_from_ulvo_layer(ctx, line), 0);
    oc_logical_channel_t *lc = oc_logical_channel_find_by_index(30);
    ASSERT_NE(lc, nullptr);
    // The valueless leaf leaves the channel number at 0, and the sibling after it is still read.
    EXPECT_EQ(lc->assignments->logical_channel, 0u);
    EXPECT_STREQ(lc->assignments->optical_channel, och);
    const int32_t o = oc_get_array_index_from_name(user_graph, och);
    ASSERT_GE(o, 0);
    int32_t found = 0;
    oc_exists_edge(user_graph, oc_get_array_index_from_vid(user_graph, 30), o, &found);
    EXPECT_EQ(found, 1);
    // Channel 31's own tree never names the optical channel; the name reaches it through 30, its
    // assignment target.
    EXPECT_STREQ(oc_logical_channel_find_by_index(31)->ingress_client_port, och);
    yfw_tree_free(line);
    yfw_tree_free(client);
}

// An allocation without a target channel is answered with 22, yet the record for channel 11 has
// been created by then and remains.
TEST_F(Intake, ChannelAssignedToNothing)
{
    ondel_yfw_datatree *c = channel("11", {{"allocation", "100"}});
    EXPECT_EQ(oc_fill_database_from_ulvo_layer(ctx, c), 22);
    EXPECT_NE(oc_logical_channel_find_by_index(11), nullptr);
    yfw_tree_free(c);
}

TEST_F(Intake, Components)
{
    ondel_yfw_datatree *c = component("0/1-OpticalChannel0/1/0/3", "Optics0/5/0/5");
    EXPECT_EQ(oc_fill_database_from_ulvo_layer(ctx, c), 0);
    oc_optical_channel_t *och = oc_optical_channel_find_by_name("0/1-OpticalChannel0/1/0/3");
    ASSERT_NE(och, nullptr);
    EXPECT_EQ(och->operational_mode, 5000u);
    EXPECT_EQ(och->frequency, 191300000);
    EXPECT_STREQ(och->line_port, "Optics0/5/0/5");
    // The vertex is found by position, not by search: the 1 and the final 3 of the name give 1 *
    // 128 + 3 = 131.
    EXPECT_EQ(user_graph->vertex[1 * 128 + 3].type, 3);
    // Edited again in the same set-up: the record is found, not refused.
    EXPECT_EQ(oc_fill_database_from_ulvo_layer(ctx, c), 0);
    yfw_tree_free(c);

    // In the first name the number before the dash is 1 but the one after OpticalChannel is 2, and
    // this disagreement is what gets refused.
    const struct {
        const char *name;
        int32_t code;
    } cases[] = {
        {"0/1-OpticalChannel0/2/0/3", 22},  // -14 inside, 22 from the dispatch
        {nullptr, 0},                       // no name: nothing read
        {"0/1-OpticalChannel0/1/0/3-and-a-name-longer-than-the-field", OC_ERR_NAME_TOO_LONG},
    };
    for (const auto &k : cases) {
        ondel_yfw_datatree *x = component(k.name, "Optics0/1/0/4");
        EXPECT_EQ(oc_fill_database_from_ulvo_layer(ctx, x), k.code) << (k.name ? k.name : "(none)");
        yfw_tree_free(x);
    }
    ondel_yfw_datatree *o = component("0/1-OpticalChannel0/2/0/3", "x");
    // Calls the inner reader directly to see its own -14, which the dispatch reports as 22 in the
    // table above. Index 1 skips the name leaf.
    EXPECT_EQ(oc_fetch_ulvo_optical_data(ctx, &o->children[1], "0/1-OpticalChannel0/2/0/3"), -14);
    yfw_tree_free(o);
}

// A root that is neither a channel nor a component is passed over with 0, while a null root is an
// error, 22.
TEST_F(Intake, OtherNodes)
{
    ondel_yfw_datatree *x = yfw_tree_new("terminal-device", nullptr, kNs);
    EXPECT_EQ(oc_fill_database_from_ulvo_layer(ctx, x), 0);
    EXPECT_EQ(oc_fill_database_from_ulvo_layer(ctx, nullptr), 22);
    yfw_tree_free(x);
}

}  // namespace
