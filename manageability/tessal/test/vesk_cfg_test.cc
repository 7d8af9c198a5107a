// The platform library against a real data store broker: configuration set
// through the store reaches slot 1 as the exact item sequence, refusals carry
// their texts, and the start-up items arrive. One library per process, so
// one broker and one tessald_init for the whole binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "chkpt.h"
#include "dravo.h"
#include "dravo_testsupport.h"
#include "dravo_tuple.h"
#include "kit/tessald_vesk.h"
#include "kit/vesk_oper_records.h"
#include "tessa_test.h"
#include "tessald_cfg.h"
#include "tessald_infra.h"
#include "tessald_slot_records.h"
#include "tessald_tunnel_rec.h"
#include "yfed_api.h"

namespace {

std::mutex g_mu;
std::vector<std::string> g_items;

void *record_item(uint64_t code, uint64_t value, const void *text, const char *text2)
{
    std::string s = std::to_string(code) + " " + std::to_string(value);
    if (code == 120) {
        auto list = static_cast<char *const *>(text);
        for (uint64_t i = 0; i < value; i++)
            s += std::string(" ") + list[i];
    } else {
        s += std::string(" ") + (text ? static_cast<const char *>(text) : "-");
        s += std::string(" ") + (text2 ? text2 : "-");
    }
    std::lock_guard<std::mutex> g(g_mu);
    g_items.push_back(s);
    return nullptr;
}

int clear_gnmi()
{
    std::lock_guard<std::mutex> g(g_mu);
    g_items.push_back("slot10");
    return 0;
}

int clear_gnoi()
{
    std::lock_guard<std::mutex> g(g_mu);
    g_items.push_back("slot11");
    return 0;
}

int verify_cert(uint64_t code, uint64_t, const void *text, const char *)
{
    return code == 48 && text && strcmp(static_cast<const char *>(text), "good") == 0;
}

std::vector<std::string> take_items()
{
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<std::string> out;
    out.swap(g_items);
    return out;
}

// The daemon's state and gNOI slots, given at start as the daemon gives them.
extern "C" tessald_grpc_state_t *fake_state(void)
{
    auto *s = static_cast<tessald_grpc_state_t *>(calloc(1, sizeof(tessald_grpc_state_t)));
    s->af = TESSALD_AF_BOTH;
    s->port = 57400;
    s->tls = 1;
    s->laddrs_count = 33;
    s->laddrs = static_cast<char **>(calloc(33, sizeof(char *)));
    for (int i = 0; i < 33; i++)
        s->laddrs[i] = strdup(("10.0.0." + std::to_string(i + 1)).c_str());
    s->svr_name = strdup("DEFAULT");
    return s;
}

extern "C" tessald_gnoi_statistic_t *fake_gnoi(void)
{
    auto *s = static_cast<tessald_gnoi_statistic_t *>(calloc(1, sizeof(tessald_gnoi_statistic_t)));
    s->timeRequests = 5;
    s->loadCertBundleRequests = 2;
    s->loadCertBundleResourceExhausted = 9;  // not published
    s->timejson = strdup(std::string(300, 'j').c_str());
    return s;
}

// Two tunnel destinations as the daemon gives them: one configured with a
// virtual source the running tunnel has no address for, one without a
// source interface.
extern "C" grpc_tunnel_sessions_t *fake_tunnels(void)
{
    auto *r = static_cast<grpc_tunnel_sessions_t *>(calloc(1, sizeof(grpc_tunnel_sessions_t)));
    r->count = 2;
    r->dest[0].addr = strdup("[fe80::1]:57500");
    r->dest[0].virtual_ip_enabled = 1;
    r->dest[0].status_str = strdup("not found");
    r->dest[1].addr = strdup("10.1.1.1:57500");
    r->dest[1].source_ip = strdup("10.9.9.9");
    r->dest[1].status = 1;
    return r;
}

std::unique_ptr<tessa_test::TempRoot> g_root;
std::unique_ptr<dravo_test::Broker> g_broker;
dravo_conn_t g_conn;

class VeskEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = std::make_unique<tessa_test::TempRoot>();
        mkdir(g_root->host("/etc").c_str(), 0755);
        mkdir(g_root->host("/etc/aaa").c_str(), 0700);
        int fd = open(g_root->host("/etc/aaa/aaa.conf").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const char conf[] = "methodlist default local\nmethodlist ops local\n";
        ASSERT_EQ(write(fd, conf, sizeof conf - 1), static_cast<ssize_t>(sizeof conf - 1));
        close(fd);
        g_broker = std::make_unique<dravo_test::Broker>();
        ASSERT_TRUE(g_broker->ready());
        ASSERT_EQ(dravo_bind(&g_conn, "/cfg/gl/tessal/ord_A/grpc/", 0), 0u);
        ASSERT_EQ(tessald_init(reinterpret_cast<void *>(&record_item), nullptr, nullptr, nullptr, nullptr, nullptr,
                               reinterpret_cast<void *>(&fake_state), reinterpret_cast<void *>(&fake_gnoi),
                               reinterpret_cast<void *>(&verify_cert),
                               reinterpret_cast<void *>(&clear_gnmi), reinterpret_cast<void *>(&clear_gnoi),
                               reinterpret_cast<void *>(&fake_tunnels), nullptr, nullptr),
                  0);
    }
    void TearDown() override
    {
        // The library's thread runs until the process ends; the broker goes.
        g_broker.reset();
    }
};

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new VeskEnv);

// Sets a leaf; "" when accepted, else the refusal text (or "refused").
std::string set(const char *path, int32_t type, const void *v, uint32_t len)
{
    // The registration appears once the library's connection opens.
    zumet st = 0;
    tessa_test::wait_for([&] {
        st = dravo_item_set(g_conn, path, type, v, len, 0);
        return st != DRAVO_ERR_NOT_FOUND && st != DRAVO_ERR_NO_PROVIDER;
    });
    if (st == 0)
        return "";
    std::string m = dravo_last_message();
    return m.empty() ? "refused" : m;
}

std::string set_flag(const char *path)
{
    return set(path, DRAVO_ITEM_DATATYPE_FLAG, nullptr, 0);
}

std::string set_u32(const char *path, uint32_t v)
{
    return set(path, DRAVO_ITEM_DATATYPE_UINT32, &v, 4);
}

std::string set_text(const char *path, const std::string &v)
{
    return set(path, DRAVO_ITEM_DATATYPE_STRING, v.c_str(), static_cast<uint32_t>(v.size() + 1));
}

std::string set_addrs(const std::vector<std::string> &addrs)
{
    std::string fmt;
    for (size_t i = 0; i < addrs.size(); i++)
        fmt += "%s";
    void *buf = nullptr;
    uint32_t len = 0;
    const char *a[4] = {};
    for (size_t i = 0; i < addrs.size() && i < 4; i++)
        a[i] = addrs[i].c_str();
    EXPECT_EQ(tuple_pack(&buf, &len, fmt.c_str(), a[0], a[1], a[2], a[3]), 0u);
    std::string r = set("listen-addresses", DRAVO_ITEM_DATATYPE_TUPLE, buf, len);
    free(buf);
    return r;
}

std::string del(const char *path)
{
    zumet st = dravo_item_delete(g_conn, path, 0);
    if (st == 0)
        return "";
    std::string m = dravo_last_message();
    return m.empty() ? "refused" : m;
}

using Items = std::vector<std::string>;

TEST(VeskCfg, StartUpItemsThenRefusalsAndItemSequences)
{
    // Band ready and the active role arrive by themselves.
    ASSERT_TRUE(tessa_test::wait_for([] {
        std::lock_guard<std::mutex> g(g_mu);
        bool band = false, role = false;
        for (auto &s : g_items) {
            band |= s.rfind("16 ", 0) == 0;
            role |= s.rfind("17 ", 0) == 0;
        }
        return band && role;
    }));
    take_items();

    struct Step {
        std::function<std::string()> change;
        std::string refusal;  // "" accepted
        Items items;          // slot-1 calls it causes
    };
    std::vector<Step> steps = {
        {[] { return set_u32("port", 57400); }, "Need to enable GRPC first\n", {}},
        {[] { return set_flag("running"); }, "", {"0 0 - -", "21 0 - -"}},
        {[] { return set_u32("port", 57000); }, "", {"1 57000 - -", "21 0 - -"}},
        {[] { return set_flag("notls"); }, "", {"10 0 - -", "21 0 - -"}},
        {[] { return set_text("tls/trustpoint", "tp1"); }, "Remove grpc no-tls first!\n", {}},
        {[] { return del("notls"); }, "", {"9 0 - -", "21 0 - -"}},
        {[] { return set_flag("tls/mutual"); }, "", {"34 0 - -", "21 0 - -"}},
        {[] { return set_flag("notls"); }, "Remove grpc tls mutual first!\n", {}},
        {[] { return set_u32("max-request-per-user", 20); }, "", {"7 20 - -", "21 0 - -"}},
        {[] { return set_u32("max-request-total", 10); }, "Max-request-total less than max-request-per-user", {}},
        {[] { return set_u32("max-request-total", 20); }, "", {"5 20 - -", "21 0 - -"}},
        {[] { return set_u32("max-request-per-user", 21); }, "Max-request-per-user greater than max-request-total",
         {}},
        {[] { return set_addrs({"10.0.0.1", "10.0.0.1"}); }, "A duplicate address was found: 10.0.0.1", {}},
        {[] { return set_addrs({"10.0.0.1", "10.0.0.1", "224.0.0.1"}); },
         "Given ipv4 address is multicast: 224.0.0.1", {}},
        {[] { return set_addrs({"fe80::1"}); }, "Given ipv6 address is locally linked: fe80::1", {}},
        {[] { return set_addrs({"::1"}); }, "Given ipv6 address is loopback: ::1", {}},
        {[] { return set_addrs({"10.0.0.1", "x"}); }, "Error determining ip address family: x", {}},
        {[] { return set_addrs({"fec0::1", "10.0.0.2"}); }, "", {"120 2 fec0::1 10.0.0.2", "21 0 - -"}},
        {[] { return del("listen-addresses"); }, "", {"121 0 - -", "21 0 - -"}},
        {[] { return set_text("tls_cipher/enable", "aes128-sha,,aes256-sha"); }, "",
         {"44 0 aes128-sha,,aes256-sha -", "21 0 - -"}},
        {[] { return set_text("tls_cipher/enable", ",aes128-sha"); }, "Contains a leading or trailing ','", {}},
        {[] { return set_text("tls_cipher/disable", "aes128-sha,aes128-sha"); }, "Duplicate cipher: 'aes128-sha'",
         {}},
        {[] { return set_text("tls_cipher/disable", "rc4"); }, "Invalid cipher: 'rc4'", {}},
        {[] { return set_text("tls_cipher/disable", std::string(370, 'a')); }, "Exceeded length: 370", {}},
        {[] { return set_text("address-family", "dual"); }, "", {"11 3 - -", "21 0 - -"}},
        {[] { return set_text("address-family", "both"); }, "", {"11 0 - -", "21 0 - -"}},
        {[] { return set_text("certid", "bad"); }, "Invalid Certificate ID\n", {}},
        {[] { return set_text("certid", "good"); }, "", {"48 0 good -", "21 0 - -"}},
        {[] { return set_text("aaa/authentication/login", "nolist"); }, "AAA methodlist is undefined", {}},
        {[] { return set_text("aaa/authorization/exec", "ops"); }, "", {"50 0 ops -", "21 0 - -"}},
        {[] { return set_flag("sr/te/policy-service/enable"); }, "", {"122 0 - -", "21 0 - -"}},
        {[] { return del("sr/te/policy-service/enable"); }, "", {"123 0 - -", "21 0 - -"}},
        {[] { return set_flag("grpc_tunnel/dest/%3A%3A1/port/57500/enter"); }, "",
         {"103 10 [::1]:57500 -", "21 0 - -"}},
        {[] { return set_flag("grpc_tunnel/dest/192.0.2.1/port/80/enter"); }, "",
         {"103 2 192.0.2.1:80 -", "21 0 - -"}},
        {[] { return set_text("grpc_tunnel/dest/192.0.2.1/port/80/target", "t1"); }, "",
         {"110 2 192.0.2.1:80 t1", "21 0 - -"}},
        {[] { return set_flag("grpc_tunnel/dest/192.0.2.1/port/80/source/ipv6"); }, "",
         {"128 0 192.0.2.1:80 -", "21 0 - -"}},
        {[] { return set_flag("grpc_tunnel/dest/0.0.0.0/port/80/enter"); }, "Invalid IPv4 address", {}},
        {[] { return set_u32("ttl", 9); }, "", {"118 9 - -", "21 0 - -"}},
        {[] { return set_u32("memory/limit", 512); }, "", {"131 512 - -", "21 0 - -"}},
        {[] { return del("running"); }, "", {"23 0 - -", "15 0 - -", "21 0 - -"}},
        {[] { return set_text("name", "srv"); }, "Need to enable GRPC first\n", {}},
    };
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(steps[i].change(), steps[i].refusal);
        // Appliers run after the change is stored, on the library's thread.
        size_t want = steps[i].items.size();
        tessa_test::wait_for([want] {
            std::lock_guard<std::mutex> g(g_mu);
            return g_items.size() >= want;
        }, std::chrono::seconds(20));
        EXPECT_EQ(take_items(), steps[i].items);
    }
}

TEST(VeskCfg, ParseTableReachesEveryLeafOnce)
{
    const char *paths[TESSALD_CFG_LEAVES] = {
        "tessal/ord_A/grpc/running", "tessal/ord_A/grpc/tls/enable", "tessal/ord_A/grpc/tls/mutual",
        "tessal/ord_A/grpc/tls/trustpoint", "tessal/ord_A/grpc/notls", "tessal/ord_A/grpc/certauth",
        "tessal/ord_A/grpc/port", "tessal/ord_A/grpc/vrf", "tessal/ord_A/grpc/aaa/authorization/exec",
        "tessal/ord_A/grpc/aaa/authentication/login", "tessal/ord_A/grpc/certid", "tessal/ord_A/grpc/name",
        "tessal/ord_A/grpc/address-family", "tessal/ord_A/grpc/max-request-total",
        "tessal/ord_A/grpc/max-request-per-user", "tessal/ord_A/grpc/max-streams/total",
        "tessal/ord_A/grpc/max-streams/per-user", "tessal/ord_A/grpc/tls_cipher/default",
        "tessal/ord_A/grpc/tls_cipher/disable", "tessal/ord_A/grpc/tls_cipher/enable", "tessal/ord_A/grpc/dscp",
        "tessal/ord_A/grpc/min_ka_intvl", "tessal/ord_A/grpc/memory/limit", "tessal/ord_A/grpc/local-connection",
        "tessal/ord_A/grpc/grpc_tunnel/dest/a/port/1/enter", "tessal/ord_A/grpc/grpc_tunnel/dest/a/port/1/addr_family",
        "tessal/ord_A/grpc/grpc_tunnel/dest/a/port/1/vrf", "tessal/ord_A/grpc/grpc_tunnel/dest/a/port/1/src-intf",
        "tessal/ord_A/grpc/grpc_tunnel/dest/a/port/1/target",
        "tessal/ord_A/grpc/grpc_tunnel/dest/a/port/1/source/ipv4",
        "tessal/ord_A/grpc/grpc_tunnel/dest/a/port/1/source/ipv6", "tessal/ord_A/grpc/service-layer/a",
        "tessal/ord_A/grpc/tlsv1disable", "tessal/ord_A/grpc/listen-addresses", "tessal/ord_A/grpc/ttl",
        "tessal/ord_A/grpc/sr/enable", "tessal/ord_A/grpc/sr/te/enable",
        "tessal/ord_A/grpc/sr/te/policy-service/enable",
    };
    for (int i = 0; i < TESSALD_CFG_LEAVES; i++) {
        mdt_cfg_keys_t keys{};
        EXPECT_EQ(mdt_cfg_find_leaf(&tessald_cfg_bgen_data, paths[i], &keys), i) << paths[i];
    }
    mdt_cfg_keys_t keys{};
    EXPECT_EQ(mdt_cfg_find_leaf(&tessald_cfg_bgen_data, "tessal/ord_A/grpc/grpc_tunnel/dest/a/port/x/enter", &keys), -1);
    EXPECT_EQ(mdt_cfg_find_leaf(&tessald_cfg_bgen_data, "tessal/ord_A/grpc/tls", &keys), -1);
    EXPECT_EQ(mdt_cfg_find_leaf(&tessald_cfg_bgen_data, "tessal/ord_A/grpc/nothing", &keys), -1);
}

// The clear actions reach their slots; an action the daemon has no handler
// for, or that cannot be done here, says so.
TEST(VeskActions, ClearActionsReachTheirSlots)
{
    dravo_conn_t act = nullptr;
    ASSERT_EQ(dravo_bind(&act, "/action/", DRAVO_BIND_OPTION_OPER), 0u);
    auto run = [&](const char *path) {
        zumet st = 0;
        // The registrations appear once the library's thread has made them.
        tessa_test::wait_for([&] {
            st = dravo_item_set(act, path, DRAVO_ITEM_DATATYPE_FLAG, nullptr, 0, 0);
            return st != DRAVO_ERR_NOT_FOUND && st != DRAVO_ERR_NO_PROVIDER;
        });
        return st;
    };
    // The slots' entries only: the end-of-configuration item that follows
    // an earlier test's last change (it waited for the change's own item,
    // not for that end) can come in here, and is no part of an action.
    auto take_slots = [] {
        Items out;
        for (std::string &s : take_items())
            if (s.rfind("slot", 0) == 0)
                out.push_back(std::move(s));
        return out;
    };
    take_items();
    EXPECT_EQ(run("gnmi/gl/clear_statistics"), 0u);
    EXPECT_EQ(take_slots(), Items{"slot10"});
    EXPECT_EQ(run("gnoi/gl/clear_statistics"), 0u);
    EXPECT_EQ(take_slots(), Items{"slot11"});
    EXPECT_NE(run("tessal/gl/clear_statistics"), 0u);
    EXPECT_NE(run("tessal/gl/clear_session"), 0u);
    // Clearing the trace buffers involves no slot.
    EXPECT_EQ(run("tessal/gl/clear_trace"), 0u);
    EXPECT_EQ(take_slots(), Items{});
    dravo_unbind(act);
}

// Resolver lists to text: IPv4 and IPv6 in list order, one blank apart; an
// entry of another family is skipped.
TEST(VeskPlatform, AddrinfoAddressText)
{
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
    sockaddr_in6 other{};
    other.sin6_family = AF_UNIX;
    addrinfo c{}, b{}, a{};
    a.ai_addr = reinterpret_cast<sockaddr *>(&v4);
    a.ai_addrlen = sizeof v4;
    a.ai_next = &b;
    b.ai_addr = reinterpret_cast<sockaddr *>(&other);
    b.ai_addrlen = sizeof other;
    b.ai_next = &c;
    c.ai_addr = reinterpret_cast<sockaddr *>(&v6);
    c.ai_addrlen = sizeof v6;
    char *text = tessal_addrinfo_addr(&a);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "192.0.2.7 2001:db8::1");
    free(text);
    EXPECT_EQ(tessal_addrinfo_addr(nullptr), nullptr);
    char buf[46];
    EXPECT_EQ(tessal_sockaddr_ntop(reinterpret_cast<sockaddr *>(&other), buf, sizeof buf), nullptr);
    EXPECT_EQ(errno, EAFNOSUPPORT);
}

// A key file reaches its checkpoint table as whole records of the bytes
// read: 4067, 4067 and 1866 bytes, zero bytes and percent signs included.
TEST(VeskChkpt, KeyFileSavedAsRecordsOfTheBytesRead)
{
    std::string key(10000, 'k');
    key[100] = '\0';
    key[9998] = '%';
    std::string dir = g_root->host("/misc/config/grpc");
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    int fd = open((dir + "/tessal.key").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, key.data(), key.size()), static_cast<ssize_t>(key.size()));
    close(fd);

    chkpt_tbldesc_t desc;
    chkpt_tbldesc_init(&desc);
    desc.tbl_name = 1;
    desc.rec_size = 4068;
    int existed = 0;
    chkpt_tbl_hdl_t h = 0;
    ASSERT_EQ(chkpt_register(&desc, 100, &existed, &h), 0u);

    std::vector<uint32_t> lens;
    std::string joined;
    auto read_table = [&] {
        lens.clear();
        joined.clear();
        chkpt_iter_t it;
        if (chkpt_iterate_start(h, &it) != 0)
            return false;
        char buf[4068];
        for (;;) {
            uint32_t len = 0;
            chkpt_objid_t obj = 0;
            if (chkpt_iterate_next(it, buf, sizeof buf, &len, &obj) != 0 || !obj)
                break;
            lens.push_back(len);
            joined.append(buf, len);
        }
        chkpt_iterate_end(it);
        return true;
    };
    // The library registers its table on a thread of its own; until then
    // a sync is skipped.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        tessald_chkpt_sync_file("/misc/config/grpc/tessal.key");
        return read_table() && lens.size() == 3;
    }));
    EXPECT_EQ(lens, (std::vector<uint32_t>{4067, 4067, 1866}));
    EXPECT_EQ(joined, key);
    // A second sync replaces the records instead of adding to them.
    tessald_chkpt_sync_file("/misc/config/grpc/tessal.key");
    ASSERT_TRUE(read_table());
    EXPECT_EQ(lens.size(), 3u);
    EXPECT_EQ(joined, key);
    // Other paths are skipped.
    EXPECT_EQ(tessald_chkpt_sync_file("/misc/config/other/tessal.key"), 0);
}

TEST(VeskCfg, CipherListCheck)
{
    struct Case {
        const char *list;
        int ok;
        const char *msg;
    } cases[] = {
        {"aes128-sha,,aes256-sha", 1, nullptr},
        {"ecdhe-rsa-chacha20-poly1305", 1, nullptr},
        {",aes128-sha", 0, "Contains a leading or trailing ','"},
        {"aes128-sha,", 0, "Contains a leading or trailing ','"},
        {"aes128-sha,aes128-sha", 0, "Duplicate cipher: 'aes128-sha'"},
        {"aes128-sha,des", 0, "Invalid cipher: 'des'"},
        {"", 0, "Exceeded length: 0"},
    };
    for (const Case &c : cases) {
        char *msg = nullptr;
        EXPECT_EQ(tls_cipher_verify(c.list, &msg) != 0, c.ok != 0) << c.list;
        EXPECT_STREQ(msg, c.msg) << c.list;
        free(msg);
    }
    std::string longest(369, 'a'), too_long(400, 'a');
    char *msg = nullptr;
    EXPECT_EQ(tls_cipher_verify(too_long.c_str(), &msg), 0);
    EXPECT_STREQ(msg, "Exceeded length: 370");
    free(msg);
    msg = nullptr;
    EXPECT_EQ(tls_cipher_verify(longest.c_str(), &msg), 0);
    EXPECT_EQ(std::string(msg), std::string("Invalid cipher: '") + std::string(46, 'a'));
    free(msg);
    EXPECT_EQ(tls_cipher_verify(nullptr, &msg), 0);
}

}  // namespace

// Records of daemon slots the library publishes, read back by another
// process through the store: a state of 33 listen addresses keeps the first
// 32, and a gNOI summary text of 300 bytes is cut to 255.
namespace {

std::string run_oper_show(const char *mode, const char *path)
{
    std::string cmd = tessa_test::bin_path("oper_show") + " " + mode + " " + path + " 2>&1";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string field(const std::string &out, const std::string &name)
{
    size_t at = ("\n" + out).find("\n" + name + " ");
    if (at == std::string::npos)
        return "(missing)";
    size_t b = at + name.size() + 1;
    return out.substr(b, out.find('\n', b) - b);
}

}  // namespace

TEST(VeskRecords, StateAndGnoiThroughTheStore)
{
    tessal_infra_context_t *ctx = nullptr;
    tessa_test::wait_for([&] { return (ctx = tessal_infra_ctx()) != nullptr; });
    ASSERT_NE(ctx, nullptr);

    std::string out;
    tessa_test::wait_for([&] {
        out = run_oper_show("get", "/oper/tessal/gl/state");
        return field(out, "@record") != "(missing)";
    });
    EXPECT_EQ(field(out, "@record"), "grpc_state 5.0") << out;
    EXPECT_EQ(field(out, "ListenAddressCount"), "32");
    EXPECT_EQ(field(out, "laddrs[31].laddr"), "10.0.0.32");
    EXPECT_EQ(field(out, "Port"), "57400");
    EXPECT_EQ(field(out, "AddressFamily"), "2");

    // The overlay registers on its own, after the state record can be read.
    tessa_test::wait_for([&] {
        out = run_oper_show("get", "/oper/overlays/gl/oc_tessal/openconfig-system/system/grpc-servers/"
                                   "grpc-server__list_S__bag_overlay_oc_tessal_grpc_server/DEFAULT");
        return field(out, "State.ListenAddresses.count") != "(missing)";
    });
    EXPECT_EQ(field(out, "State.ListenAddresses.count"), "33") << out;

    out = run_oper_show("get", "/oper/gnoi/gl/statistics");
    EXPECT_EQ(field(out, "Time.Requests"), "5") << out;
    EXPECT_EQ(field(out, "Time.TimeJson"), std::string(255, 'j'));
    EXPECT_EQ(field(out, "LoadCertBundle.Requests"), "2");
    EXPECT_EQ(field(out, "LoadCertBundle.Aborted"), "0");
    EXPECT_EQ(field(out, "Ping.PingJson"), "");  // the daemon gave no text
}

namespace {

std::atomic<uint32_t> g_session_id{0};
std::atomic<int> g_session_replies{0};

int on_session_edit(int64_t, const char *status, int32_t, int64_t, uint32_t id)
{
    if (!status || !*status)
        g_session_id = id;
    g_session_replies++;
    return 0;
}

int on_session_commit(int64_t, const char *, int32_t, int64_t)
{
    g_session_replies++;
    return 0;
}

}  // namespace

// The sessions list shows the front end's open edit sessions as they are.
TEST(VeskRecords, SessionsOfTheFrontEnd)
{
    tessal_infra_context_t *ctx = nullptr;
    tessa_test::wait_for([&] { return (ctx = tessal_infra_ctx()) != nullptr; });
    ASSERT_NE(ctx, nullptr);
    const char *session_list = "/oper/tessal/gl/session/";
    std::string out = run_oper_show("datalist", session_list);
    EXPECT_EQ(out.find("@record"), std::string::npos) << out;

    const char *user = "operator-with-a-long-name";
    ASSERT_EQ(yfed_api_edit_config(1, nullptr, R"({"tessa-sys:box":{"name":"a"}})", user, "pw", 1, on_session_edit,
                                   7, 3, 0, 0),
              0);
    ASSERT_TRUE(tessa_test::wait_for([] { return g_session_replies == 1; }));
    ASSERT_NE(g_session_id.load(), 0u);
    ASSERT_EQ(yfed_api_edit_config_next(2, nullptr, R"({"tessa-sys:box":{"name":"b"}})", user, "pw", 4,
                                        on_session_edit, 7, g_session_id, 3, 0, 0),
              0);
    ASSERT_TRUE(tessa_test::wait_for([] { return g_session_replies == 2; }));

    out = run_oper_show("datalist", session_list);
    struct {
        const char *name;
        std::string value;
    } want[] = {{"/@record", "grpc_sessions_info_b 5.0"},
                {"/SessionID", std::to_string(g_session_id.load())},
                {"/LastOpReqType", "replace"},
                {"/SessionUser", std::string(user).substr(0, 19)},
                {"/ReqEnqueued", "2"},
                {"/ReqDequeued", "2"},
                {"/ReqQueueLen", "0"},
                {"/MaxeverReqQueueLen", "1"}};
    for (const auto &w : want)
        EXPECT_EQ(field(out, w.name), w.value) << w.name << "\n" << out;
    EXPECT_NE(field(out, "/CreationTime"), "0");

    // A committed session leaves the list.
    ASSERT_EQ(yfed_api_edit_config_commit(3, user, "pw", on_session_commit, 7, g_session_id, 0), 0);
    ASSERT_TRUE(tessa_test::wait_for([] { return g_session_replies == 3; }));
    out = run_oper_show("datalist", session_list);
    EXPECT_EQ(out.find("@record"), std::string::npos) << out;
}

namespace {

// Items of the codes given taken so far, in order, the others dropped.
std::vector<std::string> items_of(const std::vector<std::string> &codes)
{
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<std::string> out;
    for (const auto &s : g_items)
        for (const auto &c : codes)
            if (s.rfind(c + " ", 0) == 0)
                out.push_back(s);
    return out;
}

}  // namespace

// After the broker comes back the library opens its connections again: an
// AAA user change is told once, not once per open.
TEST(VeskCfg, AaaChangeToldOnceAfterAReopen)
{
    dravo_conn_t aaa = nullptr;
    ASSERT_EQ(dravo_bind(&aaa, "/cfg/gl/aaa/", 0), 0u);
    auto set_secret = [&](const std::string &s) {
        return dravo_item_set(aaa, "username/any/0/secret", DRAVO_ITEM_DATATYPE_STRING, s.c_str(),
                              static_cast<uint32_t>(s.size() + 1), 0);
    };
    // The library's notice registration is there once a change reaches it.
    auto wait_registered = [&] {
        return tessa_test::wait_for([&] {
            take_items();
            return set_secret("probe") == 0 &&
                   tessa_test::wait_for([] { return !items_of({"100"}).empty(); }, std::chrono::milliseconds(500));
        });
    };
    auto change_then_mark = [&](const char *secret, uint32_t dscp) {
        take_items();
        EXPECT_EQ(set_secret(secret), 0u);
        // A configuration change after it: its item comes after the notice,
        // which travels on the same channel.
        EXPECT_EQ(set_u32("dscp", dscp), "");
        const std::string mark = "46 " + std::to_string(dscp) + " - -";
        EXPECT_TRUE(tessa_test::wait_for([&] {
            auto got = items_of({"46"});
            return std::find(got.begin(), got.end(), mark) != got.end();
        }));
        return items_of({"100"}).size();
    };
    ASSERT_TRUE(wait_registered());
    EXPECT_EQ(change_then_mark("one", 10), 1u);
    ASSERT_TRUE(g_broker->restart());
    ASSERT_TRUE(wait_registered());
    EXPECT_EQ(change_then_mark("two", 12), 1u);
    EXPECT_EQ(change_then_mark("three", 13), 1u);
    dravo_unbind(aaa);
}

// Tunnel sessions under their list keys: address and port, brackets
// dropped; a virtual source without an address is inactive, and a tunnel
// without a source interface publishes none of its parts.
TEST(VeskRecords, TunnelSessionsUnderTheirKeys)
{
    tessal_infra_context_t *ctx = nullptr;
    tessa_test::wait_for([&] { return (ctx = tessal_infra_ctx()) != nullptr; });
    ASSERT_NE(ctx, nullptr);
    std::string out;
    tessa_test::wait_for([&] {
        out = run_oper_show("datalist", "/oper/tessal/gl/tunnel-sessions/dest/");
        return out.find("@record") != std::string::npos;
    });
    struct {
        const char *name, *value;
    } want[] = {{"@count", "2"},
                {"fe80::1,57500/Address", "[fe80::1]:57500"},
                {"fe80::1,57500/VirtualIpEnabled", "true"},
                {"fe80::1,57500/VirtualIpStatus", "Inactive"},
                {"fe80::1,57500/StatusStr", "not found"},
                {"10.1.1.1,57500/Status", "1"},
                {"10.1.1.1,57500/SourceIp", "(none)"},
                {"10.1.1.1,57500/SourceInterface", "(none)"}};
    for (const auto &w : want)
        EXPECT_EQ(field(out, w.name), w.value) << w.name << "\n" << out;
}
