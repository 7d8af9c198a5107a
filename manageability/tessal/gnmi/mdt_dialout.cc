#include "gnmi/mdt_dialout.h"

#include <sys/stat.h>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "gnmi/dial_relay.h"
#include "gnmi/mdt_dialer.h"
#include "mdt_api.h"
#include "mdt_dialout.grpc.pb.h"
#include "net/ns_client.h"
#include "gnmi/mdt_chan_table.h"
#include "kit/tessallog.h"
#include "kit/utils/spare_threads.h"
#include "kit/utils/utils.h"

using mdt_dialout::gRPCMdtDialout;
using mdt_dialout::MdtDialoutArgs;
using DialoutStream = grpc::ClientReaderWriter<MdtDialoutArgs, MdtDialoutArgs>;

namespace tessal::mdt {

namespace {

const char *kPem = "/misc/config/grpc/dialout/dialout.pem";

bool fileExists(const std::string &platformPath)
{
    std::string h = host_path(platformPath);
    struct stat st{};
    return !h.empty() && stat(h.c_str(), &st) == 0;
}

void report(int64_t reqID, int status, int64_t chanID)
{
    mdt_conn_grpc_establish_done(reqID, status, chanID);
}

// Everything one dial-out connection holds until its agent ends.
struct DialoutConn {
    DialRelay relay;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<gRPCMdtDialout::Stub> stub;
    grpc::ClientContext ctx;
    std::unique_ptr<DialoutStream> stream;
};

void runAgent(std::unique_ptr<DialoutConn> c, DialoutAgentCtx actx, std::shared_ptr<MdtQueue> rsp,
              std::shared_ptr<MdtQueue> src, size_t n)
{
    DialoutConn *p = c.get();
    ClientConn cc{p->channel, [p] {
                      p->ctx.TryCancel();
                      p->relay.close();
                  }};
    mdtSendAgent(dialoutTable(), nullptr, nullptr, &actx, "mdt_dialout", actx.reqID, actx.chanID, rsp,
                 p->stream.get(), src, n, &cc);
    p->stream->Finish();
}

}  // namespace

std::string extractTarget(const std::string &target)
{
    std::string s = target;
    size_t h = s.find('#');
    if (h != std::string::npos) {
        size_t e = s.find('#', h + 1);
        s = s.substr(h + 1, e == std::string::npos ? std::string::npos : e - h - 1);
    }
    s = s.substr(0, s.find('$'));
    return s.substr(0, s.find(','));
}

std::string dialoutCertFile(const std::string &target, const std::string &domain, std::string *suffix)
{
    std::string host = extractTarget(target);
    if (!domain.empty() && host.find(':') != std::string::npos) {
        *suffix = domain.substr(0, domain.find('.')) + ":" + host.substr(host.rfind(':') + 1);
    } else if (domain.empty() && host.find('[') != std::string::npos) {
        std::string s = host;
        s.erase(s.find('['), 1);
        if (size_t rb = s.find(']'); rb != std::string::npos)
            s.erase(rb, 1);
        *suffix = s;
    } else {
        *suffix = host;
    }
    // Only a plain file name under the directory may be tried.
    bool confined = suffix->find('/') == std::string::npos && suffix->find('\0') == std::string::npos;
    if (!confined)
        mdtLogError("Certificate name for %s leaves the dial-out directory; not used", suffix->c_str());
    if (confined && fileExists(std::string(kPem) + "." + *suffix))
        return std::string(kPem) + "." + *suffix;
    if (fileExists(kPem))
        return kPem;
    return "";
}

static void dialoutCompression(grpc::ChannelArguments &args, const std::string &compression, int type, long long rq)
{
    if (compression == "gzip")
        args.SetCompressionAlgorithm(GRPC_COMPRESS_GZIP);
    else if (compression == "deflate")
        args.SetCompressionAlgorithm(GRPC_COMPRESS_DEFLATE);
    else if (!compression.empty())
        mdtLogError("%d: req %lld, unknown compressor %s, sending uncompressed", type, rq, compression.c_str());
}

// The client connection over the relay, connected now while this dial's
// target text is current, and the dial-out stream when it is ready; the
// connection's last state.
static grpc_connectivity_state dialoutOpenStream(DialoutConn &c,
                                                 const std::shared_ptr<grpc::ChannelCredentials> &creds,
                                                 grpc::ChannelArguments &args, const std::string &addr,
                                                 bool useTLS, const std::string &host)
{
    // The collector's name, not the relay's, is the authority and the name
    // its certificate must carry.
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, addr);
    if (useTLS) {
        std::string name = host;
        if (name.empty()) {
            name = addr.substr(0, addr.rfind(':'));
            if (name.size() > 1 && name.front() == '[')
                name = name.substr(1, name.size() - 2);
        }
        args.SetSslTargetNameOverride(name);
    }
    c.channel = grpc::CreateCustomChannel(c.relay.target(), creds, args);
    auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(20);
    grpc_connectivity_state st = c.channel->GetState(true);
    while (st != GRPC_CHANNEL_READY && st != GRPC_CHANNEL_TRANSIENT_FAILURE && st != GRPC_CHANNEL_SHUTDOWN &&
           c.channel->WaitForStateChange(st, deadline))
        st = c.channel->GetState(true);
    if (st == GRPC_CHANNEL_READY) {
        c.stub = gRPCMdtDialout::NewStub(c.channel);
        c.stream = c.stub->MdtDialout(&c.ctx);
    }
    return st;
}

// The options of one dial (steps 2 to 4): the certificate and TLS host, the
// dial options and the channel arguments with the compressor.
struct DialoutPlan {
    std::string cert, host;
    std::vector<DialOption> opts;
    grpc::ChannelArguments args;
};

// False, with the failure reported, when TLS has no certificate or no
// credentials.
static bool dialoutPlan(int64_t reqID, bool useTLS, const std::string &target, const std::string &tlsHost,
                        const std::string &domain, int type, const std::string &compression, DialoutPlan *p)
{
    long long rq = reqID;
    if (useTLS) {
        std::string suffix;
        p->cert = dialoutCertFile(target, domain, &suffix);
        if (p->cert.empty()) {
            mdtLogError("Configured TLS, but no certificate exists for %s", suffix.c_str());
            report(reqID, 1, -1);
            return false;
        }
        p->host = tlsHost;
    }
    mdtLogInfo("%d: req %lld, TLS is %d, cert %s, host %s, compression %s.\n", type, rq, useTLS, p->cert.c_str(),
               p->host.c_str(), compression.c_str());
    if (!nsDialerCheckAddTLSOption(&p->opts, useTLS, p->cert, p->host).empty()) {
        report(reqID, 1, -1);
        return false;
    }
    dialoutCompression(p->args, compression, type, rq);
    return true;
}

// Step 8: the channel of a connection whose stream is open, reported, and
// its send agent started.
static void dialoutChannelStart(std::unique_ptr<DialoutConn> c, int64_t reqID, uint64_t dstepID, uint64_t subID,
                                int type, const std::string &target)
{
    size_t n = mdtBufNum();
    auto rsp = std::make_shared<MdtQueue>(n), src = std::make_shared<MdtQueue>(n);
    mdtChanTable &tab = dialoutTable();
    int64_t chanID = tab.newChanID();
    mdtChanParam e;
    e.chanID = chanID;
    e.rspChan = rsp;
    e.connHandle = static_cast<uint64_t>(reqID);
    e.subID = subID;
    e.srcRspChan = src;
    tab.insertMdtChan(chanID, e);
    mdtLogInfo("%d: %s, chanstat buffered num %zu\n", type, target.c_str(), n);
    report(reqID, 0, chanID);
    mdtLogInfo("%d: Ready for mdt dialout data, req %lld, chan %lld, %s\n", type, static_cast<long long>(reqID),
               static_cast<long long>(chanID), target.c_str());
    // A spare thread: a collector that drops and takes connections often
    // does not start a thread for each.
    SpareThread([c = std::make_shared<std::unique_ptr<DialoutConn>>(std::move(c)),
                 actx = DialoutAgentCtx{reqID, chanID, reqID, dstepID}, rsp, src, n] {
        runAgent(std::move(*c), actx, rsp, src, n);
    })
        .detach();
}

int mdtConnEstablish(int64_t reqID, uint64_t dstepID, bool useTLS, const std::string &target,
                     const std::string &tlsHost, const std::string &domain, uint64_t subID, mdtDialerTable *t,
                     const std::string &compression)
{
    int type = t->dialerType;
    long long rq = reqID;
    mdtLogInfo("%d: Dialing out to %s, req %lld", type, target.c_str(), rq);
    DialoutPlan plan;
    if (!dialoutPlan(reqID, useTLS, target, tlsHost, domain, type, compression, &plan))
        return -1;

    // Steps 5 to 8 hold the dial lock, with this dial's target text current.
    std::lock_guard<std::mutex> dl(dialLock());
    struct ClearTarget {
        ~ClearTarget()
        {
            std::unique_lock<std::shared_mutex> g(targetLock());
            currentTarget().clear();
        }
    } clearTarget;
    {
        std::unique_lock<std::shared_mutex> g(targetLock());
        currentTarget() = target;
    }
    std::string addr = extractTarget(target);
    mdtLogInfo("dial: target %s\n", addr.c_str());
    auto c = std::make_unique<DialoutConn>();
    std::string err = c->relay.start([t, addr](std::string *e) { return mdtDialer(t, addr, e); });
    if (err.empty() && addr.empty())
        err = "empty dial address";
    if (!err.empty()) {
        mdtLogError("%d: Fail to dial %s, %s", type, addr.c_str(), err.c_str());
        report(reqID, -1, 0);
        return -1;
    }
    grpc_connectivity_state st = dialoutOpenStream(*c, plan.opts[0].creds, plan.args, addr, useTLS, plan.host);
    if (!c->stream) {
        c->relay.close();
        mdtLogError("%d: grpc service call failed, ReqId %lld, %s, %s", type, rq, target.c_str(),
                    connStateName(st));
        report(reqID, 1, -1);
        return -1;
    }
    dialoutChannelStart(std::move(c), reqID, dstepID, subID, type, target);
    return 0;
}

void mdtDialoutInit()
{
    mdtLogInfo("%s", "mdtDialout: GRPC Dialout Initialization");
    mdtDialerTableInit(&dialerTable(0), 0);
    mdtDialerTableInit(&dialerTable(1), 1);
    mdtChanTable &t = dialoutTable();
    t.streamSendFunc = [](void *, void *stream, const MdtChanData &r) -> std::optional<std::string> {
        MdtDialoutArgs a;
        a.set_reqid(r.ChanID);
        a.set_data(r.Data.data(), r.Data.size());
        if (!static_cast<DialoutStream *>(stream)->Write(a))
            return std::string("EOF");
        return std::nullopt;
    };
    t.closeFunc = [](void *c) {
        auto *a = static_cast<DialoutAgentCtx *>(c);
        mdtLogInfo("mdtDialout: close req %lld, conn %lld, chan %lld", static_cast<long long>(a->reqID),
                   static_cast<long long>(a->sessionID), static_cast<long long>(a->chanID));
        mdt_sub_grpc_conn_client_close(a->sessionID);
    };
    t.resumeFunc = [](void *c) {
        auto *a = static_cast<DialoutAgentCtx *>(c);
        mdt_sub_grpc_conn_client_resume(a->sessionID);
        mdtLogInfo("mdtDialout: resume req %lld, conn %lld, chan %lld", static_cast<long long>(a->reqID),
                   static_cast<long long>(a->sessionID), static_cast<long long>(a->chanID));
    };
    t.notifySendFunc = [](void *c, int64_t room) {
        mdtbk_gnmi_dstep_msg_notify(static_cast<DialoutAgentCtx *>(c)->dstepID, room);
    };
    mdt_conn_grpc_init_go(tessal_mdt_conn_establish, tessal_grpc_dialout_send, tessal_grpc_dialout_close,
                          tessal_grpc_dialout_close_vrf);
}

mdtChanTable &dialoutTable()
{
    static mdtChanTable t;
    return t;
}

}  // namespace tessal::mdt

using namespace tessal::mdt;

extern "C" int tessal_mdt_conn_establish(uint64_t req_id, uint64_t dstep_id, int use_tls, const char *target,
                                         const char *tls_host, const char *domain, uint64_t sub_id,
                                         int dialer_type, const char *compression)
{
    mdtDialReq r{static_cast<int64_t>(req_id), dstep_id,      use_tls != 0,
                 target ? target : "",         tls_host ? tls_host : "", domain ? domain : "",
                 sub_id,                       compression ? compression : ""};
    mdtLogInfo("Dialer type %d, request of '%s'", dialer_type, r.AddrStr.c_str());
    if (dialer_type == 0) {
        // Never hold the library's thread on a full queue.
        if (!tryQueueDialRequest(&dialerTable(0), r)) {
            mdtLogError("0: req %lld refused, dialer queue full", static_cast<long long>(r.ReqID));
            mdt_conn_grpc_establish_done(r.ReqID, -1, 0);
        }
        return 0;
    }
    std::thread([r] { queueDialRequest(&dialerTable(1), r); }).detach();
    return 0;
}

extern "C" int tessal_grpc_dialout_send(uint64_t chan_id, const void *data, uint32_t len, uint32_t flags)
{
    int64_t id = static_cast<int64_t>(chan_id);
    MdtChanData r{id, ChanBytes(data ? data : "", data ? len : 0), static_cast<int>(flags), nullptr};
    return dialoutTable().sendChanData(id, std::move(r), static_cast<int>(flags), "dialout");
}

extern "C" int tessal_grpc_dialout_close(uint64_t chan_id) { return tessal_grpc_dialout_send(chan_id, nullptr, 0, 1); }

extern "C" int tessal_grpc_dialout_close_vrf(const char *vrf)
{
    std::string v = vrf ? vrf : "";
    mdtLogInfo("mdtdialer: Received close vrf req for '%s'.", v.c_str());
    for (int type : {0, 1})
        std::thread([type, v] {
            mdtDialReq r;
            r.AddrStr = "Closevrf";
            r.TLSHost = v;
            queueDialRequest(&dialerTable(type), r);
        }).detach();
    return 0;
}
