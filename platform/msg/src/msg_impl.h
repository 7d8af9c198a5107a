// Connection records of plat_msg, shared by the client and server files.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "msg_server.h"
#include "msg_sparse.h"
#include "msg_wire.h"

namespace msg_impl {

struct Server;

struct ConnRec {
    msg_conn_t h = 0;
    bool server_side = false;

    std::mutex mu;  // guards the fields below (not the I/O of either side)
    int fd = -1;
    bool dead = false;  // client: broken; server: closed
    bool has_datum = false;
    uint64_t datum = 0;
    pid_t pid = 0;
    uid_t uid = 0;
    char node[msg_wire::NODE_NAME_LEN + 1] = {};
    int holds = 0;
    // Set at the open, read-only after: large bodies may go zero-elided
    // (client: the server takes them; server: the client asked).
    bool sparse = false;

    // Client side: serialises whole request/reply exchanges.
    std::mutex send_mu;
    int rcvtimeo_ms = -1;  // send_mu: the socket's receive limit now

    // Server side. The receive state is touched only by the one thread that
    // handles the descriptor's event (events of one descriptor never overlap).
    Server *srv = nullptr;
    event_mgr_t *evm = nullptr;
    bool opened = false;
    bool in_open = false;   // mu: msg_error() now sets the open's refusal
    int open_err = 0;
    bool pending = false;   // mu: a request waits for its answer
    std::mutex write_mu;    // one frame at a time on the socket; guards outq
    std::string outq;       // bytes the socket did not take yet (capped)
    // Steady-clock ms when the frame being received began (0: between
    // frames); the server's service thread drops a frame that is late.
    std::atomic<int64_t> frame_t0{0};
    uint8_t hdr_raw[sizeof(msg_wire::Hdr)] = {};
    size_t hdr_got = 0;
    msg_wire::Hdr hdr = {};             // decoded from hdr_raw
    std::unique_ptr<uint8_t[]> body;    // kept between frames while small
    size_t body_cap = 0;
    size_t body_len = 0;
    size_t body_got = 0;
    // A zero-elided request being received into body (rx_on), its chunk
    // bytes in rx_buf.
    bool rx_on = false;
    msg_sparse::Receiver rx;
    std::unique_ptr<uint8_t[]> rx_buf;
};

using ConnP = std::shared_ptr<ConnRec>;

ConnP conn_new(bool server_side);
ConnP conn_get(msg_conn_t h);
// Forgets the handle (stale from now on).
void conn_forget(msg_conn_t h);
// Closes a descriptor of this library, calling the pre-close hook first.
void close_fd(int fd);

}  // namespace msg_impl
