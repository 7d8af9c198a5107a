#include "gnoi/cert_svc.h"

#include <cstdio>
#include <thread>

#include <openssl/crypto.h>

#include "cfg/cfg_mgmt.h"
#include "kit/chan.h"
#include "cfg/daemon.h"
#include "kit/flags.h"
#include "kit/tessald_vesk.h"
#include "gnoi/cert_csr.h"
#include "gnoi/gnoi_frame.h"
#include "gnoi/gnoi_stats.h"
#include "front/services.h"
#include "svr/svr_mgmt.h"
#include "kit/tessallog.h"
#include "svr/tls_material.h"
#include "stream_read.h"
#include "front/user_auth.h"

namespace tessal {

namespace gc = ::gnoi::certificate;
using grpc::Status;
using SC = grpc::StatusCode;

std::atomic<int> rotateFinalizeSeconds{30};

namespace {

constexpr const char *kDefault = "--DEFAULT--";
constexpr const char *kDefaultCA = "--DEFAULT-CA--";

std::atomic<bool> rotationInProgress{false};

// One per process: one rotation runs at a time. Made with the context of
// the first service that takes it.
RotateCache &rotateCache(CfgMgmt &cfg)
{
    static auto *c = new RotateCache(cfg);
    return *c;
}

// The common frame: counted on every way out, admission given back.
struct Frame {
    gnoi::gnoiDefStatistics &rec;
    Status st;
    std::string user;
    bool admitted = false;
    explicit Frame(gnoi::gnoiDefStatistics &r) : rec(r) {}
    ~Frame()
    {
        if (admitted)
            gnoi::sessionLimitDecr(user);
        gnoi::updateGnoiStatistics(st, rec);
    }
    Status &operator=(Status s) { return st = std::move(s); }
    // OK when the caller may go on.
    Status enter(const grpc::ServerContextBase *ctx, unsigned op, const char *rpc)
    {
        std::string u;
        Status err = gnoi::authUserAndSessionLimitIncr(ctx, &u);
        if (!err.ok())
            return st = err;
        user = u;
        admitted = true;
        auto [u2, zerr] = authorizeUser(ctx, op);
        if (zerr)
            return st = Status(SC::INTERNAL, std::string("gNOI: ") + rpc + ": Authorization failure");
        return Status::OK;
    }
};

void wipe(std::string *s) { OPENSSL_cleanse(s->data(), s->size()); }

// The checkpoint keeps the daemon's certificate files for its restarts.
void syncFile(const char *path)
{
    if (!flags().shell_start)
        tessald_chkpt_sync_file(path);
}

}  // namespace

std::string activeCertificateId(CfgMgmt &c)
{
    std::string id = c.Cert();
    return id.empty() ? kDefault : id;
}

std::string RotateCache::Rotate(const std::string &id, const std::string &key, const std::string &cert)
{
    newCerts[id] = cert;
    newKeys[id] = key;
    if (id != activeCertificateId(*cfg))
        return "";
    tessalLogInfo("Rotating Active Certificate %s, rotating to new certificate", id.c_str());
    auto [pc, pk] = serverTLSCertificate().getCertificateAndKeyPEM();
    prevCerts[id] = pc;
    prevKeys[id] = pk;
    wipe(&pk);
    return serverTLSCertificate().loadCertificate(cert, key);
}

void RotateCache::RotateBack(const std::string &id)
{
    if (auto it = newKeys.find(id); it != newKeys.end())
        wipe(&it->second);
    newCerts.erase(id);
    newKeys.erase(id);
    if (id != activeCertificateId(*cfg))
        return;
    tessalLogInfo("Cancel Rotate of Active Certificate, %s", id.c_str());
    auto c = prevCerts.find(id);
    auto k = prevKeys.find(id);
    if (c == prevCerts.end() || k == prevKeys.end()) {
        tessalLogError("Error! Oh Wow!! Certificate store is missing provisioned active Certificate, %s", id.c_str());
        return;
    }
    tessalLogInfo("Reverting back to previous active certificate %s", id.c_str());
    serverTLSCertificate().loadCertificate(c->second, k->second);
    wipe(&k->second);
    prevCerts.erase(c);
    prevKeys.erase(k);
}

std::string RotateCache::RotateCommit(const std::string &id)
{
    auto c = newCerts.find(id);
    auto k = newKeys.find(id);
    if (c == newCerts.end() || k == newKeys.end())
        return "Error! Oh Wow!! Certificate cache is missing certificate being commited, " + id;
    std::string cert = c->second, key = k->second;
    auto drop = [&] {
        wipe(&k->second);
        newCerts.erase(c);
        newKeys.erase(k);
        wipe(&key);
    };
    std::string err = certificateStore().UpdateCertificate(id, cert, key);
    if (!err.empty()) {
        tessalLogError("Error Commiting certificate : %s", cert.c_str());
        drop();
        return err;
    }
    if (id == kDefault) {
        err = writeFileAtomic("/misc/config/grpc/tessal.pem", cert, 0600);
        if (!err.empty()) {
            tessalLogError("Error saving default certificate : %s", cert.c_str());
        } else if (!(err = writeFileAtomic("/misc/config/grpc/tessal.key", key, 0600)).empty()) {
            tessalLogError("Error saving default key: %s", err.c_str());
        }
        if (!err.empty()) {
            drop();
            return err;
        }
        syncFile("/misc/config/grpc/tessal.pem");
        syncFile("/misc/config/grpc/tessal.key");
    }
    tessalLogInfo(" Commiting certificate : %s", cert.c_str());
    drop();
    return "";
}

namespace {

// Rotate's first step: the GenerateCSRRequest, checked, and the key and
// CSR it asks for, the CSR sent back; the private key in *key.
Status rotateGenerate(CertServer::RotateStream *stream, std::string *key)
{
    gc::RotateCertificateRequest m;
    Status end;
    if (!tessal::wire::streamRead(stream, &m, &end)) {
        std::string why = tessal::wire::readErrorText(end);
        tessalLogError("failed to receive RotateCertificateRequest: %s", why.c_str());
        return Status(SC::ABORTED, "gNOI: Rotate: stream receive returned error: " + why);
    }
    if (!m.has_generate_csr()) {
        tessalLogError("%s", "expected GenerateCSRRequest, got something else");
        return Status(SC::FAILED_PRECONDITION, "expected GenerateCSRRequest, got something else");
    }
    const gc::GenerateCSRRequest gen = m.generate_csr();
    StoredCertificate sc;
    if (!certificateStore().GetCertificate(gen.certificate_id(), &sc).empty()) {
        tessalLogError("Invalid certificate : %s", gen.certificate_id().c_str());
        return Status(SC::INVALID_ARGUMENT, "Invalid certificate : " + gen.certificate_id());
    }
    wipe(&sc.key);
    if (!gen.has_csr_params())
        return Status(SC::INVALID_ARGUMENT, "gNOI: Rotate: csr_params missing");
    if (Status s = isCSRValid(gen.csr_params()); !s.ok())
        return s;
    std::string csr;
    if (std::string e = GenRSAKeyAndCSR(gen.csr_params().min_key_size(), gen.csr_params(), key, &csr); !e.empty()) {
        tessalLogError("failed to generate CSR: %s", e.c_str());
        return Status(SC::INTERNAL, "failed to generate CSR: " + e);
    }
    gc::RotateCertificateResponse r;
    r.mutable_generated_csr()->mutable_csr()->set_type(gc::CT_X509);
    r.mutable_generated_csr()->mutable_csr()->set_csr(csr);
    if (!stream->Write(r)) {
        tessalLogError("%s", "failed to send GenerateCSRResponse: stream closed");
        return Status(SC::INTERNAL, "failed to send GenerateCSRResponse: stream closed");
    }
    return Status::OK;
}

// Rotate's second step: the LoadCertificateRequest into *m, checked.
Status rotateLoad(CertServer::RotateStream *stream, gc::RotateCertificateRequest *m)
{
    Status end;
    if (!tessal::wire::streamRead(stream, m, &end)) {
        std::string why = tessal::wire::readErrorText(end);
        tessalLogError("stream receive returned error: %s", why.c_str());
        return Status(SC::ABORTED, "gNOI: Rotate: stream receive returned error: " + why);
    }
    if (!m->has_load_certificate()) {
        tessalLogError("%s", "expected LoadCertificateRequest, got something else");
        return Status(SC::FAILED_PRECONDITION, "expected LoadCertificateRequest, got something else");
    }
    const gc::LoadCertificateRequest &load = m->load_certificate();
    const std::string id = load.certificate_id();
    StoredCertificate sc;
    if (!certificateStore().GetCertificate(id, &sc).empty()) {
        tessalLogError("Invalid certificate : %s", id.c_str());
        return Status(SC::INVALID_ARGUMENT, "Invalid certificate : " + id);
    }
    wipe(&sc.key);
    if (!load.has_certificate())
        return Status(SC::INVALID_ARGUMENT, "gNOI: Rotate: certificate missing");
    if (load.certificate().type() != gc::CT_X509) {
        std::string e = "certificate type \"" + gc::CertificateType_Name(load.certificate().type()) + "\" not supported";
        tessalLogError("%s", e.c_str());
        return Status(SC::INVALID_ARGUMENT, e);
    }
    return Status::OK;
}

// Rotate's last step, with the new pair cached: the finalize request
// within the finalize time commits it; its absence, a stream error, any
// other message or the server's stop rolls it back.
Status rotateFinalize(grpc::ServerContext *ctx, CertServer::RotateStream *stream, RotateCache &cache,
                      const std::string &id, SvrMgmt &svr)
{
    // The receiver owns the stream's read side from here; its hand-over
    // slot is buffered so it never waits on a handler that stopped waiting.
    struct Got {
        bool ok = false;
        gc::RotateCertificateRequest msg;
    };
    Chan<Got> handover(1);
    std::thread receiver([&] {
        tessalLogInfo("Start finalize func : %s", id.c_str());
        Got g;
        g.ok = stream->Read(&g.msg);
        if (!g.ok)
            tessalLogError("%s", "failed stream.Recv for GetFinalizationRoatation : EOF");
        handover.send(std::move(g));
        tessalLogInfo("End finalize func : %s", id.c_str());
    });
    struct Join {
        std::thread &t;
        grpc::ServerContext *ctx;
        bool cancel = false;
        ~Join()
        {
            if (cancel)
                ctx->TryCancel();  // ends the receiver's pending read
            t.join();
        }
    } join{receiver, ctx};
    Got g;
    ChanStatus cs = handover.recv(&g, &svr.stopping(), after(std::chrono::seconds(rotateFinalizeSeconds.load())));
    if (cs != ChanStatus::Ok) {
        join.cancel = true;
        cache.RotateBack(id);
        if (cs == ChanStatus::Timeout) {
            tessalLogError("Failure!! GetFinalizeRotation timed out in %d seconds", rotateFinalizeSeconds.load());
            return Status(SC::DEADLINE_EXCEEDED, "gNOI: Rotate: no finalize_rotation within " +
                                                     std::to_string(rotateFinalizeSeconds.load()) +
                                                     " seconds, rotation rolled back");
        }
        return Status(SC::ABORTED, "gNOI: Rotate: server stopping, rotation rolled back");
    }
    if (!g.ok) {
        cache.RotateBack(id);
        tessalLogError("%s", "Stream error while waiting for rotate finalize request");
        return Status(SC::INTERNAL, "Stream error while waiting for rotate finalize request");
    }
    if (!g.msg.has_finalize_rotation()) {
        cache.RotateBack(id);
        tessalLogError("%s", "ERROR, expecting Finalize but received something else");
        return Status(SC::INTERNAL, "ERROR, expecting Finalize but received something else");
    }
    if (std::string e = cache.RotateCommit(id); !e.empty()) {
        // The store still holds the old pair: present it again.
        cache.RotateBack(id);
        return Status(SC::INTERNAL, e);
    }
    return Status::OK;
}

}  // namespace

Status CertServer::Rotate(grpc::ServerContext *ctx, RotateStream *stream)
{
    tessalLogInfo("%s", "Start Rotate request.");
    if (!ctx) {
        tessalLogError("%s", "gNOI: Rotate: no context in stream");
        return Status(SC::FAILED_PRECONDITION, "gNOI: Rotate: no context in stream");
    }
    Frame f(gnoi::gnoiStatis().rotateRequest);
    if (Status s = f.enter(ctx, 6, "Rotate"); !s.ok())
        return s;
    std::string key;
    struct Wipe {
        std::string &k;
        ~Wipe() { OPENSSL_cleanse(k.data(), k.size()); }
    } wipeKey{key};
    if (Status s = rotateGenerate(stream, &key); !s.ok())
        return f = s;
    gc::RotateCertificateRequest m;
    if (Status s = rotateLoad(stream, &m); !s.ok())
        return f = s;
    const gc::LoadCertificateRequest &load = m.load_certificate();
    const std::string id = load.certificate_id();
    tessalLogInfo("Load Certificate : certId %s", id.c_str());
    std::unique_lock<std::mutex> lock(CertificateUpdateLock());
    rotationInProgress = true;
    struct Unflag {
        std::unique_lock<std::mutex> &l;
        ~Unflag()
        {
            l.unlock();
            rotationInProgress = false;
        }
    } unflag{lock};
    RotateCache &cache = rotateCache(dc.cfg);
    if (std::string e = cache.Rotate(id, key, load.certificate().certificate()); !e.empty()) {
        tessalLogError("Failed to cache rotated certificate: %s", e.c_str());
        cache.RotateBack(id);
        return f = Status(SC::INVALID_ARGUMENT, "Failed to rotate cache: " + e);
    }
    gc::RotateCertificateResponse r;
    r.mutable_load_certificate();
    if (!stream->Write(r)) {
        cache.RotateBack(id);
        tessalLogError("%s", "failed to send RotateCertificateResponse: stream closed");
        return f = Status(SC::INTERNAL, "failed to send RotateCertificateResponse: stream closed");
    }
    if (Status s = rotateFinalize(ctx, stream, cache, id, dc.svr); !s.ok())
        return f = s;
    tessalLogInfo("Successfully done with Rotate request : %s", id.c_str());
    return f = Status::OK;
}

Status CertServer::Install(grpc::ServerContext *ctx, InstallStream *stream)
{
    tessalLogInfo("%s", "Install Request");
    if (!ctx)
        return Status(SC::FAILED_PRECONDITION, "gNOI: Install: no context in stream");
    Frame f(gnoi::gnoiStatis().installRequest);
    if (Status s = f.enter(ctx, 7, "Install"); !s.ok())
        return s;
    if (rotationInProgress)
        return f = Status(SC::FAILED_PRECONDITION, "Rotate certificate in progress");
    gc::InstallCertificateRequest m;
    Status end;
    if (!tessal::wire::streamRead(stream, &m, &end))
        return f = Status(SC::ABORTED, "gNOI: Install: stream receive returned error: " +
                                           tessal::wire::readErrorText(end));
    if (!m.has_generate_csr()) {
        tessalLogError("%s", "expected GenerateCSRRequest during Install, got something else");
        return f = Status(SC::FAILED_PRECONDITION, "expected GenerateCSRRequest during Install, got something else");
    }
    const gc::GenerateCSRRequest gen = m.generate_csr();
    const std::string id = gen.certificate_id();
    tessalLogInfo("Generate CSR Certificate ID : %s", id.c_str());
    if (!isValidCertificateID(id)) {
        tessalLogError("Invalid certificate ID : %s", id.c_str());
        return f = Status(SC::INVALID_ARGUMENT, "Invalid certificate ID : " + id);
    }
    if (!gen.has_csr_params())
        return f = Status(SC::INVALID_ARGUMENT, "gNOI: Install: csr_params missing");
    if (Status s = isCSRValid(gen.csr_params()); !s.ok())
        return f = s;
    std::string key, csr;
    if (std::string e = GenRSAKeyAndCSR(gen.csr_params().min_key_size(), gen.csr_params(), &key, &csr); !e.empty()) {
        tessalLogError("failed to generate CSR during Install: %s", e.c_str());
        return f = Status(SC::INTERNAL, "failed to generate CSR during install: " + e);
    }
    struct Wipe {
        std::string &k;
        ~Wipe() { OPENSSL_cleanse(k.data(), k.size()); }
    } wipeKey{key};
    gc::InstallCertificateResponse r;
    r.mutable_generated_csr()->mutable_csr()->set_type(gc::CT_X509);
    r.mutable_generated_csr()->mutable_csr()->set_csr(csr);
    if (!stream->Write(r))
        return f = Status(SC::INTERNAL, "failed to send GenerateCSRResponse during install: stream closed");
    if (!tessal::wire::streamRead(stream, &m, &end))
        return f = Status(SC::ABORTED, "gNOI: Install: stream receive returned error: " +
                                           tessal::wire::readErrorText(end));
    if (!m.has_load_certificate()) {
        tessalLogError("%s", "expected LoadCertificateRequest during Install, got something else");
        return f = Status(SC::FAILED_PRECONDITION, "expected LoadCertificateRequest Install, got something else");
    }
    if (!m.load_certificate().has_certificate())
        return f = Status(SC::INVALID_ARGUMENT, "gNOI: Install: certificate missing");
    const std::string &cert = m.load_certificate().certificate().certificate();
    if (!certMatchesKey(cert, key))
        return f = Status(SC::INVALID_ARGUMENT, "gNOI: Install: certificate does not match the generated key");
    std::lock_guard<std::mutex> g(CertificateUpdateLock());
    if (std::string e = certificateStore().AddCertificate(id, cert, key); !e.empty()) {
        tessalLogError("%s", "failure to add certificate to certificate store");
        return f = Status(SC::INTERNAL, e);
    }
    r.Clear();
    r.mutable_load_certificate();
    stream->Write(r);
    tessalLogInfo("%s", "Successfully installed certificate");
    return f = Status::OK;
}

Status CertServer::GenerateCSR(grpc::ServerContext *, const gc::GenerateCSRRequest *, gc::GenerateCSRResponse *)
{
    return Status(SC::UNIMPLEMENTED, "gNOI: GenerateCSR is not supported");
}

Status CertServer::LoadCertificate(grpc::ServerContext *, const gc::LoadCertificateRequest *,
                                   gc::LoadCertificateResponse *)
{
    return Status(SC::UNIMPLEMENTED, "gNOI: LoadCertificate is not supported");
}

Status CertServer::CanGenerateCSR(grpc::ServerContext *ctx, const gc::CanGenerateCSRRequest *req,
                                  gc::CanGenerateCSRResponse *resp)
{
    printf("CanGenerateCSR request:\n");
    fflush(stdout);
    Frame f(gnoi::gnoiStatis().canGenerateCSR);
    if (Status s = f.enter(ctx, 8, "CanGenerateCSR"); !s.ok())
        return s;
    std::string err;
    if (req->certificate_type() != gc::CT_X509)
        err = "certificate type " + gc::CertificateType_Name(req->certificate_type()) + " not supported";
    else if (req->key_type() != gc::KT_RSA)
        err = "key type " + gc::KeyType_Name(req->key_type()) + " not supported";
    else if (req->key_size() != 512 && req->key_size() != 1024 && req->key_size() != 2048)
        err = "key size " + std::to_string(req->key_size()) + " not supported";
    if (!err.empty()) {
        tessalLogError("%s", err.c_str());
        return f = Status(SC::INVALID_ARGUMENT, err);
    }
    resp->set_can_generate(true);
    return f = Status::OK;
}

Status CertServer::GetCertificates(grpc::ServerContext *ctx, const gc::GetCertificatesRequest *,
                                   gc::GetCertificatesResponse *resp)
{
    tessalLogInfo("%s", "GetCertificates request");
    Frame f(gnoi::gnoiStatis().getCertsRequest);
    if (Status s = f.enter(ctx, 9, "GetCertificates"); !s.ok())
        return s;
    std::vector<StoredCertificate> list;
    if (!certificateStore().GetAllCertificates(&list).empty())
        return f = Status(SC::INTERNAL, "failed to get certificates");
    tessalLogInfo("Number of certificates : %zu", list.size());
    for (const StoredCertificate &c : list) {
        gc::CertificateInfo *ci = resp->add_certificate_info();
        ci->set_certificate_id(c.id);
        ci->mutable_certificate()->set_type(gc::CT_X509);
        ci->mutable_certificate()->set_certificate(c.cert);
        gc::Endpoint *ep = ci->add_endpoints();
        ep->set_type(gc::Endpoint::EP_DAEMON);
        ep->set_endpoint("Daemon");
        ci->set_modification_time(c.modified);
    }
    tessalLogInfo("%s", "GetCertificates request done");
    return f = Status::OK;
}

Status CertServer::RevokeCertificates(grpc::ServerContext *ctx, const gc::RevokeCertificatesRequest *req,
                                      gc::RevokeCertificatesResponse *resp)
{
    tessalLogInfo("%s", "RevokeCertificates Request:");
    Frame f(gnoi::gnoiStatis().revokeRequest);
    if (Status s = f.enter(ctx, 10, "RevokeCertificates"); !s.ok())
        return s;
    if (rotationInProgress)
        return f = Status(SC::FAILED_PRECONDITION, "Rotate certificate in progress");
    std::lock_guard<std::mutex> g(CertificateUpdateLock());
    const std::string active = activeCertificateId(dc.cfg);
    for (const std::string &id : req->certificate_id()) {
        tessalLogInfo("Remove certificate : %s", id.c_str());
        if (id == active) {
            tessalLogError("Revoke of active certificate is not allowed : %s", id.c_str());
            gc::CertificateRevocationError *e = resp->add_certificate_revocation_error();
            e->set_certificate_id(id);
            e->set_error_message("Revoke of active certificate is not allowed : " + id);
            continue;
        }
        if (std::string err = certificateStore().DeleteCertificate(id); !err.empty()) {
            tessalLogError("Remove certificate from datastore failed : %s", id.c_str());
            gc::CertificateRevocationError *e = resp->add_certificate_revocation_error();
            e->set_certificate_id(id);
            e->set_error_message(err);
            continue;
        }
        tessalLogInfo("Removed certificate from datastore : %s", id.c_str());
        resp->add_revoked_certificate_id(id);
    }
    tessalLogInfo("%s", "RevokeCertificates Request Done");
    return f = Status::OK;
}

Status CertServer::LoadCertificateAuthorityBundle(grpc::ServerContext *ctx,
                                                  const gc::LoadCertificateAuthorityBundleRequest *req,
                                                  gc::LoadCertificateAuthorityBundleResponse *)
{
    printf("Load Certificate Authority Bundle Request:\n");
    fflush(stdout);
    Frame f(gnoi::gnoiStatis().loadCertBundle);
    if (Status s = f.enter(ctx, 14, "LoadCertificateAuthorityBundle"); !s.ok())
        return s;
    if (rotationInProgress)
        return f = Status(SC::FAILED_PRECONDITION, "Rotate certificate in progress");
    std::string bundle;
    for (const gc::Certificate &c : req->ca_certificates())
        bundle += c.certificate();
    // The bundle's entry is made by its first load.
    StoredCertificate sc;
    std::string err;
    if (certificateStore().GetCertificate(kDefaultCA, &sc).empty())
        err = certificateStore().UpdateCertificate(kDefaultCA, bundle, "");
    else
        err = certificateStore().AddCertificate(kDefaultCA, bundle, "");
    if (!err.empty()) {
        tessalLogError("Error updating certificate store: %s", kDefaultCA);
        return f = Status(SC::INTERNAL, "store certificate: " + err);
    }
    if (std::string e = updateCABundleOnDisk("/misc/config/grpc/ca.cert", req->ca_certificates()); !e.empty()) {
        tessalLogError("Error updating bundle on disk : %s", "/misc/config/grpc/ca.cert");
        return f = Status(SC::INTERNAL, "store certificate: " + e);
    }
    syncFile("/misc/config/grpc/ca.cert");
    serverTLSCertificate().loadCACertificatePool(bundle);
    return f = Status::OK;
}

void gnoiCertInit()
{
    static tessalSev::TessalService bridge;
    set_service_factory("gnoi.certificate.CertificateManagement",
                        [] { return std::make_unique<CertServer>(&bridge, daemonContext()); });
}

}  // namespace tessal
