// The byte stream of one gNMI Subscribe call, served on a completion queue
// of its own. The call's handler runs on a thread of its own and reads as
// from a blocking stream; its writes are queued, and each next one is
// started where the last one ended, so no thread waits in a write of its
// own. No method of the server is on the callback API, so the server's own
// threads read its connections and run the other handlers themselves, with
// no hand-over to another thread per call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "front/services.h"

namespace tessal::gnmi_srv {

class SubStream {
public:
    virtual ~SubStream() = default;
    // The next request, once it came; false once the client half-closed or
    // the call ended.
    virtual bool Read(grpc::ByteBuffer *m) = 0;
    // Ends the handler's reads: a Read waiting, and every later one,
    // returns false; the call itself goes on until the handler returns.
    virtual void EndReads() = 0;
    // Queues the encoded message m behind what was queued before; more
    // says another write follows at once. Waits only while much is queued.
    // false once the call ended or a queued write failed.
    virtual bool Write(grpc::Slice m, bool more) = 0;
    // The call now holds memory beyond its requests (it was admitted to
    // stream): its end gives free memory back. A call that read less than
    // a large request and wrote nothing without this skips that.
    virtual void Hold() = 0;
    // Runs f once the call is cancelled (the client gone or its deadline
    // passed), at once when it already is; an empty f takes it back. f runs
    // on the call's queue thread and must not wait. A handler whose reads
    // have ended learns so of the call's end without asking.
    virtual void OnCancelled(std::function<void()> f) = 0;
};

using SubHandler = std::function<grpc::Status(grpc::ServerContextBase *, SubStream *)>;

// The method (a bidirectional stream of bytes) served so: handler runs on
// the call's thread, and the call ends with its status once the queued
// writes went out. A guarded method's call gets the early caller check
// (guard_run) on that thread first. AddTo registers the method and its
// queue before the server is built; once the server was shut down, Drain
// (or the destructor) waits for the calls still ending.
class SubStreamServer {
public:
    SubStreamServer(const char *method, SubHandler handler, bool guarded);
    ~SubStreamServer();
    SubStreamServer(const SubStreamServer &) = delete;
    SubStreamServer &operator=(const SubStreamServer &) = delete;

    void AddTo(grpc::ServerBuilder &b);
    void Drain();

    struct Shared;

private:
    void accept();

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<grpc::Service> service_;
    std::unique_ptr<grpc::ServerCompletionQueue> cq_;
    std::thread acceptor_;
    OwnQueueGate gate_;
    bool drained_ = false;
};

}  // namespace tessal::gnmi_srv
