// The daemon's request services in one fuzzing process: a private runtime
// root with the AAA stand-in's user, the channel table, the authenticators
// and the front-end stand-in, and an in-process gRPC server holding the
// services under test. Inputs reach the real handlers through a real call,
// so the framework's decode and the handler run as they do in the daemon.
#pragma once

#include <chrono>
#include <crypt.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "chan/chan_table.h"
#include "chan/yfed_mgmt.h"
#include "front/services.h"
#include "front/user_auth.h"
#include "fuzz_flags.h"
#include "plat_root.h"
#include "src/tessal_aaa.h"
#include "tessa_test.h"

namespace tessal::fuzz {

// For LLVMFuzzerInitialize: runs with -detect_leaks=0 and without the
// entropic schedule (fuzz_flags.h) unless the command line says. The
// framework's threads hand their records over asynchronously (a worker's
// record to its pool, a pending call's to the core), and a leak check
// after an input can fall in between and find one held by nothing; the
// leak check at the end of the run still covers everything.
inline void noLeakCheckPerInput(int *argc, char ***argv)
{
    tessa_fuzz::default_flags(argc, argv, {"-detect_leaks=0", tessa_fuzz::kNoEntropic});
}

class Server {
public:
    // queued: those services (or the services they front) with a queue of
    // their own, registered on the builder and drained at the stop.
    explicit Server(std::vector<std::unique_ptr<grpc::Service>> services, std::vector<QueuedService *> queued = {})
        : services_(std::move(services)), queued_(std::move(queued))
    {
        plat_mkdirs((root_.path() + "/etc/aaa").c_str(), 0755);
        std::string p = root_.host("/etc/aaa/aaa.conf");
        // The fewest rounds the hash takes: every call checks the password.
        std::ofstream(p) << "methodlist default local\nuser alice " << crypt("pw", "$6$rounds=1000$abcdefgh$")
                         << " *:4\n";
        chmod(p.c_str(), 0600);
        if (tessal_aaa_init() != 0)
            abort();
        chanTableInit();
        initAuthenticators(tessal::daemonContext());
        yfedMgmt().SetRdy(true);
        grpc::ServerBuilder b;
        for (auto &s : services_)
            b.RegisterService(s.get());
        for (QueuedService *q : queued_)
            q->AddTo(b);
        server_ = b.BuildAndStart();
        channel_ = server_->InProcessChannel(grpc::ChannelArguments());
        // The harnesses keep their server for the whole run: it is ended and
        // its threads joined at exit, before the leak check, which would
        // otherwise find a worker the framework was just starting.
        live() = this;
        atexit([] {
            if (live())
                live()->stop();
        });
    }
    ~Server() { stop(); }
    std::shared_ptr<grpc::Channel> channel() { return channel_; }

    void stop()
    {
        if (live() == this)
            live() = nullptr;
        if (!server_)
            return;
        server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
        server_->Wait();
        for (QueuedService *q : queued_)
            q->Drain();
        server_.reset();
    }

    // A context for alice, with a deadline that ends any call the input
    // leaves waiting.
    static void prepare(grpc::ClientContext *ctx, int secs = 10)
    {
        ctx->AddMetadata("username", "alice");
        ctx->AddMetadata("password", "pw");
        ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(secs));
    }

private:
    static Server *&live()
    {
        static Server *s = nullptr;
        return s;
    }
    tessa_test::TempRoot root_;
    std::vector<std::unique_ptr<grpc::Service>> services_;
    std::vector<QueuedService *> queued_;
    std::unique_ptr<grpc::Server> server_;
    std::shared_ptr<grpc::Channel> channel_;
};

}  // namespace tessal::fuzz
