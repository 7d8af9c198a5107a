// Fuzzes both readers of channel frames. The first input byte picks the
// side: even, the bytes go to a live server after a valid open; odd, they
// are a server's answer to a client's msg_send(). Its bit 1 has the open
// ask for (or the fake server grant) zero-elided bodies. Neither may crash
// or hang, and the server must keep serving.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "event_mgr.h"
#include "msg_chan.h"
#include "msg_server.h"
#include "plat_root.h"

namespace {

const char *kSrv = "/dev/fuzz/srv";
const char *kFake = "/dev/fuzz/fake";

struct Frame {
    uint32_t magic = 0x4d534743;
    uint16_t kind;
    uint16_t flags = 0;
    uint32_t len;
    int32_t status = 0;
};

int on_msg(event_context_t *ev, void *msg)
{
    uint32_t type;
    memcpy(&type, msg, 4);
    if (type == 1)
        msg_reply(ev->msg_conn, 0, msg, ev->msg_len);
    else if (type == 2)
        msg_error(ev->msg_conn, 5);
    return 0;  // other types are left unanswered
}

std::string g_root;
// A client of the live server kept across inputs: after each input it
// must still be answered.
msg_conn_t g_check;

// The fake server answers one connection per input; the input's answer is
// handed over under the lock and the next input waits until the fake
// server has finished with the previous connection.
std::mutex g_fake_mu;
std::condition_variable g_fake_cv;
std::vector<uint8_t> g_fake_answer;  // what the fake server answers next
bool g_fake_sparse = false;          // its open's answer grants elided bodies
bool g_fake_busy = false;

std::string host(const char *p)
{
    return g_root + p;
}

int raw_connect(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    if (connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0)
        abort();
    return fd;
}

// Says why a wait on the server failed before aborting: how long it
// waited, what poll said, what the server had sent and not yet read, and
// (MSG_FUZZ_STALL_GDB set) every thread's stack, for a stall that one
// input alone does not repeat.
[[noreturn]] void stalled(int fd, int rc, int err, long waited_ms, size_t got)
{
    int unread = -1;
    ioctl(fd, TIOCOUTQ, &unread);
    fprintf(stderr, "msg_frame_fuzz: server stalled: poll=%d errno=%d after %ld ms, %zu bytes in, %d bytes unread by the server\n",
            rc, err, waited_ms, got, unread);
    if (getenv("MSG_FUZZ_STALL_GDB")) {
        char cmd[160];
        snprintf(cmd, sizeof cmd, "gdb -p %d -batch -ex 'thread apply all bt' 1>&2", (int)getpid());
        if (system(cmd) != 0)
            fprintf(stderr, "msg_frame_fuzz: gdb failed\n");
    }
    abort();
}

// Reads until end of file; a server that neither answers nor closes within
// the limit is a hang.
void drain(int fd)
{
    char b[65536];
    size_t got = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int rc = poll(&p, 1, 10000);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc != 1)
            stalled(fd, rc, errno,
                    (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                        .count(),
                    got);
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0)
            return;
        got += (size_t)n;
    }
}

// The server's answer to a valid open: an acknowledgement that accepts it.
void open_acked(int fd)
{
    Frame ack;
    size_t got = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (got < sizeof ack) {
        struct pollfd p = {fd, POLLIN, 0};
        int rc = poll(&p, 1, 10000);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc != 1)
            stalled(fd, rc, errno,
                    (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                        .count(),
                    got);
        ssize_t n = read(fd, (char *)&ack + got, sizeof ack - got);
        if (n <= 0)
            abort();
        got += (size_t)n;
    }
    if (ack.magic != 0x4d534743 || ack.kind != 2 || ack.len != 0 || ack.status != 0)
        abort();
}

void fake_done()
{
    std::lock_guard<std::mutex> g(g_fake_mu);
    g_fake_busy = false;
    g_fake_cv.notify_all();
}

void fake_server(int lfd)
{
    for (;;) {
        int fd = accept(lfd, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::vector<uint8_t> answer;
        bool sparse;
        {
            std::lock_guard<std::mutex> g(g_fake_mu);
            answer = g_fake_answer;
            sparse = g_fake_sparse;
        }
        Frame f;
        char body[96];
        if (recv(fd, &f, sizeof f, MSG_WAITALL) == (ssize_t)sizeof f &&
            recv(fd, body, sizeof body, MSG_WAITALL) == (ssize_t)sizeof body) {
            Frame ack;
            ack.kind = 2;
            ack.flags = sparse ? 1 : 0;
            ack.len = 0;
            send(fd, &ack, sizeof ack, MSG_NOSIGNAL);
            if (recv(fd, &f, sizeof f, MSG_WAITALL) == (ssize_t)sizeof f) {
                std::vector<char> req(f.len);
                recv(fd, req.data(), req.size(), MSG_WAITALL);
                send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
        close(fd);
        fake_done();
    }
}

void setup()
{
    g_root = plat_root();
    event_mgr_t *evm = event_manager_create(kSrv, 0, 0, 0);
    if (!evm || msg_handler_attach(evm, 1, on_msg, nullptr) != 0 || msg_handler_attach(evm, 2, on_msg, nullptr) != 0 ||
        msg_handler_attach(evm, 3, on_msg, nullptr) != 0)
        abort();
    static event_pool_attr_t pa = {};
    pa.maximum = 2;
    event_pool_t *pool = event_pool_create(evm, &pa, 2, 0x80000);
    std::thread([pool] { event_pool_start(pool); }).detach();

    std::string fake = host(kFake);
    if (plat_mkdirs_for(fake.c_str()) != 0)
        abort();
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", fake.c_str());
    if (bind(lfd, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(lfd, 8) != 0)
        abort();
    std::thread(fake_server, lfd).detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (setup(), true);
    (void)ready;
    if (size == 0)
        return 0;
    if ((data[0] & 1) == 0) {
        int fd = raw_connect(host(kSrv));
        Frame f;
        f.kind = 1;
        f.flags = (data[0] & 2) ? 1 : 0;
        f.len = 96;
        char body[96] = {};
        body[0] = 1;
        send(fd, &f, sizeof f, MSG_NOSIGNAL);
        send(fd, body, sizeof body, MSG_NOSIGNAL);
        // The open's answer first, as a client waits for it: bytes sent
        // before it closes the connection, however they are framed, if the
        // server reads them with the open, which would depend on timing.
        open_acked(fd);
        send(fd, data + 1, size - 1, MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        drain(fd);
        close(fd);
        // Still serving; the next input's connection shows that it still
        // takes new ones.
        static bool connected = msg_chan_connect(kSrv, 0, 0, &g_check) == 0;
        uint32_t t = 1, back = 0;
        if (!connected || msg_send(g_check, &t, 4, &back, 4) != 4 || back != 1)
            abort();
    } else {
        {
            std::lock_guard<std::mutex> g(g_fake_mu);
            g_fake_answer.assign(data + 1, data + size);
            g_fake_sparse = (data[0] & 2) != 0;
            g_fake_busy = true;
        }
        msg_conn_t c;
        if (msg_chan_connect(kFake, 0, 0, &c) != 0)
            abort();
        uint32_t t = 1;
        char reply[64];
        msg_send_timed(c, &t, 4, reply, sizeof reply, 10000);  // any result but a crash or hang
        msg_chan_disconnect(c);
        std::unique_lock<std::mutex> g(g_fake_mu);
        g_fake_cv.wait(g, [] { return !g_fake_busy; });
    }
    return 0;
}
