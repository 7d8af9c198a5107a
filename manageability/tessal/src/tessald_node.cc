// Node and platform questions of the daemon: platform family, redundancy,
// the partner route processor, optical terminal devices, interface names
// and whether the gRPC configuration exists. Each runs on its caller's
// thread.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dravo.h"
#include "imc_client.h"
#include "ocoptical_ifmap.h"
#include "plat_root.h"
#include "rmf.h"
#include "tessald_infra.h"
#include "tessald_node.h"
#include "vesk_inet.h"
#include "zumet.h"

namespace {

const char *const kPlatformNames[21] = {"borrel",  "unknown", "unknown", "unknown", "unknown", "unknown",
                                        "unknown", "unknown", "unknown", "unknown", "kandor",  "kandor",
                                        "unknown", "grallo",  "pellum",  "ostra",   "ostra",   "wendle",
                                        "tulvar",  "kandor",  "wendle-aarch64"};

char partner_name_buf[32];

std::once_flag imc_once;
imc_db_t tessal_imc_handle;

}  // namespace

extern "C" {

const char *tessald_get_platform_name_string(void)
{
    int t = platform_get_router_type();
    return t >= 3 && t <= 23 ? kPlatformNames[t - 3] : "unknown";
}

int tessald_platform_supports_red(void)
{
    return strcmp(plat_fact("red_supported", "1"), "1") == 0 ? 1 : 0;
}

uint32_t tessal_get_partner_internalIPaddr(void)
{
    uint32_t partner = 0;
    if (rmf_partner_node_id(&partner) != 0)
        return 0;
    struct in_addr a {};
    if (inet_pton(AF_INET, plat_fact("partner_internal_ip", ""), &a) != 1)
        return 0;
    return ntohl(a.s_addr);
}

const char *tessal_get_partner_nodename(void)
{
    uint32_t partner = 0;
    if (rmf_partner_node_id(&partner) != 0 ||
        rmf_node_location(partner, partner_name_buf, sizeof partner_name_buf) != 0)
        return nullptr;
    return partner_name_buf;
}

const char *tessald_get_zumet_string(uint32_t status)
{
    return zumet_strerror(status);
}

int tessald_terminal_dev_to_ifname(uint32_t index, char *ifname)
{
    char name[64] = "";
    int rc = ocoptical_ifmap_c_find_ifname(index, name, sizeof name);
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR: ocoptical_ifmap_c_find_ifname failed for index %d : rc = %d",
                   static_cast<int>(index), rc);
        return -1;
    }
    if (name[0] == '\0') {
        vesk_trace(VeskErr, "Tessal-ERR: ocoptical_ifmap_c_find_ifname failed for index %d, ifname is empty",
                   static_cast<int>(index));
        return -1;
    }
    if (!ifname)
        return -1;
    snprintf(ifname, 64, "%s", name);
    return 0;
}

int tessald_ifname_to_terminal_dev(const char *ifname, uint32_t *index)
{
    if (!ifname || !index)
        return -1;
    *index = 0xdeadbeaf;
    int rc = ocoptical_ifmap_c_find_ifindex(ifname, index);
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR: ocoptical_ifmap_c_find_ifindex failed for ifname %s : rc = %d", ifname, rc);
        return -1;
    }
    if (*index == 0xdeadbeaf) {
        vesk_trace(VeskErr, "Tessal-ERR: ocoptical_ifmap_c_find_ifindex failed for ifname %s : channel = 0x%x", ifname,
                   *index);
        return -1;
    }
    return 0;
}

int tessal_configured_check(void)
{
    // The data-store client is linked into this library: it is always there.
    dravo_conn_t conn = nullptr;
    if (dravo_bind(&conn, "/cfg/gl/tessal/", DRAVO_BIND_OPTION_DEFAULT) != 0)
        return 0;
    int32_t type = 0;
    void *v = nullptr;
    uint32_t len = 0;
    int found = dravo_item_get(conn, "ord_A/grpc/running", &type, &v, &len, 0) == 0 ? 1 : 0;
    free(v);
    dravo_unbind(conn);
    return found;
}

uint32_t tessal_ifhandle2ifname(uint32_t ifhandle, char *ifname)
{
    if (ifhandle == 0 || !ifname)
        return 22;
    std::call_once(imc_once, [] {
        int rc = imc_db_bind(13, 2, &tessal_imc_handle);
        if (rc != 0) {
            vesk_trace(VeskErr, "Tessal-ERR:%s [TESSAL_IMC] IMC database bind: '%d'", "tessal_imc_db_bind_wrapper",
                       rc);
            tessal_imc_handle = nullptr;
        }
    });
    char name[64];
    int rc = imc_s_interface_name(tessal_imc_handle, ifhandle, name, sizeof name);
    if (rc != 0)
        return static_cast<uint32_t>(rc);
    snprintf(ifname, 64, "%s", name);
    return 0;
}

}  // extern "C"
