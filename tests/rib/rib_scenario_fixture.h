// What the RIB server scenarios share: the family under test, the
// family's batch calls (one test body serves both servers), and a fixture
// running a private broker and one server with its clients.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_client.h"
#include "dravo_testsupport.h"
#include "rib_scenario_addr.h"
#include "tessa_test.h"

namespace rib_scenario {
using tessa_test::Proc;
using tessa_test::TempRoot;

struct family {
    uint32_t afi;
    const char *prog;
    uint32_t table;
};

// The family's calls, so one test body serves both servers.
struct api {
    rib_batch_buffer *(*alloc)(int);
    void (*free_buf)(rib_batch_buffer *);
    void (*init)(rib_batch_buffer *, uint32_t, uint16_t);
    void (*init2)(rib_batch_buffer *);
    int (*table_init)(rib_batch_buffer *, uint32_t, uint16_t);
    int (*add_route)(rib_batch_buffer *, const void *, uint8_t, uint16_t, int);
    int (*add_path)(rib_batch_buffer *, uint32_t, uint64_t, const void *, const void *, uint32_t, uint32_t,
                    uint16_t);
    int (*delete_path)(rib_batch_buffer *, const void *, uint32_t, uint32_t);
    int (*send)(coprin_conn_p, rib_batch_buffer *, rib_batch_args_out *);
    rib_batch_proto_chain *(*proto_alloc)(uint32_t);
    void (*proto_free)(rib_batch_proto_chain *);
    int (*add_proto)(rib_batch_proto_chain *, const coprin_batch_proto_reg *);
    int (*del_proto)(rib_batch_proto_chain *, uint32_t, uint16_t);
    int (*proto_send)(coprin_conn_p, rib_batch_proto_chain *, coprin_batch_proto_result *, uint32_t, uint32_t *);
    rib_batch_args_out *(*out_alloc)();
    void (*out_free)(rib_batch_args_out *);
    uint8_t *(*first_route)(rib_batch_args_out *);
    uint8_t *(*next_route)(rib_batch_args_out *, uint8_t *);
    uint8_t *(*next_table)(rib_batch_args_out *, uint8_t *);
    uint8_t *(*first_path)(uint8_t *);
    uint8_t *(*next_path)(uint8_t *, uint8_t *);
};
#define API(P)                                                                                                 \
    api                                                                                                        \
    {                                                                                                          \
        P##_batch_buffer_allocate, P##_batch_buffer_free, P##_batch_buffer_init, P##_batch_buffer_init2,       \
            P##_batch_table_init, P##_batch_buffer_add_route, P##_batch_buffer_add_path,                       \
            P##_batch_buffer_delete_path, P##_batch_buffer_send, P##_batch_proto_buffer_allocate,              \
            P##_batch_proto_buffer_free, P##_batch_buffer_add_proto, P##_batch_buffer_del_proto,               \
            P##_batch_proto_buffer_send, P##_batch_args_out_allocate, P##_batch_args_out_free,                 \
            P##_batch_args_out_first_route, P##_batch_args_out_next_route, P##_batch_args_out_next_table,      \
            P##_batch_route_out_first_path, P##_batch_route_out_next_path                                      \
    }

class RibScenario : public ::testing::TestWithParam<family> {
protected:
    void SetUp() override
    {
        root_ = std::make_unique<TempRoot>();
        broker_ = std::make_unique<dravo_test::Broker>();
        ASSERT_TRUE(broker_->ready());
        a_ = GetParam().afi == 1 ? API(coprin4) : API(coprin6);
        if (const std::string f = platform_facts(); !f.empty()) {
            std::filesystem::create_directories(root_->host("/etc"));
            std::ofstream(root_->host("/etc/platform.conf"), std::ios::app) << f;
        }
        server_ = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(GetParam().prog)},
                                         std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "1"}}, root_->host("/server.out"));
        // A test-only build of the server serves the family's own channel.
        const std::string svc = root_->host(GetParam().afi == 1 ? "/dev/ip/coprin4" : "/dev/ip/coprin6");
        ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }))
            << tessa_test::stuck_report(server_->pid(), root_->host("/server.out"));
        out_ = a_.out_alloc();
        buf_ = a_.alloc(0);
    }
    void TearDown() override
    {
        // A set-up that stopped early left these unset.
        if (buf_)
            a_.free_buf(buf_);
        if (out_)
            a_.out_free(out_);
        for (coprin_conn_p &c : conns_)
            if (c)
                coprin_unbind(&c);
        server_.reset();
        broker_.reset();
        root_.reset();
    }
    // Lines the server finds in its platform facts at start.
    virtual std::string platform_facts() const { return ""; }
    coprin_conn_p bind()
    {
        coprin_conn_p h = nullptr;
        EXPECT_GE(coprin_bind(GetParam().afi, &h), 0);
        conns_.push_back(h);
        return h;
    }
    // Closes one connection made by bind(), as its client going away.
    void unbind(coprin_conn_p gone)
    {
        for (coprin_conn_p &c : conns_)
            if (c == gone)
                coprin_unbind(&c);
    }
    // Registers a protocol; returns its id (0xFFFF on failure).
    uint16_t reg(coprin_conn_p c, uint8_t name_id, const char *inst, uint32_t distance, uint32_t purge = 0,
                 uint32_t *item_result = nullptr, int *batch_result = nullptr)
    {
        rib_batch_proto_chain *ch = a_.proto_alloc(1);
        coprin_batch_proto_reg r{};
        r.name_id = name_id;
        snprintf(r.instance, sizeof r.instance, "%s", inst);
        r.tableid = GetParam().table;
        r.distance = distance;
        r.purge_time = purge;
        EXPECT_EQ(a_.add_proto(ch, &r), 1);
        coprin_batch_proto_result res[1];
        uint32_t n = 0;
        int br = a_.proto_send(c, ch, res, 1, &n);
        a_.proto_free(ch);
        if (batch_result)
            *batch_result = br;
        if (n != 1)
            return 0xFFFF;
        if (item_result)
            *item_result = res[0].result;
        return res[0].protoid;
    }

    std::unique_ptr<TempRoot> root_;
    std::unique_ptr<dravo_test::Broker> broker_;
    std::unique_ptr<Proc> server_;
    std::vector<coprin_conn_p> conns_;
    api a_{};
    rib_batch_args_out *out_ = nullptr;
    rib_batch_buffer *buf_ = nullptr;
};

}  // namespace rib_scenario
