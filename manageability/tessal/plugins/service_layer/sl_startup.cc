// Start-up of the service layer: library initialisation, its readiness
// callback and the registration of the eight service-layer services.
#include "front/services.h"
#include "sl_bfd.h"
#include "sl_l2_route.h"
#include "sl_mpls.h"
#include "sl_services.h"
#include "sl_utils.h"

namespace tessal {
namespace sl {

bool slApiServiceCb(uint32_t status)
{
    if (status == 0) {
        slSetLibReady(true);
        slLogInfo("slApiServiceCb: SL-Lib Ready");
    } else {
        slSetLibReady(false);
        slLogInfo("slApiServiceCb: SL-Lib Not Ready");
    }
    return true;
}

extern "C" uint8_t sl_api_service_cb(uint32_t status)
{
    return slApiServiceCb(status) ? 1 : 0;
}

namespace {

template <class S>
ServiceFactory make(const char *trace, bool first = false)  // trace: the whole registration line
{
    return [trace, first] {
        if (first)
            slLogInfo("SlRegister: Registering SL services with GRPC server");
        if (trace)
            slLogInfo("%s", trace);
        return std::unique_ptr<grpc::Service>(new S());
    };
}

}  // namespace

void SlInstallServices()
{
    set_service_factory("service_layer.SLGlobal", make<SLGlobalServer>("sLGlobalRegister: Registering Service", true));
    set_service_factory("service_layer.SLRoutev4Oper", [] {
        slRouteLogEvt("slRoutev4Register: Registering Service");
        return std::unique_ptr<grpc::Service>(new SLRoutev4OperServer());
    });
    set_service_factory("service_layer.SLRoutev6Oper", [] {
        slRouteLogEvt("slRoutev6Register: Registering Service");
        return std::unique_ptr<grpc::Service>(new SLRoutev6OperServer());
    });
    set_service_factory("service_layer.SLMplsOper", [] {
        slMplsLogEvt("slMplsRegister: Registering Service");
        return std::unique_ptr<grpc::Service>(new SLMplsOperServer());
    });
    set_service_factory("service_layer.SLBfdv4Oper", make<SLBfdv4OperServer>("sLBfdIpv4Register: Registering Service"));
    set_service_factory("service_layer.SLBfdv6Oper", make<SLBfdv6OperServer>("sLBfdIpv6Register: Registering Service"));
    set_service_factory("service_layer.SLInterfaceOper", make<SLInterfaceServer>("sLInterfaceRegister: Registering Service"));
    set_service_factory("service_layer.SLL2Oper", make<SLL2OperServer>("slL2RouteRegister: Registering Service"));
}

}  // namespace sl

int SlLibInit()
{
    using namespace sl;
    slSetLibReady(false);
    slChanTable().reset();
    slWaitSeconds = slWaitSecondsFact();
    sl_api_init_params_t p{};
    p.service_cb = sl_api_service_cb;
    p.replay_rib_cb = nullptr;
    p.context = 0;
    SlInstallServices();
    set_sl_role_hook(
        [](bool active) { return static_cast<int>(active ? sl_api_set_active() : sl_api_set_standby()); });
    set_sl_trace_hook([](const char *text) { slLogInfo("%s", text); });
    slLogInfo("SlLibInit Initialize SL Lib - sl_api_init()");
    if (sl_api_init(&p) != 0) {
        slLogInfo("SlLibInit: sl_api_init failed");
        return 1;
    }
    slLogInfo("SlLibInit: sl_api_init finished successfully");
    return 0;
}

}  // namespace tessal
