// Channel table: maps the channel id a front-end request carries to the
// reply queue of the handler waiting for it, the reply functions the front
// end calls on its own threads, and the routines every front-end handler
// runs on entry and on its ways out.
//
// Locks: the table's mutex guards the map only; nothing else is taken under
// it, and a reply never waits for room while holding it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <grpcpp/grpcpp.h>
#include <nlohmann/json.hpp>

#include "kit/chan.h"
#include "kit/spin_budget.h"

namespace tessal {

using Json = nlohmann::ordered_json;

struct ConfigResult {
    int64_t chanID = 0;
    int64_t ReqId = 0;
    std::string Status;
    std::string Bytes;
    uint32_t CommitID = 0;
    int64_t lastResponse = 0;
};

using RspChan = Chan<ConfigResult>;

struct tessalChanParam {
    int64_t chanID = 0;
    uint32_t session_id = 0;
    std::shared_ptr<RspChan> rspChan;
    // Cancelled once the handler has left: a reply waiting for room gives up.
    std::shared_ptr<Cancel> gone;
};

class tessalChanTable {
public:
    // 0, or -1 (traced, table unchanged) when the id is present.
    int insertChan(int64_t id, const tessalChanParam &p);
    // 0, or -1 (traced) when the id is absent.
    int deleteChan(int64_t id);
    // Returns with the lock held, found or not; release with unlock().
    std::pair<tessalChanParam, bool> lockFindChan(int64_t id);
    void unlock();
    size_t size();

private:
    std::mutex mu_;
    std::map<int64_t, tessalChanParam> m_;  // guarded by mu_
};

void chanTableInit();
tessalChanTable &chanTable();
// Next channel id: 1, 2, ... never reused while the process runs.
int64_t newChanID();

// Reply functions (0 delivered, -1 no channel).
int tessalGetRsp(int64_t req, int32_t last, const void *data, uint32_t len, const char *status, int64_t chan);
int tessalEditConfigRsp(int64_t req, const char *status, int64_t chan, uint32_t commit_id);
int tessalCommitConfigRsp(int64_t req, const char *status, int64_t chan);

// One handler's reply queue and channel-table entry. The destructor tells
// late replies that nobody waits any more and removes the entry when it is
// still there.
class ChanRequest {
public:
    ChanRequest();
    ~ChanRequest();
    ChanRequest(const ChanRequest &) = delete;
    ChanRequest &operator=(const ChanRequest &) = delete;
    // Takes a new channel id and enters it; returns the id.
    int64_t open();
    // deleteChan now (edit replies), leaving the destructor nothing to do.
    void remove();
    // tessalRpcDisconnect now.
    void disconnect(int64_t req);
    int64_t id() const { return id_; }
    RspChan &queue() { return *q_; }
    const void *queue_ptr() const { return q_.get(); }

private:
    std::shared_ptr<RspChan> q_;
    std::shared_ptr<Cancel> gone_;
    int64_t id_ = 0;
    bool entered_ = false;
};

// How a wait for a reply ended.
enum class WaitEnd { Record, Timeout, Cancelled };
// Waits for one record until the deadline, or until ctx is cancelled when
// ctx is given (polled, since the framework offers no wake-up). memo: the
// wait's kind, for waits whose answers are often slow (spin_budget.h).
WaitEnd wait_reply(RspChan &q, ConfigResult *out, Deadline dl, grpc::ServerContextBase *ctx,
                   LookMemo *memo = nullptr);
// Deadline of a request: channel_expiry seconds from now.
Deadline request_deadline();

// Enter and exit traces of a handler; the exit trace runs when the object
// goes out of scope.
class Trace {
public:
    Trace(const char *handler, std::string req_id);
    ~Trace();

private:
    const char *handler_;
    std::string id_;
    std::chrono::steady_clock::time_point start_;
};

void tessalRpcDisconnect(int64_t req, int64_t chan);
void tessalRpcCleanup(grpc::ServerContextBase *ctx);
// Kills the show child unless it has been waited for already.
void tessalCliShowDisconnect(pid_t pid, const std::string &path, bool waited);
// "" when the decoded request content is acceptable, else the refusal.
std::string YangContentCheck(const Json &v);
// {"gzip", true} when one value of "grpc-accept-encoding" is exactly gzip.
std::pair<std::string, bool> tessalRecvCompress(const grpc::ServerContextBase &ctx);

}  // namespace tessal

extern "C" {
int tessal_get_rsp(int64_t req, int32_t last, const void *data, uint32_t len, const char *status, int32_t unused,
                   int64_t chan);
int tessal_edit_config_rsp(int64_t req, const char *status, int32_t unused, int64_t chan, uint32_t commit_id);
int tessal_commit_config_rsp(int64_t req, const char *status, int32_t unused, int64_t chan);
}
