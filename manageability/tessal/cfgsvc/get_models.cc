#include "cfgsvc/get_models.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <re2/re2.h>

#include "chan/chan_table.h"
#include "front/user_auth.h"
#include "kit/tessallog.h"
#include "kit/utils/utils.h"
#include "tessal_grpc.grpc.pb.h"
#include "yfed_api.h"

namespace tessal {

using namespace KelvoVeskCordaneService;
using ModelInfo = GetModelsOutput::ModelInfo;

namespace {

constexpr size_t kFilterMax = 1024;

struct gmdOrgSta {
    std::shared_ptr<const ModelInfo> Md;
    std::string org;
};

struct gmdSta {
    std::mutex lock;
    std::vector<std::shared_ptr<const ModelInfo>> Mds;  // guarded by lock
    std::vector<gmdOrgSta> org;                         // guarded by lock
    bool ready = false;                                 // guarded by lock
};

gmdSta &gmd()
{
    static gmdSta *g = new gmdSta();
    return *g;
}

// Runs inside getModelsInit's front-end call, which holds gmd's lock.
void tessalGetModelsRsp(const char *name, const char *ns, const char *third, const char *fourth, int32_t kind,
                        const char *org)
{
    auto m = std::make_shared<ModelInfo>();
    m->set_name(name ? name : "");
    m->set_namespace_(ns ? ns : "");
    m->set_version(std::string(fourth ? fourth : "") + ":" + (third ? third : ""));
    m->set_modeltype(kind == 1 ? AUGMENTATION : kind == 2 ? DEVIATION : MODULE);
    gmd().org.push_back({m, org ? org : ""});
    gmd().Mds.push_back(m);
}

grpc::Status fail(GetModelsOutput *out, grpc::StatusCode code, const std::string &msg, bool nok = true)
{
    if (nok)
        out->set_responsecode(NOK);
    out->set_msg(msg);
    return grpc::Status(code, msg);
}

// One model filter of the request: its field's names, its text and, when
// the text is set, its expression.
struct ModelFilter {
    const char *field, *Field;
    const std::string &text;
    std::unique_ptr<RE2> re;
};

// The caller's credentials and the front end's request slot; not OK (with
// *out filled) when refused.
grpc::Status getModelsAdmit(grpc::ServerContext *ctx, const GetModelsInput *in, GetModelsOutput *out,
                            UserCredential *uc)
{
    unsigned long long id = in->requestid();
    *uc = GetUserCredential(ctx);
    if (uc->status != 0) {
        tessalLogError("reqID(%llu) invalid user credential", id);
        return fail(out, grpc::StatusCode::UNAUTHENTICATED, "Invalid user credential");
    }
    int ok = userAuth().CheckUserCredential(ctx);
    if (ok == 0) {
        tessalLogError("reqID(%llu) failed authentication", id);
        return fail(out, grpc::StatusCode::UNAUTHENTICATED, "Failed authentication");
    }
    if (ok == 2) {
        tessalLogError("reqID(%llu) user request exceeded the max number", id);
        return fail(out, grpc::StatusCode::OUT_OF_RANGE, "user request exceeded the max number");
    }
    if (!gmdReady())
        return fail(out, grpc::StatusCode::UNAVAILABLE, "Model list is not ready yet (please retry later)");
    zumet lim = yfed_api_request_limit_check_inc(static_cast<int64_t>(in->requestid()), uc->user.c_str());
    if (lim != 0) {
        tessalLogError("reqID(%llu) over yfed concurrent request limit", id);
        return fail(out, grpc::StatusCode::FAILED_PRECONDITION, yfed_get_zumet_string(lim));
    }
    return grpc::Status::OK;
}

// The expressions of the filters that are set; not OK (with *out filled)
// for one too long or not understood.
grpc::Status getModelsCompile(unsigned long long id, ModelFilter (&filters)[3], GetModelsOutput *out)
{
    for (ModelFilter &f : filters) {
        if (f.text.empty())
            continue;
        if (f.text.size() > kFilterMax) {
            tessalLogError("reqID(%llu) %s input length (%zu > 1024)", id, f.field, f.text.size());
            return fail(out, grpc::StatusCode::INVALID_ARGUMENT,
                        std::string(f.Field) + " input length is over length limit 1024 Byte");
        }
        RE2::Options o;
        o.set_log_errors(false);
        f.re = std::make_unique<RE2>(f.text, o);
        if (!f.re->ok()) {
            tessalLogError("reqID(%llu) reg Compile issue for %s:%s", id, f.field, f.re->error().c_str());
            return fail(out, grpc::StatusCode::INVALID_ARGUMENT,
                        std::string("Do not understand the given regular expression in model ") + f.field + " field");
        }
    }
    return grpc::Status::OK;
}

// The listed models every set filter matches (the list's lock held).
std::vector<std::shared_ptr<const ModelInfo>> getModelsSelectLocked(const ModelFilter (&filters)[3])
{
    tessalLogInfo("Current models: len(gmdOrg)=%zu len(gmd.Mds)=%zu", gmd().org.size(), gmd().Mds.size());
    std::vector<std::shared_ptr<const ModelInfo>> sel;
    for (const auto &m : gmd().Mds) {
        const std::string *vals[] = {&m->name(), &m->namespace_(), &m->version()};
        bool all = true;
        for (int i = 0; i < 3 && all; i++)
            all = !filters[i].re || RE2::PartialMatch(*vals[i], *filters[i].re);
        if (all)
            sel.push_back(m);
    }
    tessalLogInfo("Selected models: len(md)=%zu", sel.size());
    return sel;
}

// The selected models into *out, with their YANG text for a detailed
// request; not OK (and no models) when a file cannot be read.
grpc::Status getModelsAnswer(unsigned long long id, const GetModelsInput *in,
                             const std::vector<std::shared_ptr<const ModelInfo>> &sel, GetModelsOutput *out)
{
    for (const auto &m : sel) {
        ModelInfo *o = out->add_models();
        *o = *m;
        if (in->requesttype() != GetModelsInput::DETAIL)
            continue;
        // Names come from the front end's own list, never from the
        // request; the file is read from the YANG folder only.
        std::string file = host_path("/pkg/yang/" + m->name() + ".yang");
        std::ifstream f(file, std::ios::binary);
        if (m->name().find('/') != std::string::npos || !f) {
            tessalLogError("reqID(%llu) Yang file %s read issue %s", id, m->name().c_str(), "cannot open");
            out->clear_models();
            return fail(out, grpc::StatusCode::ABORTED, "Yang model fetch error for " + m->name());
        }
        std::ostringstream ss;
        ss << f.rdbuf();
        o->set_modeldata(ss.str());
    }
    return grpc::Status::OK;
}

class OpenConfigServer final : public OpenConfiggRPC::Service {
public:
    grpc::Status GetModels(grpc::ServerContext *ctx, const GetModelsInput *in, GetModelsOutput *out) override
    {
        unsigned long long id = in->requestid();
        out->set_requestid(in->requestid());
        out->set_responsecode(OK);
        tessalLogInfo("reqId(%llu) start", id);
        struct End {
            unsigned long long id;
            grpc::ServerContextBase *ctx;
            ~End()
            {
                tessalLogInfo("reqId(%llu) end", id);
                tessalRpcCleanup(ctx);
            }
        } end{id, ctx};
        UserCredential uc;
        if (grpc::Status s = getModelsAdmit(ctx, in, out, &uc); !s.ok())
            return s;
        struct Release {
            int64_t req;
            std::string user;
            ~Release() { yfed_api_request_decr(req, user.c_str()); }
        } release{static_cast<int64_t>(in->requestid()), uc.user};
        ModelFilter filters[] = {{"name", "Name", in->name(), nullptr},
                                 {"namespace", "Namespace", in->namespace_(), nullptr},
                                 {"version", "Version", in->version(), nullptr}};
        if (grpc::Status s = getModelsCompile(id, filters, out); !s.ok())
            return s;
        tessalLogInfo("%s", "Locking the Model list before reading");
        std::lock_guard<std::mutex> g(gmd().lock);
        std::vector<std::shared_ptr<const ModelInfo>> sel = getModelsSelectLocked(filters);
        if (sel.empty())
            return fail(out, grpc::StatusCode::NOT_FOUND, "No model found for given request criteria", false);
        return getModelsAnswer(id, in, sel, out);
    }
};

}  // namespace

void getModelsInit()
{
    tessalLogInfo("%s", "Locking the Model list before loading");
    std::lock_guard<std::mutex> g(gmd().lock);
    tessalLogInfo("Before reset: len(gmdOrg)=%zu len(gmd.Mds)=%zu", gmd().org.size(), gmd().Mds.size());
    tessalLogInfo("%s", "Reset the Model list");
    gmd().org.clear();
    gmd().Mds.clear();
    yfed_api_tessal_get_models(tessal_get_models_rsp);
    gmd().ready = true;
    tessalLogInfo("%s", "Model list is ready");
    tessalLogInfo("After loading: len(gmdOrg)=%zu len(gmd.Mds)=%zu", gmd().org.size(), gmd().Mds.size());
}

bool gmdReady()
{
    std::lock_guard<std::mutex> g(gmd().lock);
    return gmd().ready;
}

std::vector<ModelOrg> gmdOrgList()
{
    std::lock_guard<std::mutex> g(gmd().lock);
    std::vector<ModelOrg> out;
    for (const gmdOrgSta &o : gmd().org)
        out.push_back({o.Md->name(), o.org, o.Md->version()});
    return out;
}

std::unique_ptr<grpc::Service> makeOpenConfigServer()
{
    return std::make_unique<OpenConfigServer>();
}

}  // namespace tessal

extern "C" void tessal_get_models_rsp(const char *name, const char *ns, const char *third, const char *fourth,
                                      int32_t kind, const char *org)
{
    tessal::tessalGetModelsRsp(name, ns, third, fourth, kind, org);
}
