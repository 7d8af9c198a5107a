// Interface look-ups and interface-change notices of the telemetry library
// stand-in. Interface state is the platform fact "intf.<name>"; a rewrite of
// the platform description that changes a registered interface's fact runs
// its handler on the registering event manager.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include "event_mgr.h"
#include "mdt_cfg.h"
#include "plat_root.h"

namespace {

struct ImReg {
    std::string intf;
    mdt_im_notify_fn fn;
    void *ctx;
    std::string last;  // the fact as last seen
};

struct ImWatch {
    event_mgr_t *evm;
    int fd;
    std::vector<ImReg> regs;
};

std::mutex g_im_mu;
std::vector<ImWatch *> g_im_watches;  // kept for the life of the process

std::string intf_fact(const std::string &intf)
{
    return plat_fact(("intf." + intf).c_str(), "");
}

// The fields of a fact: ipv4, ipv6, vrf, state; empty when malformed.
std::vector<std::string> intf_fields(const std::string &fact)
{
    std::vector<std::string> f;
    size_t b = 0;
    for (;;) {
        size_t e = fact.find('#', b);
        f.push_back(fact.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    if (f.size() != 4)
        f.clear();
    return f;
}

int im_desc_written(event_context_t *, void *arg)
{
    auto *w = static_cast<ImWatch *>(arg);
    if (!event_inotify_saw(w->fd, "platform.conf"))
        return 0;
    plat_fact_reload();
    struct Notice {
        std::string intf;
        mdt_im_notify_fn fn;
        void *ctx;
        int family;
    };
    std::vector<Notice> due;
    {
        std::lock_guard<std::mutex> g(g_im_mu);
        for (ImReg &r : w->regs) {
            std::string now = intf_fact(r.intf);
            if (now == r.last)
                continue;
            std::vector<std::string> a = intf_fields(r.last), b = intf_fields(now);
            std::string v6a = a.empty() ? "" : a[1], v6b = b.empty() ? "" : b[1];
            due.push_back({r.intf, r.fn, r.ctx, v6a != v6b ? 10 : 2});
            r.last = now;
        }
    }
    // Handlers run without the lock: they look the interface up again.
    for (const Notice &d : due)
        d.fn(d.ctx, d.intf.c_str(), d.family);
    return 0;
}

// g_im_mu held. The watch of evm, made on first use; null when it cannot be.
ImWatch *im_watch(event_mgr_t *evm)
{
    for (ImWatch *w : g_im_watches)
        if (w->evm == evm)
            return w;
    char dir[PLAT_PATH_MAX];
    if (plat_path("/etc", dir, sizeof dir) != 0 || plat_mkdirs(dir, 0755) != 0)
        return nullptr;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto *w = new ImWatch{evm, fd, {}};
    if (inotify_add_watch(fd, dir, IN_CLOSE_WRITE | IN_MOVED_TO) < 0 ||
        event_file_attach(evm, fd, EVENT_FILE_READ, im_desc_written, w) != 0) {
        close(fd);
        delete w;
        return nullptr;
    }
    g_im_watches.push_back(w);
    return w;
}

void im_register(const char *intf, mdt_im_notify_fn fn, void *ctx, const std::string &fact)
{
    event_mgr_t *evm = event_manager_current();
    if (!evm)
        return;
    std::lock_guard<std::mutex> g(g_im_mu);
    ImWatch *w = im_watch(evm);
    if (!w)
        return;
    for (const ImReg &r : w->regs)
        if (r.intf == intf && r.fn == fn && r.ctx == ctx)
            return;
    w->regs.push_back({intf, fn, ctx, fact});
}

}  // namespace

extern "C" int mdt_im_lookup_and_register(const char *intf, mdt_im_notify_fn fn, void *ctx, uint32_t *ipv4,
                                          uint8_t ipv6[16], char *vrf, uint32_t vrf_len, int *up)
{
    if (ipv4)
        *ipv4 = 0;
    if (ipv6)
        memset(ipv6, 0, 16);
    if (vrf && vrf_len)
        vrf[0] = 0;
    if (up)
        *up = 0;
    if (!intf)
        return ENOENT;
    std::string fact = intf_fact(intf);
    // An interface not known yet is watched too: it may appear later.
    if (fn)
        im_register(intf, fn, ctx, fact);
    std::vector<std::string> f = intf_fields(fact);
    if (f.empty())
        return ENOENT;
    if (ipv4 && !f[0].empty())
        inet_pton(AF_INET, f[0].c_str(), ipv4);
    if (ipv6 && !f[1].empty())
        inet_pton(AF_INET6, f[1].c_str(), ipv6);
    if (vrf && vrf_len)
        snprintf(vrf, vrf_len, "%s", f[2].c_str());
    if (up)
        *up = f[3] == "up";
    return 0;
}
