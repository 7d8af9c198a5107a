// Management-plane access consumer stand-in: the entries file is watched
// on the consumer's event manager and delivered whole on every write.
#include "smiap_consumer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>

#include "event_mgr.h"
#include "plat_root.h"

namespace {

// One consumer per process. fd at -1 means init has not succeeded, and code at -1 means
// on_registered is not attached yet; the functions below test these values instead of separate
// flags.
struct Consumer {
    event_mgr_t *evm = nullptr;
    void *ctx = nullptr;
    smiap_nfn_fn fn = nullptr;
    int fd = -1;
    int code = -1;  // the delivery at registration
};

std::mutex g_smiap_mu;
Consumer g_consumer;

// Base 0 lets strtoul take both "16" and "0x10" as 16. The whole token must be used up, so "12ab"
// fails at *end. The sign check is needed because strtoul accepts a minus and wraps the result
// instead of reporting an error.
bool parse_u32(const std::string &s, uint32_t *out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(s.c_str(), &end, 0);
    if (errno || *end || v > 0xffffffffUL || s[0] == '-')
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Reads the file and hands the set to the handler; nothing when the file
// is missing or malformed.
void deliver()
{
    smiap_nfn_fn fn;
    void *ctx;
    {
        // The handler and context are copied under the lock and called after it is released, so a
        // handler may register again without blocking on itself.
        std::lock_guard<std::mutex> g(g_smiap_mu);
        fn = g_consumer.fn;
        ctx = g_consumer.ctx;
    }
    char path[PLAT_PATH_MAX];
    if (!fn || plat_path("/etc/smiap/entries", path, sizeof path) != 0)
        return;
    std::ifstream in(path);
    if (!in)
        return;
    std::stringstream ss;
    ss << in.rdbuf();
    auto n = std::make_unique<smiap_notif_t>();
    if (smiap_parse_entries(ss.str().c_str(), n.get()) != 0)
        return;
    fn(n.get(), ctx);
}

int on_written(event_context_t *, void *)
{
    if (event_inotify_saw(g_consumer.fd, "entries"))
        deliver();
    return 0;
}

int on_registered(event_context_t *, void *)
{
    deliver();
    return 0;
}

}  // namespace

extern "C" int smiap_parse_entries(const char *text, smiap_notif_t *notif)
{
    if (!text || !notif)
        return EINVAL;
    memset(notif, 0, sizeof *notif);
    std::istringstream in(text);
    std::string line;
    bool flags = false;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string a, b, c, extra;
        if (!(ls >> a) || a[0] == '#')
            continue;
        if (!(ls >> b >> c) || (ls >> extra))
            goto bad;
        if (a == "flags") {
            if (flags || (b != "0" && b != "1") || (c != "0" && c != "1"))
                goto bad;
            notif->ipv4 = b == "1";
            notif->ipv6 = c == "1";
            flags = true;
            continue;
        }
        // A 65th entry refuses the whole text; the set is not cut short.
        if (notif->count >= SMIAP_MAX_ENTRIES)
            goto bad;
        {
            smiap_entry_t &e = notif->entries[notif->count];
            if (!parse_u32(a, &e.ifhandle) || !parse_u32(b, &e.vrf_id))
                goto bad;
            if (inet_pton(AF_INET, c.c_str(), e.addr.addr) == 1)
                e.addr.family = 2;
            else if (inet_pton(AF_INET6, c.c_str(), e.addr.addr) == 1)
                e.addr.family = 10;
            else
                goto bad;
            // Counted only once all three fields have parsed, so count never covers a half-filled
            // entry.
            notif->count++;
        }
    }
    return 0;
bad:
    memset(notif, 0, sizeof *notif);
    return EINVAL;
}

extern "C" int smiap_v2_ens_consumer_init(void *evm, void *ctx)
{
    if (!evm)
        return EINVAL;
    std::lock_guard<std::mutex> g(g_smiap_mu);
    if (g_consumer.fd >= 0)
        return EALREADY;
    char dir[PLAT_PATH_MAX];
    if (plat_path("/etc/smiap", dir, sizeof dir) != 0 || plat_mkdirs(dir, 0755) != 0)
        return errno ? errno : EIO;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return errno;
    auto *em = static_cast<event_mgr_t *>(evm);
    // Set before the attach: the handler may run as soon as it is attached.
    g_consumer.evm = em;
    g_consumer.ctx = ctx;
    g_consumer.fd = fd;
    // The watch is on the directory, so the file need not exist yet. IN_MOVED_TO also catches a
    // writer that renames a finished file into place.
    if (inotify_add_watch(fd, dir, IN_CLOSE_WRITE | IN_MOVED_TO) < 0 ||
        event_file_attach(em, fd, EVENT_FILE_READ, on_written, nullptr) != 0) {
        int err = errno ? errno : EIO;
        close(fd);
        // Back to fd -1, so that a later init can try again instead of getting EALREADY.
        g_consumer = Consumer{};
        return err;
    }
    return 0;
}

// A second call replaces the handler, reuses the attached code and asks for another delivery. The
// set goes out through on_registered, not from here, because deliver() takes the mutex that this
// function holds.
extern "C" int smiap_v2_ens_consumer_register(smiap_nfn_fn fn, int *reg_status)
{
    std::lock_guard<std::mutex> g(g_smiap_mu);
    if (!fn || g_consumer.fd < 0)
        return EINVAL;
    g_consumer.fn = fn;
    if (g_consumer.code < 0)
        g_consumer.code = event_async_attach(g_consumer.evm, EVENT_ASYNC_ANY, on_registered, nullptr);
    if (g_consumer.code < 0 || event_async_send(g_consumer.evm, g_consumer.code, 0) != 0)
        return errno ? errno : EIO;
    if (reg_status)
        *reg_status = 0;
    return 0;
}
