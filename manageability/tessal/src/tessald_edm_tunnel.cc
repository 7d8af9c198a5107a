// Tunnel sessions under "/oper/tessal/gl/tunnel-sessions/dest/": one item
// per configured destination, named by its address and port, filled through
// slot 12 and encoded as a grpc_tunnel_sessions record. Runs on the library's
// event thread.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend.h"
#include "bag.h"
#include "dravo.h"
#include "tessald_infra.h"
#include "tessald_tunnel_rec.h"

namespace {

struct grpc_tunnel_sessions_bag {
    char *Address;
    uint32_t Status;
    char *StatusStr;
    char *SourceInterface;
    char *SourceIp;
    char *SourceVrf;
    char *Vrf;
    char *Target;
    uint64_t LastConnectedTimestamp;
    uint64_t LastAttemptedTimestamp;
    char *VirtualIpStatus;
    uint32_t VirtualIpEnabled;
    char *AddressFamily;
    char *ListenAddress;
};

const bag_layout_t kTunnelLayout = {0, sizeof(grpc_tunnel_sessions_bag), nullptr};

const bag_desc_t kTunnelDesc = {
    1, 0, "grpc_tunnel_sessions", 5, 0, "libtessal_status_bag_desc.dll", &kTunnelLayout,
    "$9={Address}s{Status}[grpc_tunnel_status]e{StatusStr}s{SourceInterface}s{SourceIp}s{SourceVrf}s{Vrf}s"
    "{Target}s{LastConnectedTimestamp}H{LastAttemptedTimestamp}H{VirtualIpStatus}s{VirtualIpEnabled}b"
    "{AddressFamily}s{ListenAddress}s;",
    "$9=sessssssHHsbss;"};

// "10.1.1.1:57500" -> "10.1.1.1,57500"; "[2001:db8::1]:57500" ->
// "2001:db8::1,57500": the list's two key parts.
std::string tunnel_item_name(const char *addr)
{
    std::string out;
    bool in = false;
    for (const char *p = addr; p && *p; p++) {
        if (*p == '[')
            in = true;
        else if (*p == ']')
            in = false;
        else
            out += (*p == ':' && !in) ? ',' : *p;
    }
    return out;
}

void tunnel_free_record(grpc_tunnel_sessions_t *r)
{
    for (uint32_t i = 0; i < r->count && i < GRPC_TUNNEL_DEST_MAX; i++) {
        grpc_tunnel_dest_t &d = r->dest[i];
        for (char *t : {d.addr, d.status_str, d.source_intf, d.vrf, d.source_ip, d.source_vrf, d.source_virtual_ip,
                        d.target, d.listen_address, d.address_family})
            free(t);
    }
    free(r);
}

}  // namespace

extern "C" {

const bag_desc_t *grpc_tunnel_sessions_bag_getfn(void)
{
    return &kTunnelDesc;
}

zumet tessal_show_tunnel_sessions_datalist(dravo_edm_info_t *info, const backend_args_t *)
{
    tessal_infra_context_t *tunnel_ifctx = tessal_infra_ctx();
    zumet st = dravo_edm_datalist_create(&info->list);
    if (st != 0)
        return st;
    typedef grpc_tunnel_sessions_t *(*tunnels_fn)(void);
    if (!tunnel_ifctx || !tunnel_ifctx->slot[11])
        return 0;
    grpc_tunnel_sessions_t *r = reinterpret_cast<tunnels_fn>(tunnel_ifctx->slot[11])();
    if (!r)
        return 0;
    for (uint32_t i = 0; i < r->count && i < GRPC_TUNNEL_DEST_MAX && st == 0; i++) {
        const grpc_tunnel_dest_t &d = r->dest[i];
        grpc_tunnel_sessions_bag b{};
        char active[] = "Active", inactive[] = "Inactive";
        std::string intf;
        b.Address = d.addr;
        b.Status = static_cast<uint32_t>(d.status);
        b.StatusStr = d.status_str;
        b.VirtualIpEnabled = static_cast<uint32_t>(d.virtual_ip_enabled);
        b.VirtualIpStatus = inactive;
        if (d.source_intf) {
            intf = std::string(d.source_intf).substr(0, 63);
            b.SourceInterface = intf.data();
            b.SourceIp = d.source_ip;
            b.SourceVrf = d.source_vrf;
        }
        if (d.virtual_ip_enabled && d.source_ip && *d.source_ip) {
            b.VirtualIpStatus = active;
            b.SourceIp = d.source_ip;
        }
        b.Vrf = d.vrf;
        b.Target = d.target;
        b.LastConnectedTimestamp = static_cast<uint64_t>(d.last_connected_ts);
        b.LastAttemptedTimestamp = static_cast<uint64_t>(d.last_attempted_ts);
        b.ListenAddress = d.listen_address;
        b.AddressFamily = d.address_family;
        std::string name = tunnel_item_name(d.addr);
        void *buf = nullptr;
        uint32_t len = 0;
        st = bag_encode(&buf, &len, &b, &kTunnelDesc);
        if (st == 0)
            st = dravo_edm_datalist_add(info->list, name.c_str(), DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
        free(buf);
    }
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s gRPC tunnel datalist: %s", __func__, dravo_strerror(st));
        dravo_edm_datalist_free(info->list);
        info->list = nullptr;
    }
    tunnel_free_record(r);
    return st;
}

}  // extern "C"
