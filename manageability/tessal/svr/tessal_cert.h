// Certificate file preparation before a TLS start: trustpoint material from
// the YANG front end, or a self-signed certificate for the router's serial
// number generated on this install (never built in). Key files are 0600.
#pragma once

#include <string>

#include "cfg/daemon.h"

namespace tessal {

// Second step of the TLS set-up, from d's configuration state; runs on the
// run loop's task only. False when d's server manager began to stop while
// it waited for the serial number.
bool prepTLSStart(const DaemonContext &d);

struct TessalCert {
    // Makes the key pair and self-signed certificate into the default files;
    // mutual adds client authentication to its uses.
    // 0, -1 (key, certificate or its file) or 3 (key file).
    int GenCert(const std::string &serial, const std::string &host, bool mutual);
    // The subject serialNumber of the first certificate in the file:
    // code 0, -1 unreadable, -2 no PEM block, -3 not a certificate.
    std::pair<std::string, int> GetSubjectSN(const std::string &platform_path);
    int CheckAndGenCert(const std::string &serial, bool mutual);
    bool isValidFile(const std::string &platform_path);
    bool hasValidCertKey();
};

}  // namespace tessal
