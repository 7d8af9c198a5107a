// Every generated operation is exported from libtarnel.so under its name.
#include <gtest/gtest.h>
#include <tessa_test.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

// Runs nm over the built library, keeps the last word of each output line as a symbol set, and
// looks up in it the names read from a list file plus a few written out here.
TEST(TarnelExports, EveryOperationIsInTheDynamicSymbolTable)
{
    std::string out;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/nm", "-D", "--defined-only", TARNEL_SO}, &out), 0);
    std::set<std::string> syms;
    std::istringstream in(out);
    // If a line has no space, rfind gives npos and adding 1 wraps to 0, so the whole line is kept.
    for (std::string line; std::getline(in, line);)
        syms.insert(line.substr(line.rfind(' ') + 1));
    std::ifstream names(TARNEL_NAMES);
    int n = 0;
    for (std::string name; std::getline(names, name); n++)
        EXPECT_TRUE(syms.count(name)) << name;
    // Without this count, an unreadable names file would pass with nothing looked up.
    EXPECT_EQ(n, 76 * 4);
    for (const char *extra : {"rib_lib_route_decode", "rib_lib_route_path_unpack", "rib_lib_route_address_unpack",
                              "rib_server_decode_grid_list_update", "rib_lib_pvt_parse_grid_update",
                              "rib_lib_pvt_parse_proto_update", "rib_lib_pvt_parse_route_update",
                              "rib_lib_pvt_parse_opaque_update", "rib_tlv_strip", "rib_tlv_handle_delim",
                              "ondel_coprin_srv6_sid_ctx_init"})
        EXPECT_TRUE(syms.count(extra)) << extra;
}
