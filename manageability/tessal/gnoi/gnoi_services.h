// The gNOI services beside System, File and the certificates: BGP,
// Interface, Layer2, MPLS and FactoryReset. Each holds the bridge to the
// YANG front end in field sv. Files: tessal_gnoi_bgp.cc,
// tessal_gnoi_interface.cc, tessal_gnoi_layer2.cc, tessal_gnoi_mpls.cc,
// tessal_gnoi_factoryreset.cc.
#pragma once

#include <string>

#include <grpcpp/grpcpp.h>

#include "cfgsvc/tessal_sev.h"
#include "gnoi/bgp.grpc.pb.h"
#include "gnoi/factory_reset.grpc.pb.h"
#include "gnoi/interface.grpc.pb.h"
#include "gnoi/layer2.grpc.pb.h"
#include "gnoi/mpls.grpc.pb.h"
#include "gnoi/types.pb.h"

namespace tessal::gnoi {

class BGPServer final : public ::gnoi::bgp::BGP::Service {
public:
    explicit BGPServer(tessalSev::Tessal &bridge) : sv(bridge) {}
    grpc::Status ClearBGPNeighbor(grpc::ServerContext *ctx, const ::gnoi::bgp::ClearBGPNeighborRequest *req,
                                  ::gnoi::bgp::ClearBGPNeighborResponse *rsp) override;
    tessalSev::Tessal &sv;
};

class InterfaceServer final : public ::gnoi::interface::Interface::Service {
public:
    explicit InterfaceServer(tessalSev::Tessal &bridge) : sv(bridge) {}
    grpc::Status SetLoopbackMode(grpc::ServerContext *ctx, const ::gnoi::interface::SetLoopbackModeRequest *req,
                                 ::gnoi::interface::SetLoopbackModeResponse *rsp) override;
    grpc::Status GetLoopbackMode(grpc::ServerContext *ctx, const ::gnoi::interface::GetLoopbackModeRequest *req,
                                 ::gnoi::interface::GetLoopbackModeResponse *rsp) override;
    grpc::Status ClearInterfaceCounters(grpc::ServerContext *ctx,
                                        const ::gnoi::interface::ClearInterfaceCountersRequest *req,
                                        ::gnoi::interface::ClearInterfaceCountersResponse *rsp) override;
    tessalSev::Tessal &sv;
};

class Layer2Server final : public ::gnoi::layer2::Layer2::Service {
public:
    explicit Layer2Server(tessalSev::Tessal &bridge) : sv(bridge) {}
    grpc::Status ClearNeighborDiscovery(grpc::ServerContext *, const ::gnoi::layer2::ClearNeighborDiscoveryRequest *,
                                        ::gnoi::layer2::ClearNeighborDiscoveryResponse *) override;
    grpc::Status ClearSpanningTree(grpc::ServerContext *, const ::gnoi::layer2::ClearSpanningTreeRequest *,
                                   ::gnoi::layer2::ClearSpanningTreeResponse *) override;
    grpc::Status PerformBERT(grpc::ServerContext *, const ::gnoi::layer2::PerformBERTRequest *,
                             grpc::ServerWriter<::gnoi::layer2::PerformBERTResponse> *) override;
    grpc::Status ClearLLDPInterface(grpc::ServerContext *ctx, const ::gnoi::layer2::ClearLLDPInterfaceRequest *req,
                                    ::gnoi::layer2::ClearLLDPInterfaceResponse *rsp) override;
    grpc::Status SendWakeOnLAN(grpc::ServerContext *, const ::gnoi::layer2::SendWakeOnLANRequest *,
                               ::gnoi::layer2::SendWakeOnLANResponse *) override;
    tessalSev::Tessal &sv;
};

class MPLSServer final : public ::gnoi::mpls::MPLS::Service {
public:
    explicit MPLSServer(tessalSev::Tessal &bridge) : sv(bridge) {}
    grpc::Status ClearLSP(grpc::ServerContext *ctx, const ::gnoi::mpls::ClearLSPRequest *req,
                          ::gnoi::mpls::ClearLSPResponse *rsp) override;
    grpc::Status ClearLSPCounters(grpc::ServerContext *ctx, const ::gnoi::mpls::ClearLSPCountersRequest *req,
                                  ::gnoi::mpls::ClearLSPCountersResponse *rsp) override;
    grpc::Status MPLSPing(grpc::ServerContext *ctx, const ::gnoi::mpls::MPLSPingRequest *req,
                          grpc::ServerWriter<::gnoi::mpls::MPLSPingResponse> *w) override;
    tessalSev::Tessal &sv;
};

class FactoryResetServer final : public ::gnoi::factory_reset::FactoryReset::Service {
public:
    explicit FactoryResetServer(tessalSev::Tessal &bridge) : sv(bridge) {}
    grpc::Status Start(grpc::ServerContext *ctx, const ::gnoi::factory_reset::StartRequest *req,
                       ::gnoi::factory_reset::StartResponse *rsp) override;
    tessalSev::Tessal &sv;
};

// A refused option as the ResetError answer in *rsp (true), or false.
bool checkStartRequest(const ::gnoi::factory_reset::StartRequest &req, ::gnoi::factory_reset::StartResponse *rsp);

// The interface name of a two-element path whose "interface" element has
// key "name"; InvalidArgument otherwise.
grpc::Status GetInterfaceName(const ::gnoi::types::Path *path, std::string *name);

// MPLS ping action texts; a status error for a destination refused.
struct MplsPingOptions {
    std::string reply_mode;
    uint32_t count = 0, size = 0;
    std::string source;
    uint32_t ttl = 0, traffic_class = 0;
};
grpc::Status mplsPingLdpFec(const std::string &fec, const MplsPingOptions &o, std::string *text);
grpc::Status mplsPingRsvpTeLspName(const std::string &name, const MplsPingOptions &o, std::string *text);

// Installs the factories of these services with the server start.
void gnoiServicesInit();

}  // namespace tessal::gnoi
