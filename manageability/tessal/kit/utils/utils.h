// General helpers shared by the daemon: address tests, file copy, numbers
// from files, and platform-path mapping under the runtime root.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace grpc {
class ServerContextBase;
}

namespace tessal {

// The installed abseil is built with its debug checks, so every lock the
// RPC library takes would also update a process-wide lock-order graph
// under one global lock: a build without assertions turns that off, a
// debug build keeps it. Called first thing by a process that serves the
// daemon's calls (the daemon, and the benches that run its services).
void lockOrderChecksForBuild();

bool IsValidIPv4(const std::string &text);
bool IsValidIPv6(const std::string &text);
// An IPv4 address with a port ("a.b.c.d:port"): exactly one ":".
bool IsAFIPv4(const std::string &text);

// The nearest whole second, halves away from zero.
int64_t NanoToSeconds(int64_t ns);

// The part after the last occurrence of sep; "" when sep does not occur or
// ends the text.
std::string GetSubstrAfter(const std::string &sep, const std::string &text);

// A gRPC status as code and message; code 0 is success.
struct StatusErr {
    int code = 0;
    std::string msg;
};

// The location of a component text ("..., location: 0/RP0/CPU0, ...").
// Internal (13) "Invalid component" for an empty text, "Failed to get
// subcomponent location" when no part names a location.
std::string GetCompLoc(const std::string &text, StatusErr *err);

// A gNOI path: elements with their name and keys.
struct PathElem {
    std::string name;
    std::vector<std::pair<std::string, std::string>> key;
};
struct GnoiPath {
    std::vector<PathElem> elem;
};
// The "name" key of the first "component" element that has one; an absent
// path (nullptr) or none such: InvalidArgument (3) "Invalid component name";
// an empty value: InvalidArgument "Component name has empty value".
std::string GetSubCompName(const GnoiPath *path, StatusErr *err);

// Host and port of a call's peer. peer: the peer's address text ("" for a
// peer without address), or nullptr when the call has no peer; authority:
// the first ":authority" metadata value or nullptr. Returns false (host "",
// port -1, address "") when no host:port can be had; never an error.
struct PeerHostPort {
    std::string host;
    int port = -1;
    std::string addr;
};
PeerHostPort GetPeerHostPort(const std::string &label, const std::string *peer, const std::string *authority);
// The same for a call: the peer's address when the framework names an IP
// peer ("ipv4:a.b.c.d:p", "ipv6:[x::y]:p") or a handed-over descriptor
// whose accepted TCP connection is known (see RememberConnPeer); any other
// peer (a Unix socket) is a peer without address.
PeerHostPort GetPeerHostPort(const std::string &label, const grpc::ServerContextBase &ctx);
// The address text of a framework peer text; "" when it names no IP peer.
std::string peerAddrFromURI(const std::string &uri);
// As peerAddrFromURI, but "fd:N" resolves to the remembered TCP peer of
// the connection behind descriptor N.
std::string peerAddrFromCall(const std::string &uri);

// The real peer of an accepted connection whose plaintext end the server
// sees only as a descriptor. network: "tcp" (host and port set) or "unix"
// (no address, port -1).
struct ConnPeer {
    std::string network;
    std::string host;
    int port = -1;
    // TLS state of the relayed connection: whether TLS was spoken, whether
    // the client's certificate chain was verified, and its common name.
    bool tls = false;
    bool verified = false;
    std::string cn{};
    // Set once a call on the connection passed authentication; the relay
    // closes a connection that has not made one within its deadline.
    std::shared_ptr<std::atomic<bool>> authed{};
    // Pokes the connection's relay: a call's answer is about to be written
    // (none for connections without a relay).
    std::shared_ptr<class AnswerHint> answer{};
};
// An event descriptor the relay watches, closed with the last holder.
class AnswerHint {
public:
    AnswerHint();
    ~AnswerHint();
    AnswerHint(const AnswerHint &) = delete;
    AnswerHint &operator=(const AnswerHint &) = delete;
    // -1 when it could not be made.
    int fd() const { return fd_; }
    // While the relay looks for the answer already, only noted: waking it
    // would cost the poker more than the relay gains.
    void poke();
    // Takes the pokes so far.
    void drain();
    // Told by the relay around a look; end_look() is true when a poke was
    // noted meanwhile.
    void begin_look() { state_.store(kLooking, std::memory_order_seq_cst); }
    bool end_look() { return state_.exchange(kIdle, std::memory_order_seq_cst) == kPokedLooking; }

private:
    static constexpr int kIdle = 0, kLooking = 1, kPokedLooking = 2;
    int fd_;
    std::atomic<int> state_{kIdle};
};
// Which socket an entry belongs to: descriptor numbers are reused once the
// server closes one, the socket's identity is not.
struct ConnPeerKey {
    uint64_t dev = 0, ino = 0;
};
// Records the peer of the connection handed over as fd (which must be open).
// The returned key is given back to ForgetConnPeer; an all-zero key means
// nothing was recorded.
ConnPeerKey RememberConnPeer(int fd, const ConnPeer &peer);
// Drops the entry of fd if it still belongs to key's socket.
void ForgetConnPeer(int fd, const ConnPeerKey &key);
// The peer recorded for fd while fd still is the socket it was recorded for.
// Inside a ConnPeerMemo on this thread, an answer for a descriptor stands
// until the table changes.
std::optional<ConnPeer> LookupConnPeer(int fd);
// The peer table's generation now; a call delivered by then has its
// connection recorded, as the relay records before it hands a connection on.
uint64_t ConnPeerGen();
// Tells the relay of the call's connection that the call's answer is about
// to be written; nothing for a call that came without one.
void hintAnswer(const grpc::ServerContextBase *ctx);
// The hint hintAnswer pokes for the call; null for a call without one.
std::shared_ptr<AnswerHint> answerHintOf(const grpc::ServerContextBase *ctx);
// Holds the peers looked up on this thread while one handler runs: the
// checks of one call ask for its peer several times, and each look-up
// costs a system call. Scopes do not nest; an inner one is a no-op.
// A connection recorded after the handler began does not answer (see
// ConnPeerGen).
struct PeerMemo;
class ConnPeerMemo {
public:
    ConnPeerMemo();
    // For a handler run away from the call's delivery: since is the
    // ConnPeerGen() taken when the call was delivered.
    explicit ConnPeerMemo(uint64_t since);
    ~ConnPeerMemo();
    ConnPeerMemo(const ConnPeerMemo &) = delete;
    ConnPeerMemo &operator=(const ConnPeerMemo &) = delete;

private:
    // The thread's memo while this scope owns it; the thread itself keeps
    // only a plain pointer, so nothing is left for a thread's exit.
    std::unique_ptr<PeerMemo> memo_;
};

// Copies source to target (created 0644 or truncated). "" or the error text.
std::string SimpleCopy(const std::string &src_host, const std::string &dst_host);

// The file's decimal number (one trailing CR or LF removed); dflt when it
// cannot be read, is empty or is not a decimal number.
int64_t getNumFromFile(const std::string &host_path, int64_t dflt);

// The text with every password left out: "user:password@" of a source
// written as "user:*****@", and in JSON text the value of every member whose
// name holds "password". For traces and logs.
std::string maskPasswords(const std::string &text);

// Host path of a platform path under the runtime root; "" when refused.
std::string host_path(const std::string &platform_path);

// Whether the host path exists (no symlink following for the last part is
// not needed: callers test files the daemon itself manages).
bool path_exists(const std::string &host);

}  // namespace tessal
