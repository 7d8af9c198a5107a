// Outbound side of the namespaces: switching a client's thread into a
// VRF's namespace, and the transport option of the telemetry dial-out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <grpcpp/security/credentials.h>

namespace tessal {

// Switches the calling thread into the network namespace at ns_path (a
// platform path under the runtime root). Success: "" and *fd the open
// namespace descriptor; the caller keeps its work on this thread, switches
// back and closes *fd afterwards. Failure: the error, *fd untouched and
// nothing left open.
std::string setNsForClient(const std::string &ns_path, int *fd);

// One transport option of a dial: its credentials and, with TLS, the name
// the server's certificate must carry (a dialer sets it as the target name).
struct DialOption {
    std::shared_ptr<grpc::ChannelCredentials> creds;
    std::string server_name;
    bool tls = false;
};

// With tls: appends credentials that trust the certificates of pem_file (a
// platform path) and expect server_host; an unusable file gives the error
// and leaves opts unchanged. Without: appends plain-text credentials.
std::string nsDialerCheckAddTLSOption(std::vector<DialOption> *opts, bool tls, const std::string &pem_file,
                                      const std::string &server_host);

}  // namespace tessal
