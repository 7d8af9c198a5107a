// The real coprin6 and coprin4 under a private runtime root, with clients
// bound through libcoprin and, for malformed input, raw channel requests.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coprin.h"
#include "coprin_client.h"
#include "event_conn.h"
#include "event_mgr.h"
#include "rib_scenario_events.h"
#include "dravo_testsupport.h"
#include "msg_chan.h"
#include "rib_errors.h"
#include "rib_lwm_msg.h"
#include "rib_trace.h"
#include "sysmgr_memstate.h"
#include "tarnel/rib_tlv.h"
#include "tessa_test.h"
#include "vorrik.h"

namespace {
using tessa_test::Proc;
using tessa_test::TempRoot;

// One address family under test: afi is 1 for IPv4 and 2 for IPv6, and also indexes g_ecm_events
// below. prog names the binary, its channels under /dev/ip/ and its trace directory, so the two
// must match.
struct family {
    uint32_t afi;
    const char *prog;
};

// The casts come before the shifts because a plain byte promotes to int, and a first byte of 0x80
// or more shifted by 24 would not fit. The bytes 00 00 00 08 give 8.
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
// Writes the big-endian words of a request, such as the command at offset 20. The message type at
// offset 0 is copied in host order instead, so it does not go through here.
void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// A bind request as the client core builds it, with fields a test may spoil.
std::vector<uint8_t> bind_request(const std::string &proc, const std::string &node, uint16_t option,
                                  bool notification = false)
{
    // 196 zeroed bytes: a 24-byte header and a 172-byte body. The offsets of rib_bind_data_arg are
    // added to the start of the request, not to the end of the header. The zero fill also ends any
    // name shorter than its field.
    std::vector<uint8_t> req(24 + 172, 0);
    uint32_t type = RIB_LWM_MSG_TYPE;
    memcpy(req.data(), &type, 4);
    put_be32(req.data() + 20, RIB_LWM_BIND_DATA);
    // The field is a negative: 1 says the client wants no notification, 0 that the 64 bytes filled
    // below are to be used.
    put_be32(req.data() + offsetof(rib_bind_data_arg, no_notification), notification ? 0 : 1);
    if (notification)
        memset(req.data() + offsetof(rib_bind_data_arg, notification), 0x5a, 64);
    // Copies at most the field's size and adds no terminator. A node name of 32 characters or a
    // process name of 40 therefore fills its field without an end, which the malformed cases rely
    // on; 39 characters leave one zero byte.
    memcpy(req.data() + offsetof(rib_bind_data_arg, node_name), node.data(), std::min<size_t>(node.size(), 32));
    memcpy(req.data() + offsetof(rib_bind_data_arg, proc_name), proc.data(), std::min<size_t>(proc.size(), 40));
    // The options go into the 20 bytes at the end of the body. rib_tlv_stamp writes a TLV's header
    // and moves pos on to its value; the four value bytes are written and stepped over by hand,
    // and an empty delimiter then closes the list.
    uint8_t *pos = req.data() + offsetof(rib_bind_data_arg, tlv);
    uint64_t left = 20;
    rib_tlv_stamp(RIB_TLV_BIND_OPTS, 4, &pos, &left);
    pos[0] = 2;
    memcpy(pos + 2, &option, 2);
    pos += 4;
    rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &pos, &left);
    return req;
}

// Sends a raw synchronous request; returns the RIB status of the reply.
uint32_t raw_status(msg_conn_t c, const std::vector<uint8_t> &req, std::vector<uint8_t> *reply = nullptr)
{
    // The result is compared signed, so a failed send (a negative count) and a reply too short for
    // a status word both give 0xFFFFFFFF, which none of the expected codes is meant to equal. In
    // that case *reply keeps its old content.
    std::vector<uint8_t> buf(512);
    ssize_t n = msg_send(c, req.data(), req.size(), buf.data(), buf.size());
    if (n < 4)
        return 0xFFFFFFFFu;
    if (reply)
        reply->assign(buf.begin(), buf.begin() + n);
    return be32(buf.data());
}

// Takes the request by value, so the caller's copy stays whole. A size above the present one would
// pad with zeros instead of cutting.
std::vector<uint8_t> truncated(std::vector<uint8_t> v, size_t n)
{
    v.resize(n);
    return v;
}

// A request with a zeroed body, laid out like a bind up to byte 24. The command number is not
// checked, so that unknown ones can be sent as well.
std::vector<uint8_t> command(uint32_t cmd, size_t body = 8)
{
    std::vector<uint8_t> req(24 + body, 0);
    uint32_t type = RIB_LWM_MSG_TYPE;
    memcpy(req.data(), &type, 4);
    put_be32(req.data() + 20, cmd);
    return req;
}

// A copied trace record. args and texts run in parallel: texts[i] is the string behind args[i], or
// empty when that argument is a number.
struct trace_rec {
    uint64_t id;
    std::vector<uint64_t> args;
    std::vector<std::string> texts;
};

// Collects a buffer's records in the order the reader hands them over. The callback has to convert
// to a plain function pointer and so captures nothing; the result vector reaches it through ctx.
// The read's own result is dropped, so an unreadable buffer shows up as missing records.
std::vector<trace_rec> read_trace(const std::string &name)
{
    std::vector<trace_rec> out;
    vorrik_read_buffer(
        name.c_str(),
        [](const vorrik_record_t *r, void *ctx) {
            trace_rec t{r->id, {}, {}};
            for (uint32_t i = 0; i < r->nargs; i++) {
                t.args.push_back(r->args[i]);
                // Bit i of str_mask says that argument i is a pointer to text. With a mask of 2,
                // argument 0 is kept as a number only and argument 1 is copied as a string too.
                t.texts.push_back((r->str_mask >> i) & 1 ? (const char *)(uintptr_t)r->args[i] : "");
            }
            static_cast<std::vector<trace_rec> *>(ctx)->push_back(t);
            return 0;
        },
        &out, nullptr, nullptr, 0);
    return out;
}

// Without a text the id alone decides. With one, some string argument of a record with that id
// must contain it; a record that does not match is passed over and the search goes on with later
// ones.
bool has_trace(const std::vector<trace_rec> &v, uint64_t id, const std::string &text = "")
{
    for (auto &t : v)
        if (t.id == id) {
            if (text.empty())
                return true;
            for (auto &s : t.texts)
                if (s.find(text) != std::string::npos)
                    return true;
        }
    return false;
}

// Runs one server per test under a private root. SetUp brings up only the root and the broker;
// each test starts the server itself, because some set its environment, role file or descriptor
// limit first.
class RibServer : public ::testing::TestWithParam<family> {
protected:
    void SetUp() override
    {
        // The root comes first because the broker and the server both take their paths from it.
        root_ = std::make_unique<TempRoot>();
        broker_ = std::make_unique<dravo_test::Broker>();
        ASSERT_TRUE(broker_->ready());
    }
    void TearDown() override
    {
        // Reverse order of the start: the server goes while its broker still runs, and the root is
        // removed once no process uses it.
        server_.reset();
        broker_.reset();
        root_.reset();
    }

    std::string chan(const std::string &suffix = "") const
    {
        return std::string("/dev/ip/") + GetParam().prog + suffix;
    }

    // Starts the server and returns once its service channel exists. A failed wait ends only this
    // function, not the calling test, which then goes on and fails at its own checks.
    void start(std::map<std::string, std::string> env = {})
    {
        // Tables converge a second after go-active unless a test says otherwise.
        env.emplace("RIB_STARTUP_PERIOD_SECS", "1");
        server_ = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(GetParam().prog)}, env,
                                         root_->host("/server.out"));
        // The file's existence is the sign of readiness, so a channel file left by a killed server
        // must be removed before another start, or the wait ends at once.
        const std::string svc = root_->host(chan());
        ASSERT_TRUE(tessa_test::wait_for([&] { return access(svc.c_str(), F_OK) == 0; })) << log();
    }

    std::string log() const { return tessa_test::read_file(root_->host("/server.out")); }
    std::string syslog() const { return tessa_test::read_file(root_->host("/var/log/syslog")); }
    std::string trace_name(const char *buf) const { return std::string("rib/") + GetParam().prog + "/" + buf; }

    std::unique_ptr<TempRoot> root_;
    std::unique_ptr<dravo_test::Broker> broker_;
    std::unique_ptr<Proc> server_;
};

TEST_P(RibServer, StartsPublishesAndStopsWithStatus15)
{
    start();
    // The active channel follows the service channel.
    EXPECT_TRUE(tessa_test::wait_for([&] { return tessa_test::file_exists(root_->host(chan("_active"))); }));
    EXPECT_FALSE(tessa_test::file_exists(root_->host(chan("_standby"))));
    // The private channel carries the process id: for coprin6 with pid 1234 it is
    // /dev/ip/coprin6_private_1234.
    std::string priv = chan("_private_") + std::to_string(server_->pid());
    EXPECT_TRUE(tessa_test::file_exists(root_->host(priv))) << priv;

    auto startup = read_trace(trace_name("rib-startup"));
    EXPECT_TRUE(has_trace(startup, RIB_TP_PRIVATE_CHAN, priv));
    EXPECT_TRUE(has_trace(startup, RIB_TP_RLIMIT));
    EXPECT_TRUE(has_trace(startup, RIB_TP_ROLE_CHANGE));
    for (const char *b : {"rib-io", "rib-counts", "rib-sync", "rib-error"})
        EXPECT_TRUE(tessa_test::file_exists(root_->host("/dev/shmem/vorrik/" + trace_name(b)))) << b;

    // The server handles SIGTERM and exits by itself with the signal's number as status. Dying
    // from the signal would make WIFEXITED false, and the trace record checked below would not be
    // expected.
    int st = server_->stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 15);
    EXPECT_TRUE(has_trace(read_trace(trace_name("rib-startup")), RIB_TP_SIGNAL));
}

TEST_P(RibServer, BindThroughLibraryAndStandbyRefusal)
{
    start();
    const uint32_t afi = GetParam().afi;
    coprin_conn_p h = nullptr;
    ASSERT_GE(coprin_bind(afi, &h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(coprin_client_get_afi(h), afi);
    EXPECT_EQ(coprin_get_my_client_id(h), 1u);  // 0 is the server's internal client
    EXPECT_EQ(coprin_collocated(h), 1);
    EXPECT_NE(coprin_conn_p_get_msg_conn(h), 0u);

    // A bind with the standby option on an active server is refused; the
    // connection still serves.
    zumet st = afi == 2 ? coprin6_client_bind_data(h, nullptr, 0, 0, 2) : coprin4_client_bind_data(h, nullptr, 0, 0, 2);
    EXPECT_EQ(st, RIB_ERR_BIND_REFUSED);
    // The standby channel is not published by an active server.
    coprin_conn_p s = nullptr;
    // The failed bind must leave s null, since the same variable is used for the next refusal.
    EXPECT_EQ(coprin_bind_standby(afi, &s), -1);
    EXPECT_EQ(s, nullptr);
    // A family that does not exist.
    EXPECT_EQ(coprin_bind(3, &s), -1);
    EXPECT_EQ(coprin_notify_afi(3, nullptr, 128, nullptr, nullptr), RIB_ERR_BAD_AFI);

    // Re-bind gives the connection a new client.
    EXPECT_GE(coprin_rebind(h), 0);
    // Ids are given lowest first, so getting 2 and not 1 again shows that the old client still
    // held its id when the new one was made.
    EXPECT_EQ(coprin_get_my_client_id(h), 2u);

    auto io = read_trace(trace_name("rib-io"));
    EXPECT_TRUE(has_trace(io, RIB_TP_IO_OPEN));
    EXPECT_TRUE(has_trace(io, RIB_TP_IO_OPEN_ID));
    EXPECT_TRUE(has_trace(io, RIB_TP_IO_ACTIVATE, "rib_server_scenario_test"));
    EXPECT_TRUE(has_trace(io, RIB_TP_IO_BIND_REFUSED));
    // Unbinding returns the family's number and clears the caller's handle, which is what makes
    // the second call below a call on null.
    EXPECT_EQ(coprin_unbind(&h), afi);
    EXPECT_EQ(h, nullptr);
    coprin_unbind(&h);  // a null handle does nothing
}

TEST_P(RibServer, LowestFreeClientIdIsReused)
{
    start();
    const uint32_t afi = GetParam().afi;
    coprin_conn_p a = nullptr, b = nullptr, c = nullptr;
    ASSERT_GE(coprin_bind(afi, &a), 0);
    ASSERT_GE(coprin_bind(afi, &b), 0);
    ASSERT_GE(coprin_bind(afi, &c), 0);
    EXPECT_EQ(coprin_get_my_client_id(a), 1u);
    EXPECT_EQ(coprin_get_my_client_id(b), 2u);
    EXPECT_EQ(coprin_get_my_client_id(c), 3u);
    coprin_unbind(&b);
    // The freed id comes back once the server has collected the client.
    coprin_conn_p d = nullptr;
    // The server may not have collected the client of b yet, and a bind made too early gets a
    // higher id such as 4. That connection is given up and the bind tried again until id 2 is
    // handed out.
    bool reused = tessa_test::wait_for([&] {
        if (coprin_bind(afi, &d) < 0)
            return false;
        bool ok = coprin_get_my_client_id(d) == 2u;
        if (!ok)
            coprin_unbind(&d);
        // On success d stays bound, so the id is still in use until the clean-up at the end.
        return ok;
    });
    EXPECT_TRUE(reused);
    auto io = read_trace(trace_name("rib-io"));
    EXPECT_TRUE(has_trace(io, RIB_TP_IO_CLOSE));
    coprin_unbind(&a);
    coprin_unbind(&c);
    coprin_unbind(&d);
}

TEST_P(RibServer, BadRequestsGetCodesAndServerKeepsServing)
{
    start();
    msg_conn_t c = 0;
    ASSERT_EQ(msg_chan_connect(chan().c_str(), 0x20000, 0, &c), 0);
    // Each request is wrong in one respect. They all go over the one connection, so a refusal that
    // closed it would make the following cases fail too.
    struct {
        std::vector<uint8_t> req;
        uint32_t status;
        const char *what;
    } cases[] = {
        {bind_request("", "0/RP0/CPU0", 0), RIB_ERR_INVALID_ARG, "empty process name"},
        {bind_request(std::string(40, 'p'), "0/RP0/CPU0", 0), RIB_ERR_INVALID_ARG, "process name without end"},
        {bind_request("tool", std::string(32, 'n'), 0), RIB_ERR_INVALID_ARG, "node name without end"},
        {bind_request("tool", "", 0), RIB_ERR_INVALID_ARG, "empty node name"},
        {bind_request("tool", "0/RP0/CPU0", 7), RIB_ERR_INVALID_ARG, "unknown bind option"},
        {truncated(bind_request("tool", "0/RP0/CPU0", 0), 100), RIB_ERR_INVALID_ARG, "truncated bind"},
        {command(16), RIB_ERR_UNKNOWN_CMD, "unused command 16"},
        {command(99), RIB_ERR_UNKNOWN_CMD, "command above 31"},
        {std::vector<uint8_t>{0x00, 0x80, 0xa5, 0x05, 1, 2}, RIB_ERR_INVALID_ARG, "shorter than a header"},
    };
    for (auto &k : cases)
        EXPECT_EQ(raw_status(c, k.req), k.status) << k.what;

    // A well-formed bind on the same connection still works; a name of 39
    // characters is the longest that fits.
    std::vector<uint8_t> reply;
    EXPECT_EQ(raw_status(c, bind_request(std::string(39, 'q'), "0/RP0/CPU0", 0), &reply), 0u);
    ASSERT_GE(reply.size(), 12u);
    EXPECT_EQ(be32(reply.data() + 8), 1u);
    // The server version travels in TLV 104 (server version 1: 0x08 0x01).
    ASSERT_GE(reply.size(), 30u);
    // The TLV starts at byte 12 of the reply, its type is read at its byte 5, and its value begins
    // at byte 20, after eight bytes of TLV header.
    EXPECT_EQ(reply[12 + 5], RIB_TLV_BIND_REPLY);
    EXPECT_EQ(reply[20], 0x08);
    EXPECT_EQ(reply[21], 0x01);

    // Nothing is pending: a fetch answers with an update of its header
    // alone, flagged end of data; the FIB update-group registration is
    // answered with success.
    std::vector<uint8_t> fetch = command(RIB_LWM_FETCH, 256), buf(RIB_LWM_FETCH_CAP);
    // The returned length is checked first: the buffer has room for a full fetch, and only its
    // first 12 bytes belong to this answer.
    ASSERT_EQ(msg_send(c, fetch.data(), fetch.size(), buf.data(), buf.size()), 12);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 12),
              (std::vector<uint8_t>{0, 0, 0, 8, 0, 0, 0, 8, 0, 1, 0, 0}));
    EXPECT_EQ(raw_status(c, command(RIB_LWM_FIB_UG_NOTICES)), 0u);

    // A peer that sends half a frame and goes away.
    std::string path = root_->host(chan());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Connects by the file's path under the private root, without the channel library, so that
    // bytes can be sent which the library would not frame that way.
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    // The length is given as 11, four leading bytes and the seven letters, because the string
    // starts with a zero byte and would measure as empty. The write's result does not matter: the
    // server may drop the peer at any time.
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
        (void)!write(fd, "\x00\x00\x10\x00garbage", 11);
    close(fd);
    // A client that goes away in the middle of its bind.
    msg_chan_disconnect(c);

    coprin_conn_p h = nullptr;
    // A fresh bind through the library is the proof that neither the half frame nor the lost
    // client stopped the server.
    ASSERT_GE(coprin_bind(GetParam().afi, &h), 0);
    coprin_unbind(&h);
}

TEST_P(RibServer, PulseClientSelectIsLogged)
{
    start();
    msg_conn_t c = 0;
    ASSERT_EQ(msg_chan_connect(chan().c_str(), 0x20000, 0, &c), 0);
    // The bind asks for notification, unlike the other raw binds. It gives the name "tool", yet
    // the log line expected below names this test program.
    ASSERT_EQ(raw_status(c, bind_request("tool", "0/RP0/CPU0", 0, true)), 0u);
    uint8_t sel[64] = {1};
    uint32_t w1 = 1;
    memcpy(sel + 4, &w1, 4);
    EXPECT_EQ(msg_chan_select(c, sel, sizeof sel), 0);  // armed: nothing to read yet
    std::string expect = "SELECT_IGNORED : Client rib_server_scenario_test on 0/RP0/CPU0 - File select input ignored";
    EXPECT_TRUE(tessa_test::wait_for([&] { return syslog().find(expect) != std::string::npos; })) << syslog();
    uint8_t bad[64] = {0};
    // Cleared first, so that the value checked afterwards can only come from the refused select.
    errno = 0;
    EXPECT_EQ(msg_chan_select(c, bad, sizeof bad), -1);
    EXPECT_EQ(errno, 38);
    msg_chan_disconnect(c);
}

TEST_P(RibServer, ClientLimitAndLastIdReused)
{
    // The server inherits this limit: 2500 clients need more descriptors.
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // The soft limit can be raised only up to the hard one without privilege, so a low hard limit
    // skips the test rather than failing it.
    if (rl.rlim_max < 6000)
        GTEST_SKIP() << "descriptor limit too low";
    rl.rlim_cur = 6000;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    start();
    std::vector<msg_conn_t> conns;
    int err = 0;
    // 2600 lies above the server's limit, so the loop is meant to end by a refused connection;
    // running to the end would leave err at 0 and fail the checks below.
    for (int i = 0; i < 2600; i++) {
        msg_conn_t c = 0;
        if (msg_chan_connect(chan().c_str(), 0x20000, 0, &c) != 0) {
            err = errno;
            break;
        }
        conns.push_back(c);
    }
    // Ids 0..2499: the internal client and 2499 connections.
    EXPECT_EQ(conns.size(), 2499u);
    EXPECT_EQ(err, 11);
    msg_chan_disconnect(conns.back());  // it held id 2499
    conns.pop_back();
    coprin_conn_p h = nullptr;
    // With the table full, a bind fails until the server has collected the closed client, hence
    // the repeated tries. The only id free then is 2499.
    bool got = tessa_test::wait_for([&] { return coprin_bind(GetParam().afi, &h) >= 0; });
    ASSERT_TRUE(got);
    EXPECT_EQ(coprin_get_my_client_id(h), 2499u);
    coprin_unbind(&h);
    for (auto c : conns)
        msg_chan_disconnect(c);
}

TEST_P(RibServer, StandbyPublishesStandbyChannel)
{
    start({{"TESSA_NODE_ROLE", "standby"}});
    EXPECT_TRUE(tessa_test::wait_for([&] { return tessa_test::file_exists(root_->host(chan("_standby"))); }));
    EXPECT_FALSE(tessa_test::file_exists(root_->host(chan("_active"))));
    coprin_conn_p h = nullptr;
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &h), 0);
    EXPECT_EQ(coprin_get_my_client_id(h), 2u);  // the mirror's own "rib_master" client holds 1
    coprin_unbind(&h);
    // The unbind above cleared h, so it can serve again for the bind that a standby must refuse.
    EXPECT_EQ(coprin_bind_active(GetParam().afi, &h), -1);
}

TEST_P(RibServer, StandbyGoesActiveAndActiveNeverGoesStandby)
{
    // Writes the role to a temporary file and renames it over the real one, so the server sees
    // either the old content or the new, not a half-written file.
    auto set_role = [&](const char *role) {
        std::string tmp = root_->host("/etc/platform.conf.tmp");
        FILE *f = fopen(tmp.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "node_role=%s\n", role);
        fclose(f);
        ASSERT_EQ(rename(tmp.c_str(), root_->host("/etc/platform.conf").c_str()), 0);
    };
    std::filesystem::create_directories(root_->host("/etc"));
    // The role file has to be there before the server starts, or it would not come up as standby.
    set_role("standby");
    start();
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::file_exists(root_->host(chan("_standby"))); }));
    coprin_conn_p h = nullptr;
    // This client stays bound through the change of role, which is why it still takes up id 2
    // further down.
    ASSERT_GE(coprin_bind_standby(GetParam().afi, &h), 0);

    set_role("active");
    EXPECT_TRUE(tessa_test::wait_for([&] { return tessa_test::file_exists(root_->host(chan("_active"))); }));
    EXPECT_TRUE(tessa_test::wait_for([&] { return !tessa_test::file_exists(root_->host(chan("_standby"))); }));
    coprin_conn_p a = nullptr;
    ASSERT_GE(coprin_bind_active(GetParam().afi, &a), 0);
    EXPECT_EQ(coprin_get_my_client_id(a), 3u);  // "rib_master" (1) and the standby-time client (2) are still there
    set_role("active");                          // a repeated role changes nothing
    coprin_conn_p b = nullptr;
    // Shows that the server still accepts clients after the repeated role.
    ASSERT_GE(coprin_bind(GetParam().afi, &b), 0);

    set_role("standby");
    // No signal is sent: the server must end by itself on the change from active to standby, with
    // status 255.
    int st = server_->wait(std::chrono::seconds(10));
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 255);
    EXPECT_NE(syslog().find("%RIB-ROUTING-3-GO_STANDBY : Node state changed from active to standby"),
              std::string::npos);
    auto startup = read_trace(trace_name("rib-startup"));
    EXPECT_TRUE(has_trace(startup, RIB_TP_GO_ACTIVE));
    coprin_unbind(&h);
    coprin_unbind(&a);
    coprin_unbind(&b);
}

TEST_P(RibServer, MemoryStateAndCleanupNotices)
{
    start();
    const pid_t pid = server_->pid();
    struct {
        uint32_t state;
        const char *logged;  // catalogue line, or null when only traced
    } cases[] = {
        {4, "%RIB-ROUTING-4-MEM_STATE_CRITICAL : Critical memory state notification from wdsysmon (4)"},
        {9, "%RIB-ROUTING-4-UNSUPPORTED_OOM_STATE : Bad memory state received from wdsysmon (9)"},
        {1, nullptr},
    };
    // A notice that is not a plain number is ignored.
    std::filesystem::create_directories(root_->host("/var/run/wdsysmon"));
    {
        // Put in place by rename like the role file, and before any valid state. Had the leading
        // 77 been taken as a number, the log would name state 77, which is checked at the end.
        std::string tmp = root_->host("/var/run/wdsysmon/.junk");
        FILE *f = fopen(tmp.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("77 junk\n", f);
        fclose(f);
        ASSERT_EQ(rename(tmp.c_str(), root_->host("/var/run/wdsysmon/mem_state").c_str()), 0);
    }
    for (auto &c : cases) {
        // The registration may still be on its way: publish until it is seen.
        auto seen = [&] {
            // Looks for the state in the trace before publishing it again, so a state may be
            // published several times; one record of it is enough.
            for (auto &t : read_trace(trace_name("rib-startup")))
                if (t.id == RIB_TP_MEM_STATE && !t.args.empty() && t.args[0] == c.state)
                    return true;
            EXPECT_EQ(wdsysmon_publish_mem_state(c.state), 0);
            return false;
        };
        ASSERT_TRUE(tessa_test::wait_for(seen)) << c.state;
        if (c.logged) {
            EXPECT_TRUE(tessa_test::wait_for([&] { return syslog().find(c.logged) != std::string::npos; }))
                << syslog();
        }
    }
    // Checked after the loop, when state 1 is known to have been handled from its trace record: it
    // must leave no log line.
    EXPECT_EQ(syslog().find("wdsysmon (1)"), std::string::npos);
    EXPECT_EQ(syslog().find("wdsysmon (77)"), std::string::npos);
    EXPECT_TRUE(server_->running());

    // The clean-up notice ends the process with status 0.
    int st = -1;
    // Repeats the notice until the process ends, for up to 150 waits of 200 ms, about 30 seconds.
    // If it never ends, st stays -1, which WIFEXITED does not take for an exit, so the assertion
    // below fails.
    for (int i = 0; i < 150 && st == -1; i++) {
        ASSERT_EQ(sysmgr_cleanup_notify(pid, 1), 0);
        st = server_->wait(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(has_trace(read_trace(trace_name("rib-startup")), RIB_TP_CLEANUP));
}

namespace {
// What the self-binding connection reported, per family.
struct ecm_events {
    // Filled by the state callback while the test thread polls, hence the lock. Entry i of events
    // belongs to entry i of handles. A handle here may already be released, so it is only
    // compared, not used.
    std::mutex mu;
    std::vector<unsigned> events;
    std::vector<coprin_conn_p> handles;
};
// Indexed by afi, 1 or 2; slot 0 takes any family outside the range. Being global, it keeps its
// entries between tests, so a test clears its slot before connecting.
ecm_events g_ecm_events[3];

void ecm_state(unsigned event, coprin_conn_p conn, uint32_t family)
{
    ecm_events &e = g_ecm_events[family <= 2 ? family : 0];
    std::lock_guard<std::mutex> g(e.mu);
    e.events.push_back(event);
    e.handles.push_back(conn);
}

int ecm_wake(event_context_t *, void *) { return 0; }
}  // namespace

TEST_P(RibServer, SelfBindingConnectionFollowsServerRestart)
{
    start();
    const uint32_t afi = GetParam().afi;
    ecm_events &ev = g_ecm_events[afi];
    {
        std::lock_guard<std::mutex> g(ev.mu);
        ev.events.clear();
        ev.handles.clear();
    }
    // Returns how often the event came, not just whether it did, so the test can also demand that
    // a connection went down exactly once.
    auto seen = [&](unsigned event) {
        std::lock_guard<std::mutex> g(ev.mu);
        return std::count(ev.events.begin(), ev.events.end(), event);
    };
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    ASSERT_NE(evm, nullptr);
    // The event loop needs its own thread because this one blocks in waits for the events it
    // delivers.
    std::thread loop = rib_scenario::event_loop(evm);
    auto connect = [&](zumet *st) {
        return afi == 2 ? coprin6_connect_client(evm, ecm_wake, ecm_state, st)
                        : coprin4_connect_client(evm, ecm_wake, ecm_state, st);
    };
    // Starts as non-zero, so a 0 afterwards shows that the call has set it.
    zumet st = 1;
    coprin_conn_p h = connect(&st);
    EXPECT_EQ(st, 0u);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(coprin_get_my_client_id(h), 1u);
    EXPECT_EQ(coprin_client_get_afi(h), afi);

    // The server goes away: the client sees the connection down and the
    // handle is released.
    int ks = server_->stop(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(ks)) << ks;
    EXPECT_TRUE(tessa_test::wait_for([&] { return seen(EVENT_CONN_DOWN) == 1; }));
    {
        std::lock_guard<std::mutex> g(ev.mu);
        ASSERT_FALSE(ev.handles.empty());
        EXPECT_EQ(ev.handles.back(), h);
    }
    EXPECT_EQ(connect(&st), nullptr);  // unbound while the server is away

    // The server comes back: the connection binds anew by itself.
    std::filesystem::remove(root_->host(chan()));
    start();
    // The new connection is made without any call from here; the later connect only fetches its
    // handle.
    ASSERT_TRUE(tessa_test::wait_for([&] { return seen(EVENT_CONN_UP) == 1; }, std::chrono::seconds(20)));
    coprin_conn_p h2 = connect(&st);
    EXPECT_EQ(st, 0u);
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(coprin_get_my_client_id(h2), 1u);  // a new client of the new server
    EXPECT_EQ(seen(EVENT_CONN_DOWN), 1);
    auto io = read_trace(trace_name("rib-io"));
    EXPECT_TRUE(has_trace(io, RIB_TP_IO_ACTIVATE, "rib_server_scenario_test"));

    // Ends the family's self-binding client and its registration with the event manager. The
    // handle is not unbound by this, so each use is followed by the caller's own coprin_unbind.
    auto destroy = [&] {
        if (afi == 2) {
            coprin6_destroy_client(&st);
            EXPECT_EQ(st, 0u);
            coprin6_unnotify(evm);
        } else {
            coprin4_destroy_client(&st);
            EXPECT_EQ(st, 0u);
            coprin4_unnotify(evm);
        }
    };
    destroy();
    coprin_unbind(&h2);

    // Connecting again in the same process binds anew instead of handing
    // out the handle the caller has just unbound.
    coprin_conn_p h3 = connect(&st);
    EXPECT_EQ(st, 0u);
    ASSERT_NE(h3, nullptr);
    EXPECT_EQ(coprin_client_get_afi(h3), afi);
    destroy();
    coprin_unbind(&h3);
    // The loop is stopped and its thread joined before the manager is destroyed, as the thread
    // uses the manager until it returns.
    event_manager_stop(evm);
    loop.join();
    event_manager_destroy(evm);
}

TEST_P(RibServer, StartupFailureWritesCatalogueAndExits1)
{
    broker_.reset();  // no data store: the start-up cannot bind its root
    // Starts the process directly: start() would wait for a service channel that this server does
    // not get to publish.
    server_ = std::make_unique<Proc>(std::vector<std::string>{tessa_test::bin_path(GetParam().prog)},
                                     std::map<std::string, std::string>{{"RIB_STARTUP_PERIOD_SECS", "1"}}, root_->host("/server.out"));
    int st = server_->wait(std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::string log = syslog();
    EXPECT_NE(log.find("%RIB-ROUTING-3-MAIN_INIT : Main thread initialization failed [RIB tables:"), std::string::npos)
        << log;
    EXPECT_NE(log.find("%RIB-ROUTING-3-SHUTDOWN : Process is shutting down:"), std::string::npos) << log;
}

// Runs each test for both families. The program name becomes the last part of the test's name, as
// in Families/RibServer.LowestFreeClientIdIsReused/coprin6.
INSTANTIATE_TEST_SUITE_P(Families, RibServer,
                         ::testing::Values(family{2, "coprin6"}, family{1, "coprin4"}),
                         [](const auto &info) { return std::string(info.param.prog); });
}  // namespace
