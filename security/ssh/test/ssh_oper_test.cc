// Session records: the block writers and the data-store records.
#include "ssh_oper.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dravo_testsupport.h"
#include "dravo_tuple.h"
#include "tessa_test.h"

namespace {

TEST(SshOper, BlockWritersKeepToTheirSlots)
{
    ssh_shmem_block_t b;
    memset(&b, 0, sizeof(b));
    EXPECT_EQ(update_sshd_session_details(nullptr, 0, 0, "t", 0, 0, 0, 0, "u", "a", 0, 1, "p", 0, 0, 0), 1);
    std::string user(100, 'u'), peer(300, 'p');
    EXPECT_EQ(update_sshd_session_details(&b, 1, 3, "vty3", -2, 5, 6, 4, user.c_str(), "keyboard-interactive-long-method",
                                          7, 1234, peer.c_str(), 18446744073709551615ull, 11, 22),
              0);
    EXPECT_EQ(b.chan_id[3], 3u);
    EXPECT_EQ(b.chan_state[3], 6u);
    EXPECT_EQ(b.conn_type[3], 7u);
    EXPECT_STREQ(b.tty[3], "vty3");
    EXPECT_EQ(strlen(b.user), 63u);
    EXPECT_EQ(strlen(b.peer), 255u);
    EXPECT_EQ(strlen(b.auth), 30u);
    EXPECT_STREQ(b.num64, "18446744073709551615");
    EXPECT_EQ(b.trail1, 11u);
    EXPECT_EQ(b.trail2, 22u);
    EXPECT_EQ(b.chan_max, 4u);
    EXPECT_EQ(update_sshd_session_details(&b, 1, 17, "x", 0, 0, 9, 2, nullptr, nullptr, 9, 1234, nullptr, 0, 0, 0),
              0);
    EXPECT_EQ(b.chan_max, 4u);  // the highest count stays
    for (uint32_t v : b.chan_state)
        EXPECT_NE(v, 9u);  // channel 17 writes no per-channel slot

    EXPECT_EQ(update_sshd_exit_reason(&b, 53), 0);
    EXPECT_EQ(update_sshd_exit_reason(&b, 54), 0);
    EXPECT_EQ(update_sshd_exit_reason(&b, -1), 0);
    EXPECT_EQ(b.exit_reasons[53], 1);
    for (int i = 0; i < 255; i++)
        update_sshd_exit_reason(&b, 0);
    EXPECT_EQ(b.exit_reasons[0], 255);
    update_sshd_exit_reason(&b, 0);
    EXPECT_EQ(b.exit_reasons[0], 0);  // wraps

    std::string longname(45, 'k');
    EXPECT_EQ(update_sshd_kexinfo_details(&b, 1, longname.c_str(), "h", "ci", "co", "mi", "mo"), 0);
    EXPECT_EQ(std::string(b.algs[0]), std::string(39, 'k'));
    EXPECT_STREQ(b.algs[5], "mo");
    EXPECT_EQ(update_sshd_session_start_time(&b, 77), 0);
    EXPECT_EQ(b.start_time, 77u);
}

pid_t dead_pid()
{
    pid_t p = fork();
    if (p == 0)
        _exit(0);
    waitpid(p, nullptr, 0);
    return p;
}

TEST(SshOper, DeadSessionRecordsAreRemovedAndSettingsRead)
{
    tessa_test::TempRoot root;
    dravo_test::Broker broker;
    ASSERT_TRUE(broker.ready());
    uint32_t t = 0;
    uint64_t v = 0;
    ssh_rekey_settings_get(&t, &v);
    EXPECT_EQ(t, 3600u);
    EXPECT_EQ(v, 1073741824ull);

    ASSERT_EQ(ssh_oper_bind(), 0u);
    dravo_conn_t srv = ssh_oper_server_conn();
    ssh_sshd_pid_publish();
    pid_t gone = dead_pid();
    auto server_rec = [&](const char *name, int32_t pid) {
        void *buf = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(tuple_pack(&buf, &len, SSH_SERVER_SESSION_FMT, "vty", pid, 0, 0, 0, "u", "p", "a", 0, "x",
                             static_cast<int64_t>(0), static_cast<int64_t>(0)),
                  0u);
        ASSERT_EQ(dravo_item_set(srv, name, DRAVO_ITEM_DATATYPE_TUPLE, buf, len, 0), 0u);
        free(buf);
    };
    server_rec("dead", gone);
    server_rec("zero", 0);
    server_rec("alive", getpid());
    ASSERT_EQ(dravo_item_set(srv, "junk", DRAVO_ITEM_DATATYPE_RAW, "zz", 2, 0), 0u);
    EXPECT_EQ(ssh_kex_info_record_update(1, gone, "a", "b", "c", "d", "e", "f", SSH_KEX_ADD, 2), 0);
    EXPECT_EQ(ssh_kex_info_record_update(1, getpid(), "a", "b", "c", "d", "e", "f", SSH_KEX_ADD, 2), 0);
    EXPECT_EQ(ssh_kex_info_record_update(1, getpid(), "a", "b", "c", "d", "e", "g", SSH_KEX_UPDATE, 2), 0);

    ssh_dead_session_info_cleanup();
    auto exists = [&](dravo_conn_t c, const char *name) {
        int32_t type = 0;
        void *val = nullptr;
        uint32_t len = 0;
        zumet rc = dravo_item_get(c, name, &type, &val, &len, 0);
        free(val);
        return rc == 0;
    };
    EXPECT_FALSE(exists(srv, "dead"));
    EXPECT_FALSE(exists(srv, "junk"));
    EXPECT_TRUE(exists(srv, "zero"));  // process id 0 is never taken as dead
    EXPECT_TRUE(exists(srv, "alive"));
    EXPECT_TRUE(exists(srv, "sshd_pid"));
    dravo_conn_t kex = nullptr;
    ASSERT_EQ(ssh_dravo_bind_node(&kex, SSH_OPER_KEX_ROOT, DRAVO_BIND_OPTION_OPER), 0u);
    EXPECT_FALSE(exists(kex, std::to_string(gone).c_str()));
    EXPECT_TRUE(exists(kex, std::to_string(getpid()).c_str()));
    _dravo_unbind(kex);
    EXPECT_EQ(ssh_kex_info_record_update(1, gone, "a", "b", "c", "d", "e", "f", SSH_KEX_DELETE, 2), 0);
    ssh_oper_unbind();

    dravo_conn_t cfg = nullptr;
    ASSERT_EQ(_dravo_bind(&cfg, SSH_SERVER_CMN_ROOT, 0), 0u);
    uint32_t sixty = 60, mb = 2048, to = 45;
    ASSERT_EQ(dravo_item_set(cfg, "rekey_time", DRAVO_ITEM_DATATYPE_UINT32, &sixty, 4, 0), 0u);
    ASSERT_EQ(dravo_item_set(cfg, "rekey_volume", DRAVO_ITEM_DATATYPE_UINT32, &mb, 4, 0), 0u);
    ASSERT_EQ(dravo_item_set(cfg, "timeout", DRAVO_ITEM_DATATYPE_UINT32, &to, 4, 0), 0u);
    _dravo_unbind(cfg);
    ssh_rekey_settings_get(&t, &v);
    EXPECT_EQ(t, 3600u);
    EXPECT_EQ(v, 2048ull << 20);
    uint32_t timeout = 30;
    ssh_timeout_get(&timeout);
    EXPECT_EQ(timeout, 45u);

    // A terminal's window size lands in the terminal name space.
    ssh_set_tty_window_size(7, 132, 50);
    dravo_conn_t tty = nullptr;
    ASSERT_EQ(_dravo_bind(&tty, "/oper/tty/gl/", DRAVO_BIND_OPTION_OPER), 0u);
    for (auto [item, want] : {std::pair<const char *, uint32_t>{"0x7/general/length", 50}, {"0x7/general/width", 132}}) {
        int32_t type = 0;
        void *val = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(dravo_item_get(tty, item, &type, &val, &len, 0), 0u) << item;
        uint32_t got = 0;
        memcpy(&got, val, 4);
        EXPECT_EQ(got, want) << item;
        free(val);
    }
    _dravo_unbind(tty);
    ssh_set_tty_window_size(0x10000, 80, 24);  // no such terminal: logged only
    EXPECT_NE(tessa_test::read_file(root.host("/var/log/syslog")).find("INFO_WINDOW_SIZE : Failed to set window size row: 24, column: 80"),
              std::string::npos);
}

}  // namespace
