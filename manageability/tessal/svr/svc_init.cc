// Start-up of the front-end services: the channel table, the front end's
// client and limits, the authenticators, the AAA connection, and the
// services in the registrar.
#include "cfgsvc/config_oper.h"
#include "chan/chan_table.h"
#include "kit/flags.h"
#include "cfgsvc/get_models.h"
#include "gnmi/gnmi_server.h"
#include "front/services.h"
#include "src/tessal_aaa.h"
#include "kit/tessald_vesk.h"
#include "kit/tessallog.h"
#include "front/user_auth.h"
#include "chan/yfed_mgmt.h"

#include "yfed_api.h"

namespace tessal {

std::unique_ptr<grpc::Service> makeConfigOperServer();
std::unique_ptr<grpc::Service> makeExecServer();

void configServicesInit(const DaemonContext &d)
{
    yfed_api_reply_limit_set(static_cast<uint64_t>(std::max<int64_t>(flags().max_reply_bytes, 0)));
    initAuthenticators(d);
    if (tessal_aaa_init() != 0) {
        tessalLogError("%s", "AAA connection failed");
        flushTraces();
        tessald_proc_exit();
    }
    set_service_factory("KelvoVeskCordaneService.gRPCConfigOper", makeConfigOperServer);
    set_service_factory("KelvoVeskCordaneService.gRPCExec", makeExecServer);
    set_service_factory("KelvoVeskCordaneService.OpenConfiggRPC", makeOpenConfigServer);
}

void startupTables()
{
    chanTableInit();
    gnmi_srv::gnmiDialInit();
    YfedMgmt &m = yfedMgmt();
    m.Setmaxreq(static_cast<uint32_t>(flags().max_request_total));
    m.Setpureq(static_cast<uint32_t>(flags().max_request_per_user));
    m.SetRdy(false);
}

}  // namespace tessal
