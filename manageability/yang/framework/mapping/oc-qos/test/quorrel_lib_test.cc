// libquorrel loaded with dlopen: its exports against the names of the
// mapping's tables (test data), and the three registration records with
// and without the data store and its client library's marker.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "dravo.h"
#include "dravo_testsupport.h"
#include "tessa_test.h"
#include "ymap_test_support.h"
#include "yfw_request.h"

namespace {

const char *const kOc = "http://openconfig.net/yang/qos";

std::string lib_path() { return tessa_test::bin_path("../lib/libquorrel.so"); }

using Reg = void (*)(yfw_map_reg_mod_t *);

// A fresh copy of the library: its remembered library test and handles
// start unset. The copy stays mapped (the data-store client's thread
// lives in it).
struct Lib {
    void *h = nullptr;
    explicit Lib(const tessa_test::TempRoot &root, const char *name)
    {
        std::string copy = root.path() + "/" + name + ".so";
        std::string ignored;
        if (tessa_test::run_capture({"/bin/cp", lib_path(), copy}, &ignored) == 0)
            h = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
    void *sym(const char *n) { return h ? dlsym(h, n) : nullptr; }
    yfw_map_reg_mod_t reg(const char *fn)
    {
        yfw_map_reg_mod_t r;
        memset(&r, 0, sizeof r);
        if (auto f = (Reg)sym(fn))
            f(&r);
        return r;
    }
    dravo_conn_t handle(const char *n) { return *(dravo_conn_t *)sym(n); }
};

bool zero(const yfw_map_reg_mod_t &r)
{
    yfw_map_reg_mod_t z;
    memset(&z, 0, sizeof z);
    return memcmp(&r, &z, sizeof r) == 0;
}

TEST(QuorrelExports, MatchTheNamesOfTheTables)
{
    size_t required = 0;
    ymap_test::check_exports(lib_path(), "manageability/yang/framework/mapping/oc-qos/test/expected_exports.txt",
                             &required);
    EXPECT_EQ(required, 594u);
}

// With the data store up: the three records of the table, both handles bound.
TEST(QuorrelRegistrations, Records)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    Lib lib(root, "records");
    ASSERT_TRUE(lib.h) << dlerror();
    yfw_map_reg_mod_t cfg = lib.reg("yfw_map_reg_ocqos_cfg");
    yfw_map_reg_mod_t apply = lib.reg("yfw_map_reg_ocqos_apply");
    yfw_map_reg_mod_t oper = lib.reg("yfw_map_reg_ocqos_oper");
    const struct {
        const yfw_map_reg_mod_t *r;
        const char *desc, *ns, *top, *vo;
        uint32_t primary;
    } want[] = {
        {&cfg, "policymgr config tree", "urn:zorvane:yang:Zorvane-Kelvo-Vesk-infra-policymgr-cfg", "policy-manager",
         "ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager", 1},
        {&apply, "IFMGR QOS config tree", "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ifmgr-cfg", "interface-configurations",
         "ymap_vo_oc_qos_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations", 0},
        {&oper, "QOS MA stats tree", "urn:zorvane:yang:Zorvane-Kelvo-Vesk-PRIVATE-oc-qos-oper", "oc-qos",
         "ymap_vo_oc_qos_zorvanekelvoveskprivateocqosoper_lvla_ocqos", 0},
    };
    for (const auto &w : want) {
        EXPECT_STREQ(w.r->description, w.desc);
        EXPECT_STREQ(w.r->native_ns, w.ns);
        EXPECT_STREQ(w.r->oc_ns, kOc);
        EXPECT_STREQ(w.r->native_top, w.top);
        EXPECT_STREQ(w.r->oc_top, "qos");
        EXPECT_EQ((void *)w.r->oc_to_native_fn, lib.sym("ymap_ov_oc_qos_openconfigqos_lvla_qos")) << w.desc;
        EXPECT_EQ((void *)w.r->native_to_oc_fn, lib.sym(w.vo)) << w.desc;
        EXPECT_EQ(w.r->reg_word_a, 0u) << w.desc;
        EXPECT_EQ(w.r->primary_flag, w.primary) << w.desc;
        EXPECT_EQ(w.r->reg_check_fn, nullptr) << w.desc;
    }
    ASSERT_NE(lib.handle("ocqos_policymgr_dravo_connid"), nullptr);
    ASSERT_NE(lib.handle("ocqos_cfg_dravo_connid"), nullptr);
    EXPECT_STREQ(dravo_conn_root(lib.handle("ocqos_policymgr_dravo_connid")), "/cfg/gl/policymgr/");
    EXPECT_STREQ(dravo_conn_root(lib.handle("ocqos_cfg_dravo_connid")), "/cfg/if/act/");
}

// Without the client library's marker the two binding records stay as given
// and nothing is bound; the statistics record is filled all the same. The
// marker back, a later call binds.
TEST(QuorrelRegistrations, MarkerAbsentThenBack)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    const std::string marker = root.host(DRAVO_LIB_PATH);
    ASSERT_EQ(unlink(marker.c_str()), 0);
    Lib lib(root, "marker");
    ASSERT_TRUE(lib.h) << dlerror();
    EXPECT_TRUE(zero(lib.reg("yfw_map_reg_ocqos_cfg")));
    EXPECT_TRUE(zero(lib.reg("yfw_map_reg_ocqos_apply")));
    EXPECT_STREQ(lib.reg("yfw_map_reg_ocqos_oper").description, "QOS MA stats tree");
    EXPECT_EQ(lib.handle("ocqos_policymgr_dravo_connid"), nullptr);
    EXPECT_EQ(lib.handle("ocqos_cfg_dravo_connid"), nullptr);
    std::string ignored;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/touch", marker}, &ignored), 0);
    yfw_map_reg_mod_t cfg = lib.reg("yfw_map_reg_ocqos_cfg");
    EXPECT_STREQ(cfg.description, "policymgr config tree");
    EXPECT_EQ(cfg.primary_flag, 1u);
    EXPECT_NE(lib.handle("ocqos_policymgr_dravo_connid"), nullptr);
}

// A failed bind leaves the cfg record empty; the apply registration after
// it takes the remembered library test (the marker is gone by then) and
// binds its own prefix.
TEST(QuorrelRegistrations, FailedBindThenApply)
{
    tessa_test::TempRoot root;
    const std::string marker = root.host(DRAVO_LIB_PATH);
    std::string ignored;
    ASSERT_EQ(tessa_test::run_capture({"/bin/mkdir", "-p", marker.substr(0, marker.rfind('/'))}, &ignored), 0);
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/touch", marker}, &ignored), 0);
    Lib lib(root, "failed");
    ASSERT_TRUE(lib.h) << dlerror();
    // No broker yet: the bind fails.
    EXPECT_TRUE(zero(lib.reg("yfw_map_reg_ocqos_cfg")));
    EXPECT_EQ(lib.handle("ocqos_policymgr_dravo_connid"), nullptr);
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    ASSERT_EQ(unlink(marker.c_str()), 0);
    yfw_map_reg_mod_t apply = lib.reg("yfw_map_reg_ocqos_apply");
    EXPECT_STREQ(apply.description, "IFMGR QOS config tree");
    ASSERT_NE(lib.handle("ocqos_cfg_dravo_connid"), nullptr);
    EXPECT_STREQ(dravo_conn_root(lib.handle("ocqos_cfg_dravo_connid")), "/cfg/if/act/");
    EXPECT_EQ(lib.handle("ocqos_policymgr_dravo_connid"), nullptr);
}

}  // namespace
