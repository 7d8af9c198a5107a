// Round trips through the data store: a health-check edit of the
// configurable subtrees committed by yfwmap on libsandrel, read back with a
// get whose native reply comes from the store and goes through the
// module's native-to-health-check walker, gives the same leaves.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libsandrel.so", "manageability/yang/framework/mapping/healthcheck/test"};
const char *const kHcRoot = "ymap_ov_qlhc_openconfighc_lvla_metrics";

int yfwmap(const std::vector<std::string> &args, std::string *out)
{
    int status = 0;
    *out = kPlug.run(args, true, &status);
    return status;
}

struct Trip {
    const char *name;
    const char *edit, *get, *native_root;
};

TEST(SandrelStore, EditsReadBackUnchanged)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const Trip trips[] = {
        {"cpu", "rt_cpu_edit.xml", "rt_cpu_get.xml", "ymap_vo_qlhc_zorvanekelvoveskwdsysmonfdoper_lvla_systemmonitoring"},
        {"free-mem", "rt_freemem_edit.xml", "rt_free-mem_get.xml",
         "ymap_vo_qlhc_zorvanekelvoveskntomiscoper_lvla_memorysummary"},
        {"shared-mem", "rt_sharedmem_edit.xml", "rt_shared-mem_get.xml",
         "ymap_vo_qlhc_zorvanekelvoveskntomiscoper_lvla_memorysummary"},
        {"dravo-health", "rt_dravo_edit.xml", "rt_dravo-health_get.xml",
         "ymap_vo_qlhc_zorvanekelvoveskdravooper_lvla_dravo"},
    };
    for (const Trip &t : trips) {
        std::string out;
        ASSERT_EQ(yfwmap({"--kind", "1", "--bind-ov", kHcRoot, "R:" + std::string(t.edit), "--commit"}, &out), 0)
            << t.name << out;
        ASSERT_NE(out.find("commit: done"), std::string::npos) << t.name << out;
        std::multiset<std::string> sent = ymap_test::leaves(out, "request: kind=1");
        ASSERT_FALSE(sent.empty()) << t.name << out;
        ASSERT_EQ(yfwmap({"--kind", "10", "--bind-ov", kHcRoot, "R:" + std::string(t.get), "--bind-vo", t.native_root,
                          "--reply-store"},
                         &out),
                  0)
            << t.name << out;
        std::multiset<std::string> read = ymap_test::leaves(out, "oc:");
        std::set<std::string> got(read.begin(), read.end());
        for (const std::string &w : sent)
            EXPECT_TRUE(got.count(w)) << t.name << ": " << w << "\n" << out;
    }
}

}  // namespace
