// Operational records of the server under "/oper/tessal/gl/": state,
// status, statistics, front-end sessions, open streams, certificates and
// tunnel sessions, filled through the daemon's slots and encoded as bags.
// Handlers run on the library's event thread.
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "backend.h"
#include "bag.h"
#include "dravo.h"
#include "tessald_infra.h"
#include "yfed_api.h"
#include "kit/vesk_oper_records.h"

namespace {

// Answers operational reads by turning the daemon's data into encoded bags. grpc_edm_init stores
// the context, binds the path, registers the node tree and then the bag descriptors; from then on
// the library's callbacks select a handler from the tree. Single-record handlers call a function
// pointer from the context's slots, fill a C struct whose layout matches a descriptor, encode it
// and pass the buffer on in info. List handlers create a data list and add one bag per item. Data
// obtained from the slots is heap memory, released here after encoding.
struct grpc_statistics_info_b {
    uint64_t c[18];      // CtShowCmdTxtReqRecv .. CtGetOperResSent
    uint32_t sessions;   // CtGetCurrentSession
    uint64_t tail[4];    // CtCommitConfig.., CtActionJson..
};
// The encoder reads the struct by layout, so the offsets are pinned. Eighteen 8-byte counters end
// at 144, the 4-byte session count is padded to 152, and four more counters bring the size to 184.
static_assert(offsetof(grpc_statistics_info_b, sessions) == 144, "statistics layout");
static_assert(offsetof(grpc_statistics_info_b, tail) == 152, "statistics layout");
static_assert(sizeof(grpc_statistics_info_b) == 184, "statistics layout");

// Field order must match the status descriptor. Four pointers put the port at 32, padding puts the
// next pointer at 40, and five 4-byte limits end at 68, which is padded to 72 for the last two
// texts.
struct grpc_status_info_b {
    char *Transport;
    char *AddressFamily;
    char *TLS;
    char *Trustpoint;
    int32_t ListeningPort;
    char *VrfSocketNsPath;
    uint32_t MaxReqPerUser;
    uint32_t MaxReqTotal;
    uint32_t MaxStreams;
    uint32_t MaxStreamsPerUser;
    uint32_t MinClientKAIntvl;
    char *LocalConnection;
    char *SvrName;
};
static_assert(offsetof(grpc_status_info_b, ListeningPort) == 32, "status layout");
static_assert(offsetof(grpc_status_info_b, VrfSocketNsPath) == 40, "status layout");
static_assert(offsetof(grpc_status_info_b, LocalConnection) == 72, "status layout");
static_assert(sizeof(grpc_status_info_b) == 88, "status layout");

const bag_layout_t kStatisLayout = {0, sizeof(grpc_statistics_info_b), nullptr};
const bag_layout_t kStatusLayout = {0, sizeof(grpc_status_info_b), nullptr};

// The first string names the fields and the second repeats only their types, so both must follow
// the struct: H for the 64-bit counters, D for the 32-bit one. Adding a counter also means
// changing the asserts, statis_fn and the call in tessald_get_encode_data.
const bag_desc_t kStatisDesc = {
    1, 0, "grpc_statistics_info_b", 5, 0, "libtessal_status_bag_desc.dll", &kStatisLayout,
    "$3={CtShowCmdTxtReqRecv}H{CtShowCmdTxtResSent}H{CtGetConfigReqRecv}H{CtGetConfigResSent}H"
    "{CtCliConfigReqRecv}H{CtCliConfigResSent}H{CtMergeConfigReqRecv}H{CtMergeConfigResSent}H"
    "{CtCommitReplaceReqRecv}H{CtCommitReplaceResSent}H{CtDeleteConfigReqRecv}H{CtDeleteConfigResSent}H"
    "{CtRemoveConfigReqRecv}H{CtRemoveConfigResSent}H{CtReplaceConfigReqRecv}H{CtReplaceConfigResSent}H"
    "{CtGetOperReqRecv}H{CtGetOperResSent}H{CtGetCurrentSession}D{CtCommitConfigReqRecv}H"
    "{CtCommitConfigResSent}H{CtActionJsonReqRecv}H{CtActionJsonResSent}H;",
    "$3=HHHHHHHHHHHHHHHHHHDHHHH;"};

// Here s marks a text pointer, d the signed port and D the unsigned limits, in the order of the
// struct.
const bag_desc_t kStatusDesc = {
    1, 0, "grpc_status_info_b", 5, 0, "libtessal_status_bag_desc.dll", &kStatusLayout,
    "$4={Transport}s{AddressFamily}s{TLS}s{Trustpoint}s{ListeningPort}d{VrfSocketNsPath}s{MaxReqPerUser}D"
    "{MaxReqTotal}D{MaxStreams}D{MaxStreamsPerUser}D{MinClientKAIntvl}D{LocalConnection}s{SvrName}s;",
    "$4=ssssdsDDDDDss;"};

// Borrowed from the caller of grpc_edm_init and null until then; the handlers reach the slots
// through it.
tessal_infra_context_t *ifctx_tmp;
dravo_conn_t grpc_dravo_connid;
dravo_reg_t grpc_edm_handle;
grpc_statistics_info_b op_info_statistics;
// The texts inside are owned by this record and are released by free_status_texts.
grpc_status_info_b op_info_status;
// Tells pack_data_get which of the two records to encode; each handler sets it just before the
// call.
int flag_status_statis;  // 1 status, 2 statistics

// The slots are untyped pointers, so the compiler cannot check these signatures against the
// functions stored there. Count, order and types of the arguments have to be kept equal by hand.
typedef int (*statis_fn)(uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint64_t *,
                         uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint64_t *,
                         uint64_t *, uint64_t *, uint64_t *, uint64_t *, uint32_t *, uint64_t *, uint64_t *,
                         uint64_t *, uint64_t *);
// The order differs from the struct: the fifth argument is the socket path and the sixth the port,
// while the record has the port first.
typedef int (*status_fn)(char **, char **, char **, char **, char **, int32_t *, uint32_t *, uint32_t *, uint32_t *,
                         uint32_t *, uint32_t *, char **, char **);

// Each pointer is nulled after the free, so the function can run again on the same record without
// a double free.
void free_status_texts()
{
    grpc_status_info_b &s = op_info_status;
    for (char **t : {&s.Transport, &s.AddressFamily, &s.TLS, &s.Trustpoint, &s.VrfSocketNsPath, &s.LocalConnection,
                     &s.SvrName}) {
        free(*t);
        *t = nullptr;
    }
}

// Refills both records whichever was asked for. It returns the first failure, statistics before
// status, but still calls the second slot when the first one failed.
int tessald_get_encode_data(void *slot2, void *slot3)
{
    memset(&op_info_statistics, 0, sizeof op_info_statistics);
    // Must come before the memset below, which would otherwise wipe the only pointers to texts
    // left from an earlier call.
    free_status_texts();
    memset(&op_info_status, 0, sizeof op_info_status);
    int rc = 0;
    if (slot3) {
        uint64_t *c = op_info_statistics.c, *t = op_info_statistics.tail;
        rc = reinterpret_cast<statis_fn>(slot3)(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], &c[9],
                                                &c[10], &c[11], &c[12], &c[13], &c[14], &c[15], &c[16], &c[17],
                                                &op_info_statistics.sessions, &t[0], &t[1], &t[2], &t[3]);
        if (rc != 0)
            vesk_trace(VeskErr, "Tessal-ERR:%s %s tessald_encode_statis_data failed  %d", __func__, "slot3", rc);
    }
    if (slot2) {
        grpc_status_info_b &s = op_info_status;
        int r2 = reinterpret_cast<status_fn>(slot2)(&s.Transport, &s.AddressFamily, &s.TLS, &s.Trustpoint,
                                                    &s.VrfSocketNsPath, &s.ListeningPort, &s.MaxReqPerUser,
                                                    &s.MaxReqTotal, &s.MaxStreams, &s.MaxStreamsPerUser,
                                                    &s.MinClientKAIntvl, &s.LocalConnection, &s.SvrName);
        if (r2 != 0)
            vesk_trace(VeskErr, "Tessal-ERR:%s %s tessald_encode_status_data failed  %d", __func__, "slot2", r2);
        rc = rc ? rc : r2;
    }
    return rc;
}

zumet pack_data_get(dravo_edm_info_t *info, int32_t kind)
{
    // Both slots are required even though only one record is encoded. Slot numbers in names and
    // messages count from 1, so slot2 is index 1 and slot3 is index 2.
    if (!ifctx_tmp || !ifctx_tmp->slot[1] || !ifctx_tmp->slot[2])
        return DRAVO_ERR_NOT_SERVED;
    tessald_get_encode_data(ifctx_tmp->slot[1], ifctx_tmp->slot[2]);
    void *buf = nullptr;
    uint32_t len = 0;
    zumet st = flag_status_statis == 1 ? bag_encode(&buf, &len, &op_info_status, &kStatusDesc)
                                       : bag_encode(&buf, &len, &op_info_statistics, &kStatisDesc);
    // Done right after encoding and before the status is examined, so the texts are released on
    // failure too.
    free_status_texts();
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s %s bag_encode failed  %s", __func__, "pack_data_get", dravo_strerror(st));
        return st;
    }
    info->type = kind;
    // The encoded buffer is passed on through info and is not freed here.
    info->data = buf;
    info->len = len;
    return 0;
}

// ---- Sessions, streams, state and certificates ----

#define STATUS_DESC_LIB "libtessal_status_bag_desc.dll"

// The 4-byte id is padded to 8, which puts the two times at 8 and 16 and the texts at 24 and 32.
// Four 4-byte counters then end at 56.
struct grpc_sessions_info_b {
    uint32_t SessionID;
    uint64_t CreationTime;
    uint64_t LastOpTime;
    char *LastOpReqType;
    char *SessionUser;
    uint32_t ReqEnqueued, ReqDequeued, ReqQueueLen, MaxeverReqQueueLen;
};
static_assert(offsetof(grpc_sessions_info_b, LastOpReqType) == 24 && sizeof(grpc_sessions_info_b) == 56,
              "sessions layout");

// Two pointers and two 4-byte fields put the request id at 24 without padding; the duration at 40
// is padded to a total of 48.
struct grpc_stream {
    char *User;
    char *IP;
    int32_t Port;
    uint32_t Type;
    int64_t RequestID;
    char *Created;
    uint32_t Duration;
};
static_assert(offsetof(grpc_stream, RequestID) == 24 && sizeof(grpc_stream) == 48, "stream layout");

// The same 32 stands in the state descriptor as the length of the address array, so the two must
// change together.
constexpr int kStateLaddrs = 32;
// The address array takes 256 bytes after the two leading fields, so its count lies at 264. The
// narrow fields MemoryLimit, DSCP and CipherDefault fill 320 to 328 exactly, which is why their
// order matters.
struct grpc_state {
    uint32_t AddressFamily;
    uint32_t Port;
    char *laddrs[kStateLaddrs];  // records of one bounded text
    uint8_t ListenAddressCount;
    char *VRF;
    uint32_t TLS, TLSMutual;
    char *Trustpoint;
    uint32_t CertAuth, TLSV1_0;
    uint32_t MaxRequests, MaxRequestsPerUser, MaxStreams, MaxStreamsPerUser;
    uint16_t MemoryLimit;
    uint8_t DSCP;
    uint32_t CipherDefault;
    char *CipherEnable, *CipherDisable, *OperCipherEnable, *OperCipherDisable;
    uint32_t Server, ServerDisableReason;
    uint8_t TTL;
};
static_assert(offsetof(grpc_state, ListenAddressCount) == 264 && offsetof(grpc_state, MemoryLimit) == 320 &&
                  offsetof(grpc_state, CipherEnable) == 328 && sizeof(grpc_state) == 376,
              "state layout");

struct grpc_certificates_info_b {
    char *CertificateID;
    uint32_t IsActive;
};

const bag_layout_t kSessionsLayout = {0, sizeof(grpc_sessions_info_b), nullptr};
const bag_layout_t kStreamLayout = {0, sizeof(grpc_stream), nullptr};
const bag_layout_t kStateLayout = {1, sizeof(grpc_state), nullptr};
const bag_layout_t kCertsLayout = {0, sizeof(grpc_certificates_info_b), nullptr};

const bag_desc_t kSessionsDesc = {
    1, 0, "grpc_sessions_info_b", 5, 0, STATUS_DESC_LIB, &kSessionsLayout,
    "$5={SessionID}D{CreationTime}H{LastOpTime}H{LastOpReqType}s{SessionUser}s{ReqEnqueued}D{ReqDequeued}D"
    "{ReqQueueLen}D{MaxeverReqQueueLen}D;",
    "$5=DHHssDDDD;"};
const bag_desc_t kStreamDesc = {
    1, 0, "grpc_stream", 5, 0, STATUS_DESC_LIB, &kStreamLayout,
    "$6={User}s{IP}s{Port}d{Type}[stream_type]e{RequestID}h{Created}s{Duration}D;", "$6=ssdehsD;"};
// A name in square brackets gives the enumeration of an e field. The addresses are an array of
// nested records, $1, each with one text of at most 40 characters; this is the limit the state
// handler cuts to.
const bag_desc_t kStateDesc = {
    1, 0, "grpc_state", 5, 0, STATUS_DESC_LIB, &kStateLayout,
    "$7={AddressFamily}[af_type]e{Port}D{laddrs}32A($1){ListenAddressCount}C{VRF}s{TLS}[tls_state]e"
    "{TLSMutual}[tls_mutual_state]e{Trustpoint}s{CertAuth}[certauth_state]e{TLSV1_0}[tlsv1_0_state]e"
    "{MaxRequests}D{MaxRequestsPerUser}D{MaxStreams}D{MaxStreamsPerUser}D{MemoryLimit}I{DSCP}C"
    "{CipherDefault}[grpc_tls_cipher_default]e{CipherEnable}s{CipherDisable}s{OperCipherEnable}s"
    "{OperCipherDisable}s{Server}D{ServerDisableReason}D{TTL}C;$1={laddr}40s;",
    "$7=eD32A($1)CseeseeDDDDICessssDDC;$1=40s;"};
const bag_desc_t kCertsDesc = {1, 0, "grpc_certificates_info_b", 5, 0, STATUS_DESC_LIB, &kCertsLayout,
                               "$8={CertificateID}s{IsActive}D;", "$8=sD;"};

}  // namespace

// The tunnel-session record and its list (slot 12), in tessald_edm_tunnel.cc.
extern "C" {
const bag_desc_t *grpc_tunnel_sessions_bag_getfn(void);
zumet tessal_show_tunnel_sessions_datalist(dravo_edm_info_t *info, const backend_args_t *args);
}

namespace {

// A null text becomes an empty one, so a null result means only that memory ran out. The caller
// frees the copy.
char *edm_copy_cut(const char *s, size_t max)
{
    return strndup(s ? s : "", max);
}

// Releases everything the state slot handed over, including texts that no record here shows. A new
// heap field in the state has to be added here, or each read leaks it.
void free_grpc_state_t(tessald_grpc_state_t *s)
{
    if (!s)
        return;
    for (char *t : {s->vrf, s->trustpoint, s->cipher_disable, s->cipher_enable, s->oper_cipher_disable,
                    s->oper_cipher_enable, s->certificate_id, s->svr_name})
        free(t);
    for (int i = 0; s->laddrs && i < s->laddrs_count; i++)
        free(s->laddrs[i]);
    free(s->laddrs);
    free(s);
}

// Does not return null: the process stops if the slot is unset or yields nothing. The caller owns
// the result and passes it to free_grpc_state_t.
tessald_grpc_state_t *slot7_state()
{
    typedef tessald_grpc_state_t *(*slot7_fn)(void);
    tessald_grpc_state_t *s =
        ifctx_tmp && ifctx_tmp->slot[6] ? reinterpret_cast<slot7_fn>(ifctx_tmp->slot[6])() : nullptr;
    assert(s != ((void *)0));
    // The assert vanishes in builds with NDEBUG, so this check keeps the same outcome there.
    if (!s)
        abort();
    return s;
}

// A datalist item: the record encoded and added under name.
zumet add_bag_item(dravo_edm_list_t list, const char *name, const void *rec, const bag_desc_t *desc)
{
    void *buf = nullptr;
    uint32_t len = 0;
    zumet st = bag_encode(&buf, &len, rec, desc);
    if (st != 0)
        return st;
    st = dravo_edm_datalist_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
    // The buffer is released whether or not the add worked; the list does not take it over.
    free(buf);
    return st;
}

}  // namespace

extern "C" {

zumet tessal_edm_info_get_status(dravo_edm_info_t *info, const backend_args_t *)
{
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s", __func__, "status");
    // Must precede pack_data_get, which reads it to choose the record and descriptor.
    flag_status_statis = 1;
    zumet st = pack_data_get(info, DRAVO_ITEM_DATATYPE_BAG);
    if (st != 0)
        vesk_trace(VeskErr, "Tessal-ERR:%s %s tessal_edm_info_get_status failed %s", __func__, "status",
                   dravo_strerror(st));
    return st;
}

zumet tessal_edm_info_get_statistics(dravo_edm_info_t *info, const backend_args_t *)
{
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s", __func__, "statistics");
    flag_status_statis = 2;
    zumet st = pack_data_get(info, DRAVO_ITEM_DATATYPE_BAG);
    if (st != 0)
        vesk_trace(VeskErr, "Tessal-ERR:%s %s tessal_edm_info_get_statistics failed %s", __func__, "statistics",
                   dravo_strerror(st));
    return st;
}

zumet grpc_edm_state_get(dravo_edm_info_t *info, const backend_args_t *)
{
    grpc_state rec;
    // Leaves unused address entries as null pointers.
    memset(&rec, 0, sizeof rec);
    tessald_grpc_state_t *s = slot7_state();
    // Only the two listed families are passed through; another value is reported as 0. The cipher
    // default and the disable reason below are narrowed in the same way.
    rec.AddressFamily = s->af == TESSALD_AF_IPV6 || s->af == TESSALD_AF_BOTH ? s->af : 0;
    rec.Port = s->port;
    // This and the other texts are borrowed from s, so s may be freed only after the record has
    // been encoded.
    rec.VRF = s->vrf;
    // Only the value 1 counts as on; anything else is shown as 0.
    rec.TLS = s->tls == 1;
    rec.TLSMutual = s->tls_mutual == 1;
    rec.CertAuth = s->certauth == 1;
    rec.TLSV1_0 = s->tlsv1_0 == 1;
    rec.Trustpoint = s->trustpoint;
    rec.MaxRequests = s->max_requests;
    rec.MaxRequestsPerUser = s->max_requests_per_user;
    rec.MaxStreams = s->max_streams;
    rec.MaxStreamsPerUser = s->max_streams_per_user;
    rec.MemoryLimit = s->memory_limit;
    rec.DSCP = s->dscp;
    rec.TTL = s->ttl;
    rec.CipherDefault = s->cipher_default == 1 || s->cipher_default == 2 ? s->cipher_default : 0;
    rec.CipherEnable = s->cipher_enable;
    rec.CipherDisable = s->cipher_disable;
    rec.OperCipherEnable = s->oper_cipher_enable;
    rec.OperCipherDisable = s->oper_cipher_disable;
    rec.Server = s->server;
    rec.ServerDisableReason =
        s->svr_disable_reason == TESSALD_SVR_NS_PROC_SHUT || s->svr_disable_reason == TESSALD_SVR_ADDR_IN_USE
            ? s->svr_disable_reason
            : 0;
    // Each address is a text of at most 40 characters.
    zumet st = 0;
    int n = 0;
    // Stops at 32 addresses, which also keeps the count within its 8-bit field. With 40
    // configured, the first 32 are listed and the count says 32.
    for (; s->laddrs && n < s->laddrs_count && n < kStateLaddrs; n++) {
        rec.laddrs[n] = edm_copy_cut(s->laddrs[n], 40);
        // The loop goes on after a failed copy. The null entry is harmless to free later, and the
        // error in st keeps the record from being encoded.
        if (!rec.laddrs[n])
            st = DRAVO_ERR_NO_MEMORY;
    }
    rec.ListenAddressCount = static_cast<uint8_t>(n);
    void *buf = nullptr;
    uint32_t len = 0;
    if (st == 0)
        st = bag_encode(&buf, &len, &rec, &kStateDesc);
    if (st == 0) {
        info->type = DRAVO_ITEM_DATATYPE_BAG;
        info->data = buf;
        info->len = len;
    } else {
        vesk_trace(VeskErr, "Tessal-ERR:%s gRPC state get: %s", __func__, dravo_strerror(st));
    }
    // Only the address copies belong to rec; its other texts are released together with s.
    for (int i = 0; i < n; i++)
        free(rec.laddrs[i]);
    free_grpc_state_t(s);
    return st;
}

// The data list that answers info, in *list and info's list; a failure's
// error line is written under fn (both show backends write the sessions'
// text).
static zumet answer_list(dravo_edm_info_t *info, const char *fn, dravo_edm_list_t *list)
{
    zumet st = dravo_edm_datalist_create(list);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s get_sessions: failed to create datalist %s", fn, dravo_strerror(st));
        return st;
    }
    // Published before any item is added, so a caller that later frees the list must also clear
    // this pointer.
    info->list = *list;
    return 0;
}

zumet tessal_show_get_sessions_info(dravo_edm_info_t *info, const backend_args_t *)
{
    dravo_edm_list_t list = nullptr;
    zumet st = answer_list(info, __func__, &list);
    if (st != 0)
        return st;
    const yfed_session_t *sess = yfed_session_first();
    if (!sess) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s no active sessions", __func__);
        // Having no sessions is a success with an empty list.
        return 0;
    }
    for (; sess; sess = yfed_session_next(sess)) {
        // Texts are cut to 19 characters.
        std::string type = std::string(yfed_session_last_op_req_type(sess)).substr(0, 19);
        std::string user = std::string(yfed_session_user(sess)).substr(0, 19);
        grpc_sessions_info_b rec{};
        rec.SessionID = yfed_session_id(sess);
        rec.CreationTime = yfed_session_creation_time(sess);
        rec.LastOpTime = yfed_session_last_op_time(sess);
        // Points into the local string, which lives until the end of this round of the loop and so
        // covers the encoding.
        rec.LastOpReqType = type.data();
        rec.SessionUser = user.data();
        rec.ReqEnqueued = yfed_session_req_enqueued(sess);
        rec.ReqDequeued = yfed_session_req_dequeued(sess);
        rec.ReqQueueLen = yfed_session_req_queue_len(sess);
        rec.MaxeverReqQueueLen = yfed_session_maxever_req_queue_len(sess);
        void *buf = nullptr;
        uint32_t len = 0;
        st = bag_encode(&buf, &len, &rec, &kSessionsDesc);
        if (st != 0) {
            vesk_trace(VeskErr, "Tessal-ERR:%s Failed to encode bag: %s", __func__, dravo_strerror(st));
            break;
        }
        st = dravo_edm_datalist_add(list, "", DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
        free(buf);
        if (st != 0) {
            vesk_trace(VeskErr, "Tessal-ERR:%s Failed to add an item and its data to a list structure", __func__);
            break;
        }
    }
    if (st != 0) {
        // The list and the pointer in info go together, so that no freed list stays visible. Items
        // added before the failure are dropped as well.
        dravo_edm_datalist_free(list);
        info->list = nullptr;
        return st;
    }
    return 0;
}

zumet grpc_edm_streams_datalist(dravo_edm_info_t *info, const backend_args_t *)
{
    dravo_edm_list_t list = nullptr;
    zumet st = dravo_edm_datalist_create(&list);
    if (st != 0)
        return st;
    info->list = list;
    typedef tessald_grpc_streams *(*slot6_fn)(void);
    tessald_grpc_streams *ss =
        ifctx_tmp && ifctx_tmp->slot[5] ? reinterpret_cast<slot6_fn>(ifctx_tmp->slot[5])() : nullptr;
    // An unset slot or an empty answer gives an empty list, unlike the state slot, where it stops
    // the process.
    if (!ss)
        return 0;
    // The count reported by the slot is capped before it is used as an index.
    uint32_t count = ss->count < TESSALD_MAX_STREAMS_LISTED ? ss->count : TESSALD_MAX_STREAMS_LISTED;
    for (uint32_t i = 0; i < count && st == 0; i++) {
        const tessald_grpc_stream *e = ss->s[i];
        if (!e)
            continue;
        // The stream type is translated for the record: 0 for dial-in, 1 for a gNMI subscription
        // and 2 for anything else.
        grpc_stream rec{e->user,
                        e->ip,
                        e->port,
                        e->stream_type == TESSALD_STREAM_DIALIN           ? 0u
                        : e->stream_type == TESSALD_STREAM_GNMI_SUBSCRIBE ? 1u
                                                                          : 2u,
                        e->request_id,
                        e->created,
                        e->duration};
        char name[16];  // at most 15 digits
        snprintf(name, sizeof name, "%llu", static_cast<unsigned long long>(e->stream_id));
        st = add_bag_item(list, name, &rec, &kStreamDesc);
    }
    if (st != 0) {
        dravo_edm_datalist_free(list);
        info->list = nullptr;
        vesk_trace(VeskErr, "Tessal-ERR:%s gRPC streams get: %s", __func__, dravo_strerror(st));
    }
    // Runs after failures too, as the slot's answer is owned here. The list items were encoded
    // from these texts, so they can be freed only now.
    for (uint32_t i = 0; i < count; i++) {
        if (tessald_grpc_stream *e = ss->s[i]) {
            free(e->user);
            free(e->ip);
            free(e->created);
            free(e);
        }
    }
    free(ss);
    return st;
}

// The certificate the server presents: the configured id while TLS is on.
// The store's other certificates are the certificate service's to list.
zumet tessal_show_get_certificates_info(dravo_edm_info_t *info, const backend_args_t *)
{
    dravo_edm_list_t list = nullptr;
    zumet st = answer_list(info, __func__, &list);
    if (st != 0)
        return st;
    tessald_grpc_state_t *s = slot7_state();
    // With TLS off the answer is an empty list, not an error.
    if (s->tls == 1) {
        // A missing id is shown as the default text; the second value marks the certificate as
        // active.
        grpc_certificates_info_b rec{s->certificate_id ? s->certificate_id : const_cast<char *>("--DEFAULT--"), 1};
        void *buf = nullptr;
        uint32_t len = 0;
        st = bag_encode(&buf, &len, &rec, &kCertsDesc);
        if (st != 0) {
            vesk_trace(VeskErr, "Tessal-ERR:%s Failed to encode certificate bag: %s", __func__, dravo_strerror(st));
        } else {
            st = dravo_edm_datalist_add(list, "", DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
            if (st != 0)
                vesk_trace(VeskErr, "Tessal-ERR:%s Failed to add an item and its data to a certificate list structure",
                           __func__);
            free(buf);
        }
    }
    free_grpc_state_t(s);
    return st;
}

}  // extern "C"

namespace {

zumet tunnel_sessions_dispatch(dravo_edm_info_t *info, const backend_args_t *args)
{
    return tessal_show_tunnel_sessions_datalist(info, args);
}

// Node order: state, status, statistics, session/<item>, streams/<id>,
// certificates/<item>, tunnel-sessions/dest/<address>/<port>.
const backend_node_t kTessalNodes[13] = {
    {"state", BACKEND_NODE_NAME, -1, 1, 0, 0},
    {"status", BACKEND_NODE_NAME, -1, 2, 1, 0},
    {"statistics", BACKEND_NODE_NAME, -1, 3, 2, 0},
    {"session", BACKEND_NODE_NAME, 4, 5, -1, 1},
    {nullptr, BACKEND_NODE_STRKEY, -1, -1, 3, 0},
    {"streams", BACKEND_NODE_NAME, 6, 7, -1, 1},
    {nullptr, BACKEND_NODE_STRKEY, -1, -1, 4, 0},
    {"certificates", BACKEND_NODE_NAME, 8, 9, -1, 1},
    {nullptr, BACKEND_NODE_STRKEY, -1, -1, 5, 0},
    {"tunnel-sessions", BACKEND_NODE_NAME, 10, -1, -1, 1},
    {"dest", BACKEND_NODE_NAME, 11, -1, -1, 1},
    {nullptr, BACKEND_NODE_STRKEY, 12, -1, 6, 1},
    {nullptr, BACKEND_NODE_STRKEY, -1, -1, 6, 0},
};
// The fifth column of a node is a row number here, and the first field repeats it. Single records
// use the second field and lists the fourth. A path tunnel-sessions/dest/<address>/<port> goes
// through nodes 9, 10, 11 and 12; the last two both name row 6, so the address alone is answered
// as well.
const backend_handler_t kTessalHandlers[7] = {
    {0, grpc_edm_state_get, nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, tessal_edm_info_get_status, nullptr, nullptr, nullptr, nullptr, nullptr},
    {2, tessal_edm_info_get_statistics, nullptr, nullptr, nullptr, nullptr, nullptr},
    {3, nullptr, nullptr, tessal_show_get_sessions_info, nullptr, nullptr, nullptr},
    {4, nullptr, nullptr, grpc_edm_streams_datalist, nullptr, nullptr, nullptr},
    {5, nullptr, nullptr, tessal_show_get_certificates_info, nullptr, nullptr, nullptr},
    {6, nullptr, nullptr, tunnel_sessions_dispatch, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {

// A const object at namespace scope is local to its file in C++; this declaration gives the name
// external linkage.
extern const backend_schema_t tessal_edm_bgen_data;
// The counts 13 and 7 must match the two arrays.
const backend_schema_t tessal_edm_bgen_data = {kTessalNodes, 13, kTessalHandlers, 7, nullptr};

const bag_desc_t *grpc_statistics_info_b_bag_getfn(void) { return &kStatisDesc; }
const bag_desc_t *grpc_status_info_b_bag_getfn(void) { return &kStatusDesc; }
const bag_desc_t *grpc_sessions_info_b_bag_getfn(void) { return &kSessionsDesc; }
const bag_desc_t *grpc_stream_bag_getfn(void) { return &kStreamDesc; }
const bag_desc_t *grpc_state_bag_getfn(void) { return &kStateDesc; }
const bag_desc_t *grpc_certificates_info_b_bag_getfn(void) { return &kCertsDesc; }

// Registers the descriptors as one group: the first failure aborts the whole group and returns its
// status, and only a full pass reaches bag_register_end.
zumet bag_register_all_tessal_status_bags(void)
{
    zumet st = bag_register_start();
    if (st != 0)
        return st;
    const bag_desc_t *tunnel = grpc_tunnel_sessions_bag_getfn();
    for (const bag_desc_t *d : {&kStatisDesc, &kStatusDesc, &kSessionsDesc, &kStreamDesc, &kStateDesc, &kCertsDesc,
                                tunnel}) {
        if (!d)
            continue;
        st = bag_register(d);
        if (st != 0) {
            bag_register_abort();
            return st;
        }
    }
    return bag_register_end();
}

tessal_infra_context_t *tessal_infra_ctx(void)
{
    return ifctx_tmp;
}

// The back end's get over this tree, for callers holding a request.
zumet grpc_edm_get(const backend_args_t *, dravo_edm_info_t *info)
{
    zumet st = backend_edm_get(&tessal_edm_bgen_data, info);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s %s backend_edm_get failed, %s", __func__, "grpc_edm_get",
                   dravo_strerror(st));
        if (st == 0x40818600u)
            vesk_trace(VeskErr, "Tessal-ERR:%s dravo_notfound_edm_backend_function", __func__);
    }
    return st;
}

// Returns 0 when the tree and the bags are both registered. A failure before the bags undoes the
// binding, while a bag failure is only reported and leaves the tree registered.
uint32_t grpc_edm_init(tessal_infra_context_t *ctx)
{
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s", __func__, "grpc_edm_init");
    // Stored before registration, because the handlers depend on it as soon as requests can
    // arrive.
    ifctx_tmp = ctx;
    // A repeated call drops the earlier connection first, so the handle is not lost when the new
    // bind overwrites it.
    if (grpc_dravo_connid) {
        dravo_unbind(grpc_dravo_connid);
        grpc_dravo_connid = nullptr;
    }
    zumet st = dravo_bind(&grpc_dravo_connid, "/oper/tessal/gl/", DRAVO_BIND_OPTION_DEFAULT);
    if (st != 0) {
        grpc_dravo_connid = nullptr;
        return st;
    }
    dravo_edm_fns_t *fns = nullptr;
    st = dravo_edm_fns_init(&fns);
    if (st == 0)
        st = dravo_edm_fns_get_init(fns, backend_edm_get_cb);
    if (st == 0)
        st = dravo_edm_fns_datalist_init(fns, backend_edm_datalist_cb);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s EDM initialization ERROR: %s", __func__, dravo_strerror(st));
    } else {
        st = dravo_register_edm2(grpc_dravo_connid, "", fns, ctx->evm,
                                 const_cast<backend_schema_t *>(&tessal_edm_bgen_data), 0, &grpc_edm_handle);
        if (st != 0)
            vesk_trace(VeskErr, "Tessal-ERR:%s EDM registration ERROR: %s", __func__, dravo_strerror(st));
    }
    // The function table is needed only for the registration and is released on success and
    // failure alike.
    dravo_edm_fns_free(fns);
    if (st != 0) {
        // Undoes the steps in reverse: the handle is unregistered while its connection still
        // exists, then the connection is unbound. Errors here are traced, but the first failure is
        // what the caller gets.
        if (grpc_edm_handle) {
            zumet u = dravo_edm_unregister(grpc_dravo_connid, grpc_edm_handle);
            if (u != 0)
                vesk_trace(VeskErr, "Tessal-ERR:%s Unregistering show EDM ERROR: %s", "grpc_show_edm_dravo_unregister",
                           dravo_strerror(u));
            grpc_edm_handle = 0;
        }
        zumet u = dravo_unbind(grpc_dravo_connid);
        if (u != 0)
            vesk_trace(VeskErr, "Tessal-ERR:%s EDM unbind ERROR: %s", "grpc_show_edm_dravo_unbind", dravo_strerror(u));
        grpc_dravo_connid = nullptr;
        return st;
    }
    st = bag_register_all_tessal_status_bags();
    if (st != 0)
        vesk_trace(VeskErr, "Tessal-ERR:%s  %s bag_register_all_tessal_status_bags failed, %s", __func__,
                   "grpc_edm_register", dravo_strerror(st));
    return st;
}

}  // extern "C"
