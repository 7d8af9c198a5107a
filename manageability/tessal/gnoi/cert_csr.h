// Checks and key material of the certificate service: CSR parameters,
// certificate ids, RSA key and PKCS #10 request generation, the CA bundle
// and default certificate files.
#pragma once

#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "gnoi/cert.pb.h"

namespace tessal {

// OK, or INVALID_ARGUMENT naming the parameter refused (also logged).
grpc::Status isCSRValid(const ::gnoi::certificate::CSRParams &p);
// Letters, numbers (Unicode classes) and "-", ".", "_"; "" passes.
bool isValidCertificateID(const std::string &id);
// A new RSA key of key_size bits and a SHA-256 signed request for the
// subject (C, O, OU always; CN when set). "" or the error.
std::string GenRSAKeyAndCSR(unsigned key_size, const ::gnoi::certificate::CSRParams &subject, std::string *key_pem,
                            std::string *csr_pem);
// True when the first certificate of cert_pem carries the public half of key_pem.
bool certMatchesKey(const std::string &cert_pem, const std::string &key_pem);
// Replaces the file at a platform path with the certificates concatenated:
// written to a temporary file (mode), checked, then renamed over it.
// "" or the error.
std::string updateCABundleOnDisk(const std::string &path,
                                 const google::protobuf::RepeatedPtrField<::gnoi::certificate::Certificate> &certs);
std::string writeFileAtomic(const std::string &platform_path, const std::string &data, unsigned mode);

}  // namespace tessal
