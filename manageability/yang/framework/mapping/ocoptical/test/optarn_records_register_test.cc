// The show-record set's registration against a record library that refuses
// one description: the nine go in their order, and the first refusal
// abandons the batch once and is what the registration answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optarn_records_bag.h"

namespace {

std::vector<std::string> g_calls;
int g_refuse_at = 0;  // which bag_register refuses (1-based), 0 none
int g_seen = 0;
const zumet kRefused = 0x41a08000;

}  // namespace

// The batch calls, recorded in place of the record library's.
extern "C" zumet bag_register_start(void)
{
    g_calls.push_back("start");
    return 0;
}
extern "C" zumet bag_register(const bag_desc_t *d)
{
    g_calls.push_back(d->name);
    return ++g_seen == g_refuse_at ? kRefused : 0;
}
extern "C" zumet bag_register_abort(void)
{
    g_calls.push_back("abort");
    return 0;
}
extern "C" zumet bag_register_end(void)
{
    g_calls.push_back("end");
    return 0;
}

TEST(OptarnRecordsRegister, OrderAndFirstRefusal)
{
    const std::vector<std::string> all = {"logical_channel_attributes", "logical_channel_assignment",
        "optical_channel_attributes", "transceiver_attributes", "operational_mode_attributes", "graph_structure_path",
        "adjacency_list_path", "partial_config_status", "slice_config_status_attributes"};
    const struct {
        int refuse_at;
        zumet status;
        std::vector<std::string> calls;
    } cases[] = {
        {0, 0, {}},
        {1, kRefused, {"start", "logical_channel_attributes", "abort"}},
        {4, kRefused, {"start", all[0], all[1], all[2], all[3], "abort"}},
    };
    for (const auto &c : cases) {
        g_calls.clear();
        g_seen = 0;
        g_refuse_at = c.refuse_at;
        std::vector<std::string> want = c.calls;
        if (c.refuse_at == 0) {
            want = {"start"};
            want.insert(want.end(), all.begin(), all.end());
            want.push_back("end");
        }
        EXPECT_EQ(c.status, bag_register_all_ocoptical_port_assign_oper_bags()) << c.refuse_at;
        EXPECT_EQ(want, g_calls) << c.refuse_at;
    }
}
