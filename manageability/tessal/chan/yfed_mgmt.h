// The daemon as a client of the YANG front-end library: start-up tasks,
// readiness, the exit-or-not question, and the settings record holding the
// request limits and the authorization method list.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace tessal {

class YfedMgmt {
public:
    uint32_t Getmaxreq();
    // Stores the limit; when ready, also pushes it into the library.
    void Setmaxreq(uint32_t v);
    uint32_t Getpureq();
    void Setpureq(uint32_t v);
    bool GetRdy();
    void SetRdy(bool v);
    void SetAuthor(int64_t enable, const std::string &list);
    std::string GetAuthor();
    int64_t GetAuthorEnable();

private:
    std::mutex lock;
    uint32_t maxreq = 128;
    uint32_t pureq = 10;
    std::string methodlist;
    int64_t authorEnable = 0;
    bool rdy = false;
};

YfedMgmt &yfedMgmt();

// Starts cli2yangInit and yfedInit (the front end's event loop runs on the
// latter for the life of the process).
void dataInit();
void yfedRdyNotif();
void yfedExitOrNotExitNotif();
// True once the CLI-to-YANG library has been initialised.
bool c2yReady();

}  // namespace tessal

extern "C" {
int yfed_rdy(void *unused);
void yfed_exit_or_not_cb(void);
}
