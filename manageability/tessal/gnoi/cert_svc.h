// gNOI certificate management ("gnoi.certificate.CertificateManagement"):
// Rotate and Install with a key generated here, listing, revocation, the CA
// bundle and CanGenerateCSR. Certificates live in the certificate store;
// the server's TLS material changes only through a rotation of the active id.
//
// Lock order: CertificateUpdateLock, then the TLS material's own lock.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "cfg/daemon.h"
#include "cfgsvc/tessal_sev.h"
#include "gnoi/cert.grpc.pb.h"

namespace tessal {

// Rotations not yet committed; every operation needs CertificateUpdateLock.
class RotateCache {
public:
    // Reads the active id from c at each call.
    explicit RotateCache(CfgMgmt &c) : cfg(&c) {}
    // Caches the new pair; for the active id also presents it at once.
    // "" or the load error (the cache entries stay set).
    std::string Rotate(const std::string &id, const std::string &key, const std::string &cert);
    // Drops the new pair; for the active id presents the previous one again.
    void RotateBack(const std::string &id);
    // Stores the new pair (and the default files for "--DEFAULT--").
    std::string RotateCommit(const std::string &id);

private:
    CfgMgmt *cfg;
    std::map<std::string, std::string> newCerts, newKeys, prevCerts, prevKeys;
};

// The id whose certificate the server presents (c's certificate setting).
std::string activeCertificateId(CfgMgmt &c);

class CertServer final : public ::gnoi::certificate::CertificateManagement::Service {
public:
    CertServer(tessalSev::Tessal *sv, DaemonContext d) : sv(sv), dc(d) {}
    using RotateStream =
        grpc::ServerReaderWriter<::gnoi::certificate::RotateCertificateResponse, ::gnoi::certificate::RotateCertificateRequest>;
    using InstallStream = grpc::ServerReaderWriter<::gnoi::certificate::InstallCertificateResponse,
                                                   ::gnoi::certificate::InstallCertificateRequest>;
    grpc::Status Rotate(grpc::ServerContext *ctx, RotateStream *stream) override;
    grpc::Status Install(grpc::ServerContext *ctx, InstallStream *stream) override;
    grpc::Status GenerateCSR(grpc::ServerContext *, const ::gnoi::certificate::GenerateCSRRequest *,
                             ::gnoi::certificate::GenerateCSRResponse *) override;
    grpc::Status LoadCertificate(grpc::ServerContext *, const ::gnoi::certificate::LoadCertificateRequest *,
                                 ::gnoi::certificate::LoadCertificateResponse *) override;
    grpc::Status LoadCertificateAuthorityBundle(grpc::ServerContext *ctx,
                                                const ::gnoi::certificate::LoadCertificateAuthorityBundleRequest *req,
                                                ::gnoi::certificate::LoadCertificateAuthorityBundleResponse *) override;
    grpc::Status GetCertificates(grpc::ServerContext *ctx, const ::gnoi::certificate::GetCertificatesRequest *,
                                 ::gnoi::certificate::GetCertificatesResponse *resp) override;
    grpc::Status RevokeCertificates(grpc::ServerContext *ctx, const ::gnoi::certificate::RevokeCertificatesRequest *req,
                                    ::gnoi::certificate::RevokeCertificatesResponse *resp) override;
    grpc::Status CanGenerateCSR(grpc::ServerContext *ctx, const ::gnoi::certificate::CanGenerateCSRRequest *req,
                                ::gnoi::certificate::CanGenerateCSRResponse *resp) override;

    tessalSev::Tessal *sv;  // not used by this service
    DaemonContext dc;
};

// Seconds a rotation waits for its finalize message (30; tests may shorten).
extern std::atomic<int> rotateFinalizeSeconds;

// Installs the service's factory in the registrar.
void gnoiCertInit();

}  // namespace tessal
