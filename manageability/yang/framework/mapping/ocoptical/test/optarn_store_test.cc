// liboptarn's data-store intake against a private broker: the test
// publishes logical channels as show records under
// "/oper/oc-optical/gl/node-id/" and the library reads them into its
// records and graph.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "optarn.h"
#include "optarn_records_bag.h"
#include "tessa_test.h"

namespace {

// Serves as both the assignment target that publish stores and the name the graph is searched for,
// so the edge check at the end relies on the two being spelled alike.
const char kOch[] = "0/2-OpticalChannel0/2/0/1";

// Encodes one record by its bag description and stores the bytes below the connection's bind
// point. A failed encode leaves only this helper: the caller goes on, with the failure recorded by
// gtest.
void put(dravo_conn_t c, const std::string &path, const void *rec, const bag_desc_t *desc)
{
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(bag_encode(&buf, &len, rec, desc), 0u);
    EXPECT_EQ(dravo_item_set(c, path.c_str(), DRAVO_ITEM_DATATYPE_BAG, buf, len, 0), 0u) << path;
    // The encoder hands over an allocated buffer. The set above is only an EXPECT, so a refused
    // item still reaches this free.
    free(buf);
}

// Channel n of a node: its listing entry (hexadecimal) and its two records.
void publish(dravo_conn_t c, uint32_t node, uint32_t n, const char *ifname, uint32_t rate, uint32_t to_channel,
             const char *to_optical, uint32_t allocation)
{
    // The listing key is hexadecimal, but the channel number in the record path is decimal:
    // channel 16 of node 2 is listed as "2/10" and its records lie under "2/logical-channel/16/".
    char hex[32];
    snprintf(hex, sizeof hex, "%x/%x", node, n);
    char node_dir[16];
    snprintf(node_dir, sizeof node_dir, "%x/", node);
    const uint32_t one = 1;
    EXPECT_EQ(dravo_item_set(c, hex, DRAVO_ITEM_DATATYPE_UINT32, &one, sizeof one, 0), 0u);
    logical_channel_attributes_t a;
    // Zeroed first, so that fields the test does not set are encoded as zero and not as stack
    // content.
    memset(&a, 0, sizeof a);
    a.LogicalChannelIndex = n;
    snprintf((char *)a.LogicalChannelIfname, sizeof a.LogicalChannelIfname, "%s", ifname);
    // Only the leading number matters to the reader, which is expected to turn "7 kind" into type
    // 7.
    snprintf((char *)a.Type, sizeof a.Type, "7 kind");
    a.TribRateClass = rate;
    a.AdminState = 1;
    snprintf((char *)a.TtiTransmit, sizeof a.TtiTransmit, "tti-out");
    const std::string item = std::string(node_dir) + "logical-channel/" + std::to_string(n) + "/";
    put(c, item + "logical-attr", &a, &logical_channel_attributes_bag);
    logical_channel_assignment_t s;
    memset(&s, 0, sizeof s);
    // Each channel gets exactly one assignment. A null to_optical leaves the zeroed optical
    // channel name empty, so the target is then the logical channel alone.
    s.Index = 1;
    snprintf((char *)s.Name, sizeof s.Name, "asg-%u", n);
    s.LogicalChannel = to_channel;
    if (to_optical)
        snprintf((char *)s.OpticalChannel, sizeof s.OpticalChannel, "%s", to_optical);
    s.Allocation = allocation;
    put(c, item + "channel", &s, &logical_channel_assignment_bag);
}

TEST(OptarnStore, ReadsPublishedChannels)
{
    tessa_test::TempRoot root;
    // Graph and channel tree come first, since the reads below fill both.
    ASSERT_EQ(oc_graph_init(), 0);
    ASSERT_EQ(oc_config_tree_init(), 0);
    // Without the data-store library nothing is read.
    EXPECT_EQ((uint32_t)oc_fetch_dravo_logical_data(), 0x8081c200u);
    // The two readers answer with an error code, while the fill answers 0 in the same state.
    EXPECT_EQ((uint32_t)oc_get_logical_channel_data(2), 0x8081c200u);
    EXPECT_EQ(oc_fill_exist_db_from_dravo(), 0);
    EXPECT_EQ(oc_logical_channel_getfirst(OC_TREE_BY_INDEX), nullptr);

    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    dravo_conn_t c = nullptr;
    ASSERT_EQ(_dravo_bind(&c, "/oper/oc-optical/gl/node-id/", DRAVO_BIND_OPTION_OPER), 0u);
    // Channel 1 is the request's; 16 and 100 only the data store's (16 lists as "10").
    oc_logical_channel_t *req = oc_logical_channel_create(1);
    ASSERT_NE(req, nullptr);
    // Indexed before the fetch, so that the stored record "stored-1" meets an existing channel 1.
    // The request's entry wins whole: it keeps its name and gains no assignment.
    oc_logical_channel_add_node_by_index(req);
    strcpy(req->name, "from-request");
    publish(c, 2, 1, "stored-1", 5, 100, nullptr, 100);
    publish(c, 2, 16, "HundredGigE0/2/0/2", 5, 100, nullptr, 100);
    publish(c, 2, 100, "CoherentDSP0/2/0/1", 9, 0, kOch, 400);
    // A node with nothing listed under it.
    const uint32_t one = 1;
    ASSERT_EQ(dravo_item_set(c, "3/logical-channel/none", DRAVO_ITEM_DATATYPE_UINT32, &one, sizeof one, 0), 0u);
    // An empty listing is a success with nothing read, unlike the undecodable record further down.
    EXPECT_EQ(oc_get_logical_channel_data(3), 0);

    EXPECT_EQ(oc_fetch_dravo_logical_data(), 0);
    EXPECT_STREQ(oc_logical_channel_find_by_index(1)->name, "from-request");
    EXPECT_EQ(oc_logical_channel_find_by_index(1)->assignments, nullptr);
    oc_logical_channel_t *lc = oc_logical_channel_find_by_index(16);
    ASSERT_NE(lc, nullptr);
    EXPECT_STREQ(lc->name, "HundredGigE0/2/0/2");
    EXPECT_EQ(lc->type, 7u);
    EXPECT_EQ(lc->rate_class, 5u);
    EXPECT_STREQ(lc->tti_transmit, "tti-out");
    ASSERT_NE(lc->assignments, nullptr);
    EXPECT_EQ(lc->assignments->next, nullptr);
    EXPECT_STREQ(lc->assignments->name, "asg-16");
    EXPECT_EQ(lc->assignments->logical_channel, 100u);
    EXPECT_EQ(lc->assignments->allocation, 100u);
    oc_logical_channel_t *line = oc_logical_channel_find_by_index(100);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line->assignments->optical_channel, kOch);
    // Both joined the graph, linked as their assignments say.
    const int32_t v16 = oc_get_array_index_from_vid(user_graph, 16);
    const int32_t v100 = oc_get_array_index_from_vid(user_graph, 100);
    const int32_t voch = oc_get_array_index_from_name(user_graph, kOch);
    ASSERT_GE(v16, 0);
    ASSERT_GE(v100, 0);
    ASSERT_GE(voch, 0);
    int32_t found = 0;
    oc_exists_edge(user_graph, v16, v100, &found);
    EXPECT_TRUE(found);
    // Cleared so that the first edge's answer cannot pass for the second's.
    found = 0;
    oc_exists_edge(user_graph, v100, voch, &found);
    EXPECT_TRUE(found);

    // A record that does not decode ends the read with -1; what was read stays.
    ASSERT_EQ(dravo_item_set(c, "4/5", DRAVO_ITEM_DATATYPE_UINT32, &one, sizeof one, 0), 0u);
    ASSERT_EQ(dravo_item_set(c, "4/logical-channel/5/logical-attr", DRAVO_ITEM_DATATYPE_RAW, "junk", 4, 0), 0u);
    EXPECT_EQ(oc_get_logical_channel_data(4), -1);
    EXPECT_EQ(oc_logical_channel_find_by_index(5), nullptr);
    // The bad record is still stored, yet the fill answers 0 and channel 16 remains.
    EXPECT_EQ(oc_fill_exist_db_from_dravo(), 0);
    EXPECT_NE(oc_logical_channel_find_by_index(16), nullptr);
    // Unbound while the broker still runs: it is a local that ends with this scope.
    _dravo_unbind(c);
    oc_config_tree_finish();
    oc_graph_free();
}

}  // namespace
