// The graph model, the channel records and the loop and slice status of
// liboptarn, as tables of cases through the library's exported calls.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "optarn.h"

namespace {

// A fresh graph and trees per test; the modified list and mask emptied.
struct Graph : ::testing::Test {
    // The modified list and the slice status are globals of the library and would carry over from
    // the previous test. g is read last because oc_graph_init is what sets user_graph; tests that
    // call SetUp again get a fresh g as well.
    void SetUp() override
    {
        ASSERT_EQ(oc_graph_init(), 0);
        ASSERT_EQ(oc_config_tree_init(), 0);
        memset(&modified_graph_vertex, 0, sizeof modified_graph_vertex);
        memset(oc_slice_config_status, 0, sizeof oc_slice_config_status);
        g = user_graph;
    }
    // Takes down in the reverse order of SetUp. Some tests call it in mid-run, or finish the trees
    // themselves first, so finishing trees that are already finished has to stay harmless.
    void TearDown() override
    {
        oc_config_tree_finish();
        oc_graph_free();
    }
    // Only the first count entries are valid; what lies behind them is not looked at.
    bool modified(int32_t v) const
    {
        for (uint32_t i = 0; i < modified_graph_vertex.count; i++)
            if (modified_graph_vertex.v[i] == v)
                return true;
        return false;
    }
    // Entries of from's adjacency that point at to.
    int entries(int32_t from, int32_t to) const
    {
        int n = 0;
        for (const oc_graph_edge_t *e = g->vertex[from].adjacency; e; e = e->next)
            n += e->target == to;
        return n;
    }
    oc_graph_t *g = nullptr;
};

TEST_F(Graph, SetUpHoldsThePorts)
{
    // The graph starts with one vertex for each port, 20 line cards of 128. A port sits at card *
    // 128 + port, so Optics0/1/0/2 is 1 * 128 + 2 = 130, and the first channel added lands at
    // 2560.
    EXPECT_EQ(g->count, 2560);
    EXPECT_STREQ(g->vertex[130].name, "Optics0/1/0/2");
    EXPECT_EQ(g->vertex[130].line_card, 1);
    EXPECT_EQ(g->vertex[130].type, -1);
    EXPECT_EQ(g->vertex[130].id, (uint32_t)-1);
    // lc_index maps a logical channel id to its vertex position, -1 meaning none. The stride of
    // 997 samples the table instead of reading each entry.
    for (int i = 0; i <= OC_GRAPH_MAX_LC_INDEX; i += 997)
        EXPECT_EQ(g->lc_index[i], -1);
}

TEST_F(Graph, PortNames)
{
    // The two parsers do not refuse the same names. 19 * 128 + 127 = 2559 is the last port; card
    // 20 and port 128 fail in both, but a negative card fails only the index lookup, while the
    // port number 5 is still returned.
    const struct {
        const char *name;
        int32_t index, port;
    } cases[] = {
        {"Optics0/19/0/127", 2559, 127}, {"Optics0/1/0/2", 130, 2},  {"Optics0/20/0/0", -1, -1},
        {"Optics0/1/0/128", -1, -1},     {"Optics0/-1/0/5", -1, 5},  {"HundredGigE0/0/0/1", -1, -1},
        {"Optics0/1/0", -1, -1},         {"", -1, -1},               {"Optics0/99999999999/0/1", -1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(oc_get_array_index_from_opticsport_name(c.name), c.index) << c.name;
        EXPECT_EQ(oc_get_port_num_from_opticsport_name(c.name), c.port) << c.name;
    }
    EXPECT_EQ(oc_get_array_index_from_opticsport_name(nullptr), -1);
}

// Vertex codes: each row adds one vertex to a fresh graph state.
TEST_F(Graph, AddVertexCodes)
{
    const std::string long_name(64, 'x');
    // The rows run in order on one graph, so count_after accumulates and a row cannot be moved
    // alone. Ids run from 1 to 100000. An update leaves the count as it was, whereas the unknown
    // type 5 returns -11 and still raises it from 2562 to 2563.
    const struct {
        uint32_t id;
        int32_t type;
        const char *name;
        int32_t code, count_after;
    } cases[] = {
        {5, 1, nullptr, 0, 2561},                 // a logical channel
        {5, 1, nullptr, 0, 2561},                 // again: the first is updated
        {0, 1, nullptr, -9, 2561},                {100001, 1, nullptr, -9, 2561},
        {(uint32_t)-1, 1, nullptr, -9, 2561},     // id -1 only for an optical channel
        {(uint32_t)-1, 2, "0/0-OpticalChannel0/0/0/1", 0, 2562},
        {(uint32_t)-1, 2, "0/0-OpticalChannel0/0/0/1", 0, 2562},  // found by name
        {7, 5, nullptr, -11, 2563},               // appended all the same
        {(uint32_t)-1, 2, long_name.c_str(), OC_ERR_NAME_TOO_LONG, 2563},
        {8, 2, "0/0-OpticalChannel0/0/0/2", 0, 2564},  // named: no index entry for 8
    };
    for (const auto &c : cases) {
        EXPECT_EQ(oc_add_vertex(g, c.id, 1, c.type, c.name), c.code) << c.id << " " << c.type;
        EXPECT_EQ(g->count, c.count_after) << c.id << " " << c.type;
    }
    EXPECT_EQ(oc_get_array_index_from_vid(g, 5), 2560);
    EXPECT_EQ(oc_get_array_index_from_name(g, "0/0-OpticalChannel0/0/0/1"), 2561);
    EXPECT_EQ(oc_get_array_index_from_vid(g, 8), -1);
    EXPECT_TRUE(modified(2560));
    EXPECT_EQ(g->vertex[2560].modified, 1u);
    // Raising only the count makes the graph look full without adding hundreds of vertices; the
    // next add has to return -8 and leave the count alone.
    g->count = 3000;
    EXPECT_EQ(oc_add_vertex(g, 9, 1, 1, nullptr), -8);
    EXPECT_EQ(g->count, 3000);
}

TEST_F(Graph, EdgeKinds)
{
    ASSERT_EQ(oc_add_vertex(g, 1, 1, 1, nullptr), 0);  // 2560
    ASSERT_EQ(oc_add_vertex(g, 2, 1, 1, nullptr), 0);  // 2561
    // Port types are set by hand because oc_add_edge picks the kinds of both entries from the
    // types of the two ends.
    g->vertex[0].type = 0;                              // client port
    g->vertex[1].type = 3;                              // line port
    const struct {
        // fwd is the kind stored at the channel, rev the kind stored at the other end. A link to a
        // client port gives 0 and 2, to a line port 4 and 1, and between two channels 2 and 1.
        int32_t from, to;
        uint32_t fwd, rev;
    } cases[] = {{2560, 0, 0, 2}, {2560, 1, 4, 1}, {2560, 2561, 2, 1}};
    for (const auto &c : cases) {
        ASSERT_EQ(oc_add_edge(g, c.from, c.to), 0);
        const oc_graph_edge_t *f = g->vertex[c.from].adjacency;
        // New entries go to the end of the list, so the edge just added is the last one. The far
        // ends have a single entry each at this point, so their head can be read directly.
        while (f->next)
            f = f->next;
        EXPECT_EQ(f->target, c.to);
        EXPECT_EQ(f->kind, c.fwd) << c.to;
        EXPECT_EQ(g->vertex[c.to].adjacency->kind, c.rev) << c.to;
    }
    EXPECT_EQ(oc_no_of_line_dir_edges(g, 2560), 2);  // kinds 4 and 2
    EXPECT_EQ(oc_no_of_line_dir_edges(g, 0), 1);     // the client port's kind 2
    // A second edge between channels is a loop and adds nothing; one into a
    // line port is not tested and adds a second pair.
    EXPECT_EQ(oc_add_edge(g, 2560, 2561), -13);
    EXPECT_STREQ(oc_slice_config_status[0][0].error_text, "Loop found between 2560 2561");
    EXPECT_EQ(entries(2560, 2561), 1);
    EXPECT_EQ(entries(2561, 2560), 1);
    EXPECT_EQ(oc_add_edge(g, 2560, 1), 0);
    EXPECT_EQ(oc_no_of_line_dir_edges(g, 2560), 3);
    EXPECT_EQ(entries(2560, 1), 2);
    EXPECT_EQ(entries(1, 2560), 2);
    // An edge from a vertex to itself and one to a position beyond the count, here 2600 with 2562
    // vertices, are both refused with -1.
    EXPECT_EQ(oc_add_edge(g, 5, 5), -1);
    EXPECT_EQ(oc_add_edge(g, 5, 2600), -1);
    int32_t found = -1;
    oc_exists_edge(g, 2560, 2561, &found);
    EXPECT_EQ(found, 1);
    // Deleting removes the entries on both sides. Vertex 2561 held only the reverse entry of this
    // edge, so its list ends up empty.
    EXPECT_EQ(oc_delete_edge(g, 2560, 2561), 0);
    oc_exists_edge(g, 2560, 2561, &found);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(g->vertex[2561].adjacency, nullptr);
}

// Removing the middle of three channel vertices renumbers the later one,
// its index entry, the edges and the modified list, and marks the removed
// vertex's own line card.
TEST_F(Graph, RemovalRenumbers)
{
    for (uint32_t id : {11u, 12u, 13u})
        ASSERT_EQ(oc_add_vertex(g, id, 1, 1, nullptr), 0);  // 2560, 2561, 2562
    // The two cards differ on purpose: bit 4 in the mask below can then only come from the removed
    // vertex, not from the one with card 9 that moves into its place.
    g->vertex[2561].line_card = 4;
    g->vertex[2562].line_card = 9;
    ASSERT_EQ(oc_add_edge(g, 2560, 2562), 0);
    // Kept: it has edges, or its logical channel still exists.
    EXPECT_EQ(oc_delete_vertex(g, 2560), -1);
    EXPECT_EQ(g->count, 2563);
    oc_logical_channel_t *lc = oc_logical_channel_create(12);
    ASSERT_NE(lc, nullptr);
    oc_logical_channel_add_node_by_index(lc);
    // While a record for channel 12 exists the call returns 0 and keeps the vertex. Finishing the
    // trees drops the record, and the same call then removes it.
    EXPECT_EQ(oc_delete_vertex(g, 2561), 0);
    EXPECT_EQ(g->count, 2563);
    oc_config_tree_finish();

    EXPECT_EQ(oc_delete_vertex(g, 2561), -1);
    EXPECT_EQ(g->count, 2562);
    // Channel 13 moves from 2562 down to 2561. Whatever stores a position has to follow: the id
    // index, the edge of 2560 and the modified list; the slot it left is reset to type -1.
    EXPECT_EQ(g->vertex[2561].id, 13u);
    EXPECT_EQ(oc_get_array_index_from_vid(g, 13), 2561);
    EXPECT_EQ(oc_get_array_index_from_vid(g, 12), -1);
    EXPECT_EQ(g->vertex[2560].adjacency->target, 2561);
    EXPECT_EQ(g->vertex[2562].type, -1);
    EXPECT_EQ(modified_graph_vertex.deleted_lc_mask, 1u << 4);
    EXPECT_TRUE(modified(2560));
    EXPECT_TRUE(modified(2561));
    EXPECT_FALSE(modified(2562));
}

// A reset clears type and capacity but keeps the name, since ports are fixed vertices that are
// never removed. Position 2560, the first one behind the ports, is refused.
TEST_F(Graph, ResetPort)
{
    g->vertex[3].type = 0;
    g->vertex[3].capacity = 100;
    EXPECT_EQ(oc_reset_optics_vertex(g, 3), 0);
    EXPECT_EQ(g->vertex[3].type, -1);
    EXPECT_EQ(g->vertex[3].capacity, 0);
    EXPECT_STREQ(g->vertex[3].name, "Optics0/0/0/3");
    EXPECT_EQ(oc_reset_optics_vertex(g, 2560), -1);
}

TEST_F(Graph, LoopReport)
{
    static oc_graph_vertex_list_t l;
    memset(&l, 0, sizeof l);
    char msg[1024];
    oc_graph_loop_report(msg, &l);
    EXPECT_STREQ(msg, "Loop found between");
    // Listing all 40 positions would take 18 + 40 * 5 = 218 characters. The report stops early
    // instead: 21 positions give 123 characters and 22 give 128, which lies within the bounds
    // checked below.
    for (int i = 0; i < 40; i++)
        l.v[i] = 2560 + i;
    l.count = 40;
    oc_graph_loop_report(msg, &l);
    const std::string m = msg;
    EXPECT_GT(m.size(), 125u);
    EXPECT_LE(m.size(), 130u);
    EXPECT_EQ(m.substr(0, 23), "Loop found between 2560");
    EXPECT_STREQ(oc_slice_config_status[0][0].error_text, msg);
}

TEST_F(Graph, SliceEvents)
{
    // The arguments after the event code are the two indexes of the status table, so the calls
    // with 2 and 1 all land in this entry.
    oc_slice_config_status_t &s = oc_slice_config_status[2][1];
    oc_slice_configuration_status(1, 2, 1, nullptr);
    EXPECT_EQ(s.status, 1u);
    EXPECT_STREQ(s.present_config, "0Gx0G");
    EXPECT_STREQ(s.error_text, "None");
    snprintf(s.present_config, sizeof s.present_config, "first");
    snprintf(s.past_config, sizeof s.past_config, "older");
    oc_slice_configuration_status(1, 2, 1, nullptr);  // within 10 seconds
    EXPECT_STREQ(s.past_config, "older");
    snprintf(s.present_config, sizeof s.present_config, "second");
    // Moves the last event 11 seconds back instead of waiting. Past the 10 second limit, a
    // repeated event 1 saves the present text as the past one; within the limit the past text
    // stays.
    s.present_time -= 11;
    oc_slice_configuration_status(1, 2, 1, nullptr);
    EXPECT_STREQ(s.past_config, "second");
    // Event 0 stores the reason and sets the present text to "None"; event 3 below sets the past
    // text to "None" as well.
    oc_slice_configuration_status(0, 2, 1, "bandwidth");
    EXPECT_EQ(s.status, 0u);
    EXPECT_STREQ(s.error_text, "bandwidth");
    EXPECT_STREQ(s.present_config, "None");
    oc_slice_configuration_status(3, 2, 1, nullptr);
    EXPECT_EQ(s.status, 3u);
    EXPECT_STREQ(s.past_config, "None");
    // A first index of 20, a second index of 3 and an event code of 4 are all out of range. The
    // comparison covers entry [0][0] alone, which is the one the last call names.
    oc_slice_config_status_t before = oc_slice_config_status[0][0];
    oc_slice_configuration_status(0, 20, 0, "x");
    oc_slice_configuration_status(0, 0, 3, "x");
    oc_slice_configuration_status(4, 0, 0, "x");
    EXPECT_EQ(memcmp(&before, &oc_slice_config_status[0][0], sizeof before), 0);
}

TEST_F(Graph, ChannelRecords)
{
    // Created out of order on purpose: the vertices follow creation, 9 at 2560, 5 at 2561 and 7 at
    // 2562, while walking the tree gives 5, 7, 9. For the shared name the search returns 7, the
    // lower index, although 9 was added first.
    for (uint32_t i : {9u, 5u, 7u}) {
        oc_logical_channel_t *lc = oc_logical_channel_create(i);
        ASSERT_NE(lc, nullptr);
        snprintf(lc->name, sizeof lc->name, "%s", i == 9 ? "same" : i == 7 ? "same" : "other");
        EXPECT_EQ(oc_logical_channel_add_node_by_index(lc), 0);
        EXPECT_EQ(lc->admin_state, 1u);
        EXPECT_EQ(lc->client_als, 1u);
    }
    EXPECT_EQ(oc_logical_channel_find_by_index(7)->index, 7u);
    EXPECT_EQ(oc_logical_channel_find_by_index(8), nullptr);
    EXPECT_EQ(oc_logical_channel_getfirst(OC_TREE_BY_INDEX)->index, 5u);
    EXPECT_EQ(oc_logical_channel_getnext(oc_logical_channel_getfirst(OC_TREE_BY_INDEX), OC_TREE_BY_INDEX)->index, 7u);
    EXPECT_EQ(oc_logical_channel_find_by_name("same")->index, 7u);
    EXPECT_EQ(oc_get_array_index_from_vid(g, 9), 2560);
    oc_logical_channel_assignment_t *a = oc_logical_channel_assignment_create(1);
    oc_logical_channel_assignment_t *b = oc_logical_channel_assignment_create(2);
    oc_logical_channel_t *lc = oc_logical_channel_find_by_index(5);
    oc_logical_channel_add_logical_assignment(lc, a);
    oc_logical_channel_add_logical_assignment(lc, b);
    EXPECT_EQ(lc->assignments->next->index, 2u);

    oc_optical_channel_t *och = oc_optical_channel_create("0/0-OpticalChannel0/0/0/1");
    ASSERT_NE(och, nullptr);
    EXPECT_EQ(oc_optical_channel_add_node_by_name(och), 0);
    EXPECT_EQ(oc_optical_channel_find_by_name("0/0-OpticalChannel0/0/0/1"), och);
    // Optical channels share the position space with logical ones, so this one follows the three
    // channels at 2563.
    EXPECT_EQ(oc_get_array_index_from_name(g, "0/0-OpticalChannel0/0/0/1"), 2563);
    EXPECT_EQ(oc_optical_channel_create(std::string(64, 'y').c_str()), nullptr);
    EXPECT_EQ(oc_optical_channel_find_by_name(std::string(64, 'y').c_str()), nullptr);

    oc_logical_channel_t *out = nullptr;
    // Filled with 9 so that both results below are seen to be written. Index 8 has no record yet
    // still returns 0, so pair[0], 1 for the record found and 0 here, is what tells the two cases
    // apart.
    uint32_t pair[2] = {9, 9};
    EXPECT_EQ(oc_get_logical_channel_arg_ingress(&out, pair, 0), -1);
    EXPECT_EQ(oc_get_logical_channel_arg_ingress(&out, pair, 7), 0);
    EXPECT_EQ(out->index, 7u);
    EXPECT_EQ(pair[0], 1u);
    EXPECT_EQ(oc_get_logical_channel_arg_ingress(&out, pair, 8), 0);
    EXPECT_EQ(pair[0], 0u);
}

TEST(OptarnEnums, Codes)
{
    // Matching is case-sensitive, and an unknown, empty or null text gives 0. The rate codes are
    // those oc_trib_to_bw takes: TRIB_RATE_1200G is 18, which it turns into 1200000000.
    const struct {
        uint32_t (*fn)(const char *);
        const char *text;
        uint32_t code;
    } cases[] = {
        {str_to_enum_conv_trib_protocol_type, "PROT_400GE", 25}, {str_to_enum_conv_trib_protocol_type, "PROT_ODU4", 22},
        {str_to_enum_conv_trib_protocol_type, "prot_odu4", 0},   {str_to_enum_conv_trib_rate_class, "TRIB_RATE_2_5G", 2},
        {str_to_enum_conv_trib_rate_class, "TRIB_RATE_1200G", 18}, {str_to_enum_conv_trib_rate_class, "", 0},
        {str_to_enum_conv_admin_state, "MAINT", 3},              {str_to_enum_conv_logical_channel_type, "PROT_OTN", 2},
        {str_to_enum_conv_assignment_type, "OPTICAL-CHANNEL", 2}, {str_to_enum_conv_assignment_type, nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.fn(c.text), c.code) << (c.text ? c.text : "(none)");
}

}  // namespace

namespace {

// Channel vertices with the given ids, each at the next position from 2560.
void channels(std::initializer_list<uint32_t> ids)
{
    // The n-th id lands at 2560 + n - 1 as long as no channel was added before. A failed ASSERT
    // leaves only this helper, not the test that called it.
    for (uint32_t id : ids)
        ASSERT_EQ(oc_add_vertex(user_graph, id, 1, 1, nullptr), 0);
}

TEST_F(Graph, StackOrder)
{
    oc_stack_t *s = nullptr;
    ASSERT_EQ(oc_stack_init(0, &s), 0);
    uint32_t empty = 0;
    EXPECT_EQ(oc_stack_is_empty(s, &empty), 0);
    EXPECT_EQ(empty, 1u);
    // v is gone after each turn of the loop, so the stack has to hold copies of the 4 bytes, not
    // the pointer it is given.
    for (int32_t v : {1, 2, 3})
        ASSERT_EQ(oc_stack_push(s, &v, sizeof v), 0);
    void *b = nullptr;
    uint32_t n = 0;
    // Peeking leaves the element in place and its buffer with the stack; popping hands the buffer
    // over, which is why only the popped one is freed.
    ASSERT_EQ(stack_peek(s, &b, &n), 0);
    EXPECT_EQ(*(int32_t *)b, 3);
    ASSERT_EQ(oc_stack_pop(s, &b, &n), 0);
    EXPECT_EQ(*(int32_t *)b, 3);
    EXPECT_EQ(n, 4u);
    free(b);
    EXPECT_EQ(oc_stack_push(s, nullptr, 4), -1);
    // Two elements are still on the stack here; a shutdown does not need an empty one.
    EXPECT_EQ(oc_stack_shutdown(s), 0);
    EXPECT_EQ(oc_stack_init(0, nullptr), -1);
    EXPECT_EQ(oc_stack_pop(nullptr, &b, &n), -1);
}

// Loop, diamond and a 12-chain, each from a client port in line direction.
TEST_F(Graph, LoopCheck)
{
    // In the edges, -1 stands for port 5 and -2 for port 6. The circle can be built because
    // oc_add_edge refuses only a repeated edge, not the opposite one, so only oc_check_graph_loop
    // finds it and returns the path with the port first. The diamond joins two paths without
    // closing one.
    const struct {
        const char *name;
        std::vector<std::pair<int32_t, int32_t>> edges;  // channel edges by position from 2560; -1 the port
        int32_t code;
        std::vector<int32_t> path;
    } cases[] = {
        {"circle", {{0, -1}, {0, 1}, {1, 0}}, -12, {5, 2560, 2561}},
        {"diamond", {{0, -1}, {1, -2}, {0, 2}, {1, 2}}, 0, {}},
        {"chain of 12", {{0, -1}, {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 11}},
         0, {}},
    };
    for (const auto &c : cases) {
        // A fresh graph for each row brings the channels back to 2560 and up, which the table's
        // relative positions count on.
        TearDown();
        SetUp();
        channels({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        user_graph->vertex[5].type = 0;
        user_graph->vertex[6].type = 0;
        for (auto [a, b] : c.edges)
            ASSERT_EQ(oc_add_edge(user_graph, 2560 + a, b == -1 ? 5 : b == -2 ? 6 : 2560 + b), 0) << c.name;
        static oc_graph_vertex_list_t l;
        memset(&l, 0, sizeof l);
        EXPECT_EQ(oc_check_graph_loop(&l), c.code) << c.name;
        // Stops the test on a wrong length, before the loop reads path entries that were not
        // written.
        ASSERT_EQ(l.count, c.path.size()) << c.name;
        for (size_t i = 0; i < c.path.size(); i++)
            EXPECT_EQ(l.v[i], c.path[i]) << c.name;
    }
}

// A channel on ports of line cards 1 and 2 is a cross link.
TEST_F(Graph, CrossLink)
{
    channels({1, 2});
    // Cards 1 and 2 put the ports at 1 * 128 + 3 = 131 and 2 * 128 + 3 = 259.
    const int32_t p1 = oc_get_array_index_from_opticsport_name("Optics0/1/0/3");
    const int32_t p2 = oc_get_array_index_from_opticsport_name("Optics0/2/0/3");
    user_graph->vertex[p1].type = 0;
    user_graph->vertex[p2].type = 3;
    ASSERT_EQ(oc_add_edge(user_graph, 2560, p1), 0);
    ASSERT_EQ(oc_add_edge(user_graph, 2560, p2), 0);
    ASSERT_EQ(oc_add_edge(user_graph, 2561, 0), 0);
    char msg[1024] = "";
    // Starts at 7, so that both the card reported on failure and the -1 on success are seen to be
    // written.
    int32_t card = 7;
    EXPECT_EQ(oc_partition_graph(user_graph, &card, msg), -1);
    EXPECT_EQ(card, 1);
    EXPECT_STREQ(msg, "Inconsistent configuration. Cross link between LC 2 and 1 detected.");
    EXPECT_EQ(user_graph->vertex[2560].line_card, -1);
    // Channel 2561 is not part of the cross link, but a failed partition leaves it without a card
    // too: the result is all or nothing.
    EXPECT_EQ(user_graph->vertex[2561].line_card, -1);

    ASSERT_EQ(oc_delete_edge(user_graph, 2560, p2), 0);
    EXPECT_EQ(oc_partition_graph(user_graph, &card, msg), 0);
    EXPECT_EQ(card, -1);
    EXPECT_EQ(user_graph->vertex[2560].line_card, 1);
    EXPECT_EQ(user_graph->vertex[2561].line_card, 0);
    // Clears the card of the channel linked to this port and keeps the port's own, which is fixed
    // by its name. Channel 2561 hangs on another port and is left alone.
    EXPECT_EQ(oc_graph_init_lc_index(p1), 0);
    EXPECT_EQ(user_graph->vertex[2560].line_card, -1);
    EXPECT_EQ(user_graph->vertex[p1].line_card, 1);
    EXPECT_EQ(user_graph->vertex[2561].line_card, 0);
}

}  // namespace

namespace {

TEST_F(Graph, OpticalChannelToLinePort)
{
    const char och[] = "0/1-OpticalChannel0/1/0/2";
    const int32_t line = oc_get_array_index_from_opticsport_name("Optics0/1/0/2");
    EXPECT_EQ(oc_update_graph_optical_channel(och, "Optics0/1/0/2"), 0);
    // Linking turns an unused port, type -1, into a line port, type 3. A port that is already a
    // client port is refused with 22 before an entry is added.
    EXPECT_EQ(g->vertex[line].type, 3);
    EXPECT_EQ(oc_update_graph_optical_channel(och, "Optics0/1/0/2"), 0);  // a second pair of entries
    const int32_t o = oc_get_array_index_from_name(g, och);
    EXPECT_EQ(oc_no_of_line_dir_edges(g, o), 2);
    g->vertex[5].type = 0;
    EXPECT_EQ(oc_update_graph_optical_channel(och, "Optics0/0/0/5"), 22);  // a client port
    EXPECT_EQ(g->vertex[5].adjacency, nullptr);
    EXPECT_EQ(oc_update_graph_optical_channel(och, "Optics0/20/0/5"), 22);
}

TEST_F(Graph, LogicalLinksAndPlaceholders)
{
    // Neither channel exists yet, so the link creates what it needs. The target becomes a vertex
    // with present at 0 until oc_add_vertex is called for it, which sets the flag and keeps the
    // position.
    EXPECT_EQ(oc_update_graph_logical_channel_type_logical(10, 11), 0);
    const int32_t v11 = oc_get_array_index_from_vid(g, 11);
    ASSERT_GE(v11, 0);
    EXPECT_EQ(g->vertex[v11].present, 0u);
    EXPECT_EQ(oc_add_vertex(g, 11, 1, 1, nullptr), 0);
    EXPECT_EQ(g->vertex[v11].present, 1u);
    EXPECT_EQ(oc_update_graph_logical_channel_type_logical(10, 11), -13);
    EXPECT_EQ(oc_update_graph_logical_channel_type_logical(0, 11), 0);
    EXPECT_EQ(oc_update_graph_logical_channel_type_optical(11, "0/0-OpticalChannel0/0/0/1"), 0);
    EXPECT_EQ(g->vertex[oc_get_array_index_from_name(g, "0/0-OpticalChannel0/0/0/1")].present, 0u);
}

TEST_F(Graph, IngressMovesAndStays)
{
    EXPECT_EQ(oc_update_graph_logical_channel_ingress(3, "Optics0/1/0/5", nullptr), 0);
    const int32_t p5 = oc_get_array_index_from_opticsport_name("Optics0/1/0/5");
    const int32_t p6 = oc_get_array_index_from_opticsport_name("Optics0/1/0/6");
    EXPECT_EQ(g->vertex[p5].type, 0);
    EXPECT_EQ(oc_update_graph_logical_channel_ingress(3, "Optics0/1/0/5", "Optics0/1/0/5"), 0);
    // Moving releases the old port back to type -1 and makes the new one a client port. The call
    // before it names the same port as old and new and changes nothing.
    EXPECT_EQ(oc_update_graph_logical_channel_ingress(3, "Optics0/1/0/6", "Optics0/1/0/5"), 0);
    EXPECT_EQ(g->vertex[p5].type, -1);
    EXPECT_EQ(g->vertex[p6].type, 0);
    g->vertex[7].type = 3;
    EXPECT_EQ(oc_update_graph_logical_channel_ingress(3, "Optics0/0/0/7", nullptr), -1);
    // Port 7 is a line port and gave -1 just above; channel 0 gives 22 instead, so the id is
    // checked before the port's type.
    EXPECT_EQ(oc_update_graph_logical_channel_ingress(0, "Optics0/0/0/7", nullptr), 22);
    EXPECT_EQ(oc_update_graph_logical_channel_ingress(3, "Optics0/0/0/999", nullptr), 22);
    // The last ingress of a channel whose record exists keeps its vertex.
    oc_logical_channel_t *lc = oc_logical_channel_create(3);
    // This record is what keeps the vertex once its last edge is gone; compare RemovalRenumbers,
    // where the vertex goes as soon as the record does.
    oc_logical_channel_add_node_by_index(lc);
    const int32_t v3 = oc_get_array_index_from_vid(g, 3);
    EXPECT_EQ(oc_update_graph_logical_channel_delete_ingress(3, "Optics0/1/0/6"), 0);
    EXPECT_EQ(oc_get_array_index_from_vid(g, 3), v3);
    EXPECT_EQ(g->vertex[p6].type, -1);
    EXPECT_EQ(oc_logical_channel_client_port_update(4, "Optics0/1/0/6", nullptr, 3), 0);
    EXPECT_EQ(g->vertex[p6].type, -1);
    EXPECT_EQ(oc_logical_channel_client_port_update(1, "Optics0/1/0/6", nullptr, 0), -1);
}

// A line-side channel on the optical channel of line card 3 marks its
// Ethernet client, which the attachment links to that card's port 127.
TEST_F(Graph, DummyClientPort)
{
    oc_logical_channel_t *line = oc_logical_channel_create(20);
    oc_logical_channel_t *client = oc_logical_channel_create(21);
    ASSERT_TRUE(line && client);
    oc_logical_channel_assignment_t *a = oc_logical_channel_assignment_create(1);
    snprintf(a->optical_channel, sizeof a->optical_channel, "0/3-OpticalChannel0/3/0/1");
    // The client is found through its assignment: it names channel 20, and channel 20 names the
    // optical channel whose card 3 decides the port.
    oc_logical_channel_add_logical_assignment(line, a);
    oc_logical_channel_assignment_t *b = oc_logical_channel_assignment_create(1);
    b->logical_channel = 20;
    oc_logical_channel_add_logical_assignment(client, b);
    client->logical_channel_type = 1;
    oc_logical_channel_add_node_by_index(line);
    oc_logical_channel_add_node_by_index(client);
    // First of two steps: it only writes the optical channel's name into the client's ingress
    // field as a mark. dummy_client_node_creation later replaces the mark with the port name and
    // adds the edge, at 3 * 128 + 127 = 511.
    EXPECT_EQ(oc_update_graph_all_logical_channel_with_dummy_client_port(20, a->optical_channel), 0);
    EXPECT_STREQ(client->ingress_client_port, "0/3-OpticalChannel0/3/0/1");
    char *name = oc_assign_client_port_name(3);
    EXPECT_STREQ(name, "Optics0/3/0/127");
    free(name);
    dummy_client_node_creation(g);
    EXPECT_STREQ(client->ingress_client_port, "Optics0/3/0/127");
    EXPECT_EQ(g->vertex[3 * 128 + 127].type, 0);
    int32_t found = 0;
    oc_exists_edge(g, oc_get_array_index_from_vid(g, 21), 3 * 128 + 127, &found);
    EXPECT_EQ(found, 1);
}

}  // namespace

namespace {

// Client channels of the given rate class and allocation on one line-side
// channel 100 without a rate class.
oc_logical_channel_t *client(uint32_t index, uint32_t rate, uint32_t allocation, uint32_t target = 100)
{
    oc_logical_channel_t *lc = oc_logical_channel_create(index);
    lc->rate_class = rate;
    // oc_logical_channel_create has already added the vertex, so it can be looked up before the
    // record enters the tree. The flag is set by hand because the rate class is written straight
    // into the record.
    user_graph->vertex[oc_get_array_index_from_vid(user_graph, index)].rate_class_set = 1;
    oc_logical_channel_assignment_t *a = oc_logical_channel_assignment_create(1);
    a->logical_channel = target;
    a->allocation = allocation;
    oc_logical_channel_add_logical_assignment(lc, a);
    oc_logical_channel_add_node_by_index(lc);
    return lc;
}

TEST_F(Graph, BandwidthRateClasses)
{
    // Bandwidth is counted with 1G as 1000000, so code 5, 100G, is 100000000. Codes outside 1 to
    // 18 give 0.
    const struct {
        uint32_t code;
        int64_t bw;
    } cases[] = {{0, 0}, {1, 1000000}, {2, 2500000}, {5, 100000000}, {18, 1200000000}, {19, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(oc_trib_to_bw(c.code), c.bw) << c.code;
}

TEST_F(Graph, BandwidthCheck)
{
    // Each allocation is multiplied by 1000000 and compared with channel 1's class. For 4295 a
    // 32-bit product would wrap to 4295000000 - 4294967296 = 32704, far below 100000000, and pass;
    // the row guards the wider arithmetic.
    const struct {
        const char *name;
        uint32_t allocation;
        int32_t code;
        const char *msg;
    } cases[] = {
        {"fits", 100, 0, ""},
        {"one over", 101, -3, "Config failed: Allocated BW 101000000 exceeds rate class BW 100000000 for logical_channel 1"},
        // Past 2147 G the product no longer fits 32 bits; it is refused all the same.
        {"past 32 bits", 4295, -3, "Config failed: Allocated BW 4295000000 exceeds rate class BW 100000000 for logical_channel 1"},
    };
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        // Channel 1 carries 100G; channel 2 assigns its allocation to it.
        client(1, 5, 0, 0);
        client(2, 5, c.allocation, 1);
        char msg[1024] = "";
        EXPECT_EQ(oc_graph_bw_config_validation(msg), c.code) << c.name;
        EXPECT_STREQ(msg, c.msg) << c.name;
    }
}

TEST_F(Graph, BandwidthOnTheLineSide)
{
    // Channel 100 has no rate class, so its capacity has to come from elsewhere: two clients of
    // 100 make 200000000, which matches its own allocation of 200 and is carried on to the optical
    // channel.
    oc_logical_channel_t *line = oc_logical_channel_create(100);
    oc_logical_channel_add_node_by_index(line);
    oc_logical_channel_assignment_t *a = oc_logical_channel_assignment_create(1);
    snprintf(a->optical_channel, sizeof a->optical_channel, "0/0-OpticalChannel0/0/0/1");
    a->allocation = 200;
    oc_logical_channel_add_logical_assignment(line, a);
    oc_optical_channel_t *och = oc_optical_channel_create("0/0-OpticalChannel0/0/0/1");
    oc_optical_channel_add_node_by_name(och);
    client(1, 5, 100);
    client(2, 5, 100);
    char msg[1024] = "";
    EXPECT_EQ(oc_graph_bw_config_validation(msg), 0) << msg;
    const oc_graph_vertex_t &l = g->vertex[oc_get_array_index_from_vid(g, 100)];
    EXPECT_EQ(l.allocated, 200000000);
    EXPECT_EQ(l.capacity, 200000000);
    const oc_graph_vertex_t &o = g->vertex[oc_get_array_index_from_name(g, "0/0-OpticalChannel0/0/0/1")];
    EXPECT_EQ(o.allocated, 200000000);
    EXPECT_EQ(o.capacity, 200000000);
    // Target 100001 lies beyond the highest channel id. The check returns -3 without writing a
    // message, so a caller cannot count on msg after that code.
    client(3, 5, 10, 100001);
    snprintf(msg, sizeof msg, "untouched");
    EXPECT_EQ(oc_graph_bw_config_validation(msg), -3);
    EXPECT_STREQ(msg, "untouched");
}

}  // namespace

namespace {

// Client port -> logical channel -> optical channel -> line port on line card 2.
struct Chain {
    // Positions in the graph's vertex array, valid until a removal renumbers the channels behind
    // it.
    int32_t client, lc, och, line;
};
// The records come first, then the links from both ends: client port to channel, optical channel
// to line port, and last the channel to the optical channel. With port 1 and line port 10 the ends
// are 257 and 266.
Chain chain(uint32_t id, int port, const char *och_name, int line_port)
{
    char client[32], line[32];
    snprintf(client, sizeof client, "Optics0/2/0/%d", port);
    snprintf(line, sizeof line, "Optics0/2/0/%d", line_port);
    oc_logical_channel_t *lc = oc_logical_channel_create(id);
    oc_logical_channel_add_node_by_index(lc);
    oc_optical_channel_t *och = oc_optical_channel_create(och_name);
    oc_optical_channel_add_node_by_name(och);
    // EXPECT is used because an ASSERT cannot return from a function that has a result.
    EXPECT_EQ(oc_update_graph_logical_channel_ingress(id, client, nullptr), 0);
    EXPECT_EQ(oc_update_graph_optical_channel(och_name, line), 0);
    EXPECT_EQ(oc_update_graph_logical_channel_type_optical(id, och_name), 0);
    return {oc_get_array_index_from_opticsport_name(client), oc_get_array_index_from_vid(user_graph, id),
            oc_get_array_index_from_name(user_graph, och_name), oc_get_array_index_from_opticsport_name(line)};
}

TEST_F(Graph, ErrorListsEmptyOnPortsOnly)
{
    // An unused port is neither partial nor orphaned; otherwise the 2560 ports of a new graph
    // would fill these lists.
    static oc_graph_vertex_list_t l;
    memset(&l, 0, sizeof l);
    oc_graph_get_partial_vertex(&l);
    EXPECT_EQ(l.count, 0u);
    oc_get_orphan_channels(&l);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(openconfig_check_dangling_channels(), 0u);
}

TEST_F(Graph, PathsOfALineCard)
{
    const Chain c = chain(1, 1, "0/2-OpticalChannel0/2/0/10", 10);
    g->vertex[c.och].capacity = 400000000;
    g->vertex[c.lc].capacity = 100000000;
    int32_t card = -1;
    char msg[1024];
    ASSERT_EQ(oc_partition_graph(g, &card, msg), 0);
    uint32_t mask = 0;
    oc_get_modified_graph_lc_list(&mask);
    EXPECT_EQ(mask, 1u << 2);
    static oc_graph_list_t l;
    // Bytes of 0xff make each path slot read -1, which is how the unused tail is told from a
    // vertex position. The count is covered as well and has to be put back to 0 before the call.
    memset(&l, 0xff, sizeof l);
    l.count = 0;
    EXPECT_EQ(oc_graph_create_graph_list(2, g, &l), 0);
    ASSERT_EQ(l.count, 1u);
    const int32_t want[10] = {c.client, c.lc, c.och, c.line, -1, -1, -1, -1, -1, -1};
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(l.path[0][i], want[i]) << i;
    EXPECT_EQ(oc_graph_list_get_client_rate(l.path[0]), 100u);
    // The line rate is read from the last vertex of the path, here the line port, whose capacity
    // was not set.
    EXPECT_EQ(oc_graph_list_get_line_rate(l.path[0]), 0u);  // the line port carries nothing
    // 5000000000 divided by 1000000 gives 5000. Cut to 32 bits it would be 705032704, and the rate
    // would come out as 705.
    g->vertex[c.och].capacity = 5000000000;                 // past 32 bits: read whole
    const int32_t to_och[10] = {c.client, c.lc, c.och, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(oc_graph_list_get_line_rate(to_och), 5000u);
    int32_t copy[3] = {0, 0, 0};
    // The first argument is the last index to copy, not a length: 2 copies three entries, which
    // exactly fills copy.
    oc_graph_copy_graph_list(2, l.path[0], copy);
    EXPECT_EQ(copy[2], c.och);

    oc_graph_init_err_stats();
    oc_graph_list_t *valid = oc_graph_copy_valid_graph_list(2, &l);
    EXPECT_EQ(valid->count, 1u);
    // The result lives in the line card's own global record, so the caller must not free it.
    EXPECT_EQ(valid, &oc_graph_get_lc_global(2)->valid);
}

// A branch ending in a logical channel without line side abandons the
// port's walk, even when another branch would reach a line port.
TEST_F(Graph, DeadEndBranch)
{
    const Chain c = chain(1, 1, "0/2-OpticalChannel0/2/0/10", 10);
    ASSERT_EQ(oc_update_graph_logical_channel_type_logical(1, 2), 0);  // channel 2: a placeholder, no line side
    static oc_graph_list_t l;
    memset(&l, 0xff, sizeof l);
    l.count = 0;
    EXPECT_EQ(oc_graph_create_graph_list(2, g, &l), 0);
    EXPECT_EQ(l.count, 0u);
    (void)c;
}

// A path from a client port that a dangling channel reaches is dropped,
// and its line card is marked.
TEST_F(Graph, DanglingChannelDropsItsPaths)
{
    const Chain c = chain(1, 1, "0/2-OpticalChannel0/2/0/10", 10);
    (void)chain(3, 2, "0/2-OpticalChannel0/2/0/11", 11);
    // Channel 2 has a vertex but no record, and feeds on channel 1's client port.
    ASSERT_EQ(oc_update_graph_logical_channel_type_logical(2, 1), 0);
    int32_t card = -1;
    char msg[1024];
    ASSERT_EQ(oc_partition_graph(g, &card, msg), 0);
    oc_graph_init_err_stats();
    // Returns 0 although a dangling logical channel was found; list[2] has to be read to learn of
    // it. In DanglingBothKinds, where an optical channel dangles too, the result is 1.
    EXPECT_EQ(openconfig_check_dangling_channels(), 0u);
    ASSERT_EQ(err_stats.list[2].count, 1u);
    EXPECT_EQ(err_stats.list[2].v[0], oc_get_array_index_from_vid(g, 2));
    static oc_graph_list_t l;
    memset(&l, 0xff, sizeof l);
    l.count = 0;
    ASSERT_EQ(oc_graph_create_graph_list(2, g, &l), 0);
    ASSERT_EQ(l.count, 2u);
    oc_graph_list_t *valid = oc_graph_copy_valid_graph_list(2, &l);
    ASSERT_EQ(valid->count, 1u);
    // The remaining path is the one of channel 3, which shares no port with channel 1 and shows
    // that only the affected client port is dropped.
    EXPECT_NE(valid->path[0][0], c.client);
    EXPECT_EQ(err_stats.lc_mask, 1u << 2);
}

// Placeholders of both kinds, with no records, fill both dangling lists.
TEST_F(Graph, DanglingBothKinds)
{
    ASSERT_EQ(oc_update_graph_logical_channel_type_logical(1, 2), 0);
    ASSERT_EQ(oc_update_graph_logical_channel_type_optical(1, "0/2-OpticalChannel0/2/0/10"), 0);
    oc_graph_init_err_stats();
    EXPECT_EQ(openconfig_check_dangling_channels(), 1u);
    // list[2] holds logical channels and list[3] optical ones, by vertex position, so channel 1
    // comes before the channel 2 it created.
    ASSERT_EQ(err_stats.list[2].count, 2u);
    EXPECT_EQ(err_stats.list[2].v[0], oc_get_array_index_from_vid(g, 1));
    EXPECT_EQ(err_stats.list[2].v[1], oc_get_array_index_from_vid(g, 2));
    ASSERT_EQ(err_stats.list[3].count, 1u);
    EXPECT_EQ(err_stats.list[3].v[0], oc_get_array_index_from_name(g, "0/2-OpticalChannel0/2/0/10"));
}

TEST_F(Graph, PartialVertex)
{
    EXPECT_EQ(oc_update_graph_logical_channel_ingress(1, "Optics0/2/0/1", nullptr), 0);
    const int32_t v = oc_get_array_index_from_vid(g, 1);
    // The card is set by hand because no partition runs here. The channel has a client port but no
    // line side, and that makes it partial.
    g->vertex[v].line_card = 2;
    static oc_graph_vertex_list_t l;
    memset(&l, 0, sizeof l);
    oc_graph_get_partial_vertex(&l);
    ASSERT_EQ(l.count, 1u);
    EXPECT_EQ(l.v[0], v);
}

}  // namespace
