// The gNOI OS service: Install, Activate and Verify (tessal_gnoi_os.cc).
#pragma once

#include <string>

#include <grpcpp/grpcpp.h>

#include "cfgsvc/tessal_sev.h"
#include "gnoi/os.grpc.pb.h"

namespace tessal::gnoi {

class OSServer final : public ::gnoi::os::OS::Service {
public:
    explicit OSServer(tessalSev::Tessal &bridge) : sv(bridge) {}
    grpc::Status Install(grpc::ServerContext *ctx,
                         grpc::ServerReaderWriter<::gnoi::os::InstallResponse, ::gnoi::os::InstallRequest> *stream)
        override;
    grpc::Status Activate(grpc::ServerContext *ctx, const ::gnoi::os::ActivateRequest *req,
                          ::gnoi::os::ActivateResponse *rsp) override;
    grpc::Status Verify(grpc::ServerContext *ctx, const ::gnoi::os::VerifyRequest *req,
                        ::gnoi::os::VerifyResponse *rsp) override;
    tessalSev::Tessal &sv;
};

// Where the image of a version goes: its file name and platform path.
struct ImageDest {
    bool set = false;
    std::string name, path;
};

// A version the router takes: letters, digits, ".", "_", "+" and "-",
// neither leading "." nor "-" (it becomes a file name here and on the
// partner).
bool validOsVersion(const std::string &version);
// "<platform family>-golden-x-<version>.iso".
std::string getInstallFilename(const std::string &version);
// Whether the version's image is here (writable) and on the partner (the
// local answer without route-processor redundancy); fills *dest unless the
// version is empty.
void gNOIOSImageExists(const std::string &version, ImageDest *dest, bool *here, bool *partner);
// Use percentage of the image file system, here or on the partner; -1
// with *err when it cannot be measured.
int getDiskUsageGuts(bool partner, std::string *err);
grpc::Status getPartnerRPIPAddr();
bool fileExistsOnPartnerRP(const std::string &dir, const std::string &name);
std::string copyFileToPartnerRP(const std::string &dir, const std::string &name);
std::string copyFileFromPartnerRP(const std::string &dir, const std::string &name);

// Installs the service's factory with the server start.
void gnoiOSInit();

}  // namespace tessal::gnoi
