// Internal state of an event manager, shared by the files of plat_event.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <thread>
#include <condition_variable>

#include <signal.h>

#include "event_mgr.h"

namespace evm_impl {

// Reserved epoll tokens; descriptors of event_file_attach() get the rest.
enum : uint64_t {
    TOK_ASYNC = 1,  // eventfd: async queue not empty
    TOK_WAKE = 2,   // eventfd (semaphore, level): stop and pool wake-ups
    TOK_SIG = 3,    // signalfd
    TOK_PULSE = 4,  // datagram socket: pulses from other processes
    TOK_FIRST_FILE = 16,
};

struct Handler {
    event_handler_t fn = nullptr;
    void *arg = nullptr;
};

struct FileAtt {
    int fd = -1;
    unsigned mode = 0;
    Handler h;
    // event_mgr::mu: a thread took this event and runs (or will run) the
    // handler; a detach from another thread waits until it is done.
    bool running = false;
    std::thread::id runner;
    int waiters = 0;  // detaches waiting for the handler to end
};

struct AsyncItem {
    int code;
    uint64_t value;
};

// Pulse datagram between processes.
struct PulseWire {
    uint32_t magic;
    int32_t code;
    uint64_t value;
};
constexpr uint32_t PULSE_MAGIC = 0x4c505645;  // "EVPL"

// Layout of the 64-byte notification record inside struct sigevent.
struct SigevLayout {
    uint64_t value;     // 0: pulse value (event_pulse_ptr_set)
    int32_t code;       // 8
    uint32_t user;      // 12: left to the owner
    uint32_t magic;     // 16
    uint32_t pid;       // 20: creating process
    uint64_t evm_id;    // 24
    uint8_t pad[32];
};
static_assert(sizeof(SigevLayout) == 64, "notification record size");
static_assert(sizeof(struct sigevent) == 64, "struct sigevent is 64 bytes here");
constexpr uint32_t SIGEV_MAGIC = 0x56454953;  // "SIEV"

}  // namespace evm_impl

struct event_mgr {
    uint64_t id = 0;
    std::string name;
    bool has_name = false;
    int chan = -1;
    uint8_t chan_attr[56] = {};
    int epfd = -1;
    int asyncfd = -1;
    int wakefd = -1;
    std::atomic<bool> stopped{false};

    std::mutex mu;  // guards everything below and epoll re-arms of files
    std::map<int, evm_impl::Handler> async;
    int next_code = 129;
    std::map<uint64_t, std::shared_ptr<evm_impl::FileAtt>> files;
    std::map<int, uint64_t> fd_tok;
    // Attachments detached while their handler was taken or running, kept
    // alive until that dispatch ends.
    std::vector<std::shared_ptr<evm_impl::FileAtt>> retired;
    std::condition_variable file_done;  // with mu: a running handler ended
    uint64_t next_tok = evm_impl::TOK_FIRST_FILE;
    std::atomic<int> sigfd{-1};    // set once, read by event_block() without mu
    sigset_t sigmask;
    std::map<int, evm_impl::Handler> sigs;
    std::atomic<int> pulsefd{-1};  // set once, read by event_block() without mu
    std::string pulse_path;
    void *chan_state = nullptr;
    void (*chan_release)(void *) = nullptr;

    std::mutex aqmu;  // guards aq
    std::deque<evm_impl::AsyncItem> aq;
};

namespace evm_impl {
// The stop flag of the pool whose thread this is (null elsewhere).
extern thread_local const std::atomic<bool> *tl_pool_stop;
// Consumes one unit of the wake semaphore (a pool thread leaving).
void wake_consume(event_mgr *evm);
void wake_post(event_mgr *evm, uint64_t n);
int pulse_path(pid_t pid, uint64_t evm_id, char *out, size_t len);
// The channel name of a live manager's channel handle.
bool chan_lookup(int chan, std::string *name);
// The epoll event bits for an EVENT_FILE_* mode, armed one-shot.
uint32_t to_epoll(unsigned mode);
}  // namespace evm_impl
