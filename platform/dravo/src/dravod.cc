// dravod: the data store broker.
//
// One epoll loop, on one thread (another runs it while a journal flush
// holds that one, see Flusher). It keeps the items, persists "/cfg/" under
// the runtime root (a journal and snapshot, dravod_store.h), forwards reads, lists and
// actions under a provider's root to the provider's connection, runs every
// change past the verifiers of all processes one change at a time, and
// sends applies and notifications. Forwarded requests and verifications
// carry a deadline, so a silent peer gives the caller DRAVO_ERR_TIMEOUT.
// A connection that closes loses its registrations; nothing else changes.
// Replies wait in a capped queue per connection; a begun frame must keep
// coming, and partial frames of all connections together are capped.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <regex.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "dravo.h"
#include "dravo_path.h"
#include "dravo_wire.h"
#include "dravod_broker.h"
#include "plat_cursor.h"
#include "plat_io.h"
#include "plat_root.h"
#include "plat_unix.h"

namespace dravod {


namespace {
// What a connection's corked frames may hold before they go out anyway.
constexpr size_t kCorkMax = 64u << 10;
// The epoll key of the event that calls the loop back from its stand-in
// (connections count up from 1; the listener is 0, the signals the last).
constexpr uint64_t kBackId = UINT64_MAX - 1;
}  // namespace

uint64_t reg_key(uint64_t conn, uint32_t id) { return (conn << 32) | id; }

void log_line(const char *fn, const std::string &s) { fprintf(stderr, "dravod: %s: %s\n", fn, s.c_str()); }

bool prefix(const std::string &s, const std::string &p) { return s.compare(0, p.size(), p) == 0; }

std::shared_ptr<Regex> compile(const std::string &pat, bool whole)
{
    if (pat.size() > DRAVO_PATH_MAX)
        return nullptr;
    auto r = std::make_shared<Regex>();
    std::string full = "^(" + pat + ")" + (whole ? "$" : "");
    if (regcomp(&r->re, full.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
        return nullptr;
    r->ok = true;
    return r;
}

bool matches(const Regex &r, const std::string &s) { return regexec(&r.re, s.c_str(), 0, nullptr, 0) == 0; }

std::string fixed_dirs(const std::vector<std::string> &pats)
{
    std::string common;
    for (size_t i = 0; i < pats.size(); i++) {
        const std::string &p = pats[i];
        // An alternative anywhere may start a match elsewhere.
        if (p.find('|') != std::string::npos)
            return "";
        size_t meta = p.find_first_of(".[]()*+?{}^$\\");
        std::string lit = p.substr(0, meta);
        // A quantifier makes the character before it optional.
        if (meta != std::string::npos && std::string("*+?{").find(p[meta]) != std::string::npos && !lit.empty())
            lit.pop_back();
        size_t slash = lit.rfind('/');
        lit = slash == std::string::npos ? "" : lit.substr(0, slash + 1);
        if (i == 0) {
            common = lit;
        } else {
            size_t n = 0;
            while (n < common.size() && n < lit.size() && common[n] == lit[n])
                n++;
            common.resize(n);
            size_t s = common.rfind('/');
            common = s == std::string::npos ? "" : common.substr(0, s + 1);
        }
    }
    return common;
}

bool is_meta(char ch) { return ch && strchr(".[]()*+?{}|^$\\", ch); }
bool is_quantifier(char ch) { return ch && strchr("*+?{", ch); }

// The text every match of a find's pattern starts with (the pattern is
// anchored at its start): its leading literal characters, escaped ones
// taken as they are. A find then looks at the items from there on, not at
// every item under its root.
std::string literal_lead(const std::string &pat)
{
    if (pat.find('|') != std::string::npos)
        return "";
    std::string lit;
    size_t i = 0;
    while (i < pat.size() && pat[i] == '^')
        i++;
    for (; i < pat.size(); i++) {
        char ch = pat[i];
        if (ch == '\\' && i + 1 < pat.size() && is_meta(pat[i + 1])) {
            if (i + 2 < pat.size() && is_quantifier(pat[i + 2]))
                break;
            lit += pat[++i];
            continue;
        }
        if (!ch || is_meta(ch))
            break;
        if (i + 1 < pat.size() && is_quantifier(pat[i + 1]))
            break;  // a quantifier makes it optional
        lit += ch;
    }
    return lit;
}

uint32_t page(uint32_t requested) { return requested >= 1 && requested < DRAVO_PAGE_MAX ? requested : DRAVO_PAGE_MAX; }

bool Broker::setup()
{
    uid_ = geteuid();
    // Tests shrink the partial-frame cap and the frame deadline.
    if (const char *t = getenv("DRAVO_PARTIAL_MAX")) {
        long v = strtol(t, nullptr, 10);
        if (v >= 4096)
            partial_max_ = static_cast<size_t>(v);
    }
    if (const char *t = getenv("DRAVO_FRAME_DEADLINE_MS")) {
        long v = strtol(t, nullptr, 10);
        if (v > 0 && v < 600000)
            frame_deadline_ = std::chrono::milliseconds(v);
    }
    if (const char *t = getenv("DRAVO_TIMEOUT_MS")) {
        long v = strtol(t, nullptr, 10);
        if (v > 0 && v < 600000)
            timeout_ = std::chrono::milliseconds(v);
    }
    char buf[PLAT_PATH_MAX];
    if (plat_path(DRAVO_SOCK_PATH, buf, sizeof buf) != 0)
        return false;
    sock_path_ = buf;
    if (plat_path("/var/lib/dravo/cfg.db", buf, sizeof buf) != 0)
        return false;
    cfg_path_ = buf;
    plat_mkdirs_for(cfg_path_.c_str());
    plat_mkdirs_for(sock_path_.c_str());
    chmod(sock_path_.substr(0, sock_path_.rfind('/')).c_str(), 0750);
    // The marker that callers test before their first data-store call.
    if (plat_path(DRAVO_LIB_PATH, buf, sizeof buf) == 0 && access(buf, R_OK) != 0) {
        plat_mkdirs_for(buf);
        int fd = open(buf, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    // Without a writable folder the broker still serves; configuration
    // changes then fail with DRAVO_ERR_PERSIST.
    if (!store_.open(cfg_path_, &items_))
        log_line(__func__, "cannot write the configuration under " + cfg_path_ + ": " + strerror(errno));

    // A live broker keeps its socket; a stale file is replaced.
    lfd_ = plat_unix_listen(sock_path_.c_str(), SOCK_NONBLOCK, 0660, 128, nullptr);
    if (lfd_ < 0) {
        log_line(__func__, errno == EADDRINUSE ? "another broker is running at " + sock_path_
                                               : std::string("cannot listen: ") + strerror(errno));
        return false;
    }
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    sigset_t ss;
    sigemptyset(&ss);
    sigaddset(&ss, SIGTERM);
    sigaddset(&ss, SIGINT);
    sigprocmask(SIG_BLOCK, &ss, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sfd_ = signalfd(-1, &ss, SFD_CLOEXEC | SFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    epoll_ctl(ep_, EPOLL_CTL_ADD, lfd_, &ev);
    ev.data.u64 = UINT64_MAX;
    epoll_ctl(ep_, EPOLL_CTL_ADD, sfd_, &ev);
    return true;
}

void Broker::accept_conn()
{
    for (;;) {
        int fd = accept4(lfd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ucred cr{};
        socklen_t l = sizeof cr;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &l) != 0 || (cr.uid != uid_ && cr.uid != 0)) {
            log_line(__func__, "peer refused (uid " + std::to_string(cr.uid) + ")");
            close(fd);
            continue;
        }
        auto c = std::make_unique<Conn>();
        c->id = next_conn_++;
        c->fd = fd;
        c->pid = cr.pid;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = c->id;
        epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
        conns_[c->id] = std::move(c);
    }
}

void Broker::close_conn(uint64_t id)
{
    auto it = conns_.find(id);
    if (it == conns_.end())
        return;
    if (ep_ >= 0)
        epoll_ctl(ep_, EPOLL_CTL_DEL, it->second->fd, nullptr);
    close(it->second->fd);
    in_bytes_ -= it->second->in.size();
    partial_.erase(id);
    conns_.erase(it);
    for (auto r = regs_.lower_bound(reg_key(id, 0)); r != regs_.end() && (r->first >> 32) == id;) {
        auto next = std::next(r);
        reg_erase(r);
        r = next;
    }
    for (auto f = fwds_.begin(); f != fwds_.end();) {
        if (f->second.provider == id) {
            reply_status(f->second.client, f->second.client_req, DRAVO_ERR_NO_PROVIDER,
                         "provider went away");
            f = fwds_.erase(f);
        } else if (f->second.client == id) {
            f = fwds_.erase(f);
        } else {
            ++f;
        }
    }
    // Verifiers that went count as accepting.
    std::vector<uint64_t> done;
    for (auto &a : active_) {
        auto &waiting = a.second.waiting;
        bool had = !waiting.empty();
        for (auto w = waiting.begin(); w != waiting.end();) {
            if (w->second == id) {
                vreq_.erase(w->first);
                w = waiting.erase(w);
            } else {
                ++w;
            }
        }
        if (had && waiting.empty())
            done.push_back(a.first);
    }
    for (uint64_t txn : done)
        part_verified(txn);
}

void Broker::send(uint64_t conn, Out &o)
{
    auto it = conns_.find(conn);
    if (it == conns_.end())
        return;
    Conn *c = it->second.get();
    if (c->doomed)
        return;
    const std::string &f = o.frame();
    size_t off = 0;
    if (corked_) {
        // Sent with the rest of the burst, in one write per connection.
        if (!c->corked) {
            c->corked = true;
            corked_conns_.push_back(conn);
        }
        if (c->out.size() + f.size() <= kCorkMax) {
            c->out += f;
            return;
        }
    }
    // Nothing queued: the frame goes out from where it was built, and only
    // what the socket did not take is queued.
    while (c->out.empty() && off < f.size()) {
        ssize_t w = ::send(c->fd, f.data() + off, f.size() - off, MSG_NOSIGNAL);
        if (w > 0)
            off += static_cast<size_t>(w);
        else if (!(w < 0 && errno == EINTR))
            break;
    }
    if (off == f.size())
        return;
    c->out.append(f, off, std::string::npos);
    // A peer that stops reading cannot make the broker hold unbounded memory.
    if (c->out.size() > 4 * size_t(kFrameMax)) {
        log_line(__func__, "peer pid " + std::to_string(c->pid) + " not reading, closed");
        c->doomed = true;
        doomed_.push_back(conn);
        return;
    }
    flush(c);
}

void Broker::uncork()
{
    corked_ = false;
    std::vector<uint64_t> ids;
    ids.swap(corked_conns_);
    for (uint64_t id : ids) {
        auto it = conns_.find(id);
        if (it == conns_.end())
            continue;
        it->second->corked = false;
        if (!it->second->doomed)
            flush(it->second.get());
    }
}

void Broker::flush(Conn *c)
{
    while (!c->out.empty()) {
        ssize_t w = ::send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
        if (w > 0) {
            c->out.erase(0, static_cast<size_t>(w));
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        break;
    }
    bool want = !c->out.empty();
    if (want != c->want_out && ep_ >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN | (want ? uint32_t(EPOLLOUT) : 0u);
        ev.data.u64 = c->id;
        epoll_ctl(ep_, EPOLL_CTL_MOD, c->fd, &ev);
        c->want_out = want;
    }
}

void Broker::reply(uint64_t conn, uint32_t req, const Reply &r)
{
    Out o(REPLY, req);
    o.reply(r);
    send(conn, o);
}

void Broker::reply_status(uint64_t conn, uint32_t req, uint32_t st, const std::string &text)
{
    Reply r;
    r.status = st;
    r.text = text;
    reply(conn, req, r);
}

void Broker::read_conn(Conn *c)
{
    uint64_t id = c->id;
    char buf[65536];
    bool got = false;
    for (;;) {
        ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            got = true;
            if (c->in.empty() && n >= 4) {
                // A frame's room is made once from its length, not by
                // doubling; a claimed length reserves at most 1 MiB, and
                // never more than 16 times what the peer has sent.
                uint32_t len = static_cast<uint32_t>(static_cast<uint8_t>(buf[0])) |
                               static_cast<uint32_t>(static_cast<uint8_t>(buf[1])) << 8 |
                               static_cast<uint32_t>(static_cast<uint8_t>(buf[2])) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(buf[3])) << 24;
                if (len > static_cast<uint32_t>(n) && len <= (1u << 20))
                    c->in.reserve(std::min(4 + size_t(len), 16 * static_cast<size_t>(n)));
            }
            c->in.append(buf, static_cast<size_t>(n));
            in_bytes_ += static_cast<size_t>(n);
            if (in_bytes_ > partial_max_) {
                // Partial frames of all peers together are capped; the peer
                // whose bytes crossed the cap goes.
                log_line(__func__, "partial frames over " + std::to_string(partial_max_) + " bytes, pid " +
                                       std::to_string(c->pid) + " closed");
                close_conn(id);
                return;
            }
            // A short read took all there was; the loop's next wait tells
            // of more (or of the peer's end) without another call here.
            if (static_cast<size_t>(n) < sizeof buf)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        close_conn(id);
        return;
    }
    // Nothing came (a look before a late frame's deadline): its clock runs on.
    if (got)
        take_frames(c);
}

void Broker::take_frames(Conn *c)
{
    uint64_t id = c->id;
    size_t off = 0;
    while (c->in.size() - off >= 4) {
        plat_cursor cur;
        cursor_init(&cur, c->in.data() + off, 4);
        uint32_t len;
        cursor_get_u32_le(&cur, &len);
        if (len > kFrameMax || len < 5) {
            log_line(__func__, "bad frame from pid " + std::to_string(c->pid));
            close_conn(id);
            return;
        }
        if (static_cast<uint64_t>(c->in.size() - off) < 4ull + len)
            break;
        std::string frame = c->in.substr(off + 4, len);
        off += 4 + len;
        handle(c, reinterpret_cast<const uint8_t *>(frame.data()), frame.size());
        if (!conns_.count(id))
            return;
    }
    c->in.erase(0, off);
    in_bytes_ -= off;
    if (c->in.empty()) {
        partial_.erase(id);
        if (c->in.capacity() > 65536)
            std::string().swap(c->in);
    } else {
        // The frame's clock runs from the last bytes that came: a peer that
        // keeps sending is slow, not stuck (a peer descheduled mid-frame on a
        // loaded machine is no attacker), and what it holds is capped.
        partial_[id] = Clock::now();
    }
}

uint64_t Broker::add_peer(int fd, pid_t pid)
{
    auto c = std::make_unique<Conn>();
    c->id = next_conn_++;
    c->fd = fd;
    c->pid = pid;
    uint64_t id = c->id;
    conns_[id] = std::move(c);
    return id;
}

void Broker::feed(uint64_t conn, const void *p, size_t n)
{
    auto it = conns_.find(conn);
    if (it == conns_.end())
        return;
    it->second->in.append(static_cast<const char *>(p), n);
    in_bytes_ += n;
    take_frames(it->second.get());
}

void Broker::handle(Conn *c, const uint8_t *p, size_t n)
{
    In in(p, n);
    uint8_t type;
    uint32_t req;
    if (!in.u8(&type) || !in.u32(&req))
        return;
    switch (type) {
    case HELLO: {
        std::string node;
        if (in.str(&node, DRAVO_NAME_MAX) && in.end())
            c->node = node;
        reply_status(c->id, req, 0);
        return;
    }
    case GET: return on_get(c, req, in);
    case SET: return on_write(c, req, in, false);
    case DEL: return on_write(c, req, in, true);
    case BATCH: return on_batch(c, req, in);
    case LIST: return on_list(c, req, in);
    case FIND: return on_find(c, req, in);
    case REG_VERIFY: return on_reg(c, req, in, REG_K_VERIFY);
    case REG_EDM: return on_reg(c, req, in, REG_K_EDM);
    case REG_NOTIFY: return on_reg(c, req, in, REG_K_NOTIFY);
    case UNREG: return on_unreg(c, req, in);
    case EDM_REPLY: return on_edm_reply(c, in);
    case VERIFY_REPLY: return on_verify_reply(c, in);
    case GEN_NOTIFY: return on_gen_notify(c, req, in);
    case COMING: return on_coming(in);
    default: reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST, "unknown request");
    }
}

const Reg *Broker::provider_for(const std::string &path, const std::string &node) const
{
    // The deepest root on the path wins; there, this node's own provider,
    // then the earliest registered.
    const Reg *best = nullptr;
    index_.each_level(REG_K_EDM, path, [&](size_t, const std::vector<uint64_t> &keys) {
        if (best)
            return;
        for (uint64_t k : keys) {
            auto it = regs_.find(k);
            if (it == regs_.end())
                continue;
            const Reg &r = it->second;
            if (!best || (r.node == node && best->node != node) ||
                ((r.node == node) == (best->node == node) && r.seq < best->seq))
                best = &r;
        }
    });
    return best;
}

void Broker::forward(Conn *c, uint32_t req, const Reg *prov, uint8_t kind, const std::string &path,
                     const std::string &start, uint32_t count, int32_t type, const std::string &data)
{
    uint32_t breq = next_req_++;
    if (next_req_ == 0)
        next_req_ = 1;
    Fwd f;
    f.client = c->id;
    f.client_req = req;
    f.provider = prov->conn;
    f.kind = kind;
    f.deadline = Clock::now() + timeout_;
    fwds_[breq] = f;
    Out o(EDM_REQ, breq);
    o.u32(prov->id);
    o.u8(kind);
    o.str(path.substr(prov->root.size()));
    o.str(start);
    o.u32(count);
    o.i32(type);
    o.str(data);
    send(prov->conn, o);
}

void Broker::on_get(Conn *c, uint32_t req, In &in)
{
    std::string path;
    int32_t want;
    if (!in.str(&path, DRAVO_PATH_MAX + 1) || !in.i32(&want) || !in.end())
        return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST);
    if (!dravo_path::valid_item(path))
        return reply_status(c->id, req, DRAVO_ERR_BAD_PATH, "invalid path");
    if (const Reg *prov = provider_for(path, c->node))
        return forward(c, req, prov, EDM_GET, path, "", 0, want, "");
    auto it = items_.find(path);
    if (it == items_.end())
        return reply_status(c->id, req, DRAVO_ERR_NOT_FOUND);
    if (want != 0 && want != it->second.type)
        return reply_status(c->id, req, DRAVO_ERR_WRONG_TYPE, "item has type " + std::to_string(it->second.type));
    Reply r;
    r.type = it->second.type;
    r.data = it->second.data;
    reply(c->id, req, r);
}

void Broker::on_list(Conn *c, uint32_t req, In &in)
{
    std::string path, start;
    uint32_t count;
    uint8_t withdata;
    if (!in.str(&path, DRAVO_PATH_MAX + 1) || !in.str(&start, DRAVO_PATH_MAX) || !in.u32(&count) ||
        !in.u8(&withdata) || !in.end())
        return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST);
    if (!dravo_path::valid_dir(path))
        return reply_status(c->id, req, DRAVO_ERR_BAD_PATH, "invalid path");
    uint32_t n = page(count);
    if (const Reg *prov = provider_for(path, c->node))
        return forward(c, req, prov, withdata ? EDM_DATALIST : EDM_LIST, path, start, n, 0, "");
    if (path.find("/*/") != std::string::npos)
        return reply_status(c->id, req, DRAVO_ERR_NOT_FOUND);
    Reply r;
    auto it = items_.lower_bound(path + start);
    if (!start.empty()) {
        std::string s = path + start;
        if (start.back() == '/') {
            s.back() = '/' + 1;
            it = items_.lower_bound(s);
        } else if (it != items_.end() && it->first == s) {
            ++it;
        }
    }
    bool any = false;
    size_t bytes = 0;
    for (; it != items_.end() && prefix(it->first, path);) {
        any = true;
        std::string rest = it->first.substr(path.size());
        size_t slash = rest.find('/');
        Entry e;
        if (slash != std::string::npos) {
            e.name = rest.substr(0, slash + 1);
            e.type = DRAVO_ITEM_DATATYPE_DIR;
            // The next entry is past everything under this directory: a
            // list costs what it names, not every item below.
            std::string past = path + e.name;
            past.back() = '/' + 1;
            if (r.entries.size() == n ||
                (!r.entries.empty() && bytes + e.name.size() > kFrameMax / 2)) {
                r.more = 1;
                break;
            }
            bytes += e.name.size() + 12;
            r.entries.push_back(std::move(e));
            it = items_.lower_bound(past);
            continue;
        } else {
            e.name = rest;
            e.type = it->second.type;
            if (withdata)
                e.data = it->second.data;
        }
        // A page also stops before its frame would grow beyond half the limit.
        if (r.entries.size() == n || (!r.entries.empty() && bytes + e.name.size() + e.data.size() > kFrameMax / 2)) {
            r.more = 1;
            break;
        }
        bytes += e.name.size() + e.data.size() + 12;
        r.entries.push_back(std::move(e));
        ++it;
    }
    if (!any && start.empty())
        r.status = DRAVO_ERR_NOT_FOUND;
    reply(c->id, req, r);
}

void Broker::on_find(Conn *c, uint32_t req, In &in)
{
    std::string root, pat, start;
    uint32_t count;
    uint8_t withdata;
    if (!in.str(&root, DRAVO_PATH_MAX + 1) || !in.str(&pat, DRAVO_PATH_MAX + 1) ||
        !in.str(&start, DRAVO_PATH_MAX) || !in.u32(&count) || !in.u8(&withdata) || !in.end())
        return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST);
    if (!dravo_path::valid_root(root))
        return reply_status(c->id, req, DRAVO_ERR_BAD_PATH, "invalid root");
    auto re = compile(pat, false);
    if (!re)
        return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST, "invalid pattern");
    uint32_t n = page(count);
    Reply r;
    size_t bytes = 0;
    const std::string lead = root + literal_lead(pat);
    auto it = start.empty() ? items_.lower_bound(lead) : items_.upper_bound(root + start);
    if (it != items_.end() && it->first < lead)
        it = items_.lower_bound(lead);
    for (; it != items_.end() && prefix(it->first, lead); ++it) {
        std::string rel = it->first.substr(root.size());
        if (!matches(*re, rel))
            continue;
        if (r.entries.size() == n ||
            (!r.entries.empty() && bytes + rel.size() + (withdata ? it->second.data.size() : 0) > kFrameMax / 2)) {
            r.more = 1;
            break;
        }
        bytes += rel.size() + (withdata ? it->second.data.size() : 0) + 12;
        Entry e;
        e.name = rel;
        e.type = it->second.type;
        if (withdata)
            e.data = it->second.data;
        r.entries.push_back(std::move(e));
    }
    if (r.entries.empty() && start.empty())
        r.status = DRAVO_ERR_NOT_FOUND;
    reply(c->id, req, r);
}

void Broker::on_reg(Conn *c, uint32_t req, In &in, RegKind kind)
{
    Reg r;
    r.conn = c->id;
    r.kind = kind;
    r.node = c->node;
    r.seq = next_seq_++;
    uint32_t npat = 0;
    std::vector<std::string> texts;
    if (!in.u32(&r.id) || !in.str(&r.root, DRAVO_PATH_MAX + 1) || !in.u32(&r.mask) || !in.u32(&npat) ||
        npat > 64)
        return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST);
    if (!dravo_path::valid_root(r.root))
        return reply_status(c->id, req, DRAVO_ERR_BAD_PATH, "invalid path");
    for (uint32_t i = 0; i < npat; i++) {
        std::string pat;
        if (!in.str(&pat, DRAVO_PATH_MAX + 1))
            return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST);
        auto re = compile(pat, kind == REG_K_NOTIFY);
        if (!re)
            return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST, "invalid pattern: " + pat);
        if (!pat.empty()) {
            r.pats.push_back(re);
            texts.push_back(pat);
        }
    }
    if (!in.end() || regs_.count(reg_key(c->id, r.id)))
        return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST);
    if (kind == REG_K_EDM)
        if (auto *same = index_.at(REG_K_EDM, r.root))
            for (uint64_t k : *same)
                if (regs_.at(k).node == r.node)
                    return reply_status(c->id, req, DRAVO_ERR_EXISTS, "path already served on node " + r.node);
    uint64_t key = reg_key(c->id, r.id);
    r.iroot = r.root + fixed_dirs(texts);
    index_.add(kind, r.iroot, key);
    regs_[key] = std::move(r);
    reply_status(c->id, req, 0);
}

void Broker::on_unreg(Conn *c, uint32_t req, In &in)
{
    uint32_t id;
    if (!in.u32(&id) || !in.end())
        return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST);
    auto it = regs_.find(reg_key(c->id, id));
    if (it == regs_.end())
        return reply_status(c->id, req, DRAVO_ERR_NOT_FOUND);
    reg_erase(it);
    reply_status(c->id, req, 0);
}

void Broker::reg_erase(std::map<uint64_t, Reg>::iterator it)
{
    index_.remove(it->second.kind, it->second.iroot, it->first);
    regs_.erase(it);
}

void Broker::on_edm_reply(Conn *c, In &in)
{
    uint32_t breq;
    const uint8_t *p;
    size_t n;
    bool more = false;
    if (!in.u32(&breq) || !in.reply_span(&p, &n, &more) || !in.end())
        return;
    auto f = fwds_.find(breq);
    if (f == fwds_.end() || f->second.provider != c->id)
        return;
    Fwd fw = f->second;
    fwds_.erase(f);
    // Providers that page stop at 100; those that answer with every entry
    // at once (some show handlers do) are passed on whole. The reply is
    // checked as the reader would read it and passed on as it came: a page
    // is one copy, not one per entry.
    Out o(REPLY, fw.client_req);
    o.raw(p, n);
    send(fw.client, o);
    // A reader paging through a list asks for the next page as soon as it
    // has this one: looked for, so that this thread is awake when it comes.
    constexpr auto kPageLook = std::chrono::microseconds(200);
    if (page_with_more(fw.kind, more))
        look_until_ = std::max(look_until_, Clock::now() + kPageLook);
}

void Broker::on_gen_notify(Conn *c, uint32_t req, In &in)
{
    std::string path, data;
    uint32_t op;
    int32_t type;
    if (!in.str(&path, DRAVO_PATH_MAX + 1) || !in.u32(&op) || !in.i32(&type) ||
        !in.str(&data, DRAVO_VALUE_MAX) || !in.end())
        return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST);
    if (!dravo_path::valid_item(path))
        return reply_status(c->id, req, DRAVO_ERR_BAD_PATH, "invalid path");
    if (op & DRAVO_EVENT_DELETE)
        notify(path, op, type, data, "");
    else
        notify(path, op, type, "", data);
    reply_status(c->id, req, 0);
}

void Broker::on_coming(In &in)
{
    // How long a change announced is looked for: the caller's work between
    // the hint and the change.
    constexpr auto kComingLook = std::chrono::microseconds(200);
    if (!in.end())
        return;
    look_until_ = std::max(look_until_, Clock::now() + kComingLook);
}

void Broker::expire()
{
    auto now = Clock::now();
    std::vector<uint64_t> late_frames;
    for (auto &p : partial_)
        if (p.second + frame_deadline_ <= now)
            late_frames.push_back(p.first);
    for (uint64_t id : late_frames) {
        auto c = conns_.find(id);
        if (c == conns_.end())
            continue;
        // A turn hands over at most a few dozen ready peers: bytes that came
        // but were not read yet are the broker's delay, not the peer's.
        if (c->second->fd >= 0 && !c->second->doomed)
            read_conn(c->second.get());
        auto p = partial_.find(id);
        c = conns_.find(id);
        if (c == conns_.end() || p == partial_.end() || p->second + frame_deadline_ > now)
            continue;
        log_line(__func__, "frame not whole in time (no byte of it for " + std::to_string(frame_deadline_.count()) +
                               " ms), pid " + std::to_string(c->second->pid) + " closed");
        close_conn(id);
    }
    for (auto f = fwds_.begin(); f != fwds_.end();) {
        if (f->second.deadline <= now) {
            auto p = conns_.find(f->second.provider);
            std::string who = p != conns_.end() ? std::to_string(p->second->pid) : "?";
            reply_status(f->second.client, f->second.client_req, DRAVO_ERR_TIMEOUT,
                         "provider (pid " + who + ") did not answer");
            f = fwds_.erase(f);
        } else {
            ++f;
        }
    }
    std::vector<std::pair<uint64_t, std::string>> late;
    for (auto &a : active_) {
        if (a.second.waiting.empty() || a.second.deadline > now)
            continue;
        auto p = conns_.find(a.second.waiting.begin()->second);
        late.push_back({a.first, p != conns_.end() ? std::to_string(p->second->pid) : "?"});
    }
    for (auto &l : late)
        finish_write(l.first, false, DRAVO_ERR_TIMEOUT, "verifier (pid " + l.second + ") did not answer");
}

int Broker::next_timeout_ms() const
{
    auto now = Clock::now();
    auto best = Clock::time_point::max();
    for (auto &f : fwds_)
        best = std::min(best, f.second.deadline);
    for (auto &a : active_)
        if (!a.second.waiting.empty())
            best = std::min(best, a.second.deadline);
    for (auto &p : partial_)
        best = std::min(best, p.second + frame_deadline_);
    if (best == Clock::time_point::max())
        return -1;
    if (best <= now)
        return 0;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(best - now).count()) + 1;
}

int Broker::run()
{
    if (!setup())
        return 1;
    fprintf(stderr, "dravod: listening on %s\n", sock_path_.c_str());
    std::unique_lock<std::mutex> lk(mu_);
    // Tests hold flushes to stand for a disk that stops answering.
    const char *hold = getenv("DRAVO_FLUSH_HOLD");
    hold_ = hold ? hold : "";
    loop_thread_ = std::this_thread::get_id();
    back_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event bev{};
    bev.events = EPOLLIN;
    bev.data.u64 = kBackId;
    if (back_fd_ < 0 || epoll_ctl(ep_, EPOLL_CTL_ADD, back_fd_, &bev) != 0) {
        log_line(__func__, std::string("cannot make the loop's hand-back event: ") + strerror(errno));
        return 1;
    }
    flusher_ = std::make_unique<Flusher>(
        &store_, hold_, [this](bool ok, int err, uint64_t covered) { on_flushed(ok, err, covered); },
        [this] { stand_in(); });
    durable_ = store_.bytes();
    epoll_event evs[64];
    for (;;) {
        int n = 0;
        if (look_until_ != Clock::time_point{}) {
            // A change was announced, or the next page's request follows:
            // looked for, so that this thread is awake when it comes.
            auto until = look_until_;
            look_until_ = {};
            lk.unlock();
            while ((n = epoll_wait(ep_, evs, 64, 0)) == 0 && Clock::now() < until)
                sched_yield();
            lk.lock();
        }
        if (n == 0) {
            int timeout = next_timeout_ms();
            lk.unlock();
            n = epoll_wait(ep_, evs, 64, timeout);
            lk.lock();
        }
        if (n < 0 && errno != EINTR)
            return 1;
        if (!dispatch(evs, n)) {
            unlink(sock_path_.c_str());
            stop_writes();
            return 0;
        }
        turn_end();
    }
}

bool Broker::dispatch(const epoll_event *evs, int n)
{
    for (int i = 0; i < n; i++) {
        uint64_t id = evs[i].data.u64;
        if (id == 0) {
            accept_conn();
        } else if (id == UINT64_MAX) {
            return false;
        } else if (id == kBackId) {
            eventfd_t v;
            (void)!eventfd_read(back_fd_, &v);
        } else {
            auto it = conns_.find(id);
            if (it == conns_.end())
                continue;
            if (evs[i].events & EPOLLOUT)
                flush(it->second.get());
            if (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                read_conn(it->second.get());
        }
    }
    return true;
}

void Broker::stand_in()
{
    std::unique_lock<std::mutex> lk(mu_);
    if (!here_ || abandoned_)
        return;
    lent_ = true;
    epoll_event evs[64];
    while (here_) {
        int timeout = next_timeout_ms();
        lk.unlock();
        int n = epoll_wait(ep_, evs, 64, timeout);
        lk.lock();
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && !dispatch(evs, n)) {
            // A stop waits for the slow flush as long as for any other;
            // ended, the loop's thread makes the stop (its signal is still
            // pending). Else the stop ends past it here, and the process
            // with it, the loop's thread being held by the flush.
            if (flushed_cv_.wait_until(mu_, Clock::now() + timeout_, [this] { return !here_; }))
                break;
            unlink(sock_path_.c_str());
            refuse_waiting();
            stopping_ = true;
            abandon_flush();
            send_replies();
            fflush(nullptr);
            _exit(0);
        }
        turn_end();
    }
    lent_ = false;
    loop_cv_.notify_all();
}

void Broker::stop_writes()
{
    refuse_waiting();
    // What was made is flushed and answered as it would have been, unless
    // the disk stops answering: a flush that does not end by the deadline is
    // left running, and what waits for it is answered that it may not be
    // stored.
    Clock::time_point flush_until = Clock::now() + timeout_;
    stopping_ = true;
    for (;;) {
        commit_group();
        if (flushing_to_ == 0)
            break;
        // The flusher answers what it flushed; mu_ is let go meanwhile.
        uint64_t told = flushes_told_;
        auto answered = [&] { return flushes_told_ != told; };
        if (flushed_cv_.wait_until(mu_, flush_until, answered))
            continue;
        // Past the deadline, a flush that has ended is answered stored,
        // not abandoned.
        if (flusher_->ended()) {
            flushed_cv_.wait(mu_, answered);
            continue;
        }
        abandon_flush();
        break;
    }
    send_replies();
}

void Broker::refuse_waiting()
{
    const std::string why = "data store stopping: change not made";
    for (const WriteOp &op : writes_)
        reply_status(op.client, op.req, DRAVO_ERR_PERSIST, why);
    writes_.clear();
    while (!active_.empty())
        finish_write(active_.begin()->first, false, DRAVO_ERR_PERSIST, why);
    for (auto &f : fwds_)
        reply_status(f.second.client, f.second.client_req, DRAVO_ERR_NO_PROVIDER, "data store stopping");
    fwds_.clear();
}

void Broker::send_replies()
{
    // The replies leave before the connections close, as far as the peers
    // read them in a short while.
    Clock::time_point until = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        std::vector<pollfd> pfs;
        std::vector<Conn *> cs;
        for (auto &[id, c] : conns_) {
            flush(c.get());
            if (!c->out.empty() && !c->doomed) {
                pfs.push_back({c->fd, POLLOUT, 0});
                cs.push_back(c.get());
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (pfs.empty() || left <= 0)
            break;
        if (poll(pfs.data(), pfs.size(), static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < pfs.size(); i++)
            if (pfs[i].revents & (POLLERR | POLLHUP | POLLNVAL))
                cs[i]->out.clear();  // gone: nothing more reaches it
    }
}

void Broker::abandon_flush()
{
    size_t n = group_.size();
    for (Unsynced &u : unsynced_)
        n += u.group.size();
    log_line(__func__, "journal flush did not end within " + std::to_string(timeout_.count()) + " ms: " +
                           std::to_string(n) + " change(s) answered not confirmed stored");
    for (Unsynced &u : unsynced_)
        for (Done &d : u.group) {
            d.ok = false;
            d.st = DRAVO_ERR_PERSIST;
            d.text = "data store stopping: change not confirmed stored";
            tell_outcome(d);
        }
    unsynced_.clear();
    // Never appended: held back behind the flush that did not end.
    for (Done &d : group_) {
        d.ok = false;
        d.st = DRAVO_ERR_PERSIST;
        d.text = "data store stopping: change not made";
        tell_outcome(d);
    }
    group_.clear();
    flushing_to_ = 0;
    abandoned_ = true;
    // A flush on the loop's thread: the process ends from this one.
    if (here_)
        return;
    flusher_->abandon();
    // The flusher's thread may still use it; the process ends without
    // destroying it (abandoned()).
    (void)flusher_.release();
}

void Broker::turn_end()
{
    commit_group();
    expire();
    commit_group();
    bool closed = !doomed_.empty();
    while (!doomed_.empty()) {
        uint64_t id = doomed_.back();
        doomed_.pop_back();
        close_conn(id);
    }
    // A verifier that went may have been the last a change waited for.
    if (closed)
        commit_group();
}

}  // namespace dravod
