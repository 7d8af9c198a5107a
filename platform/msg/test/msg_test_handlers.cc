// Handlers of the channel test server.
#include "msg_test_handlers.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "msg_server.h"

namespace {

std::atomic<uint32_t> g_opens, g_closes, g_live, g_held;
std::mutex g_mu;  // guards g_waiting, g_select
std::condition_variable g_cv;
uint32_t g_waiting;
std::map<msg_conn_t, struct sigevent> g_select;

uint32_t u32_at(const void *msg, size_t len, size_t off)
{
    uint32_t v = 0;
    if (off + 4 <= len)
        memcpy(&v, (const char *)msg + off, 4);
    return v;
}

int on_open(msg_conn_t ci)
{
    char node[33];
    msg_clinfo_node_name(ci, node, sizeof node);
    if (strcmp(node, "refuse") == 0) {
        msg_error(ci, 11);
        return 0;
    }
    msg_clinfo_hold(ci);
    g_opens++;
    g_live++;
    return 1;
}

int on_close(msg_conn_t ci)
{
    g_closes++;
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_select.erase(ci);
    }
    msg_clinfo_unhold(ci);
    g_live--;
    return 1;
}

int on_read(msg_conn_t ci, size_t n)
{
    if (n == 0)
        return lw_fileops_error(ci, 105);
    std::vector<char> b(n > 100 ? 100 : n, 'r');
    msg_reply(ci, 0, b.data(), b.size());
    return 0;
}

int on_select(msg_conn_t ci, const void *req, size_t len, int *err)
{
    const uint8_t *r = static_cast<const uint8_t *>(req);
    if (len < 8 + sizeof(struct sigevent) || !(r[0] & 3)) {
        *err = 38;
        return 0;
    }
    std::lock_guard<std::mutex> g(g_mu);
    memcpy(&g_select[ci], r + 8, sizeof(struct sigevent));
    return 0;
}

int on_msg(event_context_t *ev, void *msg)
{
    msg_conn_t ci = ev->msg_conn;
    size_t len = ev->msg_len;
    uint32_t type = u32_at(msg, len, 0);
    switch (type) {
    case T_ECHO:
        msg_reply(ci, 0, msg, len);
        break;
    case T_STATUS:
        msg_reply(ci, (int)u32_at(msg, len, 4), "x", 1);
        break;
    case T_BIG: {
        uint32_t n = u32_at(msg, len, 4);
        std::vector<uint8_t> b(n);
        for (size_t i = 0; i < n; i++)
            b[i] = msg_test_pattern(i);
        if (msg_reply(ci, 0, b.data(), b.size()) != 0)
            msg_error(ci, errno);
        break;
    }
    case T_NOREPLY:
        g_held++;
        break;
    case T_PULSE: {
        struct sigevent se;
        uint64_t value = 0;
        if (len < 8 + sizeof se + 8) {
            msg_error(ci, EINVAL);
            break;
        }
        memcpy(&se, (char *)msg + 8, sizeof se);
        memcpy(&value, (char *)msg + 8 + sizeof se, 8);
        int rc = msg_send_event_value(ci, &se, value);
        msg_reply(ci, rc == 0 ? 0 : errno, nullptr, 0);
        break;
    }
    case T_RENDEZVOUS: {
        uint32_t n = u32_at(msg, len, 4);
        std::unique_lock<std::mutex> g(g_mu);
        g_waiting++;
        g_cv.notify_all();
        bool ok = g_cv.wait_for(g, std::chrono::seconds(5), [&] { return g_waiting >= n; });
        g.unlock();
        msg_reply(ci, ok ? 0 : ETIMEDOUT, nullptr, 0);
        break;
    }
    case T_PEER: {
        char out[36] = {};
        pid_t pid = 0;
        msg_clinfo_pid(ci, &pid);
        int32_t p = pid;
        memcpy(out, &p, 4);
        msg_clinfo_node_name(ci, out + 4, 32);
        msg_reply(ci, 0, out, sizeof out);
        break;
    }
    case T_STATS: {
        TestStats s = {g_opens.load(), g_closes.load(), g_live.load(), g_held.load()};
        msg_reply(ci, 0, &s, sizeof s);
        break;
    }
    case T_SELECT_WAKE: {
        struct sigevent se;
        bool have;
        {
            std::lock_guard<std::mutex> g(g_mu);
            auto it = g_select.find(ci);
            have = it != g_select.end();
            if (have)
                se = it->second;
        }
        int rc = have ? lw_fileops_select_send_event(ci, 1, &se) : -1;
        msg_reply(ci, have ? (rc == 0 ? 0 : errno) : ENOENT, nullptr, 0);
        break;
    }
    case T_DATUM: {
        uint64_t old = 0, v = 0;
        msg_conn_get_datum(ci, &old);
        if (len >= 12)
            memcpy(&v, (char *)msg + 4, 8);
        msg_conn_save_datum(ci, v);
        msg_reply(ci, 0, &old, sizeof old);
        break;
    }
    default:
        msg_error(ci, EINVAL);
    }
    return 0;
}

}  // namespace

int msg_test_server_setup(event_mgr_t *evm)
{
    int rc = msg_chan_attach_defaults(evm, on_open, on_close);
    if (rc == 0)
        rc = msg_chan_attach_fileops(evm, on_read, on_select);
    for (uint32_t t = T_ECHO; rc == 0 && t <= T_DATUM; t++)
        rc = msg_handler_attach(evm, t, on_msg, nullptr);
    return rc;
}
