// The gNOI Diag service: bit-error-rate tests on optical logical channels
// (tessal_gnoi_diag.cc), with its controllers, session manager, store and
// credential sealing (tessal_gnoi_bert.cc).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "gnoi/diag.grpc.pb.h"
#include "gnoi/types.pb.h"
#include "tessalSev/tessal_sev.h"

namespace tessal::gnoi {

// ---- Credential sealing ----

// AES-128-CFB with a fresh 16-byte vector, Base64 of vector and ciphertext.
// false when the random source fails.
bool Encrypt(const std::string &key, const std::string &clear, std::string *sealed);
// The clear text; a text decoding to fewer than 16 bytes comes back as is.
std::string Decrypt(const std::string &key, const std::string &sealed);
// The sealing key: the 0600 file of fact "bert_key_file" (default
// "/misc/config/grpc/bert.key"), exactly 16 bytes. "" or why not.
std::string loadBertKey(std::string *key);
void setBertKey(const std::string &key);

// A request context carrying credentials (metadata "username" and
// "password") for calls made on a user's behalf outside any request.
class CredContext {
public:
    CredContext(const std::string &user, const std::string &password);
    ~CredContext();
    grpc::ServerContext *get();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// User name and sealed password of a request; false when sealing failed.
bool ctx2Cred(const grpc::ServerContextBase *ctx, std::string *user, std::string *sealed);
std::unique_ptr<CredContext> cred2Ctx(const std::string &user, const std::string &sealed);

// ---- Store and sessions ----

struct BertCred {
    std::string Username, Password;
};
struct BertPort {
    BertCred Cred;
    std::string ID, Interface, Pattern;
    uint32_t Duration = 0;
    int64_t StartTime = 0;
    uint64_t QueryTime = 0;
};
struct BertOperation {
    std::string ID;
    std::vector<BertPort> Ports;
};
struct PortStats {
    int64_t StartTime = 0, LastGetTime = 0;
    bool Lock = false, LockLoss = false;
    std::vector<uint32_t> Ecp;
    uint64_t TotalErrors = 0;
};
struct BertCounters {
    std::string intf;
    bool lock = false, lockLoss = false;
    uint32_t ebc = 0;
};

class DiagServer;

class Controller {
public:
    virtual ~Controller() = default;
    virtual grpc::Status Get10BertCounters(grpc::ServerContextBase *ctx, const std::string &intf,
                                           BertCounters *out) = 0;
    virtual grpc::Status StartBert(grpc::ServerContextBase *ctx, const std::string &intf,
                                   const std::string &pattern) = 0;
    virtual std::string StartBertRequest(const std::string &intf, const std::string &pattern) = 0;
    virtual grpc::Status StopBert(grpc::ServerContextBase *ctx, const std::string &intf) = 0;
    virtual std::string StopBertRequest(const std::string &intf) = 0;
};
// CoherentDSP names: the optical controller; MyDSP: the fixed test one.
grpc::Status NewController(const std::string &name, DiagServer *s, std::unique_ptr<Controller> *out);
// Reads the counters of a performance-monitoring reply tree.
void walkBertCounters(const std::string &reply_json, BertCounters *c, std::string *err);

// The stored operations; one file "<id>.json.bert" each (0600, folder 0700).
class BertStore {
public:
    static std::unique_ptr<BertStore> open(const std::string &dir, std::string *err);
    std::string AddBert(const std::string &id, const BertOperation &op);
    std::string DeleteBert(const std::string &id);
    std::string GetBert(const std::string &id, BertOperation *op);
    std::string GetPort(const std::string &intf, BertPort *port);
    bool IsActiveBertId(const std::string &id);
    void Cleanup();

private:
    std::string dir_;
    std::mutex mu_;
    std::vector<BertOperation> db_;  // by id, in insertion order
};

class SessionManager {
public:
    static std::unique_ptr<SessionManager> open(const std::string &dir, DiagServer *s, BertStore *store,
                                                std::string *err);
    ~SessionManager();
    std::string Create(const std::string &intf);
    std::string StartBulk(const std::vector<std::string> &intfs);
    std::string Stop(const std::string &intf);
    std::string Delete(const std::string &intf);
    std::string GetStatistics(const std::string &intf, PortStats *out);
    std::string Running(const std::string &intf, bool *running);
    void Cleanup();

    struct Session;

private:
    void startCollector(const std::shared_ptr<Session> &s);
    void backup(const std::string &intf, Session &s);
    std::string dir_;
    DiagServer *server_ = nullptr;
    BertStore *store_ = nullptr;
    std::mutex mu_;
    std::vector<std::pair<std::string, std::shared_ptr<Session>>> sessions_;
};

// The session backup file name of an interface, and back.
std::string sessionFileName(const std::string &intf);
std::string filenameToSessionInterface(const std::string &file);

// ---- The service ----

class DiagServer final : public ::gnoi::diag::Diag::Service {
public:
    explicit DiagServer(tessalSev::Tessal &bridge) : sv(bridge) {}
    grpc::Status StartBERT(grpc::ServerContext *ctx, const ::gnoi::diag::StartBERTRequest *req,
                           ::gnoi::diag::StartBERTResponse *rsp) override;
    grpc::Status StopBERT(grpc::ServerContext *ctx, const ::gnoi::diag::StopBERTRequest *req,
                          ::gnoi::diag::StopBERTResponse *rsp) override;
    grpc::Status GetBERTResult(grpc::ServerContext *ctx, const ::gnoi::diag::GetBERTResultRequest *req,
                               ::gnoi::diag::GetBERTResultResponse *rsp) override;
    tessalSev::Tessal &sv;
    std::mutex svLock;
};

bool isValidBertId(const std::string &id);
// Pattern name of a polynomial; "" with *err for one not supported.
std::string pattern2Str(int poly, std::string *err);
// Interface name of a logical-channel path, and back.
grpc::Status tdInterfaceName(const ::gnoi::types::Path &p, std::string *name);
grpc::Status tdInterfacePath(const std::string &name, ::gnoi::types::Path *p);
grpc::Status tdInterfaceChannel(const ::gnoi::types::Path &p, int64_t *ch);

// The ports a stop names against the operation's: "" when they are all
// of them, else the refusal's text.
std::string verifyStopBERTPorts(const ::gnoi::diag::StopBERTRequest &req, const BertOperation &op);

// Installs the service's factory with the server start.
void gnoiDiagInit();

}  // namespace tessal::gnoi
