// Message channels between two processes: the test is the client, the
// server is msg_test_server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "event_conn.h"
#include "event_mgr.h"
#include "msg_chan.h"
#include "msg_test_handlers.h"
#include "qsm.h"
#include "tessa_test.h"

using tessa_test::Proc;
using tessa_test::TempRoot;

namespace {

const char *kChan = "/dev/test/chan_1";

// Gives each test its own root and server process. TearDown() wants exit status 0 after SIGTERM,
// so a test that kills the server must start another before it ends.
struct MsgTest : ::testing::Test {
    TempRoot root;
    Proc server;

    void start_server(const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> argv = {tessa_test::bin_path("msg_test_server"), kChan};
        argv.insert(argv.end(), extra.begin(), extra.end());
        server = Proc(argv);
        ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::file_exists(root.host(kChan)); }));
    }
    void SetUp() override { start_server(); }
    void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << "server did not end cleanly"; }

    msg_conn_t connect()
    {
        msg_conn_t c = 0;
        EXPECT_EQ(msg_chan_connect(kChan, 0x20000, 0, &c), 0) << strerror(errno);
        return c;
    }
    // Asks over c itself, so c must be open and idle. The asking connection is among the live ones
    // counted: with one client left, live is 1.
    TestStats stats(msg_conn_t c)
    {
        uint32_t t = T_STATS;
        TestStats s = {};
        EXPECT_EQ(msg_send(c, &t, sizeof t, &s, sizeof s), (ssize_t)sizeof s);
        return s;
    }
    // A raw stream socket on the channel, for malformed input.
    int raw()
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", root.host(kChan).c_str());
        EXPECT_EQ(::connect(fd, (struct sockaddr *)&sa, sizeof sa), 0);
        return fd;
    }
};

// The 16-byte frame header written out by hand, apart from the library's Hdr, so that a change of
// layout there fails here. The fields leave no padding (4 + 2 + 2 + 4 + 4), so the struct goes on
// the wire as it is. kind and len have no default and must be set before a send.
struct Frame {
    uint32_t magic = 0x4d534743;
    uint16_t kind;
    uint16_t flags = 0;
    uint32_t len;
    int32_t status = 0;
};

// Opens a raw connection; asking for zero-elided bodies, *granted says
// whether the server answered the flag.
void raw_open(int fd, bool ask = false, bool *granted = nullptr)
{
    Frame f;
    f.kind = 1;
    f.flags = ask ? 1 : 0;
    f.len = 96;
    char body[96] = {};
    // The body is an OpenBody: byte 0 is the low byte of proto on a little-endian host, which
    // makes proto 1 and leaves has_version 0.
    body[0] = 1;
    // A failed ASSERT leaves only this helper, not the test that called it; *granted then keeps
    // the caller's false.
    ASSERT_EQ(send(fd, &f, sizeof f, MSG_NOSIGNAL), (ssize_t)sizeof f);
    ASSERT_EQ(send(fd, body, sizeof body, MSG_NOSIGNAL), (ssize_t)sizeof body);
    Frame ack;
    ASSERT_EQ(recv(fd, &ack, sizeof ack, MSG_WAITALL), (ssize_t)sizeof ack);
    ASSERT_EQ(ack.status, 0);
    if (granted)
        *granted = (ack.flags & 1) != 0;
}

TEST_F(MsgTest, LargestRequestAndReplyBothWays)
{
    msg_conn_t c = connect();
    std::vector<uint8_t> req(MSG_MAX_BYTES), rep(MSG_MAX_BYTES);
    uint32_t t = T_ECHO;
    // The message type takes the first four bytes, so the pattern starts at index 4. The echo
    // brings the type back as well, which lets the two whole buffers be compared.
    memcpy(req.data(), &t, 4);
    for (size_t i = 4; i < req.size(); i++)
        req[i] = msg_test_pattern(i);
    ASSERT_EQ(msg_send(c, req.data(), req.size(), rep.data(), rep.size()), (ssize_t)MSG_MAX_BYTES);
    EXPECT_EQ(req, rep);

    uint32_t big[2] = {T_BIG, MSG_MAX_BYTES};
    // Cleared so that bytes left from the echo cannot pass for the new reply.
    std::fill(rep.begin(), rep.end(), 0);
    ASSERT_EQ(msg_send(c, big, sizeof big, rep.data(), rep.size()), (ssize_t)MSG_MAX_BYTES);
    // A step of 4093 samples the reply at a place 3 bytes earlier in each 4096-byte block, so a
    // shift by whole blocks or a few bytes does not hide behind one fixed offset.
    for (size_t i = 0; i < rep.size(); i += 4093)
        ASSERT_EQ(rep[i], msg_test_pattern(i)) << i;
    EXPECT_EQ(msg_chan_disconnect(c), 0);
}

TEST_F(MsgTest, ReplyCutStatusInErrnoAndRefusals)
{
    msg_conn_t c = connect();
    // A reply longer than the buffer is cut; the stream stays in step.
    uint32_t big[2] = {T_BIG, 5000};
    uint8_t small[10];
    ASSERT_EQ(msg_send(c, big, sizeof big, small, sizeof small), 10);
    for (size_t i = 0; i < sizeof small; i++)
        EXPECT_EQ(small[i], msg_test_pattern(i));
    // The server's status arrives in errno.
    uint32_t st[2] = {T_STATUS, 0x42d29c00u & 0x7fffffff};
    // The top bit of 0x42d29c00 is clear already, so the mask changes nothing: the status is
    // positive as an int and must come through with no bit lost. This call also follows the cut
    // reply on the same connection, so 4990 unread bytes left there would break it.
    errno = 0;
    EXPECT_EQ(msg_send(c, st, sizeof st, small, sizeof small), -1);
    EXPECT_EQ(errno, (int)(0x42d29c00u & 0x7fffffff));
    // Oversize requests are refused before anything is sent.
    std::vector<uint8_t> huge(MSG_MAX_BYTES + 1);
    memcpy(huge.data(), &big[0], 4);
    EXPECT_EQ(msg_send(c, huge.data(), huge.size(), small, sizeof small), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    // A reply that the server cannot send is its handler's error, not a crash.
    uint32_t toobig[2] = {T_BIG, MSG_MAX_BYTES + 1};
    EXPECT_EQ(msg_send(c, toobig, sizeof toobig, small, sizeof small), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    // Unknown message type and too-short messages.
    uint32_t unknown = 0x777;
    EXPECT_EQ(msg_send(c, &unknown, sizeof unknown, small, sizeof small), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(msg_send(c, small, 2, small, sizeof small), -1);
    EXPECT_EQ(errno, EINVAL);
    // Still serving.
    uint32_t echo = T_ECHO;
    EXPECT_EQ(msg_send(c, &echo, sizeof echo, small, sizeof small), 4);
    msg_chan_disconnect(c);
    EXPECT_EQ(msg_send(c, &echo, sizeof echo, small, sizeof small), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(MsgTest, PeerDatumFileOpsAndOpenRefusal)
{
    msg_conn_t c = connect();
    uint64_t d = 0;
    EXPECT_EQ(msg_conn_get_datum(c, &d), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(msg_conn_save_datum(c, 2501), 0);
    EXPECT_EQ(msg_conn_get_datum(c, &d), 0);
    EXPECT_EQ(d, 2501u);
    int fd = -1;
    EXPECT_EQ(msg_get_conn_connid(c, &fd), 0);
    EXPECT_GE(fd, 0);

    char peer[36] = {};
    uint32_t t = T_PEER;
    ASSERT_EQ(msg_send(c, &t, sizeof t, peer, sizeof peer), (ssize_t)sizeof peer);
    // The reply is 36 bytes: the pid in the first 4, then the node name in a field of 32. The pid
    // is copied out because a char array need not be aligned for an int.
    int32_t pid;
    memcpy(&pid, peer, 4);
    EXPECT_EQ(pid, getpid());
    EXPECT_STREQ(peer + 4, "0/RP0/CPU0");

    // The server side keeps its own datum per channel client.
    struct {
        uint32_t t;
        uint64_t v;
    } __attribute__((packed)) dm = {T_DATUM, 7};
    // Starts at 1 so that the 0 expected below must come from the reply. The handler answers with
    // the value it held before: 0 at first, then the 7 stored by the first call.
    uint64_t old = 1;
    ASSERT_EQ(msg_send(c, &dm, sizeof dm, &old, sizeof old), 8);
    EXPECT_EQ(old, 0u);
    dm.v = 9;
    ASSERT_EQ(msg_send(c, &dm, sizeof dm, &old, sizeof old), 8);
    EXPECT_EQ(old, 7u);

    char buf[200];
    EXPECT_EQ(msg_chan_read(c, 50, buf, sizeof buf), 50);
    EXPECT_EQ(buf[0], 'r');
    EXPECT_EQ(msg_chan_read(c, 0, buf, sizeof buf), -1);
    EXPECT_EQ(errno, 105);
    uint8_t bad_sel[8 + 64] = {};
    EXPECT_EQ(msg_chan_select(c, bad_sel, sizeof bad_sel), -1);
    EXPECT_EQ(errno, 38);
    msg_chan_disconnect(c);

    // The name goes by the environment, which the whole process shares. It has to be unset again
    // before the next connect, or that one would also go out under this name.
    setenv("TESSA_NODE_NAME", "refuse", 1);
    msg_conn_t r;
    EXPECT_EQ(msg_chan_connect(kChan, 0, 0, &r), -1);
    EXPECT_EQ(errno, 11);
    unsetenv("TESSA_NODE_NAME");
    EXPECT_EQ(msg_chan_connect("/dev/test/nobody", 0, 0, &r), -1);
}

TEST_F(MsgTest, BadInputLeavesOthersServedAndFreesState)
{
    msg_conn_t good = connect();
    TestStats before = stats(good);
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;  // after the open
        bool open;
    };
    // The header's len and the bytes really sent are set apart, so a frame can promise 400000
    // bytes and carry 1000. The body is filler with the type written over its start when there is
    // room for one.
    auto frame = [](uint16_t kind, uint32_t len, size_t body_sent, uint32_t type) {
        Frame f;
        f.kind = kind;
        f.len = len;
        std::vector<uint8_t> b((uint8_t *)&f, (uint8_t *)&f + sizeof f);
        std::vector<uint8_t> body(body_sent, 0x5a);
        if (body_sent >= 4)
            memcpy(body.data(), &type, 4);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    std::vector<Case> cases = {
        {"frame over the limit", frame(3, MSG_MAX_BYTES + 1, 0, 0), true},
        {"length near 4 GiB", frame(3, 0xffffffffu, 0, 0), true},
        {"truncated header", std::vector<uint8_t>(7, 1), true},
        {"truncated body then gone (mid-send)", frame(3, 400000, 1000, T_ECHO), true},
        {"bad magic", std::vector<uint8_t>(16, 0xee), true},
        {"unknown frame kind", frame(77, 0, 0, 0), true},
        {"request before open", frame(3, 8, 8, T_ECHO), false},
        {"second request while one waits", [&] {
             // Both frames leave in one send(). T_NOREPLY keeps the first request unanswered, so
             // the second is read while the connection still owes a reply.
             auto a = frame(3, 4, 4, T_NOREPLY);
             auto b = frame(3, 4, 4, T_ECHO);
             a.insert(a.end(), b.begin(), b.end());
             return a;
         }(), true},
        {"handler never replies, then gone", frame(3, 4, 4, T_NOREPLY), true},
        {"gone mid-reply", frame(3, 8, 8, T_BIG), true},
    };
    cases.back().bytes[16 + 4] = 0;  // T_BIG with n = 0x080000 (bytes 4..7)
    uint32_t n = MSG_MAX_BYTES;
    // Offset 20 is the 16-byte header plus the 4-byte type, which is where T_BIG has its count.
    // The reply is then the largest there is, and the client closes without reading it.
    // cases.back() ties this to the last entry: a case added after it would be patched instead.
    memcpy(&cases.back().bytes[20], &n, 4);
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.what);
        int fd = raw();
        if (cs.open)
            raw_open(fd);
        // The result is not checked, since the server may close before it has taken all the bytes.
        // MSG_NOSIGNAL turns that into an error instead of a SIGPIPE that would end the test.
        send(fd, cs.bytes.data(), cs.bytes.size(), MSG_NOSIGNAL);
        // Gives the server time to act on the bytes before it sees the close; the mid-send and
        // never-replied cases depend on that order.
        usleep(20000);
        close(fd);
        // Every other client is still served.
        uint32_t t = T_ECHO;
        uint32_t back = 0;
        ASSERT_EQ(msg_send(good, &t, sizeof t, &back, sizeof back), 4);
    }
    // The records of every bad client are gone again.
    ASSERT_TRUE(tessa_test::wait_for([&] { return stats(good).live == before.live; }));
    TestStats after = stats(good);
    // Compared as differences, since good had opened before the first reading. Equal growth shows
    // that the clients opened in between were closed as well, which the live count does not show
    // by itself.
    EXPECT_EQ(after.opens - before.opens, after.closes - before.closes);
    msg_chan_disconnect(good);
}

TEST_F(MsgTest, DisconnectReleasesASenderWaitingForever)
{
    msg_conn_t c = connect();
    msg_conn_t d = connect();
    uint32_t held = stats(d).held;
    std::atomic<int> err{0};
    std::thread t([&] {
        uint32_t nr = T_NOREPLY;
        // A timeout of -1 waits without end, so t.join() returns only if the disconnect wakes this
        // thread. errno belongs to each thread, hence the copy into err.
        if (msg_send_timed(c, &nr, sizeof nr, nullptr, 0, -1) < 0)
            err = errno;
    });
    // The server has the request, so the sender is waiting for its answer.
    ASSERT_TRUE(tessa_test::wait_for([&] { return stats(d).held == held + 1; }));
    EXPECT_EQ(msg_chan_disconnect(c), 0);
    t.join();
    EXPECT_EQ(err.load(), ECONNRESET);
    ASSERT_TRUE(tessa_test::wait_for([&] { return stats(d).live == 1; }));  // the server freed it
    msg_chan_disconnect(d);
}

TEST_F(MsgTest, OversizeFrameIsAnsweredToTheSender)
{
    int fd = raw();
    raw_open(fd);
    Frame f;
    f.kind = 3;
    f.len = MSG_MAX_BYTES + 1;
    ASSERT_EQ(send(fd, &f, sizeof f, MSG_NOSIGNAL), (ssize_t)sizeof f);
    Frame r;
    // Only the header was sent, so this answer must be decided from its len alone; a server that
    // waited for the body would leave this recv() hanging.
    ASSERT_EQ(recv(fd, &r, sizeof r, MSG_WAITALL), (ssize_t)sizeof r);
    EXPECT_EQ(r.kind, 4);
    EXPECT_EQ(r.status, EMSGSIZE);
    char x;
    // 0 means an orderly close, and also that the refusal carried no bytes after its header.
    EXPECT_EQ(recv(fd, &x, 1, 0), 0);  // then closed
    close(fd);
}

// Large bodies travel zero-elided between peers that both asked: chunks of
// 128 KiB of plain bytes, each a u32 byte count (top bit on the last) and
// runs of a u64 mask of the nonzero 8-byte words of 512 plain bytes and
// those words. Written out here byte by byte, apart from the library's.
constexpr size_t kChunkPlain = 131072;
constexpr uint32_t kLast = 0x80000000u;

// Builds the wire form of a body. A full run with only words 0 and 2 nonzero becomes mask 5 and
// two words, 24 bytes for 512. A body of 131585 bytes gives two chunks, the second with one full
// run and a run of a single word: the last byte and seven zero bytes. An empty body gives no chunk
// at all.
std::vector<uint8_t> elide(const std::vector<uint8_t> &plain)
{
    std::vector<uint8_t> out;
    for (size_t off = 0; off < plain.size(); off += kChunkPlain) {
        const size_t end = std::min(plain.size(), off + kChunkPlain);
        std::vector<uint8_t> runs;
        for (size_t r = off; r < end; r += 512) {
            uint64_t mask = 0;
            std::vector<uint8_t> words;
            for (size_t w = 0; w < 64 && r + 8 * w < plain.size(); w++) {
                uint8_t word[8] = {};
                for (size_t b = 0; b < 8 && r + 8 * w + b < plain.size(); b++)
                    word[b] = plain[r + 8 * w + b];
                if (std::any_of(word, word + 8, [](uint8_t x) { return x != 0; })) {
                    mask |= 1ull << w;
                    words.insert(words.end(), word, word + 8);
                }
            }
            runs.insert(runs.end(), (uint8_t *)&mask, (uint8_t *)&mask + 8);
            runs.insert(runs.end(), words.begin(), words.end());
        }
        // A chunk has at most 256 runs of 8 + 512 bytes, 133120 in all, so the count never reaches
        // the top bit that marks the last chunk.
        uint32_t word = (uint32_t)runs.size() | (end == plain.size() ? kLast : 0);
        out.insert(out.end(), (uint8_t *)&word, (uint8_t *)&word + 4);
        out.insert(out.end(), runs.begin(), runs.end());
    }
    return out;
}

// Reads a zero-elided body of len plain bytes from fd.
std::vector<uint8_t> read_elided(int fd, size_t len)
{
    // Each chunk is read whole before it is decoded, so fd is left at the end of a chunk. Only the
    // top bit ends the loop; a body that comes out short is left for the caller's comparison to
    // find.
    std::vector<uint8_t> plain;
    for (bool last = false; !last;) {
        uint32_t word = 0;
        EXPECT_EQ(recv(fd, &word, 4, MSG_WAITALL), 4);
        last = (word & kLast) != 0;
        std::vector<uint8_t> runs(word & ~kLast);
        EXPECT_EQ(recv(fd, runs.data(), runs.size(), MSG_WAITALL), (ssize_t)runs.size());
        for (size_t p = 0; p + 8 <= runs.size() && plain.size() < len;) {
            uint64_t mask;
            memcpy(&mask, &runs[p], 8);
            p += 8;
            for (size_t w = 0; w < 64 && plain.size() < len; w++) {
                uint8_t word8[8] = {};
                if (mask >> w & 1) {
                    memcpy(word8, &runs[p], 8);
                    p += 8;
                }
                // A word absent from the mask adds zero bytes. The last word is cut to what the
                // body still lacks: at 300001 bytes, 37500 whole words are followed by 1 byte and
                // the 7 of padding are dropped.
                plain.insert(plain.end(), word8, word8 + std::min<size_t>(8, len - plain.size()));
            }
        }
        if (!last && plain.size() >= len)
            ADD_FAILURE() << "chunks after the body was whole";
    }
    return plain;
}

// A body laid out as a batch's records are: a few bytes set in every 280.
std::vector<uint8_t> records(size_t len, uint32_t type)
{
    // len must be at least 4 for the type. The set bytes touch at most 7 of the 35 words in each
    // 280 bytes, so about a fifth of the words travel. Positions with i % 7 == 3 stay zero, which
    // puts zero bytes inside nonzero words: these have to be kept, as elision goes by whole words.
    std::vector<uint8_t> b(len, 0);
    for (size_t i = 4; i < len; i++)
        if (i % 280 < 52 && i % 7 != 3)
            b[i] = msg_test_pattern(i);
    b[len - 1] = 0x7e;  // a nonzero byte in the padded last word
    memcpy(b.data(), &type, 4);
    return b;
}

// Sends a request frame of len plain bytes whose body is `wire` (elided:
// zero-elided), in one write.
void raw_request(int fd, bool elided, size_t len, const std::vector<uint8_t> &wire)
{
    Frame f;
    f.kind = 3;
    f.flags = elided ? 1 : 0;
    // The plain length, whatever the size of wire. The malformed cases need the two to be
    // independent.
    f.len = (uint32_t)len;
    std::vector<uint8_t> b((uint8_t *)&f, (uint8_t *)&f + sizeof f);
    b.insert(b.end(), wire.begin(), wire.end());
    ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size());
}

TEST_F(MsgTest, LargeBodiesGoZeroElidedAndArriveWhole)
{
    // On the wire: a peer that asks gets the flag, its elided request is
    // read whole, and the large answer comes back elided.
    {
        int fd = raw();
        bool granted = false;
        raw_open(fd, true, &granted);
        ASSERT_TRUE(granted);
        for (size_t len : {(size_t)300001, (size_t)MSG_MAX_BYTES}) {
            SCOPED_TRACE(len);
            std::vector<uint8_t> plain = records(len, T_ECHO);
            std::vector<uint8_t> wire = elide(plain);
            // About a fifth of the words plus an eighth of a word of mask per 64 bytes comes to
            // some 22 percent, well under a third. It guards the test itself: a body that hardly
            // shrank would say little about elision.
            EXPECT_LT(wire.size(), len / 3);
            raw_request(fd, true, len, wire);
            Frame r;
            ASSERT_EQ(recv(fd, &r, sizeof r, MSG_WAITALL), (ssize_t)sizeof r);
            EXPECT_EQ(r.kind, 4);
            EXPECT_EQ(r.flags, 1);
            // len counts plain bytes on replies too, so it does not tell how much to read;
            // read_elided() finds the end from the chunk words.
            ASSERT_EQ(r.len, len);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(read_elided(fd, len), plain);
        }
        close(fd);
    }
    // A peer that does not ask gets neither.
    {
        int fd = raw();
        raw_open(fd);
        std::vector<uint8_t> plain = records(200000, T_ECHO);
        raw_request(fd, false, plain.size(), plain);
        Frame r;
        ASSERT_EQ(recv(fd, &r, sizeof r, MSG_WAITALL), (ssize_t)sizeof r);
        EXPECT_EQ(r.flags, 0);
        std::vector<uint8_t> back(r.len);
        ASSERT_EQ(recv(fd, back.data(), back.size(), MSG_WAITALL), (ssize_t)back.size());
        EXPECT_EQ(back, plain);
        close(fd);
    }
    // Through the library both ways, around every edge of a run, a chunk
    // and the caller's capacity; dense and empty bodies as well.
    msg_conn_t c = connect();
    struct Case {
        const char *what;
        std::vector<uint8_t> body;
        std::vector<size_t> caps;
    };
    std::vector<uint8_t> dense(MSG_MAX_BYTES), empty(MSG_MAX_BYTES, 0);
    // Setting the low bit leaves no byte zero. Each full run would take 520 bytes for 512, which
    // fails the one-eighth saving asked for in msg_sparse::send(), so this body covers the plain
    // path at the largest size.
    for (size_t i = 0; i < dense.size(); i++)
        dense[i] = (uint8_t)(msg_test_pattern(i) | 1);
    uint32_t echo = T_ECHO;
    memcpy(dense.data(), &echo, 4);
    // Leaves one nonzero word in the whole body; the runs after the first shrink to a mask of 0, 8
    // bytes for 512.
    memcpy(empty.data(), &echo, 4);
    // The caps pick the place of the cut: 65531 falls inside the last word, kChunkPlain between
    // two chunks, kChunkPlain + 511 one byte short of a run's end, and 0 goes with a null buffer.
    // 65535 is one byte under MIN_BYTES, so it travels plain.
    std::vector<Case> cases = {
        {"below the threshold", records(65535, T_ECHO), {65535}},
        {"at the threshold", records(65536, T_ECHO), {65536, 65536 - 5}},
        {"odd tail", records(65537, T_ECHO), {65537, 65536, 1}},
        {"two chunks, odd", records(kChunkPlain + 513, T_ECHO), {kChunkPlain + 513, kChunkPlain, kChunkPlain + 511}},
        {"largest", records(MSG_MAX_BYTES, T_ECHO), {MSG_MAX_BYTES, 300001, 70001, 4096, 0}},
        {"dense", dense, {MSG_MAX_BYTES, 100000}},
        {"all zero", empty, {MSG_MAX_BYTES, 4097}},
    };
    for (auto &cs : cases) {
        for (size_t cap : cs.caps) {
            SCOPED_TRACE(std::string(cs.what) + ", cap " + std::to_string(cap));
            // The 16 extra bytes are a guard. A decoder that wrote whole words or runs at the cut
            // would change some of the 0xcc after cap.
            std::vector<uint8_t> rep(cap + 16, 0xcc);
            ssize_t n = msg_send(c, cs.body.data(), cs.body.size(), cap ? rep.data() : nullptr, cap);
            ASSERT_EQ(n, (ssize_t)std::min(cap, cs.body.size()));
            EXPECT_TRUE(std::equal(rep.begin(), rep.begin() + n, cs.body.begin()));
            EXPECT_TRUE(std::all_of(rep.begin() + (ptrdiff_t)cap, rep.end(), [](uint8_t x) { return x == 0xcc; }))
                << "written past the capacity";
        }
    }
    EXPECT_EQ(msg_chan_disconnect(c), 0);
}

TEST_F(MsgTest, MalformedElidedRequestsCloseOnlyTheirConnection)
{
    msg_conn_t good = connect();
    TestStats before = stats(good);
    std::vector<uint8_t> plain = records(200001, T_ECHO);  // two chunks, a short last run
    const std::vector<uint8_t> ok = elide(plain);
    // Three bytes are enough for the first count, which is at most 133120 and so below 2^24. Its
    // top bit is clear because a second chunk follows.
    const size_t second = 4 + ok[0] + ((size_t)ok[1] << 8) + ((size_t)ok[2] << 16);  // the second chunk's word
    auto set32 = [](std::vector<uint8_t> &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
    struct Case {
        const char *what;
        std::vector<uint8_t> wire;
        bool asked = true;
        size_t len = 0;  // the header's plain length; 0: the two chunks'
    };
    std::vector<Case> cases;
    cases.push_back({"elided without asking", ok, false});
    {
        auto w = ok;  // the last run's mask names a word past the plain length
        size_t last_mask = 0;
        // Steps from run to run, 8 bytes of mask and 8 for each bit set, until last_mask holds the
        // place of the last run.
        for (size_t p = second + 4; p < w.size();) {
            uint64_t m;
            memcpy(&m, &w[p], 8);
            last_mask = p;
            p += 8 + 8 * (size_t)__builtin_popcountll(m);
        }
        // The second chunk has 68929 plain bytes: 134 full runs and 321 bytes, which is 41 words,
        // bits 0 to 40. This sets bit 63 of the little-endian mask. Its word belongs after the
        // others, so it is appended, and the chunk's count grows by 8 to match: only the place of
        // the word is wrong.
        w[last_mask + 7] |= 0x80;
        w.insert(w.end(), 8, 0x11);
        uint32_t word;
        memcpy(&word, &w[second], 4);
        set32(w, second, word + 8);
        cases.push_back({"a word past the plain length", w});
    }
    {
        auto w = ok;
        // Top bit clear, so this is a count of 2147483647 against a limit of 133120. The bytes it
        // promises never come, so the refusal has to follow from the word alone.
        set32(w, 0, 0x7fffffffu);
        cases.push_back({"chunk over its largest size", w});
    }
    {
        auto w = ok;  // the first chunk says 8 bytes fewer: it ends inside a run
        uint32_t word;
        memcpy(&word, &w[0], 4);
        set32(w, 0, word - 8);
        cases.push_back({"chunk ending inside a run", w});
    }
    {
        auto w = std::vector<uint8_t>(ok.begin(), ok.begin() + (ptrdiff_t)second);
        uint32_t word;
        memcpy(&word, &w[0], 4);
        // Says the body ends after 131072 of its 200001 bytes.
        set32(w, 0, word | kLast);
        cases.push_back({"last chunk before the body is whole", w});
    }
    {
        auto w = std::vector<uint8_t>(4, 0);
        cases.push_back({"empty chunk", w});
    }
    {
        std::vector<uint8_t> one = records(65536, T_ECHO);
        auto w = elide(one);
        uint32_t word;
        memcpy(&word, &w[0], 4);
        set32(w, 0, word & ~kLast);  // whole, yet more said to follow
        // A count of 8 with the last-chunk bit, in little-endian order, and a mask of 0. The chunk
        // is well formed by itself; it is wrong only because the 65536 bytes are already complete.
        w.insert(w.end(), {8, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0});
        cases.push_back({"a chunk after the body is whole", w, true, one.size()});
    }
    {
        // Unchanged, the same bytes are answered.
        int fd = raw();
        bool granted = false;
        raw_open(fd, true, &granted);
        raw_request(fd, true, plain.size(), ok);
        Frame r;
        ASSERT_EQ(recv(fd, &r, sizeof r, MSG_WAITALL), (ssize_t)sizeof r);
        ASSERT_EQ(r.len, plain.size());
        EXPECT_EQ(read_elided(fd, plain.size()), plain);
        close(fd);
    }
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.what);
        int fd = raw();
        bool granted = false;
        if (cs.asked) {
            raw_open(fd, true, &granted);
            ASSERT_TRUE(granted);
        } else {
            // The request below still carries the flag, so the server has to remember for each
            // connection whether it was granted.
            raw_open(fd);
        }
        raw_request(fd, true, cs.len ? cs.len : plain.size(), cs.wire);
        // Closed without an answer (reset when bytes it did not read were left).
        char x;
        ssize_t n = recv(fd, &x, 1, MSG_WAITALL);
        EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << strerror(errno);
        close(fd);
        uint32_t t = T_ECHO;
        uint32_t back = 0;
        ASSERT_EQ(msg_send(good, &t, sizeof t, &back, sizeof back), 4);
    }
    ASSERT_TRUE(tessa_test::wait_for([&] { return stats(good).live == before.live; }));
    msg_chan_disconnect(good);
}

// An event manager served by one thread of the test.
struct Loop {
    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    std::thread th;
    Loop()
    {
        th = std::thread([this] {
            event_context_t ctx = {evm, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, nullptr, 0, {}};
            while (event_block(&ctx) == 0 || errno == EINTR)
                if (ctx.kind != EVENT_KIND_NONE)
                    vesk_event_dispatch(&ctx);
        });
    }
    ~Loop()
    {
        // Order matters: the stop gets the thread out of event_block(), the join waits until it is
        // done with evm, and only then may evm be destroyed.
        event_manager_stop(evm);
        th.join();
        event_manager_destroy(evm);
    }
};

std::atomic<int> g_pulses;
std::atomic<uint64_t> g_pulse_value;

int on_pulse(event_context_t *ctx, void *arg)
{
    EXPECT_EQ(arg, (void *)&g_pulses);
    // Stored before the count goes up. The test thread waits on g_pulses and then reads the value,
    // so the other order could show it the value of an earlier pulse.
    g_pulse_value = ctx->value;
    g_pulses++;
    return 0;
}

TEST_F(MsgTest, PulsesReachAnIdleClientAndOnlyItsOwnProcess)
{
    Loop loop;
    int code = event_async_attach(loop.evm, EVENT_ASYNC_ANY, on_pulse, &g_pulses);
    ASSERT_GT(code, 128);
    struct sigevent se;
    ASSERT_EQ(event_init_sigevent(loop.evm, code, 0, 0, &se), 0);
    // Makes the address of se its own pulse value, which the select part checks for. It must come
    // before se is copied into req and sel, as the copies would miss it.
    event_pulse_ptr_set(&se, &se, 0);
    EXPECT_EQ(event_pulse_ptr(&se), &se);

    msg_conn_t c = connect();
    // The type is at 0, the sigevent at 8 and the value right after it. memcpy() places them
    // because the char array promises no alignment.
    char req[8 + sizeof se + 8] = {};
    uint32_t t = T_PULSE;
    uint64_t value = 0xfeedf00dULL;
    memcpy(req, &t, 4);
    memcpy(req + 8, &se, sizeof se);
    memcpy(req + 8 + sizeof se, &value, 8);
    g_pulses = 0;
    ASSERT_EQ(msg_send(c, req, sizeof req, nullptr, 0), 0) << strerror(errno);
    ASSERT_TRUE(tessa_test::wait_for([] { return g_pulses.load() == 1; }));
    EXPECT_EQ(g_pulse_value.load(), value);

    // Select mode: the armed notification arrives with its own pulse value.
    uint8_t sel[8 + sizeof se] = {};
    sel[0] = 1;
    sel[4] = 1;
    memcpy(sel + 8, &se, sizeof se);
    EXPECT_EQ(msg_chan_select(c, sel, sizeof sel), 0);
    uint32_t w = T_SELECT_WAKE;
    ASSERT_EQ(msg_send(c, &w, sizeof w, nullptr, 0), 0) << strerror(errno);
    ASSERT_TRUE(tessa_test::wait_for([] { return g_pulses.load() == 2; }));
    // The value here is the one stored in se, while T_PULSE above delivered the value sent with
    // the request.
    EXPECT_EQ(g_pulse_value.load(), (uint64_t)(uintptr_t)&se);

    // Another client process handing in our notification reaches nothing.
    char hex[2 * sizeof se + 1];
    // The size of 3 is two digits and the terminator. Each pair overwrites the terminator before
    // it, and the last one fills the extra byte of hex.
    for (size_t i = 0; i < sizeof se; i++)
        snprintf(hex + 2 * i, 3, "%02x", ((unsigned char *)&se)[i]);
    Proc other({tessa_test::bin_path("msg_test_server"), "--pulse-client", kChan, hex});
    int st = other.wait();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), ESRCH);
    // That no pulse comes cannot be waited for, so a stray one gets 50 ms to show up before the
    // count is read.
    usleep(50000);
    EXPECT_EQ(g_pulses.load(), 2);
    msg_chan_disconnect(c);
}

// Shared by the test and the loop's thread, which runs notify_cb(). The test polls the counters
// without the lock but must hold mu to use conn.
struct ConnWatch {
    std::atomic<int> ups{0}, downs{0};
    std::mutex mu;
    msg_conn_t conn = 0;  // guarded by mu
};

int open_cb(void *arg)
{
    auto *w = static_cast<ConnWatch *>(arg);
    msg_conn_t c;
    if (msg_chan_connect(kChan, 0x20000, 0, &c) != 0)
        return -1;
    int fd;
    msg_get_conn_connid(c, &fd);
    // Taken only after the connect, so the test is not kept from conn while one is under way.
    std::lock_guard<std::mutex> g(w->mu);
    w->conn = c;
    return fd;
}

// On DOWN the dead connection is closed and conn cleared before downs goes up, so a test that sees
// the count finds the cleanup begun and, once it has mu, finished. On UP there is nothing to
// store: open_cb() has already put the new connection in conn.
void notify_cb(event_conn_t *ec, unsigned event, void *arg)
{
    auto *w = static_cast<ConnWatch *>(arg);
    if (event == EVENT_CONN_DOWN) {
        std::lock_guard<std::mutex> g(w->mu);
        msg_chan_disconnect(w->conn);
        w->conn = 0;
        w->downs++;
    } else if (event == EVENT_CONN_UP) {
        event_conn_setretry(ec, 60, 1);
        w->ups++;
    }
}

TEST_F(MsgTest, EventConnectionReportsDownAndUpAndReopens)
{
    Loop loop;
    ConnWatch w;
    event_conn_t *ec = nullptr;
    ASSERT_EQ(event_conn_create(&ec, loop.evm, open_cb, &w, 2), 0u);
    ASSERT_EQ(event_conn_setretry(ec, 60, 1), 0u);
    ASSERT_EQ(event_conn_notify(ec, EVENT_CONN_UP | EVENT_CONN_DOWN, notify_cb), 0u);
    ASSERT_EQ(event_conn_open(ec), 0u);

    server.stop(SIGKILL);
    ASSERT_TRUE(tessa_test::wait_for([&] { return w.downs.load() == 1; }));
    // The first open succeeded inside event_conn_open(), which returned 0, and such an open is not
    // reported as UP. The single UP awaited below is therefore the reopening.
    EXPECT_EQ(w.ups.load(), 0);
    start_server();
    ASSERT_TRUE(tessa_test::wait_for([&] { return w.ups.load() == 1; }));
    {
        std::lock_guard<std::mutex> g(w.mu);
        uint32_t t = T_ECHO, back = 0;
        EXPECT_EQ(msg_send(w.conn, &t, sizeof t, &back, sizeof back), 4);
        EXPECT_EQ(back, (uint32_t)T_ECHO);
    }
    // Must come before w goes out of scope. w is declared after loop and so dies first, while the
    // loop's thread still runs and could otherwise hand it to a callback.
    EXPECT_EQ(event_conn_destroy(ec), 0u);
    std::lock_guard<std::mutex> g(w.mu);
    msg_chan_disconnect(w.conn);
}

TEST(MsgServiceTest, OpenPendingWhileNoServerThenUp)
{
    TempRoot root;
    Loop loop;
    ConnWatch w;
    event_conn_t *ec = nullptr;
    ASSERT_EQ(event_conn_create(&ec, loop.evm, open_cb, &w, 2), 0u);
    ASSERT_EQ(event_conn_open(ec), (zumet)ECONNREFUSED);  // no retry set
    ASSERT_EQ(event_conn_setretry(ec, 60, 1), 0u);
    ASSERT_EQ(event_conn_notify(ec, EVENT_CONN_UP | EVENT_CONN_DOWN, notify_cb), 0u);
    // The same failed connect as above, but with a retry set it is reported as pending and tried
    // again later. The open then completes on a retry, so here the first success does count as an
    // UP.
    ASSERT_EQ(event_conn_open(ec), EVENT_CONN_OPEN_PENDING);
    // Published under a service name: clients connect by that name.
    Proc server({tessa_test::bin_path("msg_test_server"), "/dev/test/chan_private_1", kChan});
    ASSERT_TRUE(tessa_test::wait_for([&] { return w.ups.load() == 1; }));
    EXPECT_EQ(event_conn_destroy(ec), 0u);
    std::lock_guard<std::mutex> g(w.mu);
    msg_chan_disconnect(w.conn);
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

// A node publication is seen only on its node, where it goes before an
// every-node one of the same name.
TEST(MsgServiceTest, NodeScopeLimitsWhoSeesAService)
{
    TempRoot root;
    const std::string svc = "/dev/test/scoped";
    auto connects_from = [&](const char *node) {
        setenv("TESSA_NODE_NAME", node, 1);
        msg_conn_t c;
        int rc = msg_chan_connect(svc.c_str(), 0x20000, 0, &c);
        // Saved at once, since the disconnect below may change errno.
        int e = errno;
        if (rc == 0)
            msg_chan_disconnect(c);
        return rc == 0 ? 0 : e;
    };
    Proc local({tessa_test::bin_path("msg_test_server"), "/dev/test/local_private", svc, "node"},
               {{"TESSA_NODE_NAME", "0/RP1/CPU0"}});
    // A node publication is a link named after the service, an @ and the node, with each slash of
    // the node written as %2F.
    const std::string node_link = root.host(svc) + "@0%2FRP1%2FCPU0";
    ASSERT_TRUE(tessa_test::wait_for([&] { return tessa_test::file_exists(node_link); }));
    EXPECT_EQ(connects_from("0/RP1/CPU0"), 0);
    EXPECT_EQ(connects_from("0/RP0/CPU0"), ENOENT);

    Proc global({tessa_test::bin_path("msg_test_server"), "/dev/test/global_private", svc},
                {{"TESSA_NODE_NAME", "0/RP0/CPU0"}});
    char link[4096] = {};
    ASSERT_TRUE(tessa_test::wait_for([&] {
        // readlink() adds no terminator, so one byte is kept back for it. While the link does not
        // exist the result is -1 and the wait goes on.
        ssize_t n = readlink(root.host(svc).c_str(), link, sizeof link - 1);
        return n > 0 && (link[n] = 0, std::string(link) == root.host("/dev/test/global_private"));
    }));
    EXPECT_EQ(connects_from("0/RP0/CPU0"), 0);
    char path[4096];
    setenv("TESSA_NODE_NAME", "0/RP1/CPU0", 1);
    // A successful connect would not tell which of the two servers answered, so the resolved path
    // is checked instead.
    ASSERT_EQ(qsm_resolve(svc.c_str(), path, sizeof path), 0);
    EXPECT_EQ(std::string(path), node_link);
    unsetenv("TESSA_NODE_NAME");
    EXPECT_EQ(local.stop(SIGTERM), 0);
    EXPECT_EQ(global.stop(SIGTERM), 0);
}

}  // namespace

// Clients that never read their large replies, and clients that send a
// frame one byte at a time, hold no thread of the server: others are
// served and new clients open. (The server runs 6 threads.)
TEST_F(MsgTest, NoClientCanStallTheServer)
{
    std::vector<int> stuck;
    // As many as the server has threads: if each stuck client held one, none would be left. The
    // six slow senders below repeat this on the reading side.
    for (int i = 0; i < 6; i++) {
        int fd = raw();
        raw_open(fd);
        Frame f;
        f.kind = 3;  // a request
        f.len = 8;
        uint32_t big[2] = {T_BIG, MSG_MAX_BYTES};
        ASSERT_EQ(send(fd, &f, sizeof f, MSG_NOSIGNAL), (ssize_t)sizeof f);
        ASSERT_EQ(send(fd, big, sizeof big, MSG_NOSIGNAL), (ssize_t)sizeof big);
        stuck.push_back(fd);  // never read
    }
    std::vector<int> drip;
    for (int i = 0; i < 6; i++) {
        int fd = raw();
        raw_open(fd);
        Frame f;
        f.kind = 3;
        f.len = 4096;  // 20 s at a byte per 5 ms
        ASSERT_EQ(send(fd, &f, sizeof f, MSG_NOSIGNAL), (ssize_t)sizeof f);
        drip.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread dripper([&] {
        uint32_t type = T_ECHO;
        for (size_t i = 0; !stop.load(); i++) {
            for (int fd : drip)
                send(fd, (const char *)&type + (i < 4 ? i : 0), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            usleep(5000);
        }
    });
    // Bounded waits: before these servers queued their output, each call
    // here waited for ever.
    for (int i = 0; i < 20; i++) {
        msg_conn_t c = 0;
        ASSERT_EQ(msg_chan_connect(kChan, 0, 0, &c), 0) << strerror(errno);
        uint32_t req[2] = {T_ECHO, (uint32_t)i}, back[2] = {};
        ASSERT_EQ(msg_send_timed(c, req, sizeof req, back, sizeof back, 20000), (ssize_t)sizeof back)
            << i << ": " << strerror(errno);
        EXPECT_EQ(back[1], (uint32_t)i);
        msg_chan_disconnect(c);
    }
    stop = true;
    dripper.join();
    // A frame that does not arrive whole in time loses its client.
    for (int fd : drip) {
        char b;
        // Bounds the wait: if the server keeps the client, recv() fails with -1 after 30 s and the
        // check for 0 reports it instead of hanging.
        struct timeval tv = {30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        EXPECT_EQ(recv(fd, &b, 1, 0), 0) << "a dripping client was not dropped";
        close(fd);
    }
    // The stuck clients get their replies once they read.
    for (int fd : stuck) {
        Frame r;
        ASSERT_EQ(recv(fd, &r, sizeof r, MSG_WAITALL), (ssize_t)sizeof r);
        EXPECT_EQ(r.len, MSG_MAX_BYTES);
        std::vector<uint8_t> body(r.len);
        ASSERT_EQ(recv(fd, body.data(), body.size(), MSG_WAITALL), (ssize_t)body.size());
        // Part of the reply went out at once and the rest later: every
        // byte in its place.
        size_t off = 0;
        while (off < body.size() && body[off] == msg_test_pattern(off))
            off++;
        EXPECT_EQ(off, body.size()) << "first byte out of place";
        close(fd);
    }
}

TEST_F(MsgTest, SendGivesUpAtItsDeadline)
{
    msg_conn_t c = connect();
    uint32_t nr = T_NOREPLY;
    errno = 0;
    EXPECT_EQ(msg_send_timed(c, &nr, sizeof nr, nullptr, 0, 300), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // The late reply could be taken for the next one: the connection is dead.
    uint32_t e = T_ECHO;
    EXPECT_EQ(msg_send(c, &e, sizeof e, nullptr, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    msg_chan_disconnect(c);
    msg_conn_t d = connect();
    // A fresh connection works where the timed-out one stayed dead. With no reply buffer the
    // 4-byte echo is cut to nothing, so success is 0.
    EXPECT_EQ(msg_send_timed(d, &e, sizeof e, nullptr, 0, 20000), 0);
    msg_chan_disconnect(d);
}
