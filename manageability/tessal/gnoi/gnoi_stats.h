// gNOI counters: the daemon-wide record the handlers count into, and the
// statistics record the platform library reads through slot 8 (slot 11
// zeroes the counters). Counters only change by atomic adds.
#pragma once

#include <atomic>
#include <cstdint>

namespace tessal::gnoi {

// Outcome counters of one RPC counted by updateGnoiStatistics.
struct gnoiDefStatistics {
    std::atomic<uint64_t> Requests{0}, Unauthenticated{0}, InvalidArg{0}, Internal{0}, Responses{0},
        FailedPrecondition{0}, ResourceExhausted{0}, Aborted{0};
};

// A flat counter group of the System, File and Interface RPCs: the group's
// prefix and an outcome name each (rebootRequests, ...).
struct gnoiFlatStatistics {
    std::atomic<uint64_t> Requests{0}, Unauthenticated{0}, ResourceExhausted{0}, Unavailable{0}, NotFound{0},
        InvalidArg{0}, Aborted{0}, Internal{0}, Responses{0}, Unimplemented{0}, PermissionDenied{0},
        AlreadyExists{0}, FailedPrecondition{0};
};

struct gnoiStatisCounter {
    gnoiFlatStatistics setpkg, reboot, rebootsts, fileget, filerem, fileput, traceroute, time, ping, scp,
        transferToRemote, filestat, setloopback, getloopback, clearlldp, clearIntrfcCounters;
    gnoiDefStatistics killProcess, cancelReboot, rotateRequest, installRequest, getCertsRequest, revokeRequest,
        canGenerateCSR, loadCertBundle, bertStartBert, bertStopBert, bertGetResults, MPLSPing, factoryResetStart,
        MPLSClearLSP, MPLSClearLSPCounters;
    std::atomic<uint64_t> clearBgpNeighborRequest{0}, clearBgpNeighborResponse{0}, clearBgpNeighborInvalidArg{0},
        clearBgpNeighborInternal{0}, clearBgpNeighborUnauthenticated{0}, clearBgpNeighborResourceExhausted{0};
};

// The one record of the daemon.
gnoiStatisCounter &gnoiStatis();

}  // namespace tessal::gnoi

// The record handed to the platform library (slot 8), laid out as the
// library reads it. Fields: X(type, name).
#define TESSALD_GNOI_GROUP_A(P, X) X(uint64_t, P##Requests) X(uint64_t, P##Unauthenticated) \
    X(uint64_t, P##PermissionDenied) X(uint64_t, P##ResourceExhausted) X(uint64_t, P##Unavailable) \
    X(uint64_t, P##InvalidArg) X(uint64_t, P##Internal) X(uint64_t, P##Aborted) X(uint64_t, P##Unimplemented) \
    X(uint64_t, P##Responses)
#define TESSALD_GNOI_GROUP_B(P, X) X(uint64_t, P##Requests) X(uint64_t, P##Unauthenticated) \
    X(uint64_t, P##InvalidArg) X(uint64_t, P##Internal) X(uint64_t, P##FailedPrecondition) X(uint64_t, P##Aborted) \
    X(uint64_t, P##Responses)
#define TESSALD_GNOI_GROUP_C(P, X) X(uint64_t, P##Requests) X(uint64_t, P##Unauthenticated) \
    X(uint64_t, P##PermissionDenied) X(uint64_t, P##ResourceExhausted) X(uint64_t, P##Unavailable) \
    X(uint64_t, P##InvalidArg) X(uint64_t, P##Internal) X(uint64_t, P##Aborted) X(uint64_t, P##Responses)
#define TESSALD_GNOI_GROUP_D(P, X) X(uint64_t, P##Request) X(uint64_t, P##InvalidArg) X(uint64_t, P##Internal) \
    X(uint64_t, P##Unauthenticated) X(uint64_t, P##ResourceExhausted) X(uint64_t, P##Response)
#define TESSALD_GNOI_GROUP_E(P, X) X(uint64_t, P##Requests) X(uint64_t, P##Unauthenticated) \
    X(uint64_t, P##InvalidArg) X(uint64_t, P##Internal) X(uint64_t, P##FailedPrecondition) \
    X(uint64_t, P##Responses) X(uint64_t, P##ResourceExhausted)
#define TESSALD_GNOI_GROUP_F(P, X) X(uint64_t, P##Requests) X(uint64_t, P##Unauthenticated) \
    X(uint64_t, P##InvalidArg) X(uint64_t, P##Internal) X(uint64_t, P##FailedPrecondition) X(uint64_t, P##Responses)

#define TESSALD_GNOI_OS_FIELDS(X) X(uint32_t, OSProtoInstallRequests) X(uint32_t, OSProtoActivateRequests) \
    X(uint32_t, OSProtoVerifyRequests) X(uint32_t, OSProtoVerifyResponses) \
    X(uint32_t, OSProtoActivateErrorFailedVersionVerify) X(uint32_t, OSProtoActivateErrorNoImage) \
    X(uint32_t, OSProtoActivateErrorActivationFailed) X(uint32_t, OSProtoActivateErrorSupervisor) \
    X(uint32_t, OSProtoActivateErrorNoReboot) X(uint32_t, OSProtoActivateOKAlreadyActivated) \
    X(uint32_t, OSProtoActivateOKActivated) X(uint32_t, OSProtoVerifyVersionAPIError) \
    X(uint32_t, OSProtoVerifyVersionUnmarshallError) X(uint32_t, OSProtoTransferRequestMsgs) \
    X(uint32_t, OSProtoTransferContentMsgs) X(uint32_t, OSProtoTransferEndMsgs) \
    X(uint32_t, OSProtoTransferReadyMsgs) X(uint32_t, OSProtoTransferToPartner) \
    X(uint32_t, OSProtoTransferFromPartner) X(uint32_t, OSProtoValidatedRespImageExists) \
    X(uint32_t, OSProtoTransferContentWriteFileErr) X(uint32_t, OSProtoTransferProgressMsgsSent) \
    X(uint32_t, OSProtoTransferEndValidatedMsgsSent) X(uint32_t, OSProtoLocalTransferValidatedMsgsSent) \
    X(uint32_t, OSProtoErrFreeInstallRPCs) X(uint32_t, OSProtoForcedTransferRequests) \
    X(uint32_t, OSProtoSupervisorTransferRequests) X(uint32_t, OSProtoTransferEndParseFail) \
    X(uint32_t, OSProtoSyncFailures) X(uint32_t, OSProtoUnexpectedSwitchoverMsgs) \
    X(uint64_t, OSProtoUnauthenticated) X(uint32_t, OSProtoResourceExhausted) X(uint32_t, OSProtoUnavailable) \
    X(uint32_t, OSProtoInvalidArg) X(uint32_t, OSProtoInternal) X(uint32_t, OSProtoNotFound) \
    X(uint32_t, OSProtoAborted) X(uint32_t, OSProtoUnimplemented) X(uint32_t, OSProtoPermissionDenied) \
    X(uint32_t, OSProtoFailedPrecondition) X(uint32_t, OSProtoAlreadyExists)

#define TESSALD_GNOI_COUNTER_FIELDS_1(X) \
    TESSALD_GNOI_GROUP_A(setpkg, X) TESSALD_GNOI_GROUP_A(reboot, X) TESSALD_GNOI_GROUP_A(rebootsts, X) \
    TESSALD_GNOI_GROUP_A(fileget, X) TESSALD_GNOI_GROUP_A(filerem, X) TESSALD_GNOI_GROUP_B(certInstall, X) \
    TESSALD_GNOI_GROUP_B(certRotate, X) TESSALD_GNOI_GROUP_B(certGetCert, X) TESSALD_GNOI_GROUP_B(certRevoke, X) \
    TESSALD_GNOI_GROUP_B(certCanGenCSR, X) TESSALD_GNOI_GROUP_C(fileput, X) TESSALD_GNOI_GROUP_C(traceroute, X) \
    TESSALD_GNOI_GROUP_C(time, X) TESSALD_GNOI_GROUP_C(ping, X) TESSALD_GNOI_GROUP_C(scp, X) \
    TESSALD_GNOI_GROUP_C(transferToRemote, X) TESSALD_GNOI_GROUP_A(filestat, X) \
    TESSALD_GNOI_GROUP_C(setloopback, X) TESSALD_GNOI_GROUP_C(getloopback, X) \
    TESSALD_GNOI_GROUP_D(clearIntrfcCounters, X) TESSALD_GNOI_GROUP_D(clearBgpNeighbor, X) \
    TESSALD_GNOI_GROUP_C(clearlldp, X)
#define TESSALD_GNOI_JSON_FIELDS(X) X(setpkgjson) X(rebootjson) X(rebootstsjson) X(filegetjson) X(fileremjson) \
    X(traceroutejson) X(timejson) X(pingjson) X(fileputjson) X(scpjson) X(transferToRemotejson) X(filestatjson) \
    X(setLoopbackjson) X(getLoopbackjson) X(clearIntrfcCountersjson) X(clearBgpNeighborjson) X(clearlldpjson)
#define TESSALD_GNOI_COUNTER_FIELDS_2(X) \
    TESSALD_GNOI_GROUP_E(bertStartBert, X) TESSALD_GNOI_GROUP_E(bertStopBert, X) \
    TESSALD_GNOI_GROUP_E(bertGetResults, X) TESSALD_GNOI_GROUP_E(loadCertBundle, X) TESSALD_GNOI_OS_FIELDS(X) \
    TESSALD_GNOI_GROUP_E(MPLSPing, X) TESSALD_GNOI_GROUP_E(killProcess, X) TESSALD_GNOI_GROUP_E(cancelReboot, X) \
    TESSALD_GNOI_GROUP_F(factoryResetStart, X) TESSALD_GNOI_GROUP_E(MPLSClearLSP, X) \
    TESSALD_GNOI_GROUP_E(MPLSClearLSPCounters, X)

#define TESSALD_GNOI_FIELD(type, name) type name;
#define TESSALD_GNOI_JSON_FIELD(name) char *name;

extern "C" {
typedef struct tessald_gnoi_statistic {
    TESSALD_GNOI_COUNTER_FIELDS_1(TESSALD_GNOI_FIELD)
    TESSALD_GNOI_JSON_FIELDS(TESSALD_GNOI_JSON_FIELD)
    TESSALD_GNOI_COUNTER_FIELDS_2(TESSALD_GNOI_FIELD)
} tessald_gnoi_statistic_t;

// Slot 8: a new record (calloc; its texts malloc'ed), freed by the library.
tessald_gnoi_statistic_t *tessald_gnoi_statistics_get_c(void);
// Slot 11: zeroes every gNOI counter. 0.
int tessald_gnoi_clear_statis_c(void);
// Frees a record of slot 8 with its texts.
void tessald_gnoi_statistic_free(tessald_gnoi_statistic_t *r);
}

namespace tessal::gnoi {
// The OS service's counters, named as in the record.
#define TESSALD_GNOI_OS_MEMBER(type, name) std::atomic<uint64_t> name{0};
struct gnoiOSStatistics {
    TESSALD_GNOI_OS_FIELDS(TESSALD_GNOI_OS_MEMBER)
};
#undef TESSALD_GNOI_OS_MEMBER
gnoiOSStatistics &gnoiOSStatis();

tessald_gnoi_statistic_t *tessald_gnoi_statistics_get_go();
int tessald_gnoi_clear_statis_go();
}  // namespace tessal::gnoi
