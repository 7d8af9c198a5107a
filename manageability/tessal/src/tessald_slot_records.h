// Records the daemon's slots return, as the daemon declares them: a call
// through a slot must have the callee's own types. Layouts are pinned here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mgmt_stats.h"  // tessald_common_stats_t, tessald_audit_stats_t

// The record slot 4 returns, as the daemon declares it: the call through
// the slot must have the callee's own type. The common and audit parts are
// those of the statistics service record.
extern "C" {
struct tessald_gnmi_get_health_stats_t {
    uint64_t configRequests, stateRequests, operationalRequests, configResponses, stateResponses,
        operationalResponses;
};
struct tessald_gnmi_set_health_stats_t {
    uint64_t updatePaths, deletePaths, replacePaths;
};
struct tessald_gnmi_statistic_t {
    tessald_common_stats_t gnmi_get_common_stats;
    tessald_audit_stats_t gnmi_get_audit_stats;
    tessald_gnmi_get_health_stats_t gnmi_get_health_stats;
    tessald_common_stats_t gnmi_set_common_stats;
    tessald_audit_stats_t gnmi_set_audit_stats;
    tessald_gnmi_set_health_stats_t gnmi_set_health_stats;
    tessald_common_stats_t gnmi_capability_common_stats;
    tessald_audit_stats_t gnmi_capability_audit_stats;
};
}
static_assert(sizeof(tessald_common_stats_t) == 144 && sizeof(tessald_audit_stats_t) == 16 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_get_audit_stats) == 144 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_get_health_stats) == 160 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_set_common_stats) == 208 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_set_audit_stats) == 352 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_set_health_stats) == 368 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_capability_common_stats) == 392 &&
                  offsetof(tessald_gnmi_statistic_t, gnmi_capability_audit_stats) == 536 &&
                  sizeof(tessald_gnmi_statistic_t) == 552,
              "slot-4 record layout");

// The record slot 8 returns, the gNOI counters laid out as the library
// reads them. Fields: X(type, name).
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
}
