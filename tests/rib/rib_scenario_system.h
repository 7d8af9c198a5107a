// The system as the run command starts it, for the scenarios that test
// against it: the command run under the caller's runtime root (TESSA_ROOT,
// set by a TempRoot) with tessald on a free port, and stopped by SIGTERM,
// which it passes on to every process it started.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tessa_test.h"

namespace rib_scenario {

// A loopback TCP port no listener has now.
inline int free_port()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &l) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// Starts the run command, its output to out, and waits until it says
// every process is up or it ended; system_up tells which.
inline std::unique_ptr<tessa_test::Proc> run_system(int port, const std::string &out)
{
    auto run = std::make_unique<tessa_test::Proc>(
        std::vector<std::string>{"/bin/bash", tessa_test::src_path("scripts/run.sh")},
        std::map<std::string, std::string>{{"TESSALD_PORT", std::to_string(port)}, {"TESSA_UP_SECS", "180"}}, out);
    tessa_test::wait_for(
        [&] { return tessa_test::read_file(out).find("running; Ctrl-C") != std::string::npos || !run->running(); },
        std::chrono::seconds(240));
    return run;
}

inline bool system_up(tessa_test::Proc &run, const std::string &out)
{
    return tessa_test::read_file(out).find("running; Ctrl-C") != std::string::npos && run.running();
}

inline void stop_system(std::unique_ptr<tessa_test::Proc> &run)
{
    if (run)
        run->stop(SIGTERM, std::chrono::seconds(40));
    run.reset();
}

}  // namespace rib_scenario
