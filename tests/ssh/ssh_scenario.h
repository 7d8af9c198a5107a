// Helpers of the SSH scenarios: the data store tool with its output,
// tuples as the tool's raw values, network namespaces and connections.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace ssh_scenario {

// Runs argv; returns the exit status with standard output and error together.
int run_all(const std::vector<std::string> &argv, std::string *out);
// The data store tool: `dravo <args...>`.
int dravo_cli(const std::vector<std::string> &args, std::string *out);
// Hex text of a tuple for `dravo set -t raw`.
std::string tuple_hex_port_vrf(int port, const char *vrf);
std::string tuple_hex_port(int port);
std::string tuple_hex_vrf(const char *vrf);

// A network namespace made with `ip netns add`, deleted at the end.
class NetNs {
public:
    NetNs();
    ~NetNs();
    bool ok() const { return ok_; }
    const std::string &name() const { return name_; }
    std::string path() const { return "/run/netns/" + name_; }
    // `ss -ltn` inside the namespace.
    std::string listening();

private:
    std::string name_;
    bool ok_ = false;
};

// The system sshd refuses to start without its privilege-separation folder,
// which only its service manager makes: made here (0755) when missing.
void sshd_dirs();

// Connects (blocking) to addr:port of the family inside the namespace file
// ns_path ("" for this process's own namespace). -1 on failure.
int connect_in(const std::string &ns_path, int family, const char *addr, int port);
// Reads until the text holds `until` or the peer closes; errno of a failed
// read in *err (0 otherwise).
std::string read_until(int fd, const std::string &until, int *err, int timeout_ms = 20000);

}  // namespace ssh_scenario

namespace ssh_scenario {
// Hex of a tuple of up to ten texts (null: an absent slot), padded with
// absent slots to `slots`.
std::string tuple_hex_strings(const std::vector<const char *> &texts, size_t slots);
// Hex of a tuple of nine 32-bit numbers.
std::string tuple_hex_ints9(const std::vector<int> &v);
}  // namespace ssh_scenario
