// Route-processor switchover for the gNOI System service: node name to node
// id, the partner check and the request to the redundancy manager.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "instmgr.h"
#include "plat_root.h"
#include "kelvo.h"
#include "rmf.h"
#include "kit/tessald_vesk.h"

namespace {

// The caller's buffer of cap bytes keeps what fits of text, terminated.
void put(char *buf, size_t cap, const char *text)
{
    if (!buf || cap == 0)
        return;
    size_t n = strnlen(text, cap - 1);
    memcpy(buf, text, n);
    buf[n] = '\0';
}

}  // namespace

extern "C" int tessald_vesk_switchover(const char *node_name, char *version, uint64_t *uptime, char *err)
{
    // node<rack>_<slot>_CPU<n> names the location <rack>/<slot>/CPU<n>.
    std::string n = node_name ? node_name : "";
    size_t a = n.find('_'), b = a == std::string::npos ? a : n.find('_', a + 1);
    uint32_t id = 0, partner = 0, own = 0;
    if (n.rfind("node", 0) != 0 || a == std::string::npos || b == std::string::npos ||
        rmf_node_id((n.substr(4, a - 4) + "/" + n.substr(a + 1, b - a - 1) + "/" + n.substr(b + 1)).c_str(), &id) !=
            0 ||
        rmf_partner_node_id(&partner) != 0) {
        put(err, 200, "Failed to get node info");
        return -1;
    }
    char v[64];
    if (instmgr_running_version(v, sizeof v) != 0) {
        put(err, 200, "Failed to get version");
        return -1;
    }
    put(version, 32, v);
    if (uptime)
        *uptime = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    if (rmf_node_id(plat_node_name(), &own) == 0 && own == id)
        return 0;
    if (id != partner) {
        put(err, 200, "Nodeid passed does not match Partner nodeid");
        return -1;
    }
    int chan = rmf_chan_open();
    if (chan < 0) {
        put(err, 200, "rmf channel failure");
        return -1;
    }
    vesk_syslog(KELVO_SEV_CRIT, "Initiating SO %lu %s\n", static_cast<unsigned long>(uptime ? *uptime : 0), v);
    int rc = rmf_request_switchover(chan, id);
    rmf_chan_close(chan);
    if (rc != 0) {
        put(err, 200, "rmf switchover failure");
        return -1;
    }
    return 0;
}
