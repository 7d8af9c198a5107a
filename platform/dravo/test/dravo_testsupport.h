// A private data store broker for one test.
//
//   tessa_test::TempRoot root;        // first: the broker uses TESSA_ROOT
//   dravo_test::Broker broker;        // starts dravod under the root
//   ... _dravo_bind(...), dravo_item_set(...) ...
//   broker.restart();                 // stop and start again (config kept)
//
// The broker is stopped by its pid when the object goes.
#pragma once

#include <map>
#include <string>

#include "tessa_test.h"

namespace dravo_test {

class Broker {
public:
    // env: extra environment for dravod (for example DRAVO_TIMEOUT_MS).
    explicit Broker(const std::map<std::string, std::string> &env = {});
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;
    // True once the broker answers on its socket.
    bool ready() const { return ready_; }
    void stop();
    // Stops it with SIGKILL: no chance to tidy up.
    void crash();
    bool start();
    bool restart()
    {
        stop();
        return start();
    }
    pid_t pid() const { return proc_.pid(); }

private:
    std::map<std::string, std::string> env_;
    tessa_test::Proc proc_;
    bool ready_ = false;
};

// Host path of the broker's socket under the current root.
std::string socket_path();

}  // namespace dravo_test
