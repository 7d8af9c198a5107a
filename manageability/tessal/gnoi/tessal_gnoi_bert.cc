// BERT machinery of the Diag service: credential sealing, controllers,
// the operation store and the session manager with its collectors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include <grpcpp/test/server_context_test_spouse.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "gnoi/gnoi_diag.h"
#include "gnoi/gnoi_frame.h"
#include "gnoi/tessal_vesk_yang.h"
#include "kit/json_error.h"
#include "kit/tessallog.h"
#include "kit/utils/input_bounds.h"
#include "plat_io.h"
#include "plat_root.h"

namespace tessal::gnoi {

using grpc::Status;
using grpc::StatusCode;
using OJson = nlohmann::ordered_json;

namespace {

// The JSON text of j; false and *err when a text in it is not UTF-8.
bool marshal(const OJson &j, std::string *out, std::string *err)
{
    // dump() throws when a string holds bytes that are not UTF-8, and these strings can come from
    // a client. Catching it here lets AddBert and updateBackup report the failure as text instead
    // of letting the exception leave the call.
    try {
        *out = j.dump();
        return true;
    } catch (const OJson::exception &x) {
        *err = x.what();
        return false;
    }
}

// Held just for the copy in key() and the assignment in setBertKey(), so no encryption runs under
// this lock.
std::mutex g_key_mu;
std::string g_key;  // guarded by g_key_mu

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns each 3 bytes into 4 characters by cutting 24 bits into 6-bit groups at shifts 18, 12, 6
// and 0. A tail of one or two bytes is padded with '=': the single byte "M" (0x4D) gives indexes
// 19 and 16 and so "TQ==", while "Ma" gives "TWE=".
std::string b64encode(const std::string &in)
{
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += kB64[(v >> s) & 63];
    }
    if (i < in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        if (i + 1 < in.size())
            v |= uint8_t(in[i + 1]) << 8;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Decodes up to the first character that is not Base64 (or padding).
std::string b64decode(const std::string &in)
{
    std::string out;
    uint32_t v = 0;
    int bits = 0;
    for (char c : in) {
        // strchr also matches the terminating NUL of the table, so a NUL in the input has to be
        // ruled out first or it would decode as index 64. '=' is not in the table and therefore
        // ends the loop like any foreign character.
        const char *p = c ? strchr(kB64, c) : nullptr;
        if (!p)
            break;
        v = (v << 6) | static_cast<uint32_t>(p - kB64);
        bits += 6;
        // A byte leaves as soon as 8 bits are pending. Four characters take the pending count
        // through 6, 12 (4 left), 10 (2 left) and 8 (0 left), giving 3 bytes. Older bits shifted
        // off the top of v have been output already, and a remainder under 8 bits is dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xff);
        }
    }
    return out;
}

// Runs AES-128 in CFB mode in either direction. CFB works as a stream, so the output is as long as
// the input and needs no padding block. The key must be 16 bytes and iv must point at 16 bytes,
// which both callers check or provide. in and out must be different strings, because out is
// overwritten before in is read.
bool aesCfb(const std::string &key, const unsigned char *iv, const std::string &in, std::string *out, bool enc)
{
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    if (!c)
        return false;
    out->assign(in.size(), '\0');
    int n = 0, m = 0;
    bool ok = EVP_CipherInit_ex(c, EVP_aes_128_cfb128(), nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                                iv, enc ? 1 : 0) == 1 &&
              EVP_CipherUpdate(c, reinterpret_cast<unsigned char *>(out->data()), &n,
                               reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(c, reinterpret_cast<unsigned char *>(out->data()) + n, &m) == 1;
    EVP_CIPHER_CTX_free(c);
    return ok && static_cast<size_t>(n + m) == in.size();
}

std::string key()
{
    // Returns a copy, so the caller can seal or unseal with it after the lock is gone, even if
    // setBertKey replaces the key meanwhile.
    std::lock_guard<std::mutex> l(g_key_mu);
    return g_key;
}

std::string bertHost(const std::string &p)
{
    char buf[PLAT_PATH_MAX];
    return plat_path(p.c_str(), buf, sizeof buf) == 0 ? buf : "";
}

}  // namespace

// The sealed form is Base64 of a fresh random 16-byte IV followed by the ciphertext, so sealing
// the same text twice gives different results and Decrypt finds the IV in front. A 5-byte text
// becomes 21 raw bytes and 28 characters. A key that is not 16 bytes long gives false and leaves
// *sealed alone.
bool Encrypt(const std::string &k, const std::string &clear, std::string *sealed)
{
    unsigned char iv[16];
    if (k.size() != 16 || RAND_bytes(iv, sizeof iv) != 1)
        return false;
    std::string ct;
    if (!aesCfb(k, iv, clear, &ct, true))
        return false;
    *sealed = b64encode(std::string(reinterpret_cast<char *>(iv), sizeof iv) + ct);
    return true;
}

std::string Decrypt(const std::string &k, const std::string &sealed)
{
    std::string raw = b64decode(sealed);
    // Input that decodes to fewer than 16 bytes cannot contain the IV, so it is handed back
    // unchanged, as it also is when the key has the wrong length. A failing cipher call gives an
    // empty string instead.
    if (raw.size() < 16 || k.size() != 16)
        return sealed;
    std::string clear;
    if (!aesCfb(k, reinterpret_cast<const unsigned char *>(raw.data()), raw.substr(16), &clear, false))
        return "";
    return clear;
}

// Returns an empty string on success and otherwise the reason; *out is written on success only.
// The key is not put into use here: that takes a call of setBertKey.
std::string loadBertKey(std::string *out)
{
    std::string path = plat_fact("bert_key_file", "/misc/config/grpc/bert.key");
    std::string h = bertHost(path);
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. The checks
    // below use fstat on the open descriptor, so they describe the same file that is then read.
    int fd = h.empty() ? -1 : open(h.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return "BERT sealing key " + path + ": " + strerror(errno);
    // The buffer is larger than the key on purpose: a file of 17 bytes or more makes read return
    // more than 16 and is refused, rather than being cut to a key that looks valid.
    struct stat sb;
    std::string why;
    char buf[64];
    ssize_t n = -1;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode))
        why = "not a regular file";
    else if (sb.st_mode & 077)
        why = "open to others (mode must be 0600)";
    else if ((n = read(fd, buf, sizeof buf)) != 16)
        why = "must hold exactly 16 bytes";
    close(fd);
    if (!why.empty())
        return "BERT sealing key " + path + ": " + why;
    out->assign(buf, 16);
    return "";
}

// The length is not checked here; Encrypt and Decrypt test for 16 bytes at each use. Credentials
// sealed under an earlier key need that same key to be read back.
void setBertKey(const std::string &k)
{
    std::lock_guard<std::mutex> l(g_key_mu);
    g_key = k;
}

// Holds a server context that belongs to no RPC, together with the gRPC test helper that can put
// client metadata into it. The helper keeps a pointer to ctx, so ctx must stay declared first: it
// is then built before the helper and destroyed after it.
struct CredContext::Impl {
    grpc::ServerContext ctx;
    grpc::testing::ServerContextTestSpouse spouse{&ctx};
};

// Stores the credentials under the same metadata keys that ctx2Cred reads, so bridge calls made
// later, for instance from a collector thread, get a context that carries the user's name and
// password although the original RPC has ended.
CredContext::CredContext(const std::string &user, const std::string &password) : impl_(new Impl)
{
    impl_->spouse.AddClientMetadata("username", user);
    impl_->spouse.AddClientMetadata("password", password);
}

CredContext::~CredContext() = default;

grpc::ServerContext *CredContext::get()
{
    return &impl_->ctx;
}

// Takes the credentials out of the request's metadata and seals the password. A null context or a
// missing entry is no error and leaves the matching output empty; false comes only from a failed
// Encrypt, for example when no 16-byte key has been set.
bool ctx2Cred(const grpc::ServerContextBase *ctx, std::string *user, std::string *sealed)
{
    user->clear();
    sealed->clear();
    if (!ctx)
        return true;
    const auto &md = ctx->client_metadata();
    auto u = md.find("username");
    if (u != md.end())
        user->assign(u->second.data(), u->second.size());
    auto p = md.find("password");
    if (p == md.end())
        return true;
    // The metadata value is a pointer with a length and need not end in NUL, hence the explicit
    // size.
    return Encrypt(key(), std::string(p->second.data(), p->second.size()), sealed);
}

// The reverse of ctx2Cred: sealed is the stored form of the password, and the clear text exists
// just in the returned context. The key must be the one in force when the password was sealed.
std::unique_ptr<CredContext> cred2Ctx(const std::string &user, const std::string &sealed)
{
    return std::make_unique<CredContext>(user, Decrypt(key(), sealed));
}

// ---- Controllers ----

namespace {

// Adapts a status to the optional text that the yfed helpers take: an OK status becomes nullopt,
// so presence of a value means failure.
std::optional<std::string> optErr(const Status &s)
{
    return s.ok() ? std::nullopt : std::optional<std::string>(errText(s));
}

// Drives a test through the YANG bridge of the DiagServer, which must outlive the controller
// because only a plain pointer is kept.
class OtuController final : public Controller {
public:
    explicit OtuController(DiagServer *s) : s_(s) {}

    // Builds the request text without sending it. StartBulk collects these texts from several
    // controllers and lets ControllerUOW send them under one commit, whereas StartBert sends and
    // commits a single port at once.
    std::string StartBertRequest(const std::string &intf, const std::string &pattern) override
    {
        VeskStartPerPortBERTRequest r;
        r.Interface = intf;
        r.Pattern = pattern;
        return r.EmitVeskYangJson().text;
    }
    std::string StopBertRequest(const std::string &intf) override
    {
        VeskStopPerPortBERTRequest r;
        r.Interface = intf;
        return r.EmitVeskYangJson().text;
    }
    Status StartBert(grpc::ServerContextBase *ctx, const std::string &intf, const std::string &pattern) override
    {
        VeskStartPerPortBERTRequest r;
        r.Interface = intf;
        r.Pattern = pattern;
        VeskJson j = r.EmitVeskYangJson();
        if (!j.err.empty())
            return Status(StatusCode::INTERNAL, j.err);
        // Held from YangCfg to the end of CfgCmt, so other starts and stops that take svLock
        // cannot come between the configuration step and its commit.
        std::lock_guard<std::mutex> l(s_->svLock);
        uint32_t id = 0;
        auto e = yfedGRPCError("gNOI Start BERT request", optErr(s_->sv.YangCfg(ctx, j.text, 2, 0, &id)), false);
        if (e) {
            printf("YangCfg Failed : %s\n", e->c_str());
            // A refused configuration is told apart from a failed commit, which gives INTERNAL
            // below. Start folds both into INTERNAL and keeps only the message.
            return Status(StatusCode::FAILED_PRECONDITION, "gNOI: StartBERT request failed");
        }
        uint32_t commit = 0;
        e = yfedGRPCError("gNOI Start BERT", optErr(s_->sv.CfgCmt(ctx, id, &commit)), true);
        if (e)
            return Status(StatusCode::INTERNAL, *e);
        printf("gNOI Start BERT Config commit done\n");
        return Status::OK;
    }
    Status StopBert(grpc::ServerContextBase *ctx, const std::string &intf) override
    {
        std::lock_guard<std::mutex> l(s_->svLock);
        uint32_t id = 0;
        // The test is removed from both configurations, "act" and "pre", in one commit. The first
        // YangCfg is given id 0 and fills id in, and the second is given that id, so both edits
        // land together. An error in either returns before CfgCmt.
        for (const char *cfg : {"act", "pre"}) {
            VeskStopPerPortBERTRequest r;
            r.Interface = intf;
            r.Config = cfg;
            VeskJson j = r.EmitVeskYangJson();
            if (!j.err.empty())
                return Status(StatusCode::INTERNAL, j.err);
            auto e = yfedGRPCError(std::string(cfg) == "act" ? "gNOI Stop BERT request"
                                                              : "gNOI Stop BERT request for preconfig",
                                   optErr(s_->sv.YangCfg(ctx, j.text, 0, id, &id)), false);
            if (e) {
                logger().Println({*e});
                return Status(StatusCode::INTERNAL, *e);
            }
        }
        uint32_t commit = 0;
        auto e = yfedGRPCError("gNOI Stop BERT request", optErr(s_->sv.CfgCmt(ctx, id, &commit)), true);
        if (e) {
            logger().Println({*e});
            return Status(StatusCode::INTERNAL, *e);
        }
        logger().Println({"gNOI Stop BERT Config commit done"});
        return Status::OK;
    }
    // Asks for the interface's counters and lets walkBertCounters pick out the values. Failure can
    // come from building the request, from the call or its reply text, or from a malformed
    // counter, and each gives INTERNAL, which makes the collector skip that poll.
    Status Get10BertCounters(grpc::ServerContextBase *ctx, const std::string &intf, BertCounters *out) override
    {
        VeskGetPerControllerPMBucket r;
        r.Interface = intf;
        VeskJson j = r.EmitVeskYangJson();
        if (!j.err.empty())
            return Status(StatusCode::INTERNAL, j.err);
        std::string reply;
        Status st = s_->sv.YangGet(ctx, j.text, 1, 2, "", &reply);
        auto e = yfedAPIReplyError("gNOI BERT counters", optErr(st), reply, false);
        if (e)
            return Status(StatusCode::INTERNAL, *e);
        std::string err;
        *out = BertCounters();
        walkBertCounters(reply, out, &err);
        if (!err.empty())
            return Status(StatusCode::INTERNAL, err);
        return Status::OK;
    }

private:
    DiagServer *s_;
};

// A controller with fixed answers that never reaches the bridge. Its "{}" request texts are the
// mark by which ControllerUOW::Commit recognises that there is nothing to send.
class MyController final : public Controller {
public:
    explicit MyController(const std::string &n) : intf_(n) {}
    Status Get10BertCounters(grpc::ServerContextBase *, const std::string &, BertCounters *out) override
    {
        *out = {intf_, true, true, 1};
        return Status::OK;
    }
    Status StartBert(grpc::ServerContextBase *, const std::string &, const std::string &) override { return Status::OK; }
    std::string StartBertRequest(const std::string &, const std::string &) override { return "{}"; }
    Status StopBert(grpc::ServerContextBase *, const std::string &) override { return Status::OK; }
    std::string StopBertRequest(const std::string &) override { return "{}"; }

private:
    std::string intf_;
};

// Searches the reply at whatever depth the counters sit, so it does not depend on the surrounding
// containers. Fields not found keep their old value, which is why the caller resets *c first. An
// error does not end the walk; the last one found stays in *err.
void walk(const nlohmann::json &v, BertCounters *c, std::string *err)
{
    if (v.is_array()) {
        for (const auto &e : v)
            walk(e, c, err);
    } else if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string &k = it.key();
            const auto &x = it.value();
            // The last lost-count met decides lockLoss, since each one overwrites the value.
            if (k == "lost-count") {
                if (!x.is_number())
                    *err = "lost-count is not a number";
                else
                    c->lockLoss = x.get<double>() > 0;
            } else if (k == "found-count") {
            } else if (k == "prbs-status") {
                // The name occurs twice, as a container and as the leaf inside it; only the inner
                // text "locked" sets lock. Anything else leaves it as it was, so a lock seen in
                // one place is not undone by another.
                if (x.is_object()) {
                    auto s = x.find("prbs-status");
                    if (s != x.end() && s->is_string() && s->get<std::string>() == "locked")
                        c->lock = true;
                }
            } else if (k == "ebc") {
                if (!x.is_string()) {
                    *err = "ebc is not a text";
                } else {
                    std::string t = x.get<std::string>();
                    char *end = nullptr;
                    errno = 0;
                    // strtoul would accept leading blanks and a sign, so the first character must
                    // be a digit. Otherwise end stays null and the value is ignored.
                    unsigned long n = t.empty() || !isdigit(static_cast<unsigned char>(t[0]))
                                          ? 0
                                          : strtoul(t.c_str(), &end, 10);
                    // Takes the number only if the whole text was digits and it fits 32 bits. "12"
                    // is stored, while "12x" and "4294967296" leave ebc unchanged without raising
                    // an error.
                    if (end && *end == 0 && errno == 0 && n <= UINT32_MAX)
                        c->ebc = static_cast<uint32_t>(n);
                }
            } else {
                walk(x, c, err);
            }
        }
    }
}

}  // namespace

// Text that is not JSON sets *err and leaves *c untouched. On success *err is not cleared, so the
// caller has to pass an empty string.
void walkBertCounters(const std::string &reply, BertCounters *c, std::string *err)
{
    auto doc = parseJsonOrDiscarded<nlohmann::json>(reply);
    if (doc.is_discarded()) {
        *err = "counter reply is not JSON";
        return;
    }
    walk(doc, c, err);
}

// Picks the controller by a substring of the interface name, so "CoherentDSP0/0/0/1" gets the
// bridge-backed one. A name that matches neither test is refused and *out keeps its old value.
Status NewController(const std::string &name, DiagServer *s, std::unique_ptr<Controller> *out)
{
    if (name.find("CoherentDSP") != std::string::npos)
        *out = std::make_unique<OtuController>(s);
    else if (name.find("MyDSP") != std::string::npos)
        *out = std::make_unique<MyController>(name);
    else
        return Status(StatusCode::INVALID_ARGUMENT, "Invalid interface name. There is no corresponding controller");
    return Status::OK;
}

// ---- Store ----

namespace {

// The one layout for a port on disk, used in both the operation files and the session files.
// portOf requires each of these keys, so a key added or renamed here has to change there too, and
// files already written would then be skipped on load.
OJson portJson(const BertPort &p)
{
    return OJson{{"Cred", {{"Username", p.Cred.Username}, {"Password", p.Cred.Password}}},
                 {"ID", p.ID},
                 {"Interface", p.Interface},
                 {"Pattern", p.Pattern},
                 {"Duration", p.Duration},
                 {"StartTime", p.StartTime},
                 {"QueryTime", p.QueryTime}};
}

bool portOf(const nlohmann::json &j, BertPort *p)
{
    // at() throws on a missing key and get() on a wrong type, and both end as false. The port may
    // be half filled by then, so callers drop it.
    try {
        p->Cred.Username = j.at("Cred").at("Username").get<std::string>();
        p->Cred.Password = j.at("Cred").at("Password").get<std::string>();
        p->ID = j.at("ID").get<std::string>();
        p->Interface = j.at("Interface").get<std::string>();
        p->Pattern = j.at("Pattern").get<std::string>();
        p->Duration = j.at("Duration").get<uint32_t>();
        p->StartTime = j.at("StartTime").get<int64_t>();
        p->QueryTime = j.at("QueryTime").get<uint64_t>();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Writes a file readable by its owner only (the sealed credentials).
std::string writePrivate(const std::string &path, const std::string &text)
{
    if (plat_replace_file(path.c_str(), text.data(), text.size(), 0600, 1) != 0)
        return strerror(errno);
    return "";
}

// Lists the names ending in ext, counted from the last dot, so "7.json.bert" matches ".bert". *err
// is set only if the directory cannot be opened, and the list is then empty.
std::vector<std::string> listDir(const std::string &dir, const std::string &ext, std::string *err)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d) {
        *err = strerror(errno);
        return out;
    }
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        size_t dot = n.rfind('.');
        if (dot != std::string::npos && n.substr(dot) == ext)
            out.push_back(n);
    }
    closedir(d);
    // readdir gives no fixed order; sorting makes the load order, and with it the order of
    // lookups, the same on each start.
    std::sort(out.begin(), out.end());
    return out;
}

// *ok tells whether the file could be opened, not whether all of it was read. Reading stops at
// about 1 MiB, and JSON cut off there does not parse, so the callers skip such a file.
std::string readFile(const std::string &path, bool *ok)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    *ok = fd >= 0;
    char buf[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0 && out.size() < (1u << 20))
        out.append(buf, static_cast<size_t>(n));
    if (fd >= 0)
        close(fd);
    return out;
}

// The folder holding the sealed credentials: owner only.
std::string ensureDir(const std::string &dir)
{
    struct stat sb;
    if (stat(dir.c_str(), &sb) != 0) {
        if (plat_mkdirs(dir.c_str(), 0700) != 0)
            return strerror(errno);
    }
    // Done for an existing directory as well, so one created earlier with wider permissions is
    // narrowed to its owner.
    if (chmod(dir.c_str(), 0700) != 0)
        return strerror(errno);
    return "";
}

}  // namespace

// Reloads the operations saved by AddBert. A directory that cannot be prepared or listed fails the
// whole store with null and *err, while a single unreadable or malformed file is just skipped.
std::unique_ptr<BertStore> NewBertStore(const std::string &dir, std::string *err)
{
    auto s = std::make_unique<InMemmoryBertStore>(dir);
    std::string e = ensureDir(dir);
    if (!e.empty()) {
        *err = "Failed to bert backup directory : " + e;
        return nullptr;
    }
    for (const std::string &f : listDir(dir, ".bert", &e)) {
        bool ok = false;
        std::string text = readFile(dir + "/" + f, &ok);
        auto j = parseJsonOrDiscarded<nlohmann::json>(text);
        if (!ok || !j.is_object())
            continue;
        // The operation is built completely before it joins the store: one bad port throws and
        // drops the whole operation, so none is loaded with part of its ports.
        BertOperation op;
        try {
            op.ID = j.at("ID").get<std::string>();
            for (const auto &p : j.at("Ports")) {
                BertPort port;
                if (!portOf(p, &port))
                    throw std::runtime_error("port");
                op.Ports.push_back(port);
            }
        } catch (const std::exception &) {
            continue;
        }
        // Files of other permissions are tightened when read.
        chmod((dir + "/" + f).c_str(), 0600);
        s->db.push_back(op);
    }
    if (!e.empty()) {
        *err = "Failed to read files from backup directory : " + e;
        return nullptr;
    }
    return s;
}

// Checks, writes the file, then adds to memory, all under mu_, so two calls with one id cannot
// both pass the duplicate check. Returns an empty string on success.
std::string InMemmoryBertStore::AddBert(const std::string &id, const BertOperation &op)
{
    std::lock_guard<std::mutex> l(mu_);
    for (const auto &o : db)
        if (o.ID == id)
            return "failed to add BERT, duplicate BERT ID : " + id;
    // The id becomes part of a file name, so a slash, which would lead to another directory, is
    // refused along with the empty and dot names.
    if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..")
        return "failed to add BERT, invalid BERT ID : " + id;
    OJson j = {{"ID", op.ID}, {"Ports", OJson::array()}};
    for (const auto &p : op.Ports)
        j["Ports"].push_back(portJson(p));
    std::string text, e;
    if (!marshal(j, &text, &e))
        return "failed to marshal new Bert operation : " + e;
    // Written before the entry is added: if the write fails, the store in memory is unchanged and
    // the caller can try the same id again.
    e = writePrivate(bertDir + "/" + id + ".json.bert", text);
    if (!e.empty())
        return "failed to write BERT json file to disk : " + e;
    db.push_back(op);
    // Lookups compare the id given as argument, so the copy in memory carries that one whatever
    // op.ID held.
    db.back().ID = id;
    return "";
}

std::string InMemmoryBertStore::DeleteBert(const std::string &id)
{
    std::lock_guard<std::mutex> l(mu_);
    auto it = std::find_if(db.begin(), db.end(), [&](const BertOperation &o) { return o.ID == id; });
    if (it == db.end())
        return "failed to delete BERT. Invalid BERT ID : " + id;
    // The entry goes before the file does, so an error from unlink still means that the operation
    // is no longer active in memory.
    db.erase(it);
    if (unlink((bertDir + "/" + id + ".json.bert").c_str()) != 0)
        return std::string("failed to cleanup BERT json file from disk: ") + strerror(errno);
    return "";
}

std::string InMemmoryBertStore::GetBert(const std::string &id, BertOperation *op)
{
    std::lock_guard<std::mutex> l(mu_);
    for (const auto &o : db)
        if (o.ID == id) {
            *op = o;
            return "";
        }
    return "failed to get BERT, Invalid BERT ID : " + id;
}

// Returns the first match in the order of the operations. An unknown interface also resets *port,
// so no old values stay behind in it.
std::string InMemmoryBertStore::GetPort(const std::string &intf, BertPort *port)
{
    std::lock_guard<std::mutex> l(mu_);
    for (const auto &o : db)
        for (const auto &p : o.Ports)
            if (p.Interface == intf) {
                *port = p;
                return "";
            }
    *port = BertPort();
    return "invalid port : " + intf;
}

bool InMemmoryBertStore::IsActiveBertId(const std::string &id)
{
    std::lock_guard<std::mutex> l(mu_);
    for (const auto &o : db)
        if (o.ID == id)
            return true;
    return false;
}

// Hands out copies keyed by id, so the caller can walk them without holding mu_.
std::map<std::string, BertOperation> InMemmoryBertStore::GetAllBert()
{
    std::lock_guard<std::mutex> l(mu_);
    std::map<std::string, BertOperation> all;
    for (const auto &o : db)
        all[o.ID] = o;
    return all;
}

void InMemmoryBertStore::Cleanup()
{
    // Walks the copy from GetAllBert because DeleteBert takes mu_ itself and changes db. One
    // failed deletion is printed and the rest go on.
    for (const auto &[id, op] : GetAllBert())
        if (!DeleteBert(op.ID).empty())
            printf("Failed deleting bert %s, during cleanup\n", op.ID.c_str());
}

// ---- Sessions ----

struct PortSession {
    // ctx carries the credentials for the bridge calls and controller makes them. Both are filled
    // in before the session enters Sessions; a session just read from backup has neither yet.
    std::unique_ptr<CredContext> ctx;
    std::unique_ptr<Controller> controller;
    // Set before the session is shared and not changed afterwards in this code, so it is read
    // without mu.
    BertPort Conf;
    std::mutex mu;  // guards IsActive, Stats, done
    std::condition_variable cv;
    bool IsActive = false;
    bool done = false;  // Stop's signal to the collector
    PortStats Stats;
    // Joinable from StartCollector until someone joins it, even if the test has already finished.
    // Cleanup uses this to tell sessions with a collector from those merely restored from disk.
    std::thread collector;
};

// Slashes cannot stand in a file name, so "CoherentDSP0/0/0/1" is stored as
// "CoherentDSP0_0_0_1.json.sess".
std::string sessionFileName(const std::string &intf)
{
    std::string n = intf;
    std::replace(n.begin(), n.end(), '/', '_');
    return n + ".json.sess";
}

std::string filenameToSessionInterface(const std::string &file)
{
    // Cuts at the first dot and turns underscores back into slashes. The round trip with
    // sessionFileName therefore holds only for interface names that contain neither a dot nor an
    // underscore.
    std::string n = file.substr(0, file.find('.'));
    std::replace(n.begin(), n.end(), '_', '/');
    return n;
}

namespace {

// Wall-clock time, for the timestamps in the statistics. The collector measures its duration on
// the steady clock instead, so setting the system clock does not lengthen or shorten a test.
int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Saves a snapshot of the session, replacing the earlier file. It locks ps.mu itself, so the
// caller must not hold it; the lock covers just the copying, and the disk write happens without
// it.
std::string updateBackup(const std::string &dir, const std::string &intf, PortSession &ps)
{
    OJson stats;
    {
        std::lock_guard<std::mutex> l(ps.mu);
        // An empty Ecp is written as null, and readAllFromBackup accepts null as empty. The
        // statistics are then nested into the outer object by reusing the same variable.
        stats = {{"StartTime", ps.Stats.StartTime}, {"LastGetTime", ps.Stats.LastGetTime}, {"Lock", ps.Stats.Lock},
                 {"LockLoss", ps.Stats.LockLoss},
                 {"Ecp", ps.Stats.Ecp.empty() ? OJson(nullptr) : OJson(ps.Stats.Ecp)},
                 {"TotalErrors", ps.Stats.TotalErrors}};
        stats = {{"IsActive", ps.IsActive}, {"Conf", portJson(ps.Conf)}, {"Stats", stats}};
    }
    std::string text, e;
    if (!marshal(stats, &text, &e))
        return "failed to marshal new Port session : " + e;
    e = writePrivate(dir + "/" + sessionFileName(intf), text);
    if (!e.empty())
        return "failed to write Port Session json file to disk for " + intf + " : " + e;
    return "";
}

// A file that is already missing counts as an error too, since unlink reports it; Delete only logs
// that.
std::string removeFromBackup(const std::string &dir, const std::string &intf)
{
    if (unlink((dir + "/" + sessionFileName(intf)).c_str()) != 0)
        return "failed to cleanup Session json file from disk for " + intf + ": " + strerror(errno);
    return "";
}

// Fills two parallel lists, names[i] belonging to sessions[i]. Files that cannot be opened or
// parsed are skipped; only an unreadable directory gives an error text. The sessions come back
// without context and controller, which NewSessionManager adds.
std::string readAllFromBackup(const std::string &dir, std::vector<std::string> *names,
                              std::vector<std::shared_ptr<PortSession>> *sessions)
{
    std::string e;
    std::vector<std::string> files = listDir(dir, ".sess", &e);
    if (!e.empty())
        return "Failed to read Port Session files from backup directory : " + e;
    for (const std::string &f : files) {
        printf("Read interface session file name %s\n", f.c_str());
        bool ok = false;
        std::string text = readFile(dir + "/" + f, &ok);
        if (!ok)
            continue;
        auto j = parseJsonOrDiscarded<nlohmann::json>(text);
        auto ps = std::make_shared<PortSession>();
        try {
            if (!j.is_object() || !portOf(j.at("Conf"), &ps->Conf))
                throw std::runtime_error("conf");
            ps->IsActive = j.at("IsActive").get<bool>();
            const auto &st = j.at("Stats");
            ps->Stats.StartTime = st.at("StartTime").get<int64_t>();
            ps->Stats.LastGetTime = st.at("LastGetTime").get<int64_t>();
            ps->Stats.Lock = st.at("Lock").get<bool>();
            ps->Stats.LockLoss = st.at("LockLoss").get<bool>();
            if (!st.at("Ecp").is_null())
                ps->Stats.Ecp = st.at("Ecp").get<std::vector<uint32_t>>();
            ps->Stats.TotalErrors = st.at("TotalErrors").get<uint64_t>();
        } catch (const std::exception &) {
            printf("Error unmarshaling %s\n", f.c_str());
            continue;
        }
        std::string name = filenameToSessionInterface(f);
        printf("Read interface session %s\n", name.c_str());
        chmod((dir + "/" + f).c_str(), 0600);
        names->push_back(name);
        sessions->push_back(ps);
    }
    return "";
}

// Restores the saved sessions. The store must be loaded first, because a session whose interface
// has no port there is dropped. No collector is started: a restored session can be marked active
// without a thread, a case Cleanup handles. Failing to read the backups is logged and the manager
// starts empty.
std::unique_ptr<SessionManager> NewSessionManager(const std::string &dir, DiagServer *server, BertStore *store,
                                                  std::string *err)
{
    auto m = std::make_unique<BertSessionManager>(server, store, dir);
    std::string e = ensureDir(dir);
    if (!e.empty()) {
        *err = "Failed to bert backup directory : " + e;
        return nullptr;
    }
    std::vector<std::string> names;
    std::vector<std::shared_ptr<PortSession>> read;
    if (!readAllFromBackup(dir, &names, &read).empty())
        logger().Println({"Error reading session from backup dir"});
    for (size_t i = 0; i < names.size(); i++) {
        const std::string &name = names[i];
        std::shared_ptr<PortSession> ps = read[i];
        if (!NewController(name, server, &ps->controller).ok()) {
            logger().Println({"Failed to get controller for interface ", name});
            continue;
        }
        BertPort port;
        if (!store->GetPort(name, &port).empty())
            continue;
        // The credentials come from the store, not from the file's copy.
        ps->ctx = cred2Ctx(port.Cred.Username, port.Cred.Password);
        m->Sessions.emplace_back(name, ps);
    }
    return m;
}

BertSessionManager::~BertSessionManager()
{
    // Ends and joins the collectors, so no session thread is left using its controller once the
    // manager is gone. It also removes the backup files of the sessions it holds, so an orderly
    // shutdown leaves none of those to restore.
    Cleanup();
}

// Returns a shared pointer, so the session stays valid for the caller even if Delete takes it out
// of the list right after mu_ is released.
std::shared_ptr<PortSession> BertSessionManager::find(const std::string &intf)
{
    std::lock_guard<std::mutex> l(mu_);
    for (auto &[n, ps] : Sessions)
        if (n == intf)
            return ps;
    return nullptr;
}

// Prepares a session for a port that the store already knows, so AddBert has to come first.
// Nothing is started on the device; that is left to Start or StartBulk. A failed backup is logged
// and the session stays usable.
std::string BertSessionManager::Create(const std::string &intf)
{
    BertPort port;
    std::string e = store->GetPort(intf, &port);
    if (!e.empty())
        return e;
    auto ps = std::make_shared<PortSession>();
    {
        // Held from the duplicate check to the insertion, so two calls for one interface cannot
        // both add it.
        std::lock_guard<std::mutex> l(mu_);
        for (auto &[n, x] : Sessions)
            if (n == intf)
                return "Duplicate interface ID";
        Status st = NewController(intf, s, &ps->controller);
        if (!st.ok())
            return st.error_message();
        ps->ctx = cred2Ctx(port.Cred.Username, port.Cred.Password);
        ps->Conf = port;
        Sessions.emplace_back(intf, ps);
    }
    e = updateBackup(BertDir, intf, *ps);
    if (!e.empty())
        logger().Println({"Failed to backup session on interface ", intf, " : ", e});
    return "";
}

std::string StartCollector(BertSessionManager *m, const std::shared_ptr<PortSession> &ps)
{
    {
        // The state is set before the thread exists, so Running reports true and the backup
        // written next by Start records an active test. done is reset because an earlier Stop
        // leaves it set, which would end the new collector at once.
        std::lock_guard<std::mutex> l(ps->mu);
        ps->IsActive = true;
        ps->done = false;
        ps->Stats.StartTime = nowSeconds();
        ps->Stats.LastGetTime = 0;
    }
    logger().Println({"Test duration : ", std::to_string(ps->Conf.Duration)});
    std::string intf = ps->Conf.Interface;
    // Assigning to a std::thread that is still joinable terminates the process, so the thread of
    // an earlier run is joined first. ps->mu is free at this point, as that thread needs it to
    // finish.
    if (ps->collector.joinable())
        ps->collector.join();
    std::string dir = m->BertDir;
    // The lambda's copy of ps keeps the session alive while the thread runs, and the interface and
    // directory are copied so that it does not reach back into the manager.
    std::thread t([ps, intf, dir] {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(ps->Conf.Duration);
        auto next = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        uint64_t tick = 0;
        uint32_t sum = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> l(ps->mu);
                // Sleeps until the next poll or the end of the test, whichever is earlier; Stop
                // and Delete cut it short through done. With a duration of 25 seconds the polls
                // fall at about 10 and 20 seconds, and the loop ends at 25 without a further poll.
                auto until = std::min(end, next);
                ps->cv.wait_until(l, until, [&] { return ps->done; });
                if (ps->done || std::chrono::steady_clock::now() >= end)
                    break;
                if (std::chrono::steady_clock::now() < next)
                    continue;
            }
            // Advances from the planned time, not from now, so slow polls do not shift the
            // 10-second grid. The lock is released by now, so status queries are not held up while
            // the counters are fetched.
            next += std::chrono::seconds(10);
            BertCounters c;
            if (ps->controller->Get10BertCounters(ps->ctx->get(), intf, &c).ok()) {
                std::lock_guard<std::mutex> l(ps->mu);
                ps->Stats.Lock = c.lock;
                // Lock follows the latest poll, but LockLoss is sticky: once any poll has seen a
                // loss it stays true.
                if (!ps->Stats.LockLoss)
                    ps->Stats.LockLoss = c.lockLoss;
                ps->Stats.TotalErrors += c.ebc;
                sum += c.ebc;
                // Ticks 0, 6 and 12 close an interval, at about 10, 70 and 130 seconds. The first
                // Ecp entry thus covers one poll and later ones six. If the poll at tick 6 fails,
                // nothing is appended and the sum runs on to tick 12. Errors after the last entry
                // show up only in TotalErrors.
                if (tick % 6 == 0) {
                    ps->Stats.Ecp.push_back(sum);
                    sum = 0;
                }
            }
            tick++;
        }
        {
            std::lock_guard<std::mutex> l(ps->mu);
            ps->IsActive = false;
        }
        // Reached both at the end of the duration and after Stop or Delete, so the test is taken
        // off the device here in each case. The backup is rewritten only if that worked; otherwise
        // the file stays as last written. updateBackup locks ps->mu, so it must be free here.
        if (ps->controller->StopBert(ps->ctx->get(), intf).ok()) {
            std::string e = updateBackup(dir, intf, *ps);
            if (!e.empty())
                logger().Println({"Failed to update backup session on interface ", intf, " : ", e});
        }
    });
    // The handle is stored under the lock because Cleanup looks at it under the same lock. The new
    // thread may already be running and waiting for that lock.
    std::lock_guard<std::mutex> l(ps->mu);
    ps->collector = std::move(t);
    return "";
}

// Configures the device first and starts the collector only once that has succeeded, so a failed
// start leaves the session inactive. The backup comes last in order to record the active state.
Status BertSessionManager::Start(const std::string &intf)
{
    std::shared_ptr<PortSession> ps = find(intf);
    if (!ps)
        return Status(StatusCode::UNKNOWN, "Invalid interface ID");
    Status st = ps->controller->StartBert(ps->ctx->get(), ps->Conf.Interface, ps->Conf.Pattern);
    if (!st.ok())
        return Status(StatusCode::INTERNAL, "vesk_yang: " + st.error_message());
    StartCollector(this, ps);
    std::string e = updateBackup(BertDir, intf, *ps);
    if (!e.empty())
        logger().Println({"Failed to backup session on interface ", intf, " : ", e});
    return Status::OK;
}

std::string ControllerUOW::RegisterStart(const std::string &text)
{
    // Only queued; nothing reaches the device until Commit.
    start.push_back(text);
    return "";
}

std::string ControllerUOW::RegisterStop(const std::string &text)
{
    stop.push_back(text);
    return "";
}

// Sends the queued starts, then the queued stops, and commits them together. The first error
// returns before CfgCmt, so no part of the batch is committed by this call.
Status ControllerUOW::Commit()
{
    // Carries the candidate from one call to the next: the first request goes out with 0, and if
    // that call sets id to 7, the following ones and the commit use 7.
    uint32_t id = 0;
    for (const std::string &text : start) {
        // The fixed test controller has nothing to configure.
        if (text == "{}")
            continue;
        auto e = yfedGRPCError("gNOI Start BERT request", optErr(s->sv.YangCfg(ctx, text, 2, id, &id)), false);
        if (e) {
            printf("YangCfg Failed : %s\n", e->c_str());
            return Status(StatusCode::FAILED_PRECONDITION, "gNOI: StartBERT request failed");
        }
    }
    for (const std::string &text : stop) {
        if (text == "{}")
            continue;
        auto e = yfedGRPCError("gNOI Stop BERT request", optErr(s->sv.YangCfg(ctx, text, 0, id, &id)), false);
        if (e)
            return Status(StatusCode::INTERNAL, *e);
    }
    // Still 0 when no request was sent, because the lists were empty or held only "{}" texts.
    // There is nothing to commit then, and that counts as success.
    if (id == 0)
        return Status::OK;
    uint32_t commit = 0;
    auto e = yfedGRPCError("gNOI Start BERT", optErr(s->sv.CfgCmt(ctx, id, &commit)), true);
    if (e)
        return Status(StatusCode::INTERNAL, *e);
    printf("gNOI Start BERT Config commit done\n");
    return Status::OK;
}

std::string BertSessionManager::StartBulk(const std::vector<std::string> &intfs)
{
    if (intfs.empty())
        return "Interface list is empty";
    // The sessions are all looked up before anything is queued, so one unknown name rejects the
    // whole list with no change on the device. The shared commit runs with the credentials of the
    // last interface listed.
    std::vector<std::shared_ptr<PortSession>> list;
    for (const auto &i : intfs) {
        std::shared_ptr<PortSession> found = find(i);
        if (!found)
            return "Invalid interface ID";
        list.push_back(found);
    }
    // One commit for every port: the starts share one candidate.
    ControllerUOW uow(s, list.back()->ctx->get());
    for (auto &ps : list) {
        std::string e = uow.RegisterStart(ps->controller->StartBertRequest(ps->Conf.Interface, ps->Conf.Pattern));
        if (!e.empty())
            return e;
    }
    Status st = uow.Commit();
    if (!st.ok())
        return st.error_message();
    // Collectors start only after the commit has succeeded for all ports. list[i] and intfs[i]
    // match because the lookup kept the order.
    for (size_t i = 0; i < list.size(); i++) {
        std::string e = StartCollector(this, list[i]);
        if (!e.empty())
            return e;
        e = updateBackup(BertDir, intfs[i], *list[i]);
        if (!e.empty())
            logger().Println({"Failed to backup session on interface ", intfs[i], " : ", e});
    }
    return "";
}

// Just signals and returns without waiting. The collector wakes, clears IsActive and stops the
// test on its own thread, so Running can still say true for a moment. The session and its
// statistics remain until Delete.
std::string BertSessionManager::Stop(const std::string &intf)
{
    std::shared_ptr<PortSession> ps = find(intf);
    if (!ps)
        return "Invalid interface ID";
    std::lock_guard<std::mutex> sl(ps->mu);
    ps->done = true;
    ps->cv.notify_all();
    return "";
}

// Takes the session out of the list first, so that no new caller finds it, and then waits for the
// collector. The call can last as long as the collector's current device request and its stop.
std::string BertSessionManager::Delete(const std::string &intf)
{
    std::shared_ptr<PortSession> ps;
    {
        std::lock_guard<std::mutex> l(mu_);
        for (auto it = Sessions.begin(); it != Sessions.end(); ++it)
            if (it->first == intf) {
                ps = it->second;
                Sessions.erase(it);
                break;
            }
    }
    if (!ps)
        return "Invalid interface ID";
    // The collector ends (and stops the test) before the backup goes, so
    // nothing rewrites it afterwards.
    {
        std::lock_guard<std::mutex> sl(ps->mu);
        ps->done = true;
        ps->cv.notify_all();
    }
    // Must happen with ps->mu released: the collector needs that lock to leave its wait and clear
    // IsActive, so joining while holding it would never return.
    if (ps->collector.joinable())
        ps->collector.join();
    std::string e = removeFromBackup(BertDir, intf);
    if (!e.empty())
        logger().Println({"Failed to update backup session on interface ", intf, " : ", e});
    return "";
}

std::string BertSessionManager::GetStatistics(const std::string &intf, PortStats *out)
{
    std::shared_ptr<PortSession> ps = find(intf);
    if (!ps) {
        *out = PortStats();
        return "Invalid interface ID";
    }
    std::lock_guard<std::mutex> sl(ps->mu);
    *out = ps->Stats;
    // Stamped after the copy, so the caller sees the time of the previous query, or 0 on the first
    // one after a start.
    ps->Stats.LastGetTime = nowSeconds();
    return "";
}

std::string BertSessionManager::Running(const std::string &intf, bool *running)
{
    std::shared_ptr<PortSession> ps = find(intf);
    if (!ps) {
        *running = false;
        return "Invalid interface ID";
    }
    std::lock_guard<std::mutex> sl(ps->mu);
    *running = ps->IsActive;
    return "";
}

void BertSessionManager::Cleanup()
{
    logger().Println({"Session Manager cleanup\n"});
    std::vector<std::pair<std::string, std::shared_ptr<PortSession>>> all;
    {
        std::lock_guard<std::mutex> l(mu_);
        // Works on a copy because Delete locks mu_ and erases from Sessions; holding the lock or
        // walking the live list would deadlock or break the iteration.
        all = Sessions;
    }
    for (auto &[n, ps] : all) {
        bool active_without_collector;
        {
            std::lock_guard<std::mutex> sl(ps->mu);
            // True for a session restored from backup whose file said the test was running. No
            // thread exists that would stop it, so the loop does so itself before deleting the
            // session.
            active_without_collector = ps->IsActive && !ps->collector.joinable();
        }
        // A running collector stops the test itself when Delete ends it.
        if (active_without_collector) {
            Status st = ps->controller->StopBert(ps->ctx->get(), ps->Conf.Interface);
            if (!st.ok())
                logger().Println({"Failed to delete BERT session on interface  during cleanup : ", n});
        }
        if (!Delete(n).empty())
            logger().Println({"Failed to delete BERT session on interface during cleanup: ", n});
    }
}

}  // namespace tessal::gnoi
