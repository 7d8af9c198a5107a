// The daemon's request services in one fuzzing process: a private runtime
// root with the AAA stand-in's user, the channel table, the authenticators
// and the front-end stand-in, and an in-process gRPC server holding the
// services under test. Inputs reach the real handlers through a real call,
// so the framework's decode and the handler run as they do in the daemon.
#pragma once

#include <crypt.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "chan_table.h"
#include "plat_root.h"
#include "src/tessal_aaa.h"
#include "tessa_test.h"
#include "user_auth.h"
#include "yfed_mgmt.h"

// The framework's sync server passes a worker thread's record from the
// thread to its pool as the thread ends; libFuzzer's leak check after an
// input can fall in between and find the record held by nothing. (This
// header is included by one source of each fuzzer.)
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:grpc::ThreadManager::MainWorkLoop\nleak:grpc_core::Thread::Thread\n";
}

namespace tessal::fuzz {

class Server {
public:
    explicit Server(std::vector<std::unique_ptr<grpc::Service>> services) : services_(std::move(services))
    {
        plat_mkdirs((root_.path() + "/etc/aaa").c_str(), 0755);
        std::string p = root_.host("/etc/aaa/aaa.conf");
        std::ofstream(p) << "methodlist default local\nuser alice " << crypt("pw", "$6$abcdefgh$") << " *:4\n";
        chmod(p.c_str(), 0600);
        if (tessal_aaa_init() != 0)
            abort();
        chanTableInit();
        initAuthenticators();
        yfedMgmt().SetRdy(true);
        grpc::ServerBuilder b;
        for (auto &s : services_)
            b.RegisterService(s.get());
        server_ = b.BuildAndStart();
        channel_ = server_->InProcessChannel(grpc::ChannelArguments());
    }
    ~Server() { server_->Shutdown(); }
    std::shared_ptr<grpc::Channel> channel() { return channel_; }

    // A context for alice, with a deadline that ends any call the input
    // leaves waiting.
    static void prepare(grpc::ClientContext *ctx, int secs = 10)
    {
        ctx->AddMetadata("username", "alice");
        ctx->AddMetadata("password", "pw");
        ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(secs));
    }

private:
    tessa_test::TempRoot root_;
    std::vector<std::unique_ptr<grpc::Service>> services_;
    std::unique_ptr<grpc::Server> server_;
    std::shared_ptr<grpc::Channel> channel_;
};

}  // namespace tessal::fuzz
