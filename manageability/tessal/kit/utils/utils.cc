/*
 * Offers small parsing, file and path helpers, finds out who is at the other end of a call, and
 * masks passwords for logs. Peers live in one table keyed by descriptor number: RememberConnPeer
 * and ForgetConnPeer change it, and the look-ups behind GetPeerHostPort, peerAddrFromCall and
 * hintAnswer read it. An entry answers only while the descriptor is still the recorded socket by
 * device and inode. A generation counter moves with each change to the table, which lets a
 * handler's thread reuse a looked-up peer without locking or asking the system again.
 */
#include "kit/utils/utils.h"

#include <nlohmann/json.hpp>

#include "instmgr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include <absl/synchronization/mutex.h>
#include <grpcpp/server_context.h>

#include "kit/tessallog.h"
#include "kit/utils/input_bounds.h"
#include "plat_io.h"
#include "plat_root.h"

namespace tessal {

void lockOrderChecksForBuild()
{
#ifdef NDEBUG
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
#endif
}

}  // namespace tessal

namespace tessal {

namespace {

bool parse_ip(const std::string &text, unsigned char out[16], bool *is_v4)
{
    struct in_addr a4;
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
        *is_v4 = true;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), out) == 1) {
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        *is_v4 = memcmp(out, mapped, 12) == 0;
        return true;
    }
    return false;
}

}  // namespace

bool IsValidIPv4(const std::string &text)
{
    unsigned char b[16];
    bool v4 = false;
    return parse_ip(text, b, &v4) && v4;
}

bool IsValidIPv6(const std::string &text)
{
    unsigned char b[16];
    bool v4 = false;
    return parse_ip(text, b, &v4) && !v4;
}

bool IsAFIPv4(const std::string &text)
{
    size_t c = text.find(':');
    if (c == std::string::npos || text.find(':', c + 1) != std::string::npos)
        return false;
    return IsValidIPv4(text.substr(0, c));
}

int64_t NanoToSeconds(int64_t ns)
{
    constexpr int64_t kSec = 1000000000;
    int64_t q = ns / kSec, r = ns % kSec;
    // Division truncates toward zero, so r has the sign of ns: -1500000000 gives q = -1 and r =
    // -500000000, hence -2, while 1499999999 stays 1. Testing the remainder, instead of adding
    // half a second first, cannot overflow near the ends of the range.
    if (r >= kSec / 2)
        q++;
    else if (r <= -kSec / 2)
        q--;
    return q;
}

std::string GetSubstrAfter(const std::string &sep, const std::string &text)
{
    size_t p = text.rfind(sep);
    if (sep.empty() || p == std::string::npos)
        return "";
    return text.substr(p + sep.size());
}

// Cuts the text at commas, and the first part that mentions "location" decides. In that part the
// text after the last colon is taken, quotes are dropped and the ends trimmed, so ` "location":
// "0/RP0/CPU0"` gives 0/RP0/CPU0. If nothing is left, the search ends in the error without trying
// later parts. err is written only on failure.
std::string GetCompLoc(const std::string &text, StatusErr *err)
{
    if (text.empty()) {
        *err = {13, "Invalid component"};
        return "";
    }
    size_t b = 0;
    for (;;) {
        size_t e = text.find(',', b);
        std::string part = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
        if (part.find("location") != std::string::npos) {
            std::string loc;
            for (char ch : GetSubstrAfter(":", part))
                if (ch != '"')
                    loc += ch;
            size_t f = loc.find_first_not_of(" \t\r\n\v\f");
            size_t l = loc.find_last_not_of(" \t\r\n\v\f");
            loc = f == std::string::npos ? "" : loc.substr(f, l - f + 1);
            if (!loc.empty())
                return loc;
            break;
        }
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    *err = {13, "Failed to get subcomponent location"};
    return "";
}

std::string GetSubCompName(const GnoiPath *path, StatusErr *err)
{
    if (path) {
        for (const PathElem &e : path->elem) {
            if (e.name != "component")
                continue;
            for (const auto &kv : e.key) {
                if (kv.first != "name")
                    continue;
                if (kv.second.empty()) {
                    *err = {3, "Component name has empty value"};
                    return "";
                }
                return kv.second;
            }
        }
    }
    *err = {3, "Invalid component name"};
    return "";
}

// The authority stands in only for a peer that exists but has no address; without a peer it is not
// consulted. The last colon splits host from port, so "[2001:db8::1]:57400" gives host 2001:db8::1
// and port 57400, while addr keeps the brackets.
PeerHostPort GetPeerHostPort(const std::string &label, const std::string *peer, const std::string *authority)
{
    if (!peer)
        return {};
    std::string addr;
    if (!peer->empty()) {
        addr = *peer;
        logger().Println({label, "Peer: ", addr});
    } else if (authority) {
        addr = *authority;
    }
    size_t c = addr.rfind(':');
    if (c == std::string::npos)
        return {};
    std::string host = addr.substr(0, c), port_s = addr.substr(c + 1);
    if (!host.empty() && host.front() == '[') {
        if (host.back() != ']')
            return {};
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return {};  // an IPv6 host must be bracketed
    }
    // At most five digits and nothing else, so stoi can neither throw nor overflow; 65536 to 99999
    // are refused after it.
    if (port_s.empty() || port_s.size() > 5 || port_s.find_first_not_of("0123456789") != std::string::npos)
        return {};
    int port = std::stoi(port_s);
    if (port > 65535)
        return {};
    return {host, port, addr};
}

// Both accepted prefixes are five characters long. Brackets may arrive percent-encoded, so
// "ipv6:%5B::1%5D:9339" becomes "[::1]:9339", the form GetPeerHostPort needs to split an IPv6 host
// from its port.
std::string peerAddrFromURI(const std::string &uri)
{
    std::string a;
    if (uri.rfind("ipv4:", 0) == 0 || uri.rfind("ipv6:", 0) == 0)
        a = uri.substr(5);
    for (const char *enc : {"%5B", "%5b"})
        for (size_t p; (p = a.find(enc)) != std::string::npos;)
            a.replace(p, 3, "[");
    for (const char *enc : {"%5D", "%5d"})
        for (size_t p; (p = a.find(enc)) != std::string::npos;)
            a.replace(p, 3, "]");
    return a;
}

namespace {

// One descriptor number's record. A forgotten entry stays as the number's
// last socket (live false), so the next connection on the number knows
// which socket the number held before it.
struct ConnPeerEntry {
    ConnPeerKey key;
    ConnPeer peer;
    uint64_t seq = 0;  // conn_peers_gen when recorded
    bool live = false;
    ConnPeerKey prev_key;  // the socket recorded on the number before
    uint64_t prev_seq = 0;
};
std::mutex conn_peers_mu;
std::map<int, ConnPeerEntry> conn_peers;  // guarded by conn_peers_mu
// Moves on with every change of conn_peers: a remembered answer stands only
// while it has not moved.
std::atomic<uint64_t> conn_peers_gen{0};

bool same_key(const ConnPeerKey &a, const ConnPeerKey &b) { return a.dev == b.dev && a.ino == b.ino; }

bool socket_key(int fd, ConnPeerKey *key)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    key->dev = static_cast<uint64_t>(st.st_dev);
    key->ino = static_cast<uint64_t>(st.st_ino);
    return true;
}

}  // namespace

ConnPeerKey RememberConnPeer(int fd, const ConnPeer &peer)
{
    ConnPeerKey key;
    if (!socket_key(fd, &key))
        return {};
    std::lock_guard<std::mutex> g(conn_peers_mu);
    ConnPeerEntry &e = conn_peers[fd];
    // Built in full before e is overwritten, because it takes e's old key and seq as the previous
    // socket. Counting starts at 1, so a prev_seq of 0 means the number had no earlier entry:
    // operator[] has then just made e with seq 0.
    ConnPeerEntry next{key, peer, conn_peers_gen.fetch_add(1, std::memory_order_release) + 1, true, e.key, e.seq};
    e = std::move(next);
    return key;
}

// A descriptor number may already carry a newer connection when the old one is forgotten; the key
// check keeps a late call from dropping that newer entry. key and seq stay for the next
// RememberConnPeer, while clearing peer lets go of the shared flag and hint.
void ForgetConnPeer(int fd, const ConnPeerKey &key)
{
    std::lock_guard<std::mutex> g(conn_peers_mu);
    auto it = conn_peers.find(fd);
    if (it != conn_peers.end() && it->second.live && same_key(it->second.key, key)) {
        it->second.live = false;
        it->second.peer = ConnPeer{};
        conn_peers_gen.fetch_add(1, std::memory_order_release);
    }
}

// One handler's last look-up. It holds a single descriptor, so asking for another one replaces it,
// and fd = -1 makes the first request a miss.
struct PeerMemo {
    int fd = -1;
    uint64_t gen = 0;
    std::optional<ConnPeer> peer;
    // The table's generation when the handler began: its call's connection
    // was recorded by then.
    uint64_t since = UINT64_MAX;
};

namespace {
// Framework threads come and go under load; a thread-local with a
// destructor would leave a record of its own per thread.
thread_local PeerMemo *t_peer_memo = nullptr;

std::optional<ConnPeer> lookup_conn_peer(int fd, uint64_t since);

}  // namespace

AnswerHint::AnswerHint() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AnswerHint::~AnswerHint()
{
    if (fd_ >= 0)
        close(fd_);
}

// A failed exchange leaves the actual state in s. If the relay is looking, the poke is recorded in
// the state and end_look reports it; a second poke finds it recorded and returns as well. Only in
// the idle state is the descriptor written, to wake a relay that sleeps on it.
void AnswerHint::poke()
{
    int s = kLooking;
    if (state_.compare_exchange_strong(s, kPokedLooking, std::memory_order_seq_cst) || s == kPokedLooking)
        return;
    if (fd_ >= 0)
        (void)!eventfd_write(fd_, 1);
}

// One read takes the whole count and sets it to zero, however many pokes were written. The
// descriptor is non-blocking, so draining without a poke returns at once.
void AnswerHint::drain()
{
    eventfd_t v;
    if (fd_ >= 0)
        (void)!eventfd_read(fd_, &v);
}

uint64_t ConnPeerGen() { return conn_peers_gen.load(std::memory_order_acquire); }

ConnPeerMemo::ConnPeerMemo() : ConnPeerMemo(ConnPeerGen()) {}

// An inner scope leaves memo_ empty, and its destructor then leaves the outer scope's pointer
// alone. The pointer is thread-local, so a scope must end on the thread that began it.
ConnPeerMemo::ConnPeerMemo(uint64_t since)
{
    if (t_peer_memo)
        return;
    memo_ = std::make_unique<PeerMemo>();
    memo_->since = since;
    t_peer_memo = memo_.get();
}

ConnPeerMemo::~ConnPeerMemo()
{
    if (memo_)
        t_peer_memo = nullptr;
}

std::optional<ConnPeer> LookupConnPeer(int fd)
{
    if (!t_peer_memo)
        return lookup_conn_peer(fd, UINT64_MAX);
    PeerMemo &m = *t_peer_memo;
    // Read before the look-up, not after: if the table changes in between, the answer is stored
    // under the older generation and the next request looks again. Read afterwards, a stale answer
    // could be stored as current. "No peer" is remembered in the same way.
    uint64_t gen = conn_peers_gen.load(std::memory_order_acquire);
    if (m.fd != fd || fd < 0 || m.gen != gen) {
        m.peer = lookup_conn_peer(fd, m.since);
        m.fd = fd;
        m.gen = gen;
    }
    return m.peer;
}

namespace {

// The number a call names may have been closed under its handler and taken
// by a connection recorded since: that entry is not the call's. An entry
// recorded after the handler began answers only when the number held the
// same socket before it. This holds only because the relay records a
// connection before it hands it to the server (add_fd): a call's own
// connection is then never recorded after its handler began.
std::optional<ConnPeer> lookup_conn_peer(int fd, uint64_t since)
{
    ConnPeerKey now;
    if (!socket_key(fd, &now))
        return std::nullopt;
    std::lock_guard<std::mutex> g(conn_peers_mu);
    auto it = conn_peers.find(fd);
    if (it == conn_peers.end() || !it->second.live || !same_key(it->second.key, now))
        return std::nullopt;
    const ConnPeerEntry &e = it->second;
    // With since = 7, an entry with seq 5 answers. One with seq 9 answers only if the number
    // already held the same socket at prev_seq 7 or below; with prev_seq 8, another key or no
    // earlier entry it does not. Outside a memo since is UINT64_MAX, so this test never refuses.
    if (e.seq > since && (e.prev_seq == 0 || e.prev_seq > since || !same_key(e.prev_key, e.key)))
        return std::nullopt;
    return e.peer;
}

}  // namespace

std::shared_ptr<AnswerHint> answerHintOf(const grpc::ServerContextBase *ctx)
{
    if (!ctx)
        return nullptr;
    std::string p = ctx->peer();
    // "fd:" and one to nine digits: the largest, 999999999, still fits an int, so stoi below
    // cannot throw.
    if (p.size() < 4 || p.size() > 12 || p.rfind("fd:", 0) != 0 || p.find_first_not_of("0123456789", 3) != std::string::npos)
        return nullptr;
    auto peer = LookupConnPeer(std::stoi(p.substr(3)));
    return peer ? peer->answer : nullptr;
}

void hintAnswer(const grpc::ServerContextBase *ctx)
{
    if (auto h = answerHintOf(ctx))
        h->poke();
}

std::string peerAddrFromCall(const std::string &uri)
{
    if (uri.rfind("fd:", 0) != 0)
        return peerAddrFromURI(uri);
    std::string n = uri.substr(3);
    if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos)
        return "";
    auto p = LookupConnPeer(std::stoi(n));
    if (!p || p->network != "tcp" || p->port < 0)
        return "";
    // An IPv6 host is recorded without brackets; they are added here because GetPeerHostPort
    // refuses a bare host that contains a colon.
    if (p->host.find(':') != std::string::npos)
        return "[" + p->host + "]:" + std::to_string(p->port);
    return p->host + ":" + std::to_string(p->port);
}

// The peer text is always passed, even when empty, so a call over a Unix socket falls back to its
// ":authority" value. Metadata values carry a length and need not end in a null byte, hence the
// copy by size.
PeerHostPort GetPeerHostPort(const std::string &label, const grpc::ServerContextBase &ctx)
{
    std::string peer = peerAddrFromCall(ctx.peer());
    std::string authority;
    bool have_auth = false;
    auto it = ctx.client_metadata().find(":authority");
    if (it != ctx.client_metadata().end()) {
        authority.assign(it->second.data(), it->second.size());
        have_auth = true;
    }
    return GetPeerHostPort(label, &peer, have_auth ? &authority : nullptr);
}

// Reads the whole source into memory before it opens the target, so a failed read leaves the
// target as it was, and memory use grows with the file. O_NOFOLLOW makes the open fail when the
// target's last part is a symbolic link.
std::string SimpleCopy(const std::string &src, const std::string &dst)
{
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return std::string("open ") + src + ": " + strerror(errno);
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The message is built before close, which may change errno.
            std::string e = std::string("read ") + src + ": " + strerror(errno);
            close(in);
            return e;
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(in);
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0)
        return std::string("open ") + dst + ": " + strerror(errno);
    if (plat_write_all(out, data.data(), data.size()) != 0) {
        std::string e = std::string("write ") + dst + ": " + strerror(errno);
        close(out);
        return e;
    }
    close(out);
    return "";
}

// Reads at most 63 bytes in a single read. A sign is accepted, so "-42" and a newline gives -42,
// but a space or any other character anywhere gives dflt.
int64_t getNumFromFile(const std::string &path, int64_t dflt)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return dflt;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return dflt;
    std::string s(buf, static_cast<size_t>(n));
    if (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    if (s.empty())
        return dflt;
    bool neg = false;
    size_t i = 0;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        i = 1;
    }
    // Text that is no decimal number gives the default, as a missing file.
    if (i == s.size() || s.size() - i > 18)
        return dflt;
    // Cannot overflow: at most 18 digits get here, and 999999999999999999 is below the int64 limit
    // of about 9.2e18. Leading zeros count toward the 18.
    int64_t v = 0;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9')
            return dflt;
        v = v * 10 + (s[i] - '0');
    }
    return neg ? -v : v;
}

std::string host_path(const std::string &platform_path)
{
    char buf[PLAT_PATH_MAX];
    if (plat_path(platform_path.c_str(), buf, sizeof buf) != 0)
        return "";
    return buf;
}

// The "" that host_path returns for a refused path counts as absent, so its result can be passed
// straight in. stat follows links, so a dangling link is absent too.
bool path_exists(const std::string &host)
{
    struct stat st;
    return !host.empty() && stat(host.c_str(), &st) == 0;
}

}  // namespace tessal

namespace tessal {

namespace {

// Names match in any letter case and anywhere in the name, so "AdminPassword" is caught, and its
// value is replaced whole even if it is an object or array. Other strings go back through
// maskPasswords, which also masks JSON text carried inside a string.
void mask_json(nlohmann::ordered_json *j)
{
    if (j->is_object()) {
        for (auto it = j->begin(); it != j->end(); ++it) {
            std::string k = it.key();
            // tolower is undefined for negative values, which a plain char holds for non-ASCII
            // bytes where char is signed; hence the cast.
            for (char &c : k)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            if (k.find("password") != std::string::npos)
                it.value() = "*****";
            else
                mask_json(&it.value());
        }
    } else if (j->is_array()) {
        for (auto &e : *j)
            mask_json(&e);
    } else if (j->is_string()) {
        *j = maskPasswords(j->get<std::string>());
    }
}

}  // namespace

namespace {

// Whether text may parse as an object or an array: its first byte after
// white space opens one, or starts a byte-order mark. Anything else is a
// scalar or no JSON at all, and every string member of the JSON being
// masked is looked at, most of them plain words.
bool mayBeStructured(const std::string &text)
{
    size_t i = text.find_first_not_of(" \t\n\r");
    return i != std::string::npos && (text[i] == '{' || text[i] == '[' || text[i] == '\xef');
}

}  // namespace

std::string maskPasswords(const std::string &text)
{
    nlohmann::ordered_json j(nlohmann::detail::value_t::discarded);
    if (mayBeStructured(text))
        j = parseJsonOrDiscarded<nlohmann::ordered_json>(text);
    // A byte-order mark can precede a scalar, so the parsed type is checked again. Text that opens
    // like JSON but fails to parse or exceeds the bounds is masked as plain text below.
    if (!j.is_discarded() && j.is_structured()) {
        mask_json(&j);
        // Written compactly with members in their original order; white space between them is
        // lost. The replace handler substitutes invalid UTF-8, where the default one would throw.
        return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    // The returned buffer is this function's to free; a null result becomes "" and not the
    // unmasked text.
    char *m = instmgr_mask_password(text.c_str());
    std::string out = m ? m : "";
    free(m);
    return out;
}

}  // namespace tessal
