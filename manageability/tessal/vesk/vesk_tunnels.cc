// Slot 12: the tunnel-session list, one entry per configured destination
// with the state of its running tunnel. Runs on the library's event thread.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg/cfg_mgmt.h"
#include "cfg/daemon.h"
#include "gnmi/grpc_tunnel.h"
#include "src/tessald_tunnel_rec.h"

namespace tessal {

namespace {

char *tunnelSlotDup(const std::string &s)
{
    char *p = strdup(s.c_str());
    if (!p)
        abort();  // no partly built record reaches the library
    return p;
}

char *tunnelSlotDupSet(const std::string &s) { return s.empty() ? nullptr : tunnelSlotDup(s); }

}  // namespace

grpc_tunnel_sessions_t *tessald_grpc_tunnels_get()
{
    auto *r = static_cast<grpc_tunnel_sessions_t *>(calloc(1, sizeof(grpc_tunnel_sessions_t)));
    if (!r)
        abort();
    std::string host = cfg().GetHostname();
    for (const CfgTunnel &c : cfg().TunnelEntries()) {
        if (r->count >= GRPC_TUNNEL_DEST_MAX)
            break;
        grpc_tunnel_dest_t &d = r->dest[r->count];
        d.addr = tunnelSlotDup(c.addr);
        grpcTunnelStatus st;
        std::string vip;
        if (grpcTunnelLookup(c.addr, &st)) {
            d.status = st.status;
            if (st.status == 0 && !st.status_str.empty()) {
                d.status_str = tunnelSlotDup(st.status_str);
                d.last_attempted_ts = st.last_attempted_ts;
            } else {
                d.last_connected_ts = st.last_connected_ts;
            }
            if (st.status == 1 && !st.listenAddress.empty())
                d.listen_address = tunnelSlotDup(st.listenAddress);
            d.address_family = tunnelSlotDupSet(st.addrFamily);
            vip = st.srcVIP;
        } else {
            d.status_str = tunnelSlotDup("not found");
        }
        d.source_intf = tunnelSlotDupSet(c.srcIntf);
        d.source_vrf = tunnelSlotDupSet(c.srcVrf);
        d.vrf = tunnelSlotDupSet(c.vrf);
        d.target = tunnelSlotDup(c.target.empty() ? host : c.target);
        if (c.srcVirtualIPv4 || c.srcVirtualIPv6) {
            d.virtual_ip_enabled = 1;
            d.source_ip = tunnelSlotDup(vip);
        } else {
            d.source_ip = tunnelSlotDupSet(c.srcIp);
        }
        r->count++;
    }
    return r;
}

}  // namespace tessal

extern "C" grpc_tunnel_sessions_t *tessald_grpc_tunnels_get_c(void) { return tessal::tessald_grpc_tunnels_get(); }
