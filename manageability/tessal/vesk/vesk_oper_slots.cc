// Daemon side of slots 6 and 7: the open streams and the server state as
// records the platform library publishes. Both run on the library's event
// thread; every record and text is a new heap block the library frees.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "chan/yfed_mgmt.h"
#include "dravo.h"
#include "front/streams.h"
#include "kit/vesk_oper_records.h"
#include "mdt_cfg.h"
#include "svr/svr_mgmt.h"

using namespace tessal;

namespace {

void *oper_slot_calloc(size_t n)
{
    void *p = calloc(1, n);
    if (!p)
        abort();  // no partly built record reaches the library
    return p;
}

char *oper_slot_dup(const std::string &s)
{
    char *p = strdup(s.c_str());
    if (!p)
        abort();
    return p;
}

// A text only for a non-empty value.
char *oper_slot_text(const std::string &s)
{
    return s.empty() ? nullptr : oper_slot_dup(s);
}

// RFC 3339 in local time: fraction without trailing zeros, "Z" for UTC.
std::string oper_slot_rfc3339(std::chrono::system_clock::time_point t)
{
    using namespace std::chrono;
    auto since = t.time_since_epoch();
    auto secs = duration_cast<seconds>(since);
    auto micros = duration_cast<microseconds>(since - secs).count();
    if (micros < 0) {
        micros += 1000000;
        secs -= seconds(1);
    }
    time_t tt = static_cast<time_t>(secs.count());
    struct tm tm {};
    localtime_r(&tt, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (micros) {
        char frac[8];
        snprintf(frac, sizeof frac, "%06lld", static_cast<long long>(micros));
        std::string f = frac;
        f.erase(f.find_last_not_of('0') + 1);
        out += "." + f;
    }
    long off = tm.tm_gmtoff;
    if (off == 0)
        return out + "Z";
    char zone[40];  // room for any offset the C library gives
    long a = off < 0 ? -off : off;
    snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    return out + zone;
}

}  // namespace

extern "C" tessald_grpc_streams *tessald_grpc_streams_get_go(void)
{
    std::map<int64_t, Stream> by_id;  // ascending ids
    std::map<std::string, uint64_t> per_user;
    streamsSnapshot(&by_id, &per_user);
    if (by_id.empty())
        return nullptr;
    auto *list = static_cast<tessald_grpc_streams *>(oper_slot_calloc(sizeof(tessald_grpc_streams)));
    auto now = std::chrono::system_clock::now();
    int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    for (const auto &[id, st] : by_id) {
        if (list->count >= TESSALD_MAX_STREAMS_LISTED)
            break;
        auto *e = static_cast<tessald_grpc_stream *>(oper_slot_calloc(sizeof(tessald_grpc_stream)));
        e->stream_id = id;
        e->user = oper_slot_dup(st.User);
        e->ip = oper_slot_dup(st.IP);
        e->port = static_cast<int32_t>(st.Port);
        e->request_id = st.RequestID;
        e->created = oper_slot_dup(oper_slot_rfc3339(st.Created));
        e->stream_type = st.Type == 1   ? TESSALD_STREAM_DIALIN
                         : st.Type == 2 ? TESSALD_STREAM_GNMI_SUBSCRIBE
                                        : TESSALD_STREAM_OTHER;
        int64_t created_s =
            std::chrono::duration_cast<std::chrono::seconds>(st.Created.time_since_epoch()).count();
        e->duration = static_cast<uint32_t>(now_s - created_s);
        list->s[list->count++] = e;
    }
    return list;
}

extern "C" tessald_grpc_state_t *tessald_grpc_state_get_go(void)
{
    CfgMgmt &c = cfg();
    auto *s = static_cast<tessald_grpc_state_t *>(oper_slot_calloc(sizeof(tessald_grpc_state_t)));
    std::string proto = c.GetNetProto();
    s->af = proto == "tcp4" ? TESSALD_AF_IPV4 : proto == "tcp" ? TESSALD_AF_BOTH : TESSALD_AF_IPV6;
    s->port = static_cast<uint32_t>(c.Getlport());
    std::string ns = c.GetSocketNsPath();
    s->vrf = ns.size() > 15 ? oper_slot_dup(ns.substr(15)) : nullptr;
    bool tls = c.TLS();
    s->tls = tls ? 1 : 0;
    s->tls_mutual = tls && c.TLSMutual() ? 1 : 0;
    s->trustpoint = tls ? oper_slot_text(c.GetTrustpoint()) : nullptr;
    s->certauth = tls && c.GetCertAuth() ? 1 : 0;
    s->tlsv1_0 = tls && !c.GetTLSv1Disable() ? 1 : 0;
    s->max_requests = yfedMgmt().Getmaxreq();
    s->max_requests_per_user = yfedMgmt().Getpureq();
    s->max_streams = static_cast<uint32_t>(c.ConfigMaxStreams());
    s->max_streams_per_user = static_cast<uint32_t>(c.ConfigMaxStreamsPerUser());
    s->dscp = c.DSCP();
    uint8_t mode = c.TLSCipherDefault();
    s->cipher_default = mode == 1 || mode == 2 ? mode : 0;
    s->cipher_disable = oper_slot_text(c.TLSCipherDisable());
    s->cipher_enable = oper_slot_text(c.TLSCipherEnable());
    if (tls) {
        auto [en, dis] = c.TLSCipherOperEnableDisable();
        s->oper_cipher_enable = oper_slot_text(en);
        s->oper_cipher_disable = oper_slot_text(dis);
    }
    s->certificate_id = oper_slot_text(c.Cert());
    bool exists = svr().HasServer();
    s->server = exists ? 1 : 0;
    if (exists)
        s->svr_disable_reason = TESSALD_SVR_RUNNING;
    else if (c.GetNsProcShut())
        s->svr_disable_reason = TESSALD_SVR_NS_PROC_SHUT;
    else if (svr().LastListenError().find("address already in use") != std::string::npos)
        s->svr_disable_reason = TESSALD_SVR_ADDR_IN_USE;
    s->svr_name = oper_slot_text(c.GetServerName());
    s->ttl = c.TTL();
    s->memory_limit = c.MemoryLimit();
    std::vector<std::string> laddrs = c.GetListenAddresses();
    if (laddrs.size() > 255)
        laddrs.resize(255);  // the count is 8 bits wide
    if (!laddrs.empty()) {
        s->laddrs = static_cast<char **>(oper_slot_calloc(laddrs.size() * sizeof(char *)));
        for (size_t i = 0; i < laddrs.size(); i++)
            s->laddrs[i] = oper_slot_dup(laddrs[i]);
        s->laddrs_count = static_cast<uint8_t>(laddrs.size());
    }
    return s;
}

extern "C" tessald_grpc_streams *tessald_grpc_streams_get_c(void) { return tessald_grpc_streams_get_go(); }
extern "C" tessald_grpc_state_t *tessald_grpc_state_get_c(void) { return tessald_grpc_state_get_go(); }

// A zero-filled block for records the platform library frees.
extern "C" void *tessald_alloc_c(size_t size)
{
    return calloc(1, size);
}

// A new configuration connection for the front end; null when the data
// store cannot be reached.
extern "C" dravo_conn_t tessald_get_cfg_gl_conn(void)
{
    dravo_conn_t conn = nullptr;
    if (tessal_mdt_dravo_bind(&conn, nullptr) != 0)
        return nullptr;
    return conn;
}
