// Checkpoint: an active process here, a standby and a restarted active as
// other processes.
#include <atomic>
#include <map>
#include <thread>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "chkpt.h"
#include "tessa_test.h"

using tessa_test::Proc;

namespace {

// Whether every thread of a process is stopped. A stop signal goes to one
// thread, which stops the others when it next runs: on a loaded machine the
// rest go on taking notices a while after kill returned.
bool stopped(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(tasks.c_str());
    if (!d)
        return false;
    bool all = true, any = false;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // The state follows the command name, which may hold ") ".
        const std::string st = tessa_test::read_file(tasks + "/" + e->d_name + "/stat");
        const size_t end = st.rfind(')');
        any = true;
        all = all && end != std::string::npos && end + 2 < st.size() && (st[end + 2] == 'T' || st[end + 2] == 't');
    }
    closedir(d);
    return any && all;
}

}  // namespace

TEST(Chkpt, StandbySeesChangesInOrderAndRestartIteratesInKeyOrder)
{
    tessa_test::TempRoot root;
    std::string sout = root.path() + "/standby.out";
    Proc standby({tessa_test::bin_path("chkpt_peer"), "standby", "1445"}, {}, sout);
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(sout).find("ready") != std::string::npos; }));

    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = 1445;
    ASSERT_EQ(0u, chkpt_init(&d));
    EXPECT_EQ(CHKPT_ERR_ALREADY_INIT, chkpt_init(&d));
    chkpt_tbldesc_t t;
    chkpt_tbldesc_init(&t);
    t.tbl_name = 2;
    t.version = 1;
    t.rec_size = 40;
    int existed = -1;
    chkpt_tbl_hdl_t h = 0;
    ASSERT_EQ(0u, chkpt_register(&t, 1000, &existed, &h));
    EXPECT_EQ(0, existed);

    chkpt_objid_t third, first, second;
    ASSERT_EQ(0u, chkpt_create(h, 30, &third));
    ASSERT_EQ(0u, chkpt_save(h, third, "third", 5));
    ASSERT_EQ(0u, chkpt_create(h, 10, &first));
    ASSERT_EQ(0u, chkpt_save(h, first, "first", 5));
    ASSERT_EQ(0u, chkpt_create(h, 20, &second));
    ASSERT_EQ(0u, chkpt_save(h, second, "second", 6));
    // The standby reads each record back when told of it, so it must have
    // done so before a record goes.
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(sout).find("op 5 second") != std::string::npos; }))
        << tessa_test::read_file(sout);
    ASSERT_EQ(0u, chkpt_delete(h, third));
    // Bad input changes nothing.
    std::string big(41, 'x');
    EXPECT_EQ(CHKPT_ERR_TOO_BIG, chkpt_save(h, first, big.data(), 41));
    EXPECT_EQ(CHKPT_ERR_NOT_FOUND, chkpt_delete(h, third));
    EXPECT_EQ(CHKPT_ERR_NOT_FOUND, chkpt_save(h + 1, first, "x", 1));
    uint32_t size = 0;
    EXPECT_EQ(0u, chkpt_getsize(h, second, &size));
    EXPECT_EQ(6u, size);

    const std::string want = "ready\nattach 2 1\nop 4\nop 5 third same\nop 4\nop 5 first same\nop 4\nop 5 second same\nop 6\n";
    EXPECT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(sout) == want; }))
        << tessa_test::read_file(sout);

    // The active goes; a new one finds the table and its records in key order.
    chkpt_shutdown();
    std::string out;
    EXPECT_EQ(0, tessa_test::run_capture({tessa_test::bin_path("chkpt_peer"), "iterate", "1445", "2"}, &out));
    EXPECT_EQ("existed 1\nfirst\nsecond\n", out);
    // A standby started later is offered the existing table.
    std::string s2 = root.path() + "/standby2.out";
    Proc late({tessa_test::bin_path("chkpt_peer"), "standby", "1445"}, {}, s2);
    EXPECT_TRUE(tessa_test::wait_for([&] {
        std::string o = tessa_test::read_file(s2);
        return o.find("ready\n") != std::string::npos && o.find("attach 2 1\n") != std::string::npos;
    }))
        << tessa_test::read_file(s2);
}

// Takeover: this process knew the table before an active (another process)
// made records and was killed; ids it hands out now are new, and the
// record the active created but never saved is nowhere. Temporary files a
// kill leaves are removed when a process loads the table.
TEST(Chkpt, TakeoverNeverReusesIdsAndUnsavedRecordsStayInvisible)
{
    tessa_test::TempRoot root;
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = 1446;
    ASSERT_EQ(0u, chkpt_init(&d));
    chkpt_tbldesc_t t;
    chkpt_tbldesc_init(&t);
    t.tbl_name = 3;
    t.version = 1;
    t.rec_size = 40;
    chkpt_tbl_hdl_t h = 0;
    ASSERT_EQ(0u, chkpt_register(&t, 1000, nullptr, &h));

    std::string aout = root.path() + "/active.out";
    Proc active({tessa_test::bin_path("chkpt_peer"), "active", "1446", "3", "3"}, {}, aout);
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(aout).find("ready") != std::string::npos; }))
        << tessa_test::read_file(aout);
    active.stop(9);
    std::set<chkpt_objid_t> used;
    {
        std::istringstream in(tessa_test::read_file(aout));
        std::string word;
        in >> word;
        ASSERT_EQ("ids", word);
        chkpt_objid_t id;
        while (in >> id)
            used.insert(id);
    }
    ASSERT_EQ(4u, used.size());
    for (int i = 0; i < 3; i++) {
        chkpt_objid_t id = 0;
        ASSERT_EQ(0u, chkpt_create(h, 10 + i, &id));
        EXPECT_EQ(0u, used.count(id)) << "id " << id << " reused";
        used.insert(id);
        std::string v = "b" + std::to_string(i);
        ASSERT_EQ(0u, chkpt_save(h, id, v.data(), (uint32_t)v.size()));
    }
    std::string stale = root.path() + "/var/chkpt/1446/t3_v1/.meta.4194305.tmp";
    FILE *f = fopen(stale.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    chkpt_shutdown();
    std::string out;
    EXPECT_EQ(0, tessa_test::run_capture({tessa_test::bin_path("chkpt_peer"), "iterate", "1446", "3"}, &out));
    EXPECT_EQ("existed 1\nb0\nb1\nb2\na0\na1\na2\n", out);
    EXPECT_FALSE(tessa_test::file_exists(stale));
}

TEST(Chkpt, GoActiveNeedsInitAndIsRecordedUntilShutdown)
{
    tessa_test::TempRoot root;
    EXPECT_EQ(CHKPT_ERR_NOT_INIT, chkpt_goactive());
    EXPECT_EQ(0, chkpt_is_active());
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = 1447;
    ASSERT_EQ(0u, chkpt_init(&d));
    EXPECT_EQ(0, chkpt_is_active());
    EXPECT_EQ(0u, chkpt_goactive());
    EXPECT_EQ(1, chkpt_is_active());
    chkpt_shutdown();
    EXPECT_EQ(0, chkpt_is_active());
}

// A burst of changes larger than a socket's queue reaches the standby whole
// and in order (an empty datagram before it is passed over), and a standby
// that went and came back gets the changes made after: the gone one's
// socket, which the active had connected to, is removed at the next change.
TEST(Chkpt, BurstReachesStandbyInOrderAndGonePeerIsDropped)
{
    tessa_test::TempRoot root;
    std::string peers = root.path() + "/var/chkpt/1448/peers/";
    std::string s1 = root.path() + "/standby1.out";
    Proc first({tessa_test::bin_path("chkpt_peer"), "standby", "1448"}, {}, s1);
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(s1).find("ready") != std::string::npos; }));

    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = 1448;
    ASSERT_EQ(0u, chkpt_init(&d));
    chkpt_tbldesc_t t;
    chkpt_tbldesc_init(&t);
    t.tbl_name = 4;
    t.version = 1;
    t.rec_size = 40;
    chkpt_tbl_hdl_t h = 0;
    ASSERT_EQ(0u, chkpt_register(&t, 1000, nullptr, &h));
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(s1).find("attach 4 1\n") != std::string::npos; }));
    {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::string p = peers + std::to_string(first.pid()) + ".sock";
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", p.c_str());
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(0, sendto(fd, "", 0, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
        close(fd);
    }
    std::string want = "ready\nattach 4 1\n";
    for (int i = 0; i < 200; i++) {
        chkpt_objid_t id = 0;
        std::string v = "r" + std::to_string(i);
        ASSERT_EQ(0u, chkpt_create(h, i, &id));
        ASSERT_EQ(0u, chkpt_save(h, id, v.data(), (uint32_t)v.size()));
        want += "op 4\nop 5 " + v + " same\n";
    }
    EXPECT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(s1) == want; }))
        << tessa_test::read_file(s1).substr(0, 400);

    std::string gone = peers + std::to_string(first.pid()) + ".sock";
    first.stop(9);
    ASSERT_TRUE(tessa_test::file_exists(gone));
    std::string s2 = root.path() + "/standby2.out";
    Proc second({tessa_test::bin_path("chkpt_peer"), "standby", "1448"}, {}, s2);
    // The table exists before this standby starts, so its attach may be
    // printed before or after its own "ready": the change is made once both
    // are out, so it comes after either order.
    ASSERT_TRUE(tessa_test::wait_for([&] {
        const std::string out = tessa_test::read_file(s2);
        return out.find("attach 4 1\n") != std::string::npos && out.find("ready\n") != std::string::npos;
    }));
    chkpt_objid_t id = 0;
    ASSERT_EQ(0u, chkpt_create(h, 500, &id));
    ASSERT_EQ(0u, chkpt_save(h, id, "late", 4));
    EXPECT_TRUE(tessa_test::wait_for([&] {
        const std::string out = tessa_test::read_file(s2);
        return out == "ready\nattach 4 1\nop 4\nop 5 late same\n" || out == "attach 4 1\nready\nop 4\nop 5 late same\n";
    })) << tessa_test::read_file(s2);
    EXPECT_FALSE(tessa_test::file_exists(gone));
    chkpt_shutdown();
}

// A standby that does not take its notices for a while (stopped here; a
// starved process on a loaded machine alike) holds the writer once its
// queue is full: each change still reaches it, in order, when it takes
// them again. A notice dropped there stays lost: that standby never learns
// of the record.
TEST(Chkpt, StandbyThatStopsTakingGetsEveryChangeWhenItResumes)
{
    tessa_test::TempRoot root;
    std::string s1 = root.path() + "/standby.out";
    Proc standby({tessa_test::bin_path("chkpt_peer"), "standby", "1449"}, {}, s1);
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(s1).find("ready") != std::string::npos; }));

    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = 1449;
    ASSERT_EQ(0u, chkpt_init(&d));
    chkpt_tbldesc_t t;
    chkpt_tbldesc_init(&t);
    t.tbl_name = 5;
    t.version = 1;
    t.rec_size = 40;
    chkpt_tbl_hdl_t h = 0;
    ASSERT_EQ(0u, chkpt_register(&t, 1000, nullptr, &h));
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(s1).find("attach 5 1\n") != std::string::npos; }));

    ASSERT_EQ(0, kill(standby.pid(), SIGSTOP));
    ASSERT_TRUE(tessa_test::wait_for([&] { return stopped(standby.pid()); }));
    // Twice as many notices as a datagram queue holds.
    int qlen = atoi(tessa_test::read_file("/proc/sys/net/unix/max_dgram_qlen").c_str());
    const int n = qlen > 0 ? qlen : 10;
    std::string want = "ready\nattach 5 1\n";
    for (int i = 0; i < n; i++)
        want += "op 4\nop 5 s" + std::to_string(i) + " same\n";
    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    std::thread writer([&] {
        for (int i = 0; i < n; i++) {
            chkpt_objid_t id = 0;
            std::string v = "s" + std::to_string(i);
            failed += chkpt_create(h, i, &id) != 0;
            failed += chkpt_save(h, id, v.data(), (uint32_t)v.size()) != 0;
        }
        done = true;
    });
    // Past the send timeout (2 s) of a send into the full queue: a writer
    // that drops notices is through by then, one that waits is not.
    tessa_test::wait_for([&] { return done.load(); }, std::chrono::seconds(3));
    EXPECT_EQ(0, kill(standby.pid(), SIGCONT));
    EXPECT_TRUE(tessa_test::wait_for([&] { return done.load(); }, std::chrono::seconds(60)));
    writer.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(s1) == want; }))
        << tessa_test::read_file(s1);
    chkpt_shutdown();
}

namespace {

// The records a mirror standby holds, from what it printed: table and
// object id to bytes. A record saved that it was neither told was made nor
// found in a walk holds "unmade:" before its bytes.
std::map<std::pair<uint32_t, chkpt_objid_t>, std::string> mirrored(const std::string &out)
{
    std::map<std::pair<uint32_t, chkpt_objid_t>, std::string> held;
    std::istringstream in(out);
    std::string what;
    uint32_t tbl = 0;
    chkpt_objid_t id = 0;
    while (in >> what) {
        if (what == "has" && in >> tbl >> id >> what)
            held[{tbl, id}] = what;
        else if (what == "new" && in >> tbl >> id)
            held[{tbl, id}] = "";
        else if (what == "set" && in >> tbl >> id >> what)
            held[{tbl, id}] = held.count({tbl, id}) ? what : "unmade:" + what;
        else if (what == "del" && in >> tbl >> id)
            held.erase({tbl, id});
        else
            in.ignore(1 << 20, '\n');
    }
    return held;
}

std::string show(const std::map<std::pair<uint32_t, chkpt_objid_t>, std::string> &m)
{
    std::string s;
    for (auto &r : m)
        s += std::to_string(r.first.first) + "/" + std::to_string(r.first.second) + "=" + r.second + " ";
    return s;
}

// A standby (chkpt_peer in the mode given) that stays stopped past the
// writer's wait holds it no longer: the writer goes on, and the standby,
// once it reads again, is told every table again. It ends with each record
// the active holds, the ones saved again with their last bytes, none of
// those deleted meanwhile, and, when it walks the tables offered, the table
// made meanwhile; a record made meanwhile is told as made, then saved, and
// one it held as saved only.
void told_every_table_again(const char *mode, uint32_t app)
{
    const bool walks = strcmp(mode, "mirror") == 0;
    tessa_test::TempRoot root;
    ASSERT_EQ(0, setenv("CHKPT_PEER_WAIT_SECS", "1", 1));
    std::string s1 = root.path() + "/mirror.out";
    Proc standby({tessa_test::bin_path("chkpt_peer"), mode, std::to_string(app)}, {}, s1);
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(s1).find("ready") != std::string::npos; }));

    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = app;
    zumet up = chkpt_init(&d);
    unsetenv("CHKPT_PEER_WAIT_SECS");
    ASSERT_EQ(0u, up);
    auto table = [](uint32_t name) {
        chkpt_tbldesc_t t;
        chkpt_tbldesc_init(&t);
        t.tbl_name = name;
        t.version = 1;
        t.rec_size = 40;
        chkpt_tbl_hdl_t h = 0;
        EXPECT_EQ(0u, chkpt_register(&t, 1000, nullptr, &h));
        return h;
    };
    std::map<std::pair<uint32_t, chkpt_objid_t>, std::string> want;
    std::atomic<int> failed{0};
    auto save = [&](chkpt_tbl_hdl_t h, uint32_t name, uint64_t key, const std::string &v) {
        chkpt_objid_t id = 0;
        failed += chkpt_create(h, key, &id) != 0;
        failed += chkpt_save(h, id, v.data(), (uint32_t)v.size()) != 0;
        want[{name, id}] = v;
        return id;
    };
    chkpt_tbl_hdl_t h = table(6);
    std::vector<chkpt_objid_t> early;
    for (int i = 0; i < 3; i++)
        early.push_back(save(h, 6, i, "k" + std::to_string(i)));
    ASSERT_TRUE(tessa_test::wait_for([&] { return mirrored(tessa_test::read_file(s1)) == want; }))
        << tessa_test::read_file(s1);

    ASSERT_EQ(0, kill(standby.pid(), SIGSTOP));
    ASSERT_TRUE(tessa_test::wait_for([&] { return stopped(standby.pid()); }));
    // Twice as many notices as a datagram queue holds, then more after the
    // writer stopped waiting: a delete and a save again of records the
    // standby knew, and a table it was never offered.
    int qlen = atoi(tessa_test::read_file("/proc/sys/net/unix/max_dgram_qlen").c_str());
    const int n = qlen > 0 ? qlen : 10;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < n; i++)
            save(h, 6, 100 + i, "n" + std::to_string(i));
        done = true;
    });
    const bool through = tessa_test::wait_for([&] { return done.load(); }, std::chrono::seconds(60));
    if (!through)
        kill(standby.pid(), SIGCONT);  // a writer that waits on for good: let it finish
    writer.join();
    ASSERT_TRUE(through) << "the writer waited on for the stopped standby";
    failed += chkpt_delete(h, early[0]) != 0;
    want.erase({6, early[0]});
    failed += chkpt_save(h, early[1], "k1b", 3) != 0;
    want[{6, early[1]}] = "k1b";
    const chkpt_objid_t t7 = save(table(7), 7, 1, "t7");
    if (!walks)
        want.erase({7, t7});  // offered, never walked: none of its records reach it
    EXPECT_EQ(0, failed.load());

    const size_t stopped_at = tessa_test::read_file(s1).size();
    ASSERT_EQ(0, kill(standby.pid(), SIGCONT));
    EXPECT_TRUE(tessa_test::wait_for([&] { return mirrored(tessa_test::read_file(s1)) == want; }))
        << show(mirrored(tessa_test::read_file(s1))) << "\nwant " << show(want);
    // The records it held are not told as made again.
    const std::string again = tessa_test::read_file(s1).substr(stopped_at);
    for (chkpt_objid_t id : {early[1], early[2]})
        EXPECT_EQ(again.find("new 6 " + std::to_string(id) + "\n"), std::string::npos) << id << "\n" << again;
    // Changes after it read again reach it as notices.
    failed += chkpt_delete(h, early[2]) != 0;
    want.erase({6, early[2]});
    save(h, 6, 500, "late");
    EXPECT_EQ(0, failed.load());
    EXPECT_TRUE(tessa_test::wait_for([&] { return mirrored(tessa_test::read_file(s1)) == want; }))
        << show(mirrored(tessa_test::read_file(s1))) << "\nwant " << show(want);
    chkpt_shutdown();
}
}  // namespace

TEST(Chkpt, StandbyStoppedPastTheWaitIsToldEveryTableAgain) { told_every_table_again("mirror", 1450); }

// A standby that never walks its tables, so never loads them, holds what
// the notices told it; its resynchronisation tells it so.
TEST(Chkpt, StandbyThatNeverWalksIsToldEveryTableAgainAsItHoldsThem) { told_every_table_again("follow", 1451); }

// A standby that found its queue dry and was held before it looked at its
// mark (here: waiting for the mark's lock, then stopped) finds a mark that a
// writer made after filling the queue again. The notices queued before the
// mark are older than the tables it reads for the mark: taken after them,
// they would leave it with records as first saved, or as just made, and the
// saves the mark stands for would never reach it.
TEST(Chkpt, StandbyTakesTheNoticesQueuedBeforeItsMarkFirst)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(0, setenv("CHKPT_PEER_WAIT_SECS", "1", 1));
    std::string s1 = root.path() + "/follow.out";
    Proc standby({tessa_test::bin_path("chkpt_peer"), "follow", "1452"}, {}, s1);
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(s1).find("ready") != std::string::npos; }));
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = 1452;
    zumet up = chkpt_init(&d);
    unsetenv("CHKPT_PEER_WAIT_SECS");
    ASSERT_EQ(0u, up);
    chkpt_tbldesc_t t;
    chkpt_tbldesc_init(&t);
    t.tbl_name = 8;
    t.version = 1;
    t.rec_size = 40;
    chkpt_tbl_hdl_t h = 0;
    ASSERT_EQ(0u, chkpt_register(&t, 1000, nullptr, &h));
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::read_file(s1).find("attach 8 1\n") != std::string::npos; }));

    // The mark, made here and locked: the standby's next look at it waits.
    const std::string mark = root.path() + "/var/chkpt/1452/peers/" + std::to_string(standby.pid()) + ".resync";
    int mfd = open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(mfd, 0);
    ASSERT_EQ(0, flock(mfd, LOCK_EX));
    std::map<std::pair<uint32_t, chkpt_objid_t>, std::string> want;
    int failed = 0;
    auto save = [&](chkpt_objid_t id, const std::string &v) {
        failed += chkpt_save(h, id, v.data(), (uint32_t)v.size()) != 0;
        want[{8, id}] = v;
    };
    chkpt_objid_t first = 0;
    failed += chkpt_create(h, 1, &first) != 0;
    save(first, "w");
    const std::string waiter = " " + std::to_string(standby.pid()) + " ";
    ASSERT_TRUE(tessa_test::wait_for([&] {
        std::istringstream locks(tessa_test::read_file("/proc/locks"));
        for (std::string l; std::getline(locks, l);)
            if (l.find("-> FLOCK") != std::string::npos && l.find(waiter) != std::string::npos)
                return true;
        return false;
    })) << tessa_test::read_file("/proc/locks");
    ASSERT_EQ(0, kill(standby.pid(), SIGSTOP));
    ASSERT_TRUE(tessa_test::wait_for([&] { return stopped(standby.pid()); }));
    close(mfd);

    // Twice as many notices as its queue holds, then each record saved
    // again: the writer waits, marks it and tells it nothing more.
    int qlen = atoi(tessa_test::read_file("/proc/sys/net/unix/max_dgram_qlen").c_str());
    const int n = qlen > 0 ? qlen : 10;
    std::vector<chkpt_objid_t> ids(n);
    for (int i = 0; i < n; i++) {
        failed += chkpt_create(h, 10 + i, &ids[i]) != 0;
        save(ids[i], "v" + std::to_string(i));
    }
    for (int i = 0; i < n; i++)
        save(ids[i], "last" + std::to_string(i));
    EXPECT_EQ(0, failed);
    ASSERT_EQ(0, kill(standby.pid(), SIGCONT));
    EXPECT_TRUE(tessa_test::wait_for([&] { return mirrored(tessa_test::read_file(s1)) == want; }))
        << show(mirrored(tessa_test::read_file(s1))) << "\nwant " << show(want);
    chkpt_shutdown();
}
