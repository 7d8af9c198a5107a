// Transponder mode, DAC rate and name publication of liboptarn: the static
// tables, the native leaves written for a line port, and both generators on
// a line card built from channels, with the names another process reads.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "ocoptical_ifmap.h"
#include "optarn.h"
#include "tessa_test.h"
#include "yfw_request.h"

namespace {

// Renders a tree as text, so that the tests can search for leaves, values and namespaces without
// walking nodes.
std::string print(const ondel_yfw_datatree *t)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    yfw_tree_print(f, t);
    // The stream sets buf and len reliably only once it is flushed or closed, so the string is
    // built after this line. The buffer then belongs to the caller, who frees it.
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST(OptarnModes, Tables)
{
    uint32_t n = 0;
    // The call returns the table and writes its row count through n, which the next line checks.
    EXPECT_EQ(oc_optical_get_oper_mode_array_for_routing(&n)[5].mode, 5005u);
    EXPECT_EQ(n, 27u);
    EXPECT_EQ(oc_optical_get_xponder_mode_array_for_routing(&n)[0].mode, 2u);
    EXPECT_EQ(n, 6u);
    oc_optical_channel_t och{};
    och.operational_mode = 5005;
    // The answer is only a status. The results go to the globals config_dac_rate and
    // supp_trunk_rate: mode 5005 gives DAC code 2 and a 400G trunk.
    EXPECT_EQ(platform_get_dacrate_from_oper_mode(&och), 0);
    EXPECT_EQ(config_dac_rate, 2u);
    EXPECT_EQ(supp_trunk_rate, 400u);
    och.operational_mode = 5027;
    // A mode without a row answers 22 and leaves config_dac_rate at 2 from the call before, so a
    // caller must look at the answer before it uses the global.
    EXPECT_EQ(platform_get_dacrate_from_oper_mode(&och), 22);
    EXPECT_EQ(config_dac_rate, 2u);
    EXPECT_EQ(platform_get_dacrate_from_oper_mode(nullptr), 22);
    // Both conversions are driven with the same code numbers, which mean different things to each:
    // code 2 is "4x100" as a transponder mode but "1:1.25" as a DAC rate. Code 6 has a transponder
    // text only, and 0 and 7 give "NULL" in both.
    const struct {
        uint32_t code;
        const char *xponder, *dac;
    } texts[] = {{0, "NULL", "NULL"}, {1, "400", "1:1"}, {2, "4x100", "1:1.25"}, {3, "3x100", "1:1.50"},
                 {5, "1x100", "1:2"}, {6, "100", "NULL"}, {7, "NULL", "NULL"}};
    for (const auto &t : texts) {
        EXPECT_STREQ(convert_xponder_enum_to_str(t.code), t.xponder) << t.code;
        EXPECT_STREQ(convert_dac_rate_enum_to_str(t.code), t.dac) << t.code;
    }
    char out[64];
    // Turns the underscore form, in which names are published, back into the slash form. No size
    // is passed, so the caller's buffer must be large enough.
    oc_convert_ifname("HundredGigE0_2_0_1", out);
    EXPECT_STREQ(out, "HundredGigE0/2/0/1");
}

// The leaf writers take their values from the globals config_xponder and config_dac_rate, not from
// an argument; the port name only picks the interface entry.
TEST(OptarnModes, NativeLeaves)
{
    yfw_map_ctx ctx = yfw_request_new(1);
    ondel_yfw_datatree *q = yfw_tree_new("terminal-device", nullptr, "urn:x");
    ondel_yfw_datatree *t = yfw_tree_new(nullptr, nullptr, nullptr);
    // Codes 2 and 3 become "4x100" and "1:1.50" in the leaves checked below.
    config_xponder = 2;
    config_dac_rate = 3;
    EXPECT_EQ(oc_translate_oper_mode_to_low(ctx, q, t, "Optics0/1/0/0"), 0u);
    EXPECT_EQ(oc_translate_dac_rate_to_low(ctx, q, t, "Optics0/1/0/0"), 0u);
    std::string s = print(t);
    EXPECT_NE(s.find("interface-name = \"Optics0/1/0/0\""), std::string::npos) << s;
    EXPECT_NE(s.find("active = \"act\""), std::string::npos) << s;
    EXPECT_NE(s.find("xponder = \"4x100\" {urn:zorvane:yang:Zorvane-Kelvo-Vesk-optics-driver-xponder-cfg}"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("optics-dac-rate = \"1:1.50\" {urn:zorvane:yang:Zorvane-Kelvo-Vesk-optics-dac-cfg}"),
              std::string::npos)
        << s;
    // The two missing arguments are told apart: no output tree gives the framework's argument
    // error, no port name gives 22.
    EXPECT_EQ(oc_translate_oper_mode_to_low(ctx, q, nullptr, "Optics0/1/0/0"), YFW_MAP_ERR_INVALID_ARGS);
    EXPECT_EQ(oc_translate_oper_mode_to_low(ctx, q, t, nullptr), 22u);
    yfw_tree_free(t);

    // A delete names its line port's entry and deletes the leaf in its own module.
    yfw_tree_set_op(q, YFW_MAP_OP_DELETE);
    // A fresh tree, so that the leaves written above cannot satisfy the searches below.
    t = yfw_tree_new(nullptr, nullptr, nullptr);
    EXPECT_EQ(oc_translate_oper_mode_to_low(ctx, q, t, "Optics0/1/0/0"), 0u);
    s = print(t);
    EXPECT_NE(s.find("interface-name = \"Optics0/1/0/0\""), std::string::npos) << s;
    EXPECT_NE(s.find("xponder op=delete {urn:zorvane:yang:Zorvane-Kelvo-Vesk-optics-driver-xponder-cfg}"),
              std::string::npos)
        << s;
    yfw_tree_free(t);
    yfw_tree_free(q);
    yfw_request_free(ctx);
    // These globals outlive the test, and a later one would otherwise start with its values.
    config_xponder = config_dac_rate = 0;
}

// A line card 2 device: n 100GE clients on ports 10 and up, assigned to the
// OTN line-side channel 100, which is assigned to the optical channel of
// Optics0/2/0/1 (mode 5000: 400G, DAC 1:1.50) with line_alloc G.
struct Device : ::testing::Test {
    // Works from the line side to the clients, so each assignment points at a channel that already
    // exists. Afterwards it validates bandwidth, partitions the graph, lists the paths and copies
    // the valid ones, each step using what the one before left.
    void build(int n, uint32_t line_alloc, bool with_record = true, uint32_t line_type = 2)
    {
        ASSERT_EQ(oc_graph_init(), 0);
        ASSERT_EQ(oc_config_tree_init(), 0);
        // Process-wide state that a previous build in the same test may have changed.
        memset(&modified_graph_vertex, 0, sizeof modified_graph_vertex);
        overall_oc_rc = 0;
        const char och_name[] = "0/2-OpticalChannel0/2/0/1";
        if (with_record) {
            oc_optical_channel_t *och = oc_optical_channel_create(och_name);
            och->operational_mode = 5000;
            snprintf(och->line_port, sizeof och->line_port, "Optics0/2/0/1");
            ASSERT_EQ(oc_optical_channel_add_node_by_name(och), 0);
        }
        // The vertex is added with or without a record. With with_record false the graph therefore
        // has an optical channel that the channel tree does not know.
        ASSERT_EQ(oc_update_graph_optical_channel(och_name, "Optics0/2/0/1"), 0);
        oc_logical_channel_t *line = oc_logical_channel_create(100);
        line->logical_channel_type = line_type;
        oc_logical_channel_assignment_t *a = oc_logical_channel_assignment_create(1);
        snprintf(a->optical_channel, sizeof a->optical_channel, "%s", och_name);
        a->allocation = line_alloc;
        oc_logical_channel_add_logical_assignment(line, a);
        oc_logical_channel_add_node_by_index(line);
        ASSERT_EQ(oc_update_graph_logical_channel_type_optical(100, och_name), 0);
        // Clients take indexes 1 to n, clear of the line channel's 100, and ports from 10 up: with
        // n = 4, channel 4 sits on Optics0/2/0/13.
        for (int i = 0; i < n; i++) {
            const uint32_t idx = 1 + (uint32_t)i;
            oc_logical_channel_t *lc = oc_logical_channel_create(idx);
            lc->logical_channel_type = 1;
            lc->rate_class = 5;
            lc->trib_protocol = 18;
            oc_logical_channel_assignment_t *b = oc_logical_channel_assignment_create(1);
            b->logical_channel = 100;
            b->allocation = 100;
            oc_logical_channel_add_logical_assignment(lc, b);
            oc_logical_channel_add_node_by_index(lc);
            user_graph->vertex[oc_get_array_index_from_vid(user_graph, idx)].rate_class_set = 1;
            char port[32];
            snprintf(port, sizeof port, "Optics0/2/0/%d", 10 + i);
            ASSERT_EQ(oc_update_graph_logical_channel_ingress(idx, port, nullptr), 0);
            ASSERT_EQ(oc_update_graph_logical_channel_type_logical(idx, 100), 0);
        }
        char msg[1024] = "";
        ASSERT_EQ(oc_graph_bw_config_validation(msg), 0) << msg;
        int32_t card = -1;
        ASSERT_EQ(oc_partition_graph(user_graph, &card, msg), 0) << msg;
        static oc_graph_list_t l;
        // The list is static and keeps its content between builds, so it is refilled each time:
        // every byte 0xff, then a count of 0, and no path of an earlier device is counted.
        memset(&l, 0xff, sizeof l);
        l.count = 0;
        ASSERT_EQ(oc_graph_create_graph_list(2, user_graph, &l), 0);
        oc_graph_init_err_stats();
        valid = oc_graph_copy_valid_graph_list(2, &l);
        // One valid path per client, each running through channel 100 to the optical channel.
        ASSERT_EQ(valid->count, (uint32_t)n);
    }
    void TearDown() override
    {
        // Refusals also calls TearDown by hand after each case, and gtest calls it once more at
        // the end, so both calls must accept a state that is already released.
        oc_config_tree_finish();
        oc_graph_free();
        config_xponder = config_dac_rate = supp_trunk_rate = overall_oc_rc = 0;
    }
    oc_graph_list_t *valid = nullptr;
};

TEST_F(Device, FourClientsOnA400GChannel)
{
    tessa_test::TempRoot root;
    // mkdir makes only the last part of a path, and the stream below creates a file but no
    // directory, so each level is made in turn.
    mkdir(root.host("/etc").c_str(), 0755);
    mkdir(root.host("/etc/imc").c_str(), 0755);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a generator runs. The listed interface lets channel 1 be published under its plain name.
    std::ofstream(root.host("/etc/imc/interfaces")) << "0x100 HundredGigE0/2/0/1\n";
    build(4, 400);
    yfw_map_ctx ctx = yfw_request_new(1);
    ondel_yfw_datatree *q = yfw_tree_new("terminal-device", nullptr, "urn:x");
    ondel_yfw_datatree *t = yfw_tree_new(nullptr, nullptr, nullptr);
    // The expected DAC text follows from the optical channel's mode 5000, and the transponder text
    // from four 100G clients filling the 400G trunk.
    EXPECT_EQ(ocoptical_generate_dac_rate_from_valid_graph_list(valid, ctx, q, t), 0);
    EXPECT_EQ(overall_oc_rc, 0u);
    EXPECT_EQ(ocoptical_generate_xponder_type_from_static_graph_table(valid, ctx, q, t), 0);
    EXPECT_EQ(config_xponder, 2u);
    const std::string s = print(t);
    EXPECT_NE(s.find("= \"4x100\""), std::string::npos) << s;
    EXPECT_NE(s.find("= \"1:1.50\""), std::string::npos) << s;
    EXPECT_NE(s.find("interface-name = \"Optics0/2/0/1\""), std::string::npos) << s;
    char name[64] = "";
    EXPECT_EQ(ocoptical_ifmap_c_find_ifname(100, name, sizeof name), 0);
    // Names are published with underscores in place of slashes, for the line channel as well as
    // for the clients.
    EXPECT_STREQ(name, "CoherentDSP0_2_0_1");
    EXPECT_EQ(ocoptical_ifmap_c_find_ifname(1, name, sizeof name), 0);
    EXPECT_STREQ(name, "HundredGigE0_2_0_1");
    yfw_tree_free(t);
    yfw_tree_free(q);
    yfw_request_free(ctx);
}

// Balanced at four clients but counted as four (the line-side channel is not
// OTN), which no row of the table holds: the mode kept from an earlier line
// port is not written for this one, and its names are still published.
TEST_F(Device, BalancedPortWithoutARowGetsNoMode)
{
    tessa_test::TempRoot root;
    // Line type 3 instead of the default 2 is what makes channel 100 count as not OTN.
    build(4, 400, true, 3);
    yfw_map_ctx ctx = yfw_request_new(1);
    ondel_yfw_datatree *q = yfw_tree_new("terminal-device", nullptr, "urn:x");
    ondel_yfw_datatree *t = yfw_tree_new(nullptr, nullptr, nullptr);
    EXPECT_EQ(ocoptical_generate_dac_rate_from_valid_graph_list(valid, ctx, q, t), 0);
    EXPECT_EQ(supp_trunk_rate, 400u);
    // Planted after the DAC generator ran. Its text differs from the "4x100" of four clients, so a
    // leaf written from the leftover global would show in the tree.
    config_xponder = 5;  // "1x100", from another line port
    EXPECT_EQ(ocoptical_generate_xponder_type_from_static_graph_table(valid, ctx, q, t), 0);
    EXPECT_EQ(config_xponder, 5u);
    const std::string s = print(t);
    EXPECT_EQ(s.find("1x100"), std::string::npos) << s;
    // The word is part of both the leaf name and its module's namespace, so a miss means that
    // neither was written.
    EXPECT_EQ(s.find("xponder"), std::string::npos) << s;
    char name[64] = "";
    EXPECT_EQ(ocoptical_ifmap_c_find_ifname(1, name, sizeof name), 0);
    // rfind from position 0 is a test for a prefix. This root has no interfaces file, so the name
    // may go on after it.
    EXPECT_EQ(std::string(name).rfind("HundredGigE0_2_0_1", 0), 0u) << name;
    yfw_tree_free(t);
    yfw_tree_free(q);
    yfw_request_free(ctx);
}

TEST_F(Device, UnknownClientNamesCarryTheirCount)
{
    tessa_test::TempRoot root;
    build(2, 200);
    // Publication works on its own from the line port's name, without either generator having run.
    EXPECT_EQ(oc_publish_logical_channel_index_ifname("Optics0/2/0/1"), 0);
    char name[64] = "";
    EXPECT_EQ(ocoptical_ifmap_c_find_ifname(2, name, sizeof name), 0);
    // The closing underscore in the prefix makes a suffix compulsory; the count behind it is not
    // pinned.
    EXPECT_EQ(std::string(name).rfind("HundredGigE0_2_0_1_", 0), 0u) << name;
}

// A trunk rate that the allocation misses writes no DAC rate; five 100G
// clients do not fit 400G; a path without its optical channel's record
// writes nothing.
TEST_F(Device, Refusals)
{
    tessa_test::TempRoot root;
    // In the first case three 100G clients match the 300G allocation, so build's bandwidth check
    // passes, but mode 5000 has a 400G trunk. The generator then answers 0 and reports the
    // mismatch through overall_oc_rc alone. In the second the DAC rate depends only on the line
    // side and is written, while the transponder generator answers 22.
    const struct {
        const char *name;
        int clients;
        uint32_t line_alloc;
        bool record;
        int32_t dac, xponder;
        uint32_t rc;
        bool written;
    } cases[] = {
        {"trunk mismatch", 3, 300, true, 0, 0, 1, false},
        {"five clients", 5, 400, true, 0, 22, 0, true},
        {"no optical channel record", 4, 400, false, 0, 0, 0, false},
    };
    for (const auto &c : cases) {
        build(c.clients, c.line_alloc, c.record);
        yfw_map_ctx ctx = yfw_request_new(1);
        ondel_yfw_datatree *q = yfw_tree_new("terminal-device", nullptr, "urn:x");
        ondel_yfw_datatree *t = yfw_tree_new(nullptr, nullptr, nullptr);
        EXPECT_EQ(ocoptical_generate_dac_rate_from_valid_graph_list(valid, ctx, q, t), c.dac) << c.name;
        // Read before the transponder generator runs, so the value is the DAC generator's own.
        EXPECT_EQ(overall_oc_rc, c.rc) << c.name;
        EXPECT_EQ(ocoptical_generate_xponder_type_from_static_graph_table(valid, ctx, q, t), c.xponder) << c.name;
        const std::string s = print(t);
        EXPECT_EQ(s.find("optics-dac-rate") != std::string::npos, c.written) << c.name << "\n" << s;
        EXPECT_EQ(s.find("xponder {") != std::string::npos, false) << c.name << "\n" << s;
        yfw_tree_free(t);
        yfw_tree_free(q);
        yfw_request_free(ctx);
        // gtest tears down once, after the whole body, so each case has to release its device
        // before the next build.
        TearDown();
    }
}

// Every write of the DAC rate and transponder type generators that the
// framework fails is the generators' answer, whichever write it is.
TEST_F(Device, EveryFailedWriteIsTheAnswer)
{
    tessa_test::TempRoot root;
    build(4, 400);
    // Runs both generators in a fresh request whose write number fail is refused; 0 refuses none.
    // The device is built once and shared by all runs.
    auto run = [&](unsigned fail, unsigned *writes) {
        // The variable is set only around the creation of the request, so it is in force for that
        // one request and no later one.
        setenv("YFW_TEST_FAIL_WRITE", std::to_string(fail).c_str(), 1);
        yfw_map_ctx ctx = yfw_request_new(1);
        unsetenv("YFW_TEST_FAIL_WRITE");
        ondel_yfw_datatree *q = yfw_tree_new("terminal-device", nullptr, "urn:x");
        ondel_yfw_datatree *t = yfw_tree_new(nullptr, nullptr, nullptr);
        int32_t r = ocoptical_generate_dac_rate_from_valid_graph_list(valid, ctx, q, t);
        // The second generator is skipped after a failure, so that its answer cannot replace the
        // first one's.
        if (r == 0)
            r = ocoptical_generate_xponder_type_from_static_graph_table(valid, ctx, q, t);
        *writes = yfw_request_writes(ctx);
        yfw_tree_free(t);
        yfw_tree_free(q);
        yfw_request_free(ctx);
        return r;
    };
    unsigned writes = 0, ignored = 0;
    // The undisturbed run counts the writes, which sets the bound of the loop. The check for more
    // than two keeps the loop from passing with next to nothing tried.
    ASSERT_EQ(run(0, &writes), 0);
    ASSERT_GT(writes, 2u);
    for (unsigned n = 1; n <= writes; n++)
        EXPECT_EQ(run(n, &ignored), (int32_t)zumet_from_errno(ENOSPC)) << "write " << n << " of " << writes;
}

// A DAC-rate write the framework refuses is the generator's answer: the
// request fails with the framework's code rather than passing as done. The
// refusal is read once per process, so the case runs in a child of its own.
TEST_F(Device, RefusedDacRateWriteIsTheAnswer)
{
    // This style starts the test program anew for the child instead of only forking, so the child
    // has not yet read the refusal setting, whatever ran before in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("YFW_TEST_REFUSE_PATH", "/interface-configurations/interface-configuration/optics-dac-rate", 1);
            int32_t r = 0;
            {
                // The child's own root: gone before _exit, which runs no
                // destructor and no exit handler.
                tessa_test::TempRoot root;
                build(4, 400);
                yfw_map_ctx ctx = yfw_request_new(1);
                ondel_yfw_datatree *q = yfw_tree_new("terminal-device", nullptr, "urn:x");
                ondel_yfw_datatree *t = yfw_tree_new(nullptr, nullptr, nullptr);
                r = ocoptical_generate_dac_rate_from_valid_graph_list(valid, ctx, q, t);
            }
            _exit(r == (int32_t)zumet_from_errno(ENOSPC) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
