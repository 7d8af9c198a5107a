// SetPackage of the gNOI System service: the request frame, the busy flag,
// streamed or local packages staged per request and checked against the
// client's hash, remote downloads, and activation. The service's handler
// adapts its stream to PkgMsg and hands over the activation call.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <grpcpp/grpcpp.h>

namespace tessal {

struct PkgRemote {
    std::string path;
    int protocol = 0;  // RemoteDownload.Protocol: 0 UNKNOWN, 1 SFTP, 2 HTTP, 3 HTTPS, 4 SCP
    std::string user, password;
};

struct PkgPackage {
    std::string filename, version;
    bool activate = false;
    bool has_remote = false;
    PkgRemote remote;
};

// One SetPackageRequest.
struct PkgMsg {
    enum Kind { Package, Contents, Hash, Other } kind = Other;
    PkgPackage package;
    std::string contents;
    int hash_method = 0;
    std::string hash;
};

// Next message: 1 with *m filled, 0 at the end of the stream, -1 on a
// receive error (*err set).
using PkgNext = std::function<int(PkgMsg *m, std::string *err)>;
// Activation of the image file in dir (or from a remote source).
using PkgActivate = std::function<grpc::Status(const std::string &dir, const std::string &file)>;

// True while a SetPackage runs (one at a time).
extern std::atomic<bool> gnoiSetPackageInProgress;

// The whole RPC: busy flag, authentication, authorisation (2), admission,
// then the install; counted in the setpkg group.
grpc::Status setPackage(const grpc::ServerContextBase *ctx, const PkgNext &next, const PkgActivate &activate);
grpc::Status installWithStreamingOrFile(const PkgNext &next, const PkgPackage &pkg, const PkgActivate &activate);
grpc::Status installWithRemoteDownload(const PkgPackage &pkg, const PkgActivate &activate);

// Installs SetPackage's handler in the System service.
void gnoiSetPackageInit();

}  // namespace tessal
