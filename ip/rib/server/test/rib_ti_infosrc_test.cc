// Show support of the information-source counts: a request's key, entry
// names and filled records through the registered operations.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include "rib_errors.h"
#include "rib_ti.h"
#include "rib_ti_infosrc.h"
#include "rib_test_trace.h"
#include "rib_timer.h"

// Takes the information-source table through the operations of a show request: init, key, child
// lookup, naming, fill and free. The fixture starts the table instance, creates the table object
// and keeps one args_ and one ctx_ for the whole test. Operations hand their results on through
// ctx_: the key operation leaves the key that the lookup uses, and naming and fill leave the text
// and record for the entry in args_.obj.
event_mgr_t *rib_test_timer_evm();

namespace {
rib_server_infosrc_update_t infosrc_key(int af, const char *a)
{
    rib_server_infosrc_update_t k{};
    inet_pton(af == 1 ? AF_INET : AF_INET6, a, k.addr);
    k.afi = (uint32_t)af;
    return k;
}

class RibInfosrcShow : public ::testing::Test {
protected:
    void SetUp() override
    {
        rib_test_timer_evm();
        ASSERT_EQ(rib_ti_db_init(), 0u);
        ti_update_t u{};
        u.obj_type = RIB_TI_INFOSRC_TABLE_TYPE;
        u.data = &u;
        ASSERT_EQ(rib_ti_obj_update_or_delete(rib_ti_handle_get(), &u, RIB_TI_INFOSRC_TABLE_TYPE), 0u);
        void *t = nullptr;
        ASSERT_EQ(rib_server_infosrc_table_fetch(rib_ti_handle_get(), &t), 0u);
        table_ = static_cast<ti_obj_hdr_t *>(t);
        args_.ti = rib_ti_handle_get();
        args_.walk_ctx = &ctx_;
        ASSERT_EQ(op(RIB_TI_OP_SHOW_INIT), 0u);
    }
    void TearDown() override
    {
        // Free goes through the instance's registered operations, so it has to run before the
        // instance is shut down.
        EXPECT_EQ(op(RIB_TI_OP_SHOW_FREE), 0u);
        EXPECT_EQ(ctx_.rec, nullptr);
        EXPECT_EQ(rib_ti_db_deinit(), 0u);
    }
    zumet op(uint32_t pos) { return ti_op_call(rib_ti_handle_get(), RIB_TI_INFOSRC_TABLE_TYPE, pos, &args_); }
    // Uses arguments of its own, so the key and object in args_ stay as the test set them. A
    // missing entry is no error: the call returns 0 and the result is null.
    ti_obj_hdr_t *lookup(const void *key)
    {
        ti_op_args_t a{};
        a.ti = rib_ti_handle_get();
        a.obj = table_;
        a.key = key;
        EXPECT_EQ(ti_op_call(a.ti, RIB_TI_INFOSRC_TABLE_TYPE, TI_OP_LOOKUP_CHILD, &a), 0u);
        return a.result;
    }
    ti_obj_hdr_t *table_ = nullptr;
    rib_infosrc_show_ctx ctx_{};
    ti_op_args_t args_{};
};
}  // namespace

TEST_F(RibInfosrcShow, KeyNamingAndFill)
{
    EXPECT_STREQ(ctx_.record, "coprin6_edm_infosrc_cnt");
    rib_server_infosrc_update_t v4 = infosrc_key(1, "10.0.0.1"), v6 = infosrc_key(2, "2001:db8::7");
    rib_test::trace_buffers();
    // The trace buffers are made once per test binary and may already hold such records, so the
    // new ones are counted from here.
    const size_t traced = rib_test::traced(RIB_TRACE_COUNTS, RIB_TP(0x1e6)).size();
    ASSERT_EQ(rib_server_infosrc_ref(&v4), 0u);
    ASSERT_EQ(rib_server_infosrc_ref(&v6), 0u);
    // The second reference gives v6 a count of 2 against 1 for v4, so a record filled from the
    // wrong entry shows up.
    ASSERT_EQ(rib_server_infosrc_ref(&v6), 0u);
    // Each update is traced with its source and the result.
    auto refs = rib_test::traced(RIB_TRACE_COUNTS, RIB_TP(0x1e6));
    ASSERT_EQ(refs.size() - traced, 3u);
    // The values are the address family, the address as four 32-bit words and the result:
    // 2001:db8::7 gives 2, then 0x20010DB8, 0, 0, 7, then 0.
    EXPECT_EQ(refs[traced], (std::vector<uint64_t>{1, 0x0A000001u, 0, 0, 0, 0}));
    EXPECT_EQ(refs.back(), (std::vector<uint64_t>{2, 0x20010DB8u, 0, 0, 7, 0}));

    const char *wild[] = {"infosrc", "*"};
    const char *named[] = {"infosrc", "20010db8000000000000000000000007"};
    struct tc {
        const char *name;
        const char *const *path;
        uint32_t path_len;
        zumet rc;
        int has_key;
        const rib_server_infosrc_update_t *want;
        uint32_t count;
    } cases[] = {
        {"0a000001", nullptr, 0, 0, 1, &v4, 1},
        {"20010DB8000000000000000000000007", nullptr, 0, 0, 1, &v6, 2},
        {nullptr, named, 2, 0, 1, &v6, 2},
        {nullptr, wild, 2, 0, 0, nullptr, 0},
        {"0a00000", nullptr, 0, RIB_ERR_INVALID_ARG, 0, nullptr, 0},
        {"0a0000zz", nullptr, 0, RIB_ERR_INVALID_ARG, 0, nullptr, 0},
        {"10.0.0.1", nullptr, 0, RIB_ERR_INVALID_ARG, 0, nullptr, 0},
        {"0a000002", nullptr, 0, 0, 1, nullptr, 0},  // readable, no entry
    };
    for (const auto &c : cases) {
        rib_infosrc_show_req req{c.name, c.path, c.path_len, 1};
        // ctx_ is shared by the rounds; without this, a 1 left by the case before could pass for
        // this one's.
        ctx_.has_key = 0;
        args_.key = &req;
        EXPECT_EQ(op(RIB_TI_OP_SHOW_KEY), c.rc) << (c.name ? c.name : "path");
        EXPECT_EQ(ctx_.has_key, c.has_key) << (c.name ? c.name : "path");
        if (!c.has_key)
            continue;
        ti_obj_hdr_t *e = lookup(ctx_.key);
        if (!c.want) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        args_.obj = e;
        ASSERT_EQ(op(RIB_TI_OP_SHOW_NAMING), 0u);
        char hex[64];
        rib_infosrc_addr_hex(c.want, hex, sizeof hex);
        EXPECT_STREQ(ctx_.naming, hex);
        ASSERT_EQ(op(RIB_TI_OP_SHOW_FILL), 0u);
        EXPECT_STREQ(ctx_.rec->prefix, hex);
        EXPECT_EQ(ctx_.rec->count, c.count);
        EXPECT_EQ(op(RIB_TI_OP_SHOW_NOOP), 0u);
    }
    // Naming and fill take entries only.
    args_.obj = table_;
    EXPECT_EQ(op(RIB_TI_OP_SHOW_FILL), RIB_ERR_INVALID_ARG);
    EXPECT_EQ(op(RIB_TI_OP_SHOW_NAMING), RIB_ERR_INVALID_ARG);
    // One release for each reference taken above, two of them for v6, so both counts are back at
    // zero before TearDown.
    rib_server_infosrc_unref(&v4);
    rib_server_infosrc_unref(&v6);
    rib_server_infosrc_unref(&v6);
}
