// The gNOI Diag service: bit-error-rate tests on optical logical channels
// (tessal_gnoi_diag.cc), with its controllers, session manager, store and
// credential sealing (tessal_gnoi_bert.cc).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "cfgsvc/tessal_sev.h"
#include "gnoi/diag.grpc.pb.h"
#include "gnoi/gnoi_stats.h"
#include "gnoi/types.pb.h"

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

// A unit of work: start and stop texts of several ports applied as one
// commit.
class UnitOfWork {
public:
    virtual ~UnitOfWork() = default;
    virtual grpc::Status Commit() = 0;
    virtual std::string RegisterStart(const std::string &text) = 0;
    virtual std::string RegisterStop(const std::string &text) = 0;
};
class ControllerUOW final : public UnitOfWork {
public:
    ControllerUOW(DiagServer *server, grpc::ServerContextBase *c) : s(server), ctx(c) {}
    grpc::Status Commit() override;
    std::string RegisterStart(const std::string &text) override;
    std::string RegisterStop(const std::string &text) override;
    std::vector<std::string> start, stop;
    DiagServer *s;
    grpc::ServerContextBase *ctx;
};

// Logical-channel paths and native interface names.
class InterfaceManager {
public:
    virtual ~InterfaceManager() = default;
    virtual grpc::Status GetInterfaceChannel(const ::gnoi::types::Path &p, int64_t *ch) = 0;
    virtual grpc::Status GetInterfaceName(const ::gnoi::types::Path &p, std::string *name) = 0;
    virtual grpc::Status GetInterfacePath(const std::string &name, ::gnoi::types::Path *p) = 0;
};
class VeskInterfaceManager final : public InterfaceManager {
public:
    grpc::Status GetInterfaceChannel(const ::gnoi::types::Path &p, int64_t *ch) override;
    grpc::Status GetInterfaceName(const ::gnoi::types::Path &p, std::string *name) override;
    grpc::Status GetInterfacePath(const std::string &name, ::gnoi::types::Path *p) override;
};

// The accepted operations, in memory and one file "<id>.json.bert" each.
class BertStore {
public:
    virtual ~BertStore() = default;
    virtual std::string AddBert(const std::string &id, const BertOperation &op) = 0;
    virtual void Cleanup() = 0;
    virtual std::string DeleteBert(const std::string &id) = 0;
    // A snapshot by id: the map is shared with request and restore tasks.
    virtual std::map<std::string, BertOperation> GetAllBert() = 0;
    virtual std::string GetBert(const std::string &id, BertOperation *op) = 0;
    virtual std::string GetPort(const std::string &intf, BertPort *port) = 0;
    virtual bool IsActiveBertId(const std::string &id) = 0;
};
class InMemmoryBertStore final : public BertStore {
public:
    explicit InMemmoryBertStore(std::string dir) : bertDir(std::move(dir)) {}
    std::string AddBert(const std::string &id, const BertOperation &op) override;
    void Cleanup() override;
    std::string DeleteBert(const std::string &id) override;
    std::map<std::string, BertOperation> GetAllBert() override;
    std::string GetBert(const std::string &id, BertOperation *op) override;
    std::string GetPort(const std::string &intf, BertPort *port) override;
    bool IsActiveBertId(const std::string &id) override;
    const std::string bertDir;

private:
    friend std::unique_ptr<BertStore> NewBertStore(const std::string &, std::string *);
    std::mutex mu_;
    std::vector<BertOperation> db;  // guarded by mu_; insertion order
};
// The store of dir (files 0600, folder 0700: they hold sealed
// credentials); null and *err when it cannot be opened.
std::unique_ptr<BertStore> NewBertStore(const std::string &dir, std::string *err);

// One session per port interface.
class SessionManager {
public:
    virtual ~SessionManager() = default;
    virtual void Cleanup() = 0;
    virtual std::string Create(const std::string &intf) = 0;
    virtual std::string Delete(const std::string &intf) = 0;
    virtual std::string GetStatistics(const std::string &intf, PortStats *out) = 0;
    virtual std::string Running(const std::string &intf, bool *running) = 0;
    virtual grpc::Status Start(const std::string &intf) = 0;
    virtual std::string StartBulk(const std::vector<std::string> &intfs) = 0;
    virtual std::string Stop(const std::string &intf) = 0;
};

struct PortSession;

class BertSessionManager final : public SessionManager {
public:
    BertSessionManager(DiagServer *server, BertStore *st, std::string dir)
        : s(server), store(st), BertDir(std::move(dir))
    {
    }
    ~BertSessionManager() override;
    void Cleanup() override;
    std::string Create(const std::string &intf) override;
    std::string Delete(const std::string &intf) override;
    std::string GetStatistics(const std::string &intf, PortStats *out) override;
    std::string Running(const std::string &intf, bool *running) override;
    grpc::Status Start(const std::string &intf) override;
    std::string StartBulk(const std::vector<std::string> &intfs) override;
    std::string Stop(const std::string &intf) override;

    DiagServer *const s;
    BertStore *const store;
    const std::string BertDir;

private:
    friend std::unique_ptr<SessionManager> NewSessionManager(const std::string &, DiagServer *, BertStore *,
                                                             std::string *);
    std::shared_ptr<PortSession> find(const std::string &intf);
    std::mutex mu_;
    std::vector<std::pair<std::string, std::shared_ptr<PortSession>>> Sessions;  // guarded by mu_
};
std::unique_ptr<SessionManager> NewSessionManager(const std::string &dir, DiagServer *server, BertStore *store,
                                                  std::string *err);

// Marks the session active and starts its 10-second counter collector.
std::string StartCollector(BertSessionManager *m, const std::shared_ptr<PortSession> &s);
// The session's backup file; "" or the error's text.
std::string updateBackup(const std::string &dir, const std::string &intf, PortSession &s);
std::string removeFromBackup(const std::string &dir, const std::string &intf);
// The sessions of the folder's ".sess" files in file-name order, with
// their interface names; "" or why the folder could not be listed.
std::string readAllFromBackup(const std::string &dir, std::vector<std::string> *names,
                              std::vector<std::shared_ptr<PortSession>> *sessions);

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

// The service's collaborators, behind interfaces so that each can be
// replaced on its own.
class GnoiStatistics {
public:
    virtual ~GnoiStatistics() = default;
    virtual void Update(const grpc::Status &st, gnoiDefStatistics &counters) = 0;
};
class DiagStatistics final : public GnoiStatistics {
public:
    void Update(const grpc::Status &st, gnoiDefStatistics &counters) override;
};
class GnoiAccessControl {
public:
    virtual ~GnoiAccessControl() = default;
    // Authenticates and takes one request of the user's limit.
    virtual grpc::Status AuthenticateAndIncrement(grpc::ServerContext *ctx, std::string *user) = 0;
    virtual grpc::Status Authorize(grpc::ServerContext *ctx, unsigned op) = 0;
    virtual void Decrement(const std::string &user) = 0;
};
class DiagAccessControl final : public GnoiAccessControl {
public:
    grpc::Status AuthenticateAndIncrement(grpc::ServerContext *ctx, std::string *user) override;
    grpc::Status Authorize(grpc::ServerContext *ctx, unsigned op) override;
    void Decrement(const std::string &user) override;
};
class ReplayManager {
public:
    virtual ~ReplayManager() = default;
    // Returns at once; the restore runs once the front end is ready.
    virtual void DelayRestore(int poll) = 0;
    virtual void restore() = 0;
};
class DiagReplayManager final : public ReplayManager {
public:
    DiagReplayManager(SessionManager *s, BertStore *st) : sm(s), store(st) {}
    void DelayRestore(int poll) override;
    void restore() override;
    SessionManager *const sm;
    BertStore *const store;
};

// The ports a stop names against the operation's: "" when they are all
// of them, else the refusal's text.
std::string verifyStopBERTPorts(const ::gnoi::diag::StopBERTRequest &req, const BertOperation &op);

// Installs the service's factory with the server start.
void gnoiDiagInit();

}  // namespace tessal::gnoi
