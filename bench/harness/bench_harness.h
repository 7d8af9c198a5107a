// A real tessald for a benchmark: its own runtime root (default VRF, host
// name, one user "bench"), with dravod, coprin4 and coprin6 when the
// service-layer library runs in RIB mode, a TLS channel to it, and the
// libcoprin baseline the figures are compared with. Processes started here
// are stopped by their pids (stop, or fail).
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

// Prints "<what> failed: <code>", stops what was started, exits 1.
[[noreturn]] void fail(const char *what, int code);
// Polls cond every 20 ms for at most 30 s.
bool wait_until(const std::function<bool()> &cond);
// The credentials of the bench user on a call.
void login(grpc::ClientContext &ctx);

class Daemon {
public:
    // Starts everything under a new root named after prefix; rib chooses
    // the library's backend. The RIB servers run in RIB mode, and also in
    // memory mode with servers (for a baseline beside it). argv0 locates
    // the binaries unless TESSA_BIN is set; facts are further lines of the
    // root's platform.conf, there before anything starts.
    Daemon(const char *prefix, bool rib, const char *argv0, bool servers = false, const std::string &facts = "");
    ~Daemon();
    bool rib() const { return rib_; }
    const std::shared_ptr<grpc::Channel> &channel() const { return ch_; }
    // Stops the processes and removes the root: 0, or 1 when removal failed.
    int stop();

private:
    bool rib_;
    std::string root_;
    std::shared_ptr<grpc::Channel> ch_;
};

// IPv4 /32 routes from first (12.0.0.0, apart from the services', unless
// given) with paths next hops each, as full batch messages of one libcoprin
// client to coprin4 in the "static" protocol, then deleted: routes per
// second of the adds, or 0. *sent, when given, is how many batch messages
// the adds took.
double libcoprin_routes(uint32_t routes, int paths, uint32_t first = 0x0c000000u, uint32_t *sent = nullptr);
// The same batches with a feedback cookie on the last send; the clock
// stops when the RIB answers it, that is once forwarding has every route
// (a forwarding consumer must run beside coprin4). Routes per second, or 0.
double libcoprin_routes_to_fib(uint32_t routes, int paths, uint32_t *sent = nullptr);

// A network namespace for forwarding to program, made as root only: a veth
// link holding 192.168.0.254/24, so next hops 192.168.0.1-253 are on it.
// Its name, or empty. The fact naming it is fib_netns_fact(name); the file
// that fact names is made under the runtime root by fib_netns_link.
std::string fib_netns_make(const char *tag);
std::string fib_netns_fact(const std::string &ns);
bool fib_netns_link(const std::string &ns);
void fib_netns_remove(const std::string &ns);
// The forwarding stand-in of family 4 or 6 under the runtime root, its
// output in the root's fib_consumer.out, once it joined its RIB's
// download; it dies with this program. Its pid, or -1. Stopped by
// fib_consumer_stop.
pid_t fib_consumer_start(const char *argv0, int family);
void fib_consumer_stop(pid_t pid);

}  // namespace bench
