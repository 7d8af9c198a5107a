// The set registrations against a record library that refuses one
// description: the batch is abandoned once, at the first refusal, and the
// refusal is what the registration answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocqos_records_bag.h"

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

TEST(QuorrelRecordsRegister, ThirdRefusalAbortsOnce)
{
    const struct {
        zumet (*reg)(void);
        std::vector<std::string> first3;
    } sets[] = {
        {bag_register_all_qos_policy_stats_bags, {"red_profile_stats", "qos_stats", "policy_stats_service_info"}},
        {bag_register_all_policymgr_bags, {"class_match_info_st", "class_map_bg", "inline_class_map_bg"}},
    };
    for (const auto &s : sets) {
        g_calls.clear();
        g_seen = 0;
        g_refuse_at = 3;
        EXPECT_EQ(kRefused, s.reg());
        std::vector<std::string> want = {"start"};
        want.insert(want.end(), s.first3.begin(), s.first3.end());
        want.push_back("abort");
        EXPECT_EQ(want, g_calls);
    }
}

TEST(QuorrelRecordsRegister, FullOrder)
{
    g_calls.clear();
    g_seen = 0;
    g_refuse_at = 0;
    EXPECT_EQ(0u, bag_register_all_policymgr_bags());
    const std::vector<std::string> want = {"start", "class_match_info_st", "class_map_bg", "inline_class_map_bg",
        "policy_class_info_bg", "policy_event_info_bg", "policy_map_bg", "policy_map_hdr_bg", "plmgr_cmap_diff_bg",
        "plmgr_pmap_diff_bg", "policy_class_info_key_bg", "policy_class_info_mod_bg", "plmgr_pclass_diff_bg",
        "plmgr_applied_varlist_bg", "policy_map_applied_data_bg", "policy_map_applied_show_bg", "plmgr_vrf_stats_bg",
        "plmgr_vrf_stats_arr_bg", "policy_map_detailed_show_bg", "end"};
    EXPECT_EQ(want, g_calls);
}
