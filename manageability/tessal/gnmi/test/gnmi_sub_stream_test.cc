// The Subscribe call's stream on its queue of its own, through a real
// server in process: queued writes, more than may wait at once, arrive in order
// before the status; a call the client gives up while the handler keeps
// writing ends the handler's writes and reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "gnmi.grpc.pb.h"
#include "tessal_grpc.grpc.pb.h"
#include "gnmi/gnmi_sub_stream.h"

using namespace tessal::gnmi_srv;

namespace {

grpc::ByteBuffer subBytes(const std::string &s)
{
    grpc::Slice slice(s);
    return grpc::ByteBuffer(&slice, 1);
}

std::string subText(const grpc::ByteBuffer &b)
{
    std::vector<grpc::Slice> slices;
    (void)b.Dump(&slices);
    std::string out;
    for (const grpc::Slice &s : slices)
        out.append(reinterpret_cast<const char *>(s.begin()), s.size());
    return out;
}

// The n-th message: its number, padded to 1 KiB.
std::string subMessage(int n)
{
    std::string m = std::to_string(n) + ":";
    m.resize(1024, 'x');
    return m;
}

// What the handler saw, for the test to wait on.
struct SubSeen {
    std::mutex mu;
    std::condition_variable cv;
    std::string first;
    int written = 0;
    bool failedWrite = false, ended = false;

    bool waitEnded()
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return ended; });
    }
};

// Subscribe served by handler: the first request, then `count` messages
// (or until a write fails when count is 0), then status.
struct SubService {
    SubService(SubSeen *seen, int count, grpc::Status status)
        : subs("/gnmi.gNMI/Subscribe", [=](grpc::ServerContextBase *, SubStream *s) {
            grpc::ByteBuffer in;
            std::string first = s->Read(&in) ? subText(in) : "";
            int n = 0;
            bool failed = false;
            while (count == 0 || n < count) {
                if (!s->Write(grpc::Slice(subMessage(n)), count == 0 || n + 1 < count)) {
                    failed = true;
                    break;
                }
                n++;
            }
            // The client's half-close ends the reads.
            bool more = s->Read(&in);
            {
                std::lock_guard<std::mutex> g(seen->mu);
                seen->first = first;
                seen->written = n;
                seen->failedWrite = failed;
                seen->ended = !more;
            }
            seen->cv.notify_all();
            return status;
        }, false)
    {
    }
    SubStreamServer subs;
};

// Methods answered by the server's own threads, as the daemon's server
// has its other services beside the stream's queue.
using SubRest = KelvoVeskCordaneService::gRPCExec::Service;

struct SubServed {
    explicit SubServed(SubStreamServer *subs) : subs(subs)
    {
        // A real transport, whose flow control holds writes a client does
        // not read.
        grpc::ServerBuilder b;
        b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        b.RegisterService(&rest);
        subs->AddTo(b);
        server = b.BuildAndStart();
    }
    ~SubServed()
    {
        server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
        server->Wait();
        subs->Drain();
    }
    std::unique_ptr<grpc::GenericStub> stub()
    {
        return std::make_unique<grpc::GenericStub>(
            grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    }
    SubStreamServer *subs;
    SubRest rest;
    int port = 0;
    std::unique_ptr<grpc::Server> server;
};

std::unique_ptr<grpc::GenericClientAsyncReaderWriter> subOpen(grpc::GenericStub *stub, grpc::ClientContext *ctx,
                                                            grpc::CompletionQueue *cq)
{
    auto call = stub->PrepareCall(ctx, "/gnmi.gNMI/Subscribe", cq);
    call->StartCall(reinterpret_cast<void *>(1));
    return call;
}

bool subNext(grpc::CompletionQueue *cq)
{
    void *tag;
    bool ok = false;
    return cq->Next(&tag, &ok) && ok;
}

// Sends the request and half-closes: false at the first step that failed.
bool subRequestAndHalfClose(grpc::GenericClientAsyncReaderWriter *call, grpc::CompletionQueue *cq)
{
    grpc::ByteBuffer req = subBytes("request");
    call->Write(req, nullptr);
    if (!subNext(cq))
        return false;
    call->WritesDone(nullptr);
    return subNext(cq);
}

TEST(SubStream, QueuedWritesArriveInOrderBeforeTheStatus)
{
    // Several times what may be queued: the handler waits for room.
    constexpr int kCount = 2000;
    SubSeen seen;
    SubService svc(&seen, kCount, grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "done writing"));
    SubServed s(&svc.subs);
    auto stub = s.stub();
    grpc::ClientContext ctx;
    grpc::CompletionQueue cq;
    auto call = subOpen(stub.get(), &ctx, &cq);
    ASSERT_TRUE(subNext(&cq));
    ASSERT_TRUE(subRequestAndHalfClose(call.get(), &cq));
    for (int i = 0; i < kCount; i++) {
        grpc::ByteBuffer got;
        call->Read(&got, nullptr);
        ASSERT_TRUE(subNext(&cq)) << "message " << i;
        ASSERT_EQ(subText(got), subMessage(i));
    }
    grpc::ByteBuffer extra;
    call->Read(&extra, nullptr);
    EXPECT_FALSE(subNext(&cq));
    grpc::Status st;
    call->Finish(&st, nullptr);
    ASSERT_TRUE(subNext(&cq));
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(st.error_message(), "done writing");
    ASSERT_TRUE(seen.waitEnded());
    EXPECT_EQ(seen.first, "request");
    EXPECT_EQ(seen.written, kCount);
    EXPECT_FALSE(seen.failedWrite);
}

TEST(SubStream, CancelEndsAHandlerWritingToAClientThatStoppedReading)
{
    SubSeen seen;
    SubService svc(&seen, 0, grpc::Status::OK);
    SubServed s(&svc.subs);
    auto stub = s.stub();
    grpc::ClientContext ctx;
    grpc::CompletionQueue cq;
    auto call = subOpen(stub.get(), &ctx, &cq);
    ASSERT_TRUE(subNext(&cq));
    grpc::ByteBuffer req = subBytes("request");
    call->Write(req, nullptr);
    ASSERT_TRUE(subNext(&cq));
    // A few messages read, then none: the handler writes until the queue
    // waits on the client.
    for (int i = 0; i < 3; i++) {
        grpc::ByteBuffer got;
        call->Read(&got, nullptr);
        ASSERT_TRUE(subNext(&cq));
        ASSERT_EQ(subText(got), subMessage(i));
    }
    {
        std::lock_guard<std::mutex> g(seen.mu);
        EXPECT_FALSE(seen.ended);
    }
    ctx.TryCancel();
    ASSERT_TRUE(seen.waitEnded());
    EXPECT_TRUE(seen.failedWrite);
    EXPECT_GE(seen.written, 3);
    grpc::Status st;
    call->Finish(&st, nullptr);
    subNext(&cq);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::CANCELLED);
}

TEST(SubStream, AHandlerPastItsReadsLearnsOfTheCancel)
{
    // The handler reads to the client's half-close, then waits for the
    // call's cancel without asking the context; a second hook, set once the
    // call is cancelled, runs at once.
    std::mutex mu;
    std::condition_variable cv;
    bool halfClosed = false, told = false, toldLate = false, returned = false;
    struct Svc {
        Svc(std::mutex *mu, std::condition_variable *cv, bool *halfClosed, bool *told, bool *toldLate,
            bool *returned)
            : subs("/gnmi.gNMI/Subscribe", [=](grpc::ServerContextBase *, SubStream *s) {
                grpc::ByteBuffer in;
                while (s->Read(&in)) {
                }
                std::unique_lock<std::mutex> l(*mu);
                *halfClosed = true;
                cv->notify_all();
                l.unlock();
                s->OnCancelled([=] {
                    std::lock_guard<std::mutex> g(*mu);
                    *told = true;
                    cv->notify_all();
                });
                l.lock();
                cv->wait_for(l, std::chrono::seconds(20), [=] { return *told; });
                l.unlock();
                s->OnCancelled([=] {
                    std::lock_guard<std::mutex> g(*mu);
                    *toldLate = true;
                });
                s->OnCancelled(nullptr);
                std::lock_guard<std::mutex> g(*mu);
                *returned = true;
                cv->notify_all();
                return grpc::Status::OK;
            }, false)
        {
        }
        SubStreamServer subs;
    } svc(&mu, &cv, &halfClosed, &told, &toldLate, &returned);
    SubServed s(&svc.subs);
    auto stub = s.stub();
    grpc::ClientContext ctx;
    grpc::CompletionQueue cq;
    auto call = subOpen(stub.get(), &ctx, &cq);
    ASSERT_TRUE(subNext(&cq));
    ASSERT_TRUE(subRequestAndHalfClose(call.get(), &cq));
    {
        std::unique_lock<std::mutex> l(mu);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return halfClosed; }));
    }
    ctx.TryCancel();
    grpc::Status st;
    call->Finish(&st, nullptr);
    subNext(&cq);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::CANCELLED);
    // The client's end can be through before the handler sets its second
    // hook: its return is what the test waits on.
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return returned; }));
    EXPECT_TRUE(told) << "the handler waited out its own limit";
    EXPECT_TRUE(toldLate);
}

}  // namespace
