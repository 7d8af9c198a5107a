// The gNOI System service: reboot and its status, switchover, kill, time,
// ping and traceroute, and software activation for SetPackage. Files:
// tessal_gnoi.cc (reboot, cancel, switchover, kill, time, registration),
// tessal_gnoi_rebootstatus.cc, tessal_gnoi_traceroute.cc, system/ping/
// (ping checks and reply decoding), tessal_gnoi_install.cc (activation).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "cfgsvc/tessal_sev.h"
#include "gnoi/system.grpc.pb.h"
#include "kit/utils/utils.h"

namespace tessal::gnoi {

class SystemServer final : public ::gnoi::system::System::Service {
public:
    explicit SystemServer(tessalSev::Tessal &bridge) : sv(bridge) {}

    grpc::Status Ping(grpc::ServerContext *ctx, const ::gnoi::system::PingRequest *req,
                      grpc::ServerWriter<::gnoi::system::PingResponse> *w) override;
    grpc::Status Traceroute(grpc::ServerContext *ctx, const ::gnoi::system::TracerouteRequest *req,
                            grpc::ServerWriter<::gnoi::system::TracerouteResponse> *w) override;
    grpc::Status Time(grpc::ServerContext *ctx, const ::gnoi::system::TimeRequest *req,
                      ::gnoi::system::TimeResponse *rsp) override;
    grpc::Status SetPackage(grpc::ServerContext *ctx, grpc::ServerReader<::gnoi::system::SetPackageRequest> *r,
                            ::gnoi::system::SetPackageResponse *rsp) override;
    grpc::Status SwitchControlProcessor(grpc::ServerContext *ctx,
                                        const ::gnoi::system::SwitchControlProcessorRequest *req,
                                        ::gnoi::system::SwitchControlProcessorResponse *rsp) override;
    grpc::Status Reboot(grpc::ServerContext *ctx, const ::gnoi::system::RebootRequest *req,
                        ::gnoi::system::RebootResponse *rsp) override;
    grpc::Status RebootStatus(grpc::ServerContext *ctx, const ::gnoi::system::RebootStatusRequest *req,
                              ::gnoi::system::RebootStatusResponse *rsp) override;
    grpc::Status CancelReboot(grpc::ServerContext *ctx, const ::gnoi::system::CancelRebootRequest *req,
                              ::gnoi::system::CancelRebootResponse *rsp) override;
    grpc::Status KillProcess(grpc::ServerContext *ctx, const ::gnoi::system::KillProcessRequest *req,
                             ::gnoi::system::KillProcessResponse *rsp) override;

    // The bridge to the YANG front end.
    tessalSev::Tessal &sv;
};

// SetPackage's handler, installed by the software-package component; the
// RPC answers UNIMPLEMENTED while none is installed.
using SetPackageHandler = std::function<grpc::Status(SystemServer &, grpc::ServerContext *,
                                                     grpc::ServerReader<::gnoi::system::SetPackageRequest> *,
                                                     ::gnoi::system::SetPackageResponse *)>;
void setSetPackageHandler(SetPackageHandler h);

// Registers the System service's factory with the server start.
void gnoiSystemInit();

// A gNOI path as the utils helpers take it.
GnoiPath toGnoiPath(const ::gnoi::types::Path &p);

// The location of a component ("0/RP0/CPU0") from the platform model.
// Errors carry their status (Internal, or the location helpers' own).
grpc::Status compNameToLocation(tessalSev::Tessal &sv, grpc::ServerContextBase *ctx, const std::string &name,
                                std::string *loc);

// Reboot-status reply decoding: the reduced-image action's output, or the
// pending-reboot operational data filtered by location.
struct rebootStatusRecord {
    bool active = false;
    std::optional<std::string> wait, when;  // unsigned decimals as given
    std::string reason;
    int64_t count = 0;
};
// Reduced-image platform.
struct operInfoQn {
    rebootStatusRecord reboot_status_response;
};
struct rebootStatusOutputQn {
    operInfoQn output;
};
grpc::Status rebootStatusDecodeResponseQn(const std::string &reply, rebootStatusOutputQn *out);
grpc::Status rebootStatusPopulateResponseQn(const rebootStatusOutputQn &out,
                                            ::gnoi::system::RebootStatusResponse *rsp);
// Other platforms.
using delayEvent = rebootStatusRecord;
struct delayEventList {
    int64_t delay_event_idx = 0;
    delayEvent delay_event;
    std::string invalid;  // why the event could not be read
};
struct location {
    std::string location;
    std::vector<delayEventList> delay_events;
};
struct card {
    std::vector<struct location> location;
};
struct rebootPending {
    struct card card;
};
struct operInfo {
    rebootPending reboot_pending;
};
struct rebootStatusOutput {
    operInfo oper;
};
grpc::Status rebootStatusDecodeResponse(const std::string &reply, rebootStatusOutput *out);
grpc::Status rebootStatusPopulateResponse(const rebootStatusOutput &out, const std::string &location,
                                          ::gnoi::system::RebootStatusResponse *rsp);
grpc::Status RebootStatusPopulateResponse(const std::string &reply, bool sparvel, const std::string &location,
                                          ::gnoi::system::RebootStatusResponse *rsp);

// KillProcess checks: the process (name, or the pid's digits) and the
// signal number; InvalidArgument-worthy failures give false and *why.
bool verifyKillProcessParam(const ::gnoi::system::KillProcessRequest &req, std::string *process,
                            int *signal, std::string *why);

// Traceroute helpers.
grpc::Status TracerouteValidate(const ::gnoi::system::TracerouteRequest &req);
struct TracerouteDefaults {
    int64_t probe;
    uint32_t first_ttl, last_ttl, wait;
};
TracerouteDefaults TracerouteGetDefaultValues(const ::gnoi::system::TracerouteRequest &req);
// The device's traceroute reply; times in milliseconds.
struct tracerouteProbe {
    std::string result;
    int64_t delta_time = 0;
    std::string hop_address, hop_hostname;
    int32_t probe_index = 0;
    int state = 0;
    int32_t icmp_code = 0;
};
struct tracerouteHop {
    int32_t hop_index = 0;
    std::string hop_address, hop_hostname;
    std::vector<tracerouteProbe> probes;
};
struct tracerouteRecord {
    std::string dest_hostname, destination;
    int32_t data_size = 0;
    std::vector<tracerouteHop> hops;
};
struct tracerouteOutput {
    tracerouteRecord ipv4, ipv6;
};
grpc::Status tracerouteDecodeResponse(const std::string &reply, tracerouteOutput *out);
grpc::Status traceroutePopulateResponse(const tracerouteRecord &rec,
                                        std::vector<::gnoi::system::TracerouteResponse> *out);
grpc::Status TraceroutePopulateResponse(const std::string &reply, int family,
                                        std::vector<::gnoi::system::TracerouteResponse> *out);
int TracerouteGetErrorCode(const std::string &err);

// Address family of a ping or traceroute request: its l3protocol, else
// 1 (IPv4) or 2 (IPv6) from the destination, else 0.
int requestFamily(int l3protocol, const std::string &destination);

// Milliseconds to nanoseconds, saturating at the largest int64.
int64_t msToNs(int64_t ms);
// Nanoseconds to the nearest whole millisecond, halves away from zero.
int64_t nsToMs(int64_t ns);

// Installs and activates a package (source directory or URL, file name)
// and follows the install to its end. OK, or the failure's status.
grpc::Status activateSoftware(tessalSev::Tessal &sv, grpc::ServerContextBase *ctx, const std::string &source,
                              const std::string &file);

// Install-log reading of activateSoftware.
struct ActivateIdResult {
    std::string id;
    bool finished = false;
    bool has_err = false;
    grpc::Status err;
};
ActivateIdResult getActivateOperationId(const std::string &log_path);
struct InstallResult {
    bool finished = false, succeeded = false;
    std::string text;
};
InstallResult getInstallResult(const std::string &log_path);
// The operation id of an install action's reply; false with *err.
bool getOpId(const std::string &reply, std::string *id, std::string *err);
// Host path of the install log of an operation id.
std::string getInstallLogForOpId(const std::string &id);
struct QuillonResult {
    bool completed = false, succeeded = false;
    std::string err;
};
QuillonResult getInstallResultQuillon(const std::string &reply);

}  // namespace tessal::gnoi
