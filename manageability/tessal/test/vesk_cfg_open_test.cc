// The open handler of the configuration connection with each of its calls
// failing in turn: the later steps still run, the AAA bindings are made, and
// the connection kept from an earlier open stays unless a new one replaces it.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "tessald_cfg_open.h"

namespace {

std::string g_calls;
std::string g_fail;  // the one call that fails in this row
dravo_conn_t g_conns[8];
int g_next;

// Fake connection handles: distinct addresses, never dereferenced.
dravo_conn_t new_conn()
{
    return reinterpret_cast<dravo_conn_t>(&g_conns[g_next++]);
}

int conn_no(dravo_conn_t c)
{
    return static_cast<int>(reinterpret_cast<dravo_conn_t *>(c) - g_conns);
}

zumet step(const std::string &name)
{
    g_calls += (g_calls.empty() ? "" : " ") + name;
    return name == g_fail ? 5 : 0;
}

const tessald::CfgOpenCalls kFake = {
    [](void *) -> uint32_t { return step("overlay"); },
    [](dravo_conn_t *c, void *) -> zumet {
        zumet st = step("bind");
        if (!st)
            *c = new_conn();
        return st;
    },
    [](dravo_conn_t c) -> zumet { return step("unbind" + std::to_string(conn_no(c))); },
    [](dravo_vrfn_fns_t **f, dravo_verify_fn v, dravo_apply_fn a, dravo_abort_fn ab) -> zumet {
        zumet st = step("fns");
        return st ? st : dravo_vrfn_fns_init(f, v, a, ab);
    },
    [](dravo_conn_t, const char *const *, uint32_t, uint32_t, const dravo_vrfn_fns_t *, void *, void *, uint32_t,
       uint32_t, dravo_reg_t *) -> zumet { return step("register"); },
    [](dravo_conn_t, const char *, void *) -> zumet { return step("replay"); },
    [](dravo_conn_t, int *coid) -> zumet {
        zumet st = step("coid");
        if (!st)
            *coid = 7;
        return st;
    },
    [](void *, void *) -> int32_t { return static_cast<int32_t>(step("aaa")); },
};

struct Row {
    const char *fail;
    const char *calls;
    int coid;
    int kept;  // the connection kept after the open
    const char *trace;
};

TEST(VeskCfgOpen, EachFailureLeavesTheLaterStepsRunning)
{
    const Row rows[] = {
        {"", "overlay bind fns register replay coid aaa unbind0", 7, 1, "dravo bind/registration successful"},
        // Started again once the binds went well: its channel may have come
        // back meanwhile, and no reopen would follow.
        {"overlay", "overlay bind fns register replay coid aaa unbind0 overlay", 7, 1,
         "dravo bind/registration successful"},
        {"bind", "overlay bind aaa", -1, 0, "Tessal-CONF:cfg_evc_open dravo_conn is NULL"},
        {"fns", "overlay bind fns unbind1 aaa", -1, 0, "Tessal-ERR: dravo_vrfn_fns_init failed"},
        {"register", "overlay bind fns register unbind1 aaa", -1, 0, "Tessal-CONF:cfg_evc_open dravo_conn is NULL"},
        {"replay", "overlay bind fns register replay coid aaa unbind0", 7, 1, "initial configuration failed"},
        {"coid", "overlay bind fns register replay coid aaa unbind0", -1, 1, "Tessal-ERR: dravo_conn_to_coid failed"},
        {"aaa", "overlay bind fns register replay coid aaa unbind1", 7, 0,
         "Tessal-ERR:cfg_evc_open encountered error"},
    };
    tessal_infra_context_t ctx{};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fail);
        // An earlier open that went well keeps connection 0.
        g_next = 0;
        g_fail.clear();
        g_calls.clear();
        ASSERT_EQ(tessald::cfg_open_with(kFake, &ctx), 7);
        ASSERT_EQ(tessald::cfg_conn(), reinterpret_cast<dravo_conn_t>(g_conns + 0));
        // A connection of an earlier row is replaced without a real unbind.
        g_fail = r.fail;
        g_calls.clear();
        int coid = 0;
        std::string out = capture_traces([&] { coid = tessald::cfg_open_with(kFake, &ctx); });
        EXPECT_EQ(g_calls, r.calls);
        EXPECT_EQ(coid, r.coid);
        EXPECT_EQ(tessald::cfg_conn(), reinterpret_cast<dravo_conn_t>(g_conns + r.kept));
        EXPECT_NE(out.find(r.trace), std::string::npos) << out;
    }
}

}  // namespace
