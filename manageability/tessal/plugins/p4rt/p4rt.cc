// Life cycle of the runtime-control service: start-up with the P4 device
// library, registration at each server start, and the node's role changes.
#include <atomic>

#include "front/services.h"
#include "p4rt_cgo.h"
#include "p4rt_server.h"
#include "p4rt_server_env.h"

namespace p4rt {
extern std::atomic<bool> g_p4rtLibReady;
}

namespace tessal {

using namespace p4rt;

int P4RTServerInit()
{
    if (p4rt_is_supported() == 0)
        return 0;
    uint32_t rc = p4rtServerEnv().Init();
    if (rc != 0) {
        p4rtTraceError("Could not initialize P4RTServer");
        return static_cast<int>(rc);
    }
    p4rt_init_params_s params{};
    params.cv_nnd_func = p4rt_config_verify_node_npu_device_func;
    params.packet_punt_func = p4rt_packet_punt_func;
    params.device_get_info_func = p4rt_device_get_info_func;
    if (p4rt_init(&params) != 0) {
        p4rtTraceError("Could not initialize p4rt lib");
        return P4RT_ERROR_INIT;
    }
    g_p4rtLibReady = true;
    p4rt_vorrik_event(106);
    return 0;
}

std::unique_ptr<grpc::Service> P4RTServerRegister()
{
    if (!p4rtLibReadyGet()) {
        p4rt_vorrik_event(2);
        return nullptr;
    }
    p4rt_vorrik_event(99);
    return std::make_unique<P4RTServer>();
}

void P4RTServerDeRegister()
{
    p4rt_vorrik_event(p4rtLibReadyGet() ? 101 : 100);
}

void P4RTServerSetActive()
{
    bool ready = p4rtLibReadyGet();
    p4rt_vorrik_event(ready ? 103 : 102);
    if (ready)
        p4rt_api_set_active();
}

void P4RTServerSetStandby()
{
    bool ready = p4rtLibReadyGet();
    p4rt_vorrik_event(ready ? 105 : 104);
    if (ready)
        p4rt_api_set_standby();
}

}  // namespace tessal
