// The entry point of liboptarn with whole terminal-device edits: four 100G
// clients on a 400G optical channel, a trunk mismatch refused at commit, a
// loop and an over-allocation refused with their messages, and set-up once.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <fstream>

#include "ocoptical_ifmap.h"
#include "plat_root.h"
#include "optarn.h"
#include "tessa_test.h"
#include "vorrik.h"
#include "yfw_request.h"

namespace {

const char kNs[] = "http://openconfig.net/yang/terminal-device";
// The digits after the dash carry the line card: the tests expect this name to yield
// Optics0/2/0/1, CoherentDSP0_2_0_1 and bit 2 of the modified line card mask, so a change here
// needs a change there.
const char kOch[] = "0/2-OpticalChannel0/2/0/1";

std::string print(const ondel_yfw_datatree *t)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    yfw_tree_print(f, t);
    // The stream has to be closed before buf and len are read, because open_memstream sets them
    // only on a flush or close; the buffer is malloc'd memory that this function then frees.
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// Builds one channel list entry. A null rate, protocol or to_optical and a zero to_channel leave
// their leaf out, while allocation is written even when it is 0. The node belongs to the caller;
// Edit frees it through nodes.
ondel_yfw_datatree *channel(uint32_t index, const char *type, const char *rate, const char *protocol,
                            uint32_t to_channel, const char *to_optical, uint32_t allocation)
{
    ondel_yfw_datatree *c = yfw_tree_new("channel", nullptr, kNs);
    yfw_tree_add_child(c, "index", std::to_string(index).c_str(), kNs);
    ondel_yfw_datatree *cfg = yfw_tree_add_child(c, "config", nullptr, kNs);
    yfw_tree_add_child(cfg, "logical-channel-type", type, kNs);
    if (rate)
        yfw_tree_add_child(cfg, "rate-class", rate, kNs);
    if (protocol)
        yfw_tree_add_child(cfg, "trib-protocol", protocol, kNs);
    ondel_yfw_datatree *asg =
        yfw_tree_add_child(yfw_tree_add_child(c, "logical-channel-assignments", nullptr, kNs), "assignment", nullptr, kNs);
    yfw_tree_add_child(asg, "index", "1", kNs);
    ondel_yfw_datatree *acfg = yfw_tree_add_child(asg, "config", nullptr, kNs);
    if (to_channel)
        yfw_tree_add_child(acfg, "logical-channel", std::to_string(to_channel).c_str(), kNs);
    if (to_optical)
        yfw_tree_add_child(acfg, "optical-channel", to_optical, kNs);
    yfw_tree_add_child(acfg, "allocation", std::to_string(allocation).c_str(), kNs);
    return c;
}

ondel_yfw_datatree *component(const char *mode)
{
    ondel_yfw_datatree *c = yfw_tree_new("component", nullptr, kNs);
    yfw_tree_add_child(c, "name", kOch, kNs);
    ondel_yfw_datatree *cfg =
        yfw_tree_add_child(yfw_tree_add_child(c, "optical-channel", nullptr, kNs), "config", nullptr, kNs);
    yfw_tree_add_child(cfg, "operational-mode", mode, kNs);
    return c;
}

struct Edit : ::testing::Test {
    // The discard comes before the request record is freed because it takes that record. It also
    // runs after tests that already committed, and it releases a graph a test left behind, so that
    // the next test starts with oc_lib_init_flag at 0.
    void TearDown() override
    {
        for (ondel_yfw_datatree *n : nodes)
            yfw_tree_free(n);
        if (out)
            yfw_tree_free(out);
        if (ctx) {
            (void)test_ocoptical_discard_cb(ctx);
            yfw_request_free(ctx);
        }
    }
    // Hands each node to the entry point; the last answer is returned.
    int32_t edit(std::vector<ondel_yfw_datatree *> ns)
    {
        int32_t r = 0;
        for (ondel_yfw_datatree *n : ns) {
            // Kept before the call, so that TearDown frees the node even when the entry point
            // refuses it.
            nodes.push_back(n);
            // A refusal does not stop the loop and a later success overwrites it, so a node
            // expected to be refused has to come last in the list.
            r = ulvo_ocoptical_dll_interaction(ctx, n, out);
        }
        return r;
    }
    // The clients assign to channel 100, which is handed in after them, so each refers to a
    // channel that is not configured yet. With 4 clients of 100 and a line allocation of 400 both
    // sides agree.
    std::vector<ondel_yfw_datatree *> device(int clients, uint32_t client_alloc, uint32_t line_alloc, const char *mode)
    {
        std::vector<ondel_yfw_datatree *> v{component(mode)};
        for (int i = 1; i <= clients; i++)
            v.push_back(channel((uint32_t)i, "PROT_ETHERNET", "TRIB_RATE_100G", "PROT_100GE", 100, nullptr, client_alloc));
        v.push_back(channel(100, "PROT_OTN", nullptr, nullptr, 0, kOch, line_alloc));
        return v;
    }
    // Members are built in this order and destroyed in reverse, so the temporary root exists
    // before the request record and outlasts TearDown.
    tessa_test::TempRoot root;
    yfw_map_ctx ctx = yfw_request_new(1);
    ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
    std::vector<ondel_yfw_datatree *> nodes;
};

TEST_F(Edit, FourClientsOnA400GChannel)
{
    EXPECT_EQ(edit(device(4, 100, 400, "5000")), 0);
    EXPECT_EQ(ctx->request->plugin_word, 1u);
    EXPECT_EQ(oc_lib_init_flag, 1u);
    const std::string s = print(out);
    EXPECT_NE(s.find("xponder = \"4x100\""), std::string::npos) << s;
    EXPECT_NE(s.find("optics-dac-rate = \"1:1.50\""), std::string::npos) << s;
    EXPECT_NE(s.find("interface-name = \"Optics0/2/0/1\""), std::string::npos) << s;
    char name[64] = "";
    EXPECT_EQ(ocoptical_ifmap_c_find_ifname(100, name, sizeof name), 0);
    EXPECT_STREQ(name, "CoherentDSP0_2_0_1");
    EXPECT_EQ(test_ocoptical_commit_cb(ctx), 0u);
    // The commit ends the request: with no terminal device configured the graph is freed and the
    // flag cleared, and the next edit sets both up again.
    EXPECT_EQ(oc_lib_init_flag, 0u);
    EXPECT_EQ(user_graph, nullptr);
}

// The info buffer as another reader sees it, one line per entry.
std::vector<std::string> info_lines()
{
    std::vector<std::string> lines;
    (void)vorrik_read_buffer(
        "ocoptical/info",
        [](const vorrik_record_t *r, void *p) {
            // Only records with exactly one argument and bit 0 of str_mask set are kept, since
            // args[0] is read as a C string. The text is copied into lines.
            if (r->nargs == 1 && (r->str_mask & 1))
                static_cast<std::vector<std::string> *>(p)->push_back((const char *)r->args[0]);
            return 0;
        },
        &lines, nullptr, nullptr, 0);
    return lines;
}

TEST_F(Edit, InfoEntriesOfAnEdit)
{
    EXPECT_EQ(edit(device(4, 100, 400, "5000")), 0);
    const std::vector<std::string> lines = info_lines();
    // Whole lines have to match. "stored allocation = 400", for example, can only come from
    // channel 100, because the clients store 100.
    auto has = [&](const std::string &l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    // Intake: children counts, tags with their positions, values stored.
    for (const char *l : {"component: 2 children", "tag name at 0", "stored name = 0/2-OpticalChannel0/2/0/1",
                          "tag operational-mode at 0", "stored operational-mode = 5000", "channel: 3 children",
                          "tag index at 0", "stored index = 1", "stored rate-class = TRIB_RATE_100G",
                          "stored logical-channel = 100", "stored allocation = 400",
                          "stored optical-channel = 0/2-OpticalChannel0/2/0/1",
                          // The line-side channel's clients marked with its optical channel.
                          "logical channel 1 ingress client port 0/2-OpticalChannel0/2/0/1",
                          "logical channel 4 ingress client port 0/2-OpticalChannel0/2/0/1"})
        EXPECT_TRUE(has(l)) << l;
    // A validation that passed.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.rfind("validation passed: ", 0) == 0; }));
}

TEST_F(Edit, TrunkMismatchRefusedAtCommit)
{
    // 300G on a 400G mode: the edit passes, its commit does not, and the next one does.
    EXPECT_EQ(edit(device(3, 100, 300, "5000")), 0);
    // Clients and line agree on 300, so the edit has no over-allocation to refuse; the clash with
    // the mode shows only here. The refusal also uses the mismatch up, which is why the same call
    // returns 0 below.
    EXPECT_EQ(test_ocoptical_commit_cb(ctx), YFW_MAP_ERR_INVALID_VALUE);
    ASSERT_NE(ctx->request->error_message, nullptr);
    EXPECT_STREQ(ctx->request->error_message,
                 "Invalid request :Optical allocation via Operational Mode and Logical channel bandwidth allocation mismatch");
    EXPECT_EQ(test_ocoptical_commit_cb(ctx), 0u);
}

TEST_F(Edit, DiscardClearsAMismatch)
{
    EXPECT_EQ(edit(device(3, 100, 300, "5000")), 0);
    EXPECT_EQ(test_ocoptical_discard_cb(ctx), 0u);
    EXPECT_EQ(test_ocoptical_commit_cb(ctx), 0u);
}

// The modified list names vertices of the request's graph by position: it
// goes with the graph, or a later request would validate line cards it
// never touched, through vertices of a graph that is gone.
TEST_F(Edit, EndOfRequestEmptiesTheModifiedList)
{
    // Both ways of ending a request run on the same ctx, so the second round also proves that an
    // edit can set the graph up again after a commit.
    for (bool commit : {true, false}) {
        EXPECT_EQ(edit(device(4, 100, 400, "5000")), 0);
        uint32_t mask = 0;
        oc_get_modified_graph_lc_list(&mask);
        EXPECT_EQ(mask, 1u << 2);
        EXPECT_EQ(commit ? test_ocoptical_commit_cb(ctx) : test_ocoptical_discard_cb(ctx), 0u);
        EXPECT_EQ(modified_graph_vertex.count, 0u) << commit;
        EXPECT_EQ(modified_graph_vertex.deleted_lc_mask, 0u) << commit;
    }
}

TEST_F(Edit, OverAllocationRefusedWithItsMessage)
{
    // Channel 100 goes in first, so that its 100G class is there when the client arrives.
    // Allocations are scaled by 1000000: 101 becomes 101000000 against the class's 100000000.
    EXPECT_EQ(edit({channel(100, "PROT_OTN", "TRIB_RATE_100G", nullptr, 0, kOch, 100),
                    channel(1, "PROT_ETHERNET", "TRIB_RATE_100G", "PROT_100GE", 100, nullptr, 101)}),
              (int32_t)YFW_MAP_ERR_INVALID_VALUE);
    ASSERT_NE(ctx->request->error_message, nullptr);
    EXPECT_STREQ(ctx->request->error_message,
                 "Config failed: Allocated BW 101000000 exceeds rate class BW 100000000 for logical_channel 100");
}

TEST_F(Edit, LoopRefusedWithItsMessage)
{
    // A client port, then channels 1 -> 2 -> 1.
    ASSERT_EQ(oc_lib_init_flag, 0u);
    // This edit sets up the graph that the direct call below works on; before it, as the flag
    // shows, there is none.
    EXPECT_EQ(edit({component("5000")}), 0);
    ASSERT_EQ(oc_update_graph_logical_channel_ingress(1, "Optics0/2/0/10", nullptr), 0);
    EXPECT_EQ(edit({channel(1, "PROT_OTN", nullptr, nullptr, 2, nullptr, 0)}), 0);
    EXPECT_EQ(edit({channel(2, "PROT_OTN", nullptr, nullptr, 1, nullptr, 0)}), (int32_t)YFW_MAP_ERR_INVALID_VALUE);
    ASSERT_NE(ctx->request->error_message, nullptr);
    EXPECT_EQ(std::string(ctx->request->error_message).rfind("Loop found between", 0), 0u)
        << ctx->request->error_message;
}

TEST_F(Edit, NoOutputTreeSetsNothingUp)
{
    ondel_yfw_datatree *n = component("5000");
    // The entry point is called directly here, since edit() would pass out, so the node has to be
    // put on the list by hand to be freed.
    nodes.push_back(n);
    EXPECT_EQ(ulvo_ocoptical_dll_interaction(ctx, n, nullptr), 22);
    EXPECT_EQ(oc_lib_init_flag, 0u);
    EXPECT_EQ(user_graph, nullptr);
}

// Set up once: a second request record finds the graph and works on it.
TEST_F(Edit, SetUpOnce)
{
    EXPECT_EQ(edit({component("5000")}), 0);
    oc_graph_t *g = user_graph;
    yfw_map_ctx other = yfw_request_new(1);
    ondel_yfw_datatree *n = channel(7, "PROT_OTN", nullptr, nullptr, 0, kOch, 400);
    nodes.push_back(n);
    EXPECT_EQ(ulvo_ocoptical_dll_interaction(other, n, out), 0);
    EXPECT_EQ(user_graph, g);
    EXPECT_GE(oc_get_array_index_from_vid(user_graph, 7), 0);
    yfw_request_free(other);
}

// On a platform with a terminal device the graph outlives the edit; the
// next request record works on it.
TEST_F(Edit, TerminalDeviceKeepsTheGraph)
{
    mkdir(root.host("/etc").c_str(), 0755);
    // The temporary stream is destroyed at the end of the statement, which closes the file, so
    // plat_fact_reload reads the complete line.
    std::ofstream(root.host("/etc/platform.conf")) << "optical_term_dev=1\n";
    plat_fact_reload();
    EXPECT_EQ(edit({component("5000")}), 0);
    oc_graph_t *g = user_graph;
    EXPECT_EQ(test_ocoptical_commit_cb(ctx), 0u);
    EXPECT_EQ(user_graph, g);
    EXPECT_EQ(oc_lib_init_flag, 1u);
    yfw_map_ctx other = yfw_request_new(1);
    ondel_yfw_datatree *n = component("5001");
    nodes.push_back(n);
    EXPECT_EQ(ulvo_ocoptical_dll_interaction(other, n, out), 0);
    EXPECT_EQ(user_graph, g);
    yfw_request_free(other);
    // Switched back before the discard, which then frees the graph. Without the reload, later
    // tests in this process would run with the terminal device still configured.
    std::ofstream(root.host("/etc/platform.conf")) << "optical_term_dev=0\n";
    plat_fact_reload();
    EXPECT_EQ(test_ocoptical_discard_cb(ctx), 0u);
    EXPECT_EQ(user_graph, nullptr);
}

}  // namespace
