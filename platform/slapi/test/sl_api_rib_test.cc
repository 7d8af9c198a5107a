// The library in RIB mode against the real coprin4 and coprin6 under a
// private runtime root: readiness waits for both servers; VRFs, adds,
// updates and deletes are read back by a libcoprin client of its own; a
// RIB refusal comes back as an SLErrno; a RIB server restarted gets the
// library's routes again and the client hears the replay; a killed
// library's routes go at its purge interval; routes another RIB client adds
// and deletes reach the library's notification subscriber.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coprin_batch.h"
#include "dravo.h"
#include "dravo_testsupport.h"
#include "sl_api.h"
#include "sl_rib_reader.h"
#include "tessa_test.h"

namespace {
using tessa_test::Proc;

using sl_rib_test::Prefix;
using sl_rib_test::Reader;

// Runs a RIB's collectors at once through its test action (1 IPv4, 2 IPv6).
zumet collect(int afi)
{
    dravo_conn_t act = nullptr;
    zumet rc = dravo_bind(&act, afi == 1 ? "/action/rib/gl/ipv4/" : "/action/rib/gl/ipv6/", DRAVO_BIND_OPTION_OPER);
    if (rc != 0)
        return rc;
    uint32_t v = 0;
    rc = dravo_item_set(act, "test/gc/trigger", DRAVO_ITEM_DATATYPE_UINT32, &v, 4, 0);
    dravo_unbind(act);
    return rc;
}
using sl_rib_test::rd32;

// The nice values of this process's threads.
std::vector<int> thread_nices()
{
    std::vector<int> v;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return v;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        errno = 0;
        const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(atoi(e->d_name)));
        if (errno == 0)
            v.push_back(n);
    }
    closedir(d);
    return v;
}

// Whether this process may raise a thread to nice -10 (root in a container
// may lack the right): tried on the calling thread, which goes back to
// where it was, as lowering oneself is always allowed.
bool may_raise()
{
    const id_t self = static_cast<id_t>(gettid());
    const int own = getpriority(PRIO_PROCESS, self);
    const bool ok = setpriority(PRIO_PROCESS, self, -10) == 0;
    setpriority(PRIO_PROCESS, self, own);
    return ok;
}

struct Answer {
    sl_api_batch_t batch;
    sl_api_errcode_t err;
};

// Never destroyed: the library's threads call back until the process is gone.
std::mutex &g_mu = *new std::mutex;
std::condition_variable &g_cv = *new std::condition_variable;
std::deque<Answer> &g_answers = *new std::deque<Answer>;
std::vector<std::pair<std::string, sl_api_errcode_t>> &g_fatals =
    *new std::vector<std::pair<std::string, sl_api_errcode_t>>;
bool g_ready;

uint8_t service_cb(uint32_t st)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_ready = st == 0;
    g_cv.notify_all();
    return 1;
}
void batch_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_answers.push_back({b, err});
    g_cv.notify_all();
}
void fatal_cb(sl_api_batch_t b, sl_api_errcode_t err)
{
    char vrf[64] = {};
    sl_api_route_batch_get_vrf_name(b, vrf, sizeof(vrf));
    sl_api_route_batch_dtor(b);
    std::lock_guard<std::mutex> g(g_mu);
    g_fatals.emplace_back(vrf, err);
    g_cv.notify_all();
}
void init_cb(sl_api_errcode_t, uint64_t) {}

Answer next_answer()
{
    std::unique_lock<std::mutex> g(g_mu);
    EXPECT_TRUE(g_cv.wait_for(g, std::chrono::seconds(60), [] { return !g_answers.empty(); }));
    if (g_answers.empty())
        return {nullptr, 0xffffffff};
    Answer a = g_answers.front();
    g_answers.pop_front();
    return a;
}
bool wait_ready(bool want)
{
    std::unique_lock<std::mutex> g(g_mu);
    return g_cv.wait_for(g, std::chrono::seconds(60), [want] { return g_ready == want; });
}

// The result of the first slot of a VRF batch op, or of the batch.
sl_api_errcode_t vrf_op(const char *name, sl_api_route_type_t t, int op, uint32_t purge = 30)
{
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_vrf_reg_msg_batch_ctor(1, &e);
    sl_api_vrf_reg_msg_batch_set_msg(b, sl_api_vrf_reg_msg_ctor(name, t, purge, 2, &e), 0);
    sl_api_errcode_t rc = op == 1   ? sl_api_vrf_reg_msg_batch_route_register(b, t, batch_cb, 1)
                          : op == 2 ? sl_api_vrf_reg_msg_batch_route_unregister(b, t, batch_cb, 1)
                                    : sl_api_vrf_reg_msg_batch_route_eof(b, t, batch_cb, 1);
    if (rc) {
        sl_api_vrf_reg_msg_batch_dtor(b);
        return rc;
    }
    Answer a = next_answer();
    sl_api_vrf_reg_msg_batch_dtor(a.batch);
    return a.err;
}

Prefix v4(uint32_t a)
{
    Prefix p{};
    p.b[0] = uint8_t(a >> 24), p.b[1] = uint8_t(a >> 16), p.b[2] = uint8_t(a >> 8), p.b[3] = uint8_t(a);
    return p;
}
Prefix v6(uint16_t i)
{
    Prefix p{{0x20, 0x01, 0x0d, 0xb8, uint8_t(i >> 8), uint8_t(i)}};
    return p;
}

// Hands one route op of the family (ai 0 IPv4, 1 IPv6) with npaths paths,
// each with an interface, to the library with correlator corr; 0 or the
// code of the refusal.
sl_api_errcode_t route_submit(int ai, const char *vrf, uint32_t op, const Prefix &p, uint32_t len, int npaths,
                              uint64_t corr = 0)
{
    sl_api_errcode_t e;
    sl_api_afi_t afi = static_cast<sl_api_afi_t>(ai + 1);
    sl_api_batch_t b = sl_api_route_batch_ctor(vrf, 1, &e);
    sl_api_route_t r = sl_api_route_ctor(static_cast<uint16_t>(npaths), afi, &e);
    if (ai == 0)
        sl_api_route_set_ipv4_prefix(r, uint32_t(p.b[0]) << 24 | uint32_t(p.b[1]) << 16 | uint32_t(p.b[2]) << 8 | p.b[3],
                                     len);
    else
        sl_api_route_set_ipv6_prefix(r, p.b, 16, len);
    for (int k = 0; k < npaths; k++) {
        sl_api_path_t path = sl_api_route_get_path(r, static_cast<uint16_t>(k), &e);
        if (ai == 0)
            sl_api_path_set_ipv4_next_hop(path, 0xc0000201u + uint32_t(k));
        else {
            uint8_t nh[16] = {0xfe, 0x80};
            nh[15] = uint8_t(k + 1);
            sl_api_path_set_ipv6_next_hop(path, nh, 16);
        }
        sl_api_path_set_interface_name(path, ("Gi0/0/0/" + std::to_string(k)).c_str());
    }
    sl_api_route_batch_set_route_operation(b, r, vrf, op, 0, 0);
    sl_api_batch_set_correlator(b, corr);
    auto fn = op == 1 ? sl_api_route_batch_route_add : op == 2 ? sl_api_route_batch_route_update
                                                                : sl_api_route_batch_route_delete;
    sl_api_errcode_t rc = fn(b, afi, batch_cb, 1);
    if (rc)
        sl_api_route_batch_dtor(b);
    return rc;
}

// Hands an add of n IPv4 /32 routes from first, each with npaths paths,
// to the library as one batch; 0 or the code of the refusal.
sl_api_errcode_t routes_submit(uint32_t first, uint32_t n, int npaths)
{
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_route_batch_ctor("default", n, &e);
    for (uint32_t i = 0; i < n; i++) {
        sl_api_route_t r = sl_api_route_ctor(static_cast<uint16_t>(npaths), 1, &e);
        sl_api_route_set_ipv4_prefix(r, first + i, 32);
        for (int k = 0; k < npaths; k++)
            sl_api_path_set_ipv4_next_hop(sl_api_route_get_path(r, static_cast<uint16_t>(k), &e),
                                          0xc0000201u + uint32_t(k));
        sl_api_route_batch_set_route_operation(b, r, "default", 1, 0, 0);
    }
    sl_api_errcode_t rc = sl_api_route_batch_route_add(b, 1, batch_cb, 1);
    if (rc)
        sl_api_route_batch_dtor(b);
    return rc;
}

// The next answer's route results, in batch order.
std::vector<sl_api_errcode_t> routes_answer()
{
    Answer a = next_answer();
    std::vector<sl_api_errcode_t> out;
    uint32_t count = 0;
    sl_api_route_batch_get_route_count(a.batch, &count);
    for (uint32_t i = 0; i < count; i++) {
        sl_api_errcode_t e, res = 0xffffffff;
        sl_api_route_get_op_result(sl_api_route_batch_get_route_operation(a.batch, i, nullptr, nullptr, &e), &res);
        out.push_back(res);
    }
    sl_api_route_batch_dtor(a.batch);
    return out;
}

// The next answer's route result; its batch's correlator to *corr.
sl_api_errcode_t route_answer(uint64_t *corr = nullptr)
{
    sl_api_errcode_t e;
    Answer a = next_answer();
    sl_api_errcode_t res = 0xffffffff;
    sl_api_route_get_op_result(sl_api_route_batch_get_route_operation(a.batch, 0, nullptr, nullptr, &e), &res);
    if (corr)
        sl_api_batch_get_correlator(a.batch, corr);
    sl_api_route_batch_dtor(a.batch);
    return res;
}

// One route op, answered; returns the route's result.
sl_api_errcode_t route_op(int ai, const char *vrf, uint32_t op, const Prefix &p, uint32_t len, int npaths)
{
    if (sl_api_errcode_t rc = route_submit(ai, vrf, op, p, len, npaths))
        return rc;
    return route_answer();
}

// A route as a notification carried it.
struct NRoute {
    Prefix p;
    uint8_t len;
    uint16_t paths;
    std::string proto;
};
// What the notification callback got: answers and notification batches.
struct Note {
    bool answer;
    sl_api_errcode_t err;
    uint8_t soc, eoc;
    std::vector<NRoute> routes;
};
std::deque<Note> g_notes;

void notif_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t)
{
    Note n{!sl_api_route_notif_batch_verify(b), err, 0, 0, {}};
    if (n.answer) {
        sl_api_route_notif_batch_dtor(b);
    } else {
        sl_api_route_batch_get_soc_eoc(b, &n.soc, &n.eoc);
        uint32_t count = 0;
        sl_api_route_batch_get_route_count(b, &count);
        for (uint32_t i = 0; i < count; i++) {
            sl_api_errcode_t e;
            sl_api_route_t r = sl_api_route_batch_get_route(b, i, &e);
            NRoute nr{};
            sl_api_afi_t afi = 0;
            sl_api_route_get_afi(r, &afi);
            if (afi == 1) {
                uint32_t a = 0;
                sl_api_route_get_ipv4_prefix(r, &a);
                sl_rib_test::be32(nr.p.b, a);
            } else {
                sl_api_route_get_ipv6_prefix(r, nr.p.b, 16);
            }
            sl_api_route_get_prefix_len(r, &nr.len);
            sl_api_route_get_num_paths(r, &nr.paths);
            char proto[64] = {}, tag[64] = {};
            sl_api_route_get_src_proto(r, proto, sizeof(proto), tag, sizeof(tag));
            nr.proto = proto;
            n.routes.push_back(nr);
        }
        sl_api_route_batch_dtor(b);
    }
    std::lock_guard<std::mutex> g(g_mu);
    g_notes.push_back(std::move(n));
    g_cv.notify_all();
}

// The next note that satisfies want; the notes before it are returned
// through skipped.
bool next_note(const std::function<bool(const Note &)> &want, Note *out, std::vector<Note> *skipped = nullptr)
{
    std::unique_lock<std::mutex> g(g_mu);
    for (;;) {
        if (!g_cv.wait_for(g, std::chrono::seconds(60), [] { return !g_notes.empty(); }))
            return false;
        Note n = std::move(g_notes.front());
        g_notes.pop_front();
        if (want(n)) {
            *out = std::move(n);
            return true;
        }
        if (skipped)
            skipped->push_back(std::move(n));
    }
}

// Enables (or disables) notifications of a VRF ("": the family's
// subscription); returns the answer's code.
sl_api_errcode_t notif_op(int ai, const char *vrf, const char *proto, bool enable)
{
    sl_api_errcode_t e;
    sl_api_batch_t b = sl_api_route_notif_batch_ctor(vrf, proto, "", &e);
    sl_api_afi_t afi = static_cast<sl_api_afi_t>(ai + 1);
    sl_api_errcode_t rc = enable ? sl_api_route_notif_batch_enable(b, afi, notif_cb, 7)
                                 : sl_api_route_notif_batch_disable(b, afi, notif_cb, 7);
    if (rc) {
        sl_api_route_notif_batch_dtor(b);
        return rc;
    }
    Note n;
    return next_note([](const Note &x) { return x.answer; }, &n) ? n.err : 0xffffffff;
}

// Another RIB client: the "static" protocol in the default table.
struct Producer {
    int ai;
    coprin_conn_p c = nullptr;
    uint16_t proto = 0xFFFF;
    rib_batch_buffer *buf = nullptr;
    rib_batch_args_out *out = nullptr;
    explicit Producer(int family) : ai(family)
    {
        buf = ai ? coprin6_batch_buffer_allocate(0) : coprin4_batch_buffer_allocate(0);
        out = ai ? coprin6_batch_args_out_allocate() : coprin4_batch_args_out_allocate();
        EXPECT_GE(coprin_bind(uint32_t(ai + 1), &c), 0);
        rib_batch_proto_chain *ch = ai ? coprin6_batch_proto_buffer_allocate(1) : coprin4_batch_proto_buffer_allocate(1);
        coprin_batch_proto_reg r{};
        r.name_id = 3;  // "static"
        r.tableid = ai ? sl_rib_test::kTable6 : sl_rib_test::kTable4;
        r.distance = 1;
        EXPECT_EQ(1, ai ? coprin6_batch_buffer_add_proto(ch, &r) : coprin4_batch_buffer_add_proto(ch, &r));
        coprin_batch_proto_result res[1]{};
        uint32_t n = 0;
        ai ? coprin6_batch_proto_buffer_send(c, ch, res, 1, &n) : coprin4_batch_proto_buffer_send(c, ch, res, 1, &n);
        ai ? coprin6_batch_proto_buffer_free(ch) : coprin4_batch_proto_buffer_free(ch);
        EXPECT_EQ(1u, n);
        proto = res[0].protoid;
    }
    ~Producer()
    {
        ai ? coprin6_batch_buffer_free(buf) : coprin4_batch_buffer_free(buf);
        ai ? coprin6_batch_args_out_free(out) : coprin4_batch_args_out_free(out);
        if (c)
            coprin_unbind(&c);
    }
    // Adds (or deletes) p/len via one next hop; the batch's result.
    int send(const Prefix &p, uint8_t len, bool del)
    {
        uint8_t nh[16] = {};
        if (ai)
            nh[0] = 0xfe, nh[1] = 0x80, nh[15] = 9;
        else
            nh[0] = 192, nh[2] = 2, nh[3] = 9;
        ai ? coprin6_batch_buffer_init(buf, sl_rib_test::kTable6, proto)
           : coprin4_batch_buffer_init(buf, sl_rib_test::kTable4, proto);
        EXPECT_EQ(1, ai ? coprin6_batch_buffer_add_route(buf, p.b, len, 0, 0) : coprin4_batch_buffer_add_route(buf, p.b, len, 0, 0));
        if (del)
            EXPECT_EQ(1, ai ? coprin6_batch_buffer_delete_path(buf, nh, 0, 0) : coprin4_batch_buffer_delete_path(buf, nh, 0, 0));
        else
            EXPECT_EQ(1, ai ? coprin6_batch_buffer_add_path(buf, 0, 0, nh, nullptr, 0, 0, 0)
                            : coprin4_batch_buffer_add_path(buf, 0, 0, nh, nullptr, 0, 0, 0));
        return ai ? coprin6_batch_buffer_send(c, buf, out) : coprin4_batch_buffer_send(c, buf, out);
    }
};

bool same(const NRoute &r, const Prefix &p, uint8_t len) { return r.len == len && memcmp(r.p.b, p.b, 16) == 0; }
// A note carrying p/len.
std::function<bool(const Note &)> carries(const Prefix &p, uint8_t len)
{
    return [p, len](const Note &n) {
        for (const NRoute &r : n.routes)
            if (same(r, p, len))
                return true;
        return false;
    };
}

class SlApiRib : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = std::make_unique<tessa_test::TempRoot>();
        broker_ = std::make_unique<dravo_test::Broker>();
        ASSERT_TRUE(broker_->ready());
        setenv("SLAPI_BACKEND", "rib", 1);
    }
    void TearDown() override
    {
        reader_.reset();
        for (auto &s : server_)
            s.reset();
        broker_.reset();
        root_.reset();
    }
    void start(int ai)
    {
        const char *prog = ai ? "coprin6" : "coprin4";
        server_[ai].reset();
        server_[ai] = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(prog)},
                                             std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "1"}}, root_->host(std::string("/") + prog + ".out"));
        const std::string svc = root_->host(std::string("/dev/ip/") + prog);
        ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; }));
        ASSERT_TRUE(tessa_test::wait_for([&] { return reader_.bind(ai); }));
    }
    std::unique_ptr<tessa_test::TempRoot> root_;
    std::unique_ptr<dravo_test::Broker> broker_;
    std::unique_ptr<Proc> server_[2];
    Reader reader_;
};

// The library's state is the process's: one scenario walks it all. A child
// process that is killed comes first, before this process starts the
// library's threads.
TEST_F(SlApiRib, RoutesLiveInTheRib)
{
    start(0);
    start(1);

    // A library in a child process programs a route with purge interval 4 s
    // and is killed: the route stays, then goes.
    int ready_pipe[2];
    ASSERT_EQ(0, pipe(ready_pipe));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready_pipe[0]);
        sl_api_init_params_t p{};
        p.service_cb = service_cb;
        bool ok = sl_api_init(&p) == 0 && wait_ready(true) && vrf_op("default", 1, 1, 4) == 0 &&
                  route_op(0, "default", 1, v4(0x0a630000), 16, 1) == 0;
        char c = ok ? 'y' : 'n';
        if (write(ready_pipe[1], &c, 1) != 1)
            _exit(2);
        for (;;)
            pause();
    }
    close(ready_pipe[1]);
    char c = 0;
    ASSERT_EQ(1, read(ready_pipe[0], &c, 1));
    close(ready_pipe[0]);
    EXPECT_EQ('y', c);
    Prefix nh;
    uint32_t ifh = 0;
    EXPECT_TRUE(reader_.first_hop(0, v4(0x0a630000), &nh, &ifh));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(tessa_test::wait_for([&] { return !reader_.first_hop(0, v4(0x0a630000), &nh, &ifh); },
                                     std::chrono::seconds(60)));

    // This process's library: ready only once both RIBs are bound.
    server_[1].reset();
    sl_api_init_params_t p{};
    p.service_cb = service_cb;
    ASSERT_EQ(0u, sl_api_init(&p));
    sl_api_errcode_t e;
    sl_api_client_init_msg_t m = sl_api_client_init_msg_ctor(0, &e);
    sl_api_client_init_msg_set_version(m, SL_API_MAJOR_VERSION, SL_API_MINOR_VERSION, SL_API_SUB_VERSION);
    sl_api_client_init_msg_set_fatal_nfn_cb(m, fatal_cb);
    EXPECT_NE(0u, sl_api_is_server_ready());
    EXPECT_EQ(SL_API_NOT_AVAILABLE, sl_api_client_init(m, init_cb, 1));
    start(1);
    ASSERT_TRUE(wait_ready(true));
    ASSERT_EQ(0u, sl_api_client_init(m, init_cb, 1));

    // VRFs: the default one in both families; one the router lacks.
    EXPECT_EQ(0u, vrf_op("default", 1, 1));
    EXPECT_EQ(0u, vrf_op("default", 2, 1));
    EXPECT_EQ(SL_API_SOME_ERR, vrf_op("nosuchvrf", 1, 1));

    // Routes of 1 to 32 paths in both families, read back from the RIB.
    struct Case {
        int ai;
        Prefix p;
        uint32_t len;
        int paths;
    };
    const Case cases[] = {
        {0, v4(0x0a010000), 16, 1},  {0, v4(0x0a020200), 24, 8}, {0, v4(0x0a030303), 32, 32},
        {1, v6(1), 48, 1},           {1, v6(2), 56, 8},          {1, v6(3), 64, 32},
    };
    // Batches handed over back to back are answered in order, each as if
    // the ones before it were done: an add sees the same prefix's add and
    // delete before it, though those may still be with the RIB.
    {
        const uint32_t ops[] = {1, 1, 3, 1, 1, 3};
        const sl_api_errcode_t want[] = {0, SL_API_ROUTE_EEXIST, 0, 0, SL_API_ROUTE_EEXIST, 0};
        for (uint64_t i = 0; i < 6; i++)
            ASSERT_EQ(0u, route_submit(0, "default", ops[i], v4(0x0a050500), 24, ops[i] == 3 ? 0 : 2, i));
        for (uint64_t i = 0; i < 6; i++) {
            uint64_t corr = 99;
            EXPECT_EQ(want[i], route_answer(&corr)) << i;
            EXPECT_EQ(i, corr);
        }
        EXPECT_FALSE(reader_.first_hop(0, v4(0x0a050500), &nh, &ifh));
    }
    // The thread that sends to the RIBs runs ahead of the library's others,
    // where the process may raise it.
    if (may_raise()) {
        const int own = getpriority(PRIO_PROCESS, 0);
        const std::vector<int> nices = thread_nices();
        EXPECT_EQ(1, std::count(nices.begin(), nices.end(), -10));
        EXPECT_EQ(nices.size() - 1, static_cast<size_t>(std::count(nices.begin(), nices.end(), own)));
    }
    // A deleted route's head counts until the RIB's collectors free it: the
    // route the killed library left is collected first.
    ASSERT_EQ(0u, collect(1));
    ASSERT_EQ(0u, collect(2));
    long before[2] = {reader_.count(0), reader_.count(1)};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.ai) + "/" + std::to_string(k.paths));
        EXPECT_EQ(0u, route_op(k.ai, "default", 1, k.p, k.len, k.paths));
        EXPECT_EQ(SL_API_ROUTE_EEXIST, route_op(k.ai, "default", 1, k.p, k.len, 1));
        ASSERT_TRUE(reader_.first_hop(k.ai, k.p, &nh, &ifh));
        EXPECT_NE(0u, ifh);
        EXPECT_EQ(k.ai ? 0xfe : 0xc0, nh.b[0]);
    }
    EXPECT_EQ(before[0] + 3, reader_.count(0));
    EXPECT_EQ(before[1] + 3, reader_.count(1));

    // An update replaces the paths; a delete removes the route.
    EXPECT_EQ(0u, route_op(0, "default", 2, v4(0x0a020200), 24, 1));
    ASSERT_TRUE(reader_.first_hop(0, v4(0x0a020200), &nh, &ifh));
    EXPECT_EQ(0xc0000201u, rd32(nh.b));
    EXPECT_EQ(0u, route_op(0, "default", 3, v4(0x0a010000), 16, 0));
    EXPECT_FALSE(reader_.first_hop(0, v4(0x0a010000), &nh, &ifh));
    ASSERT_EQ(0u, collect(1));
    EXPECT_EQ(before[0] + 2, reader_.count(0));
    EXPECT_EQ(0u, vrf_op("default", 1, 3));  // end of file

    // Notifications come from the RIB: the table as it stands (the
    // library's own routes among them), then what another RIB client adds
    // and deletes; with a source-protocol filter only that protocol's.
    for (int ai = 0; ai < 2; ai++) {
        SCOPED_TRACE("notifications, family " + std::to_string(ai));
        const Prefix own = ai ? v6(3) : v4(0x0a030303);
        const uint8_t own_len = ai ? 64 : 32, len = ai ? 48 : 24;
        const Prefix other = ai ? v6(0x77) : v4(0x0a4d0000), later = ai ? v6(0x78) : v4(0x0a4e0000);
        const Prefix mine = ai ? v6(0x79) : v4(0x0a4f0000);
        Producer prod(ai);
        ASSERT_NE(0xFFFF, prod.proto);
        ASSERT_EQ(0u, notif_op(ai, "", "", true));
        ASSERT_EQ(0u, notif_op(ai, "default", "", true));
        Note n;
        std::vector<Note> table;
        ASSERT_TRUE(next_note([](const Note &x) { return x.eoc; }, &n, &table));
        table.push_back(n);
        ASSERT_TRUE(table[0].soc);
        bool found = false;
        for (const Note &t : table)
            for (const NRoute &r : t.routes)
                if (same(r, own, own_len)) {
                    found = true;
                    EXPECT_EQ("application", r.proto);
                    EXPECT_EQ(32, r.paths);
                }
        EXPECT_TRUE(found);

        ASSERT_EQ(BATCH_ALL_ACTIVE, prod.send(other, len, false));
        ASSERT_TRUE(next_note(carries(other, len), &n));
        ASSERT_EQ(1u, n.routes.size());
        EXPECT_EQ(1, n.routes[0].paths);
        EXPECT_EQ("static", n.routes[0].proto);
        ASSERT_EQ(BATCH_ALL_ACTIVE, prod.send(other, len, true));
        ASSERT_TRUE(next_note(carries(other, len), &n));
        EXPECT_EQ(0, n.routes[0].paths);  // gone

        // Only "static": the table holds none of the library's routes,
        // and a route the library adds later is not told.
        ASSERT_EQ(BATCH_ALL_ACTIVE, prod.send(other, len, false));
        ASSERT_TRUE(next_note(carries(other, len), &n));
        ASSERT_EQ(0u, notif_op(ai, "default", "static", true));
        table.clear();
        ASSERT_TRUE(next_note([](const Note &x) { return x.eoc; }, &n, &table));
        table.push_back(n);
        size_t count = 0;
        for (const Note &t : table)
            for (const NRoute &r : t.routes) {
                EXPECT_EQ("static", r.proto);
                count++;
            }
        EXPECT_EQ(1u, count);
        EXPECT_EQ(0u, route_op(ai, "default", 1, mine, len, 1));
        ASSERT_EQ(BATCH_ALL_ACTIVE, prod.send(later, len, false));
        std::vector<Note> before;
        ASSERT_TRUE(next_note(carries(later, len), &n, &before));
        for (const Note &b : before)
            EXPECT_FALSE(carries(mine, len)(b));
        EXPECT_EQ(0u, route_op(ai, "default", 3, mine, len, 0));
        ASSERT_EQ(BATCH_ALL_ACTIVE, prod.send(other, len, true));
        ASSERT_EQ(BATCH_ALL_ACTIVE, prod.send(later, len, true));
        ASSERT_TRUE(next_note(carries(later, len), &n));
        EXPECT_EQ(0u, notif_op(ai, "", "", false));
    }

    // coprin4 stalls in the middle of a batch: the library still answers
    // readiness (no RIB wait holds its lock), and the batch completes once
    // coprin4 goes on.
    kill(server_[0]->pid(), SIGSTOP);
    std::thread adder([] { EXPECT_EQ(0u, route_op(0, "default", 1, v4(0x0a040000), 16, 1)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // lets the batch start; not needed to pass
    std::atomic<bool> answered{false};
    std::thread asker([&] {
        sl_api_is_server_ready();
        answered = true;
    });
    EXPECT_TRUE(tessa_test::wait_for([&] { return answered.load(); }));
    kill(server_[0]->pid(), SIGCONT);
    adder.join();
    asker.join();
    EXPECT_TRUE(reader_.first_hop(0, v4(0x0a040000), &nh, &ifh));

    // coprin4 dies during a batch of several sends: no route of it reads
    // as programmed, the ones past the lost client included.
    kill(server_[0]->pid(), SIGSTOP);
    ASSERT_EQ(0u, routes_submit(0x0b000000, 1024, 8));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // lets the batch start; not needed to pass
    server_[0]->stop(SIGKILL);
    {
        std::vector<sl_api_errcode_t> res = routes_answer();
        ASSERT_EQ(1024u, res.size());
        size_t programmed = 0;
        for (sl_api_errcode_t r : res)
            programmed += r == 0;
        EXPECT_EQ(0u, programmed);
    }

    // coprin4 restarts: readiness drops, comes back, the routes are
    // programmed again and the client hears the IPv4 replay.
    ASSERT_TRUE(wait_ready(false));
    start(0);
    ASSERT_TRUE(wait_ready(true));
    {
        std::unique_lock<std::mutex> g(g_mu);
        ASSERT_TRUE(g_cv.wait_for(g, std::chrono::seconds(60), [] { return !g_fatals.empty(); }));
        EXPECT_EQ("default", g_fatals[0].first);
        EXPECT_EQ(0x2012u, g_fatals[0].second);
    }
    EXPECT_TRUE(reader_.first_hop(0, v4(0x0a020200), &nh, &ifh));
    EXPECT_TRUE(reader_.first_hop(0, v4(0x0a030303), &nh, &ifh));
    EXPECT_TRUE(reader_.first_hop(1, v6(2), &nh, &ifh));

    // Unregistering the VRF takes its routes out of the RIB.
    EXPECT_EQ(0u, vrf_op("default", 2, 2));
    EXPECT_TRUE(tessa_test::wait_for([&] { return !reader_.first_hop(1, v6(2), &nh, &ifh); }));
    sl_api_set_standby();
    ASSERT_TRUE(wait_ready(false));
}
}  // namespace
