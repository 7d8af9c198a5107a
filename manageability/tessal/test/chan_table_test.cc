/*
 * Checks how front-end replies reach the request waiting for them, then the credential keys and
 * cache, the authentication results and the stream limits. A ChanRequest opens an id in the
 * channel table; the tessal_*_rsp functions look that id up and put a ConfigResult on the
 * request's queue, where recv() takes it. After the request is removed, the same calls return -1.
 * The table, the flags and the recorded streams are reached through global functions, so what one
 * test leaves there can affect the next.
 */
#include <gtest/gtest.h>

#include <thread>

#include "capture.h"
#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "chan/chan_table.h"
#include "front/auth.h"
#include "front/streams.h"
#include "kit/flags.h"
#include "kit/vesk_auth.h"

using namespace tessal;

TEST(ChanTable, IdsInsertAndReplies)
{
    // The exact value holds only if nothing in the process has taken an id before this point.
    int64_t first = newChanID();
    EXPECT_EQ(first, 1) << "the first id handed out is 1";
    EXPECT_EQ(newChanID(), 2);

    ChanRequest a;
    int64_t id = a.open();
    auto other = std::make_shared<RspChan>(1);
    // An id already in the table is refused with -1, and the new queue does not replace the old
    // one.
    EXPECT_EQ(chanTable().insertChan(id, tessalChanParam{id, 0, other, std::make_shared<Cancel>()}), -1);
    // The lookup returns with the table locked, so the unlock comes before the ASSERT: a failing
    // ASSERT returns from the test at once and would leave the lock held.
    auto [p, found] = chanTable().lockFindChan(id);
    chanTable().unlock();
    ASSERT_TRUE(found);
    EXPECT_EQ(p.rspChan.get(), &a.queue()) << "the first entry stays";

    // Edit replies: status rules.
    struct Case {
        // An empty status passes with its commit id. A status that already is an errors document
        // passes unchanged, but its commit id 42 becomes 0. Plain text is wrapped into such a
        // document and keeps 42.
        const char *status;
        uint32_t commit;
        std::string want_status;
        uint32_t want_commit;
    } cases[] = {
        {"", 42, "", 42},
        {R"({"zorvane-grpc:errors":{"error":[]}})", 42, R"({"zorvane-grpc:errors":{"error":[]}})", 0},
        {"plain failure", 42,
         R"({"zorvane-grpc:errors":{"error":[{"error-type":"protocol","error-severity":"error",)"
         R"("error-message":"plain failure"}]}})",
         42},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(tessal_edit_config_rsp(9, c.status, 0, id, c.commit), 0);
        ConfigResult r;
        // The deadline turns a lost reply into a failed assertion instead of a test that hangs.
        ASSERT_EQ(a.queue().recv(&r, nullptr, after(std::chrono::seconds(5))), ChanStatus::Ok);
        EXPECT_EQ(r.Status, c.want_status);
        EXPECT_EQ(r.CommitID, c.want_commit);
        EXPECT_EQ(r.lastResponse, 1);
        EXPECT_EQ(r.ReqId, 9);
    }
    ASSERT_EQ(tessal_commit_config_rsp(9, "", 0, id), 0);
    ConfigResult r;
    ASSERT_EQ(a.queue().recv(&r), ChanStatus::Ok);
    EXPECT_EQ(r.CommitID, 0u);
    EXPECT_EQ(r.lastResponse, 1);
    // Null data of length zero, with a null status, is a valid reply and arrives as an empty
    // string.
    ASSERT_EQ(tessal_get_rsp(9, 1, nullptr, 0, nullptr, 0, id), 0);
    ASSERT_EQ(a.queue().recv(&r), ChanStatus::Ok);
    EXPECT_EQ(r.Bytes, "");

    a.remove();
    std::string out = capture_traces([&] { EXPECT_EQ(tessal_get_rsp(9, 1, "x", 1, "", 0, id), -1); });
    EXPECT_NE(out.find("No channel: client-req-id=9, chanID=" + std::to_string(id) + ", lastResponse 1, Status ''"),
              std::string::npos)
        << out;
    out = capture_traces([&] { EXPECT_EQ(tessal_edit_config_rsp(9, "", 0, id, 1), -1); });
    EXPECT_EQ(out.find("No channel"), std::string::npos) << "an edit reply for a removed id is not traced";
    // remove() has already taken the entry out, so deleting it again finds nothing.
    EXPECT_EQ(chanTable().deleteChan(id), -1);
}

// A reply for a handler that has left never blocks the front end's thread.
TEST(ChanTable, ReplyForAGoneHandlerDoesNotBlock)
{
    // With room for a single record, one unread reply is enough to make the next sender wait.
    flags().chan_buf = 1;
    auto req = std::make_unique<ChanRequest>();
    int64_t id = req->open();
    ASSERT_EQ(tessal_get_rsp(1, 0, "a", 1, "", 0, id), 0);  // fills the queue
    // Starts at 1, which is neither the success value 0 nor the failure value -1, so an unset
    // result cannot pass.
    std::atomic<int> rc{1};
    std::thread front([&] { rc = tessal_get_rsp(1, 0, "b", 1, "", 0, id); });
    // The handler leaves without reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Destroying the request has to release the waiting sender, or the join below never returns.
    // If the thread is late and has not called yet, it finds the id gone and gets -1 as well.
    req.reset();
    front.join();
    EXPECT_EQ(rc.load(), -1);
    // While the handler is there, a get reply waits for room and is
    // delivered after the records before it.
    {
        ChanRequest h;
        int64_t id1 = h.open();
        ASSERT_EQ(tessal_get_rsp(1, 0, "a", 1, "", 0, id1), 0);
        std::atomic<int> rc1{1};
        std::thread later([&] { rc1 = tessal_get_rsp(1, 1, "b", 1, "", 0, id1); });
        // Most likely waiting for room by then; delivered either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ConfigResult r;
        ASSERT_EQ(h.queue().recv(&r, nullptr, after(std::chrono::seconds(30))), ChanStatus::Ok);
        EXPECT_EQ(r.Bytes, "a");
        ASSERT_EQ(h.queue().recv(&r, nullptr, after(std::chrono::seconds(30))), ChanStatus::Ok);
        EXPECT_EQ(r.Bytes, "b");
        EXPECT_EQ(r.lastResponse, 1);
        later.join();
        EXPECT_EQ(rc1.load(), 0);
    }
    // An edit reply into a full queue returns at once too.
    ChanRequest b;
    int64_t id2 = b.open();
    ASSERT_EQ(tessal_edit_config_rsp(1, "", 0, id2, 1), 0);
    // Unlike a get reply, an edit reply does not wait for room: the second one is refused with -1
    // although the handler is still there.
    EXPECT_EQ(tessal_edit_config_rsp(1, "", 0, id2, 2), -1);
    // Keeps later tests from opening queues that hold a single record.
    flags().chan_buf = 10;
}

TEST(Auth, KeysAndChecks)
{
    // Joined with a plain colon both would read "a:b:c", so the key has to keep user and password
    // apart.
    auth::creds a{"a:b", "c", "", auth::Metadata}, b{"a", "b:c", "", auth::Metadata};
    EXPECT_NE(auth::generateKey(a), auth::generateKey(b));
    // These two differ in nothing but their source, so the source must be part of the key.
    auth::creds cert{"alice", "", "", auth::Certificate}, pw_empty{"alice", "", "", auth::Metadata};
    EXPECT_NE(auth::generateKey(cert), auth::generateKey(pw_empty)) << "a certificate entry is its own";
    EXPECT_EQ(auth::generateKey(a).size(), 64u);
    {
        // Within one call's memo a key asked for again is the same, and a
        // credential that differs in any byte gets its own.
        auth::creds p1{"u", "secret-1", "", auth::Metadata}, p2{"u", "secret-2", "", auth::Metadata};
        // Taken before the memo exists, as the values that keys asked for under it must match.
        const std::string k1 = auth::generateKey(p1), k2 = auth::generateKey(p2), kc = auth::generateKey(cert);
        auth::CallKeyMemo memo;
        auth::CallKeyMemo inner;  // a no-op: the outer one stays
        // The second round asks again for keys the first already produced, so a remembered value
        // that was mixed up would show.
        for (int round = 0; round < 2; round++) {
            EXPECT_EQ(auth::generateKey(p1), k1);
            EXPECT_EQ(auth::generateKey(p2), k2);
            EXPECT_EQ(auth::generateKey(cert), kc);
            EXPECT_EQ(auth::generateKey(pw_empty), auth::generateKey(pw_empty));
            EXPECT_NE(auth::generateKey(pw_empty), kc);
        }
    }

    auth::Cache c(std::chrono::seconds(0), std::chrono::seconds(0));
    c.Set("k");
    EXPECT_FALSE(c.Has("k")) << "lapsed at once";
    auth::Cache d(std::chrono::seconds(60), std::chrono::seconds(60));
    d.Set("k");
    EXPECT_TRUE(d.Has("k"));
    d.Flush();
    EXPECT_FALSE(d.Has("k"));

    // A missing user or password is an invalid argument, except that a certificate login may have
    // no password: it gets past that check and ends in "permission denied".
    struct Case {
        const char *user, *pw;
        bool cert;
        const char *want;
    } cases[] = {
        {"", "x", false, "invalid argument"},
        {"u", "", false, "invalid argument"},
        {"u", "x", false, "invalid credentials"},  // no AAA connection in this process
        {"u", "", true, "permission denied"},
    };
    for (const Case &k : cases)
        EXPECT_EQ(vesk_auth::Authenticate(k.user, k.pw, "", k.cert, false), k.want) << k.user << "/" << k.pw;
    EXPECT_EQ(vesk_auth::Authorize("", "x", "", "", 3, false), "invalid argument");
}

TEST(Streams, TotalAndPerUserLimits)
{
    // The limits are those of the context handed in, not the process's.
    CfgMgmt c;
    // The numbers let each limit be hit alone. The third stream of u1 breaks the per-user limit
    // with two of three places taken; the second of u2 breaks the total while u2 holds just one.
    c.SetConfigMaxStreams(3);
    c.SetConfigMaxStreamsPerUser(2);
    DaemonContext d{c, svr()};
    Stream s;
    s.User = "u1";
    auto [id1, e1] = RecordStream(d, &s);
    auto [id2, e2] = RecordStream(d, &s);
    ASSERT_FALSE(e1 || e2);
    EXPECT_EQ(id2, id1 + 1);
    auto [id3, e3] = RecordStream(d, &s);
    ASSERT_TRUE(e3);
    EXPECT_EQ(id3, 0);
    EXPECT_EQ(e3->Error(), "exceeded the maximum number of streaming gRPCs per user: 2");
    Stream o;
    o.User = "u2";
    auto [id4, e4] = RecordStream(d, &o);
    ASSERT_FALSE(e4);
    auto [id5, e5] = RecordStream(d, &o);
    ASSERT_TRUE(e5);
    EXPECT_EQ(e5->Error(), "exceeded the maximum number of streaming gRPCs: 3");
    UnrecordStream(id4);
    // Releasing the same id twice must not lower the counts twice; the snapshot below still has to
    // show the two streams of u1.
    UnrecordStream(id4);
    std::map<int64_t, Stream> all;
    std::map<std::string, uint64_t> per;
    streamsSnapshot(&all, &per);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(per.count("u2"), 0u) << "a user without streams has no entry";
    EXPECT_EQ(RecordStream(d, nullptr).first, 0);

    // A limit lowered below the open streams refuses the next one and
    // leaves the open ones.
    c.SetConfigMaxStreams(1);
    auto [id6, e6] = RecordStream(d, &o);
    // u2 has no open stream now, so the refusal can come only from the total, where two streams
    // already exceed the limit of 1.
    ASSERT_TRUE(e6);
    EXPECT_EQ(id6, 0);
    EXPECT_EQ(e6->Error(), "exceeded the maximum number of streaming gRPCs: 1");
    streamsSnapshot(&all, &per);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(per["u1"], 2u);
    // Recorded streams are not tied to this test's context, so any left behind would count against
    // later callers.
    UnrecordStream(id1);
    UnrecordStream(id2);
}
