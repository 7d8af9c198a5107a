// The OpenConfig overlay of the server: one gRPC-server record under
// "/oper/overlays/gl/oc_tessal/openconfig-system/", built from the server
// state (slot 7) and read by the OpenConfig system mapping. Handlers run on
// the library's event thread.
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend.h"
#include "bag.h"
#include "dravo.h"
#include "kit/vesk_oper_records.h"
#include "tessald_infra.h"

namespace {

struct oc_text {
    char *s;
};
struct oc_grpc_server_state {
    oc_text *Name;
    uint32_t *Enable;
    uint16_t *Port;
    uint32_t *TransportSecurity;
    oc_text *CertificateId;
    uint32_t nListenAddresses;
    oc_text *ListenAddresses;
};
struct overlay_oc_tessal_grpc_server {
    oc_grpc_server_state State;
};
static_assert(offsetof(oc_grpc_server_state, ListenAddresses) == 48 && sizeof(overlay_oc_tessal_grpc_server) == 56,
              "overlay layout");

const bag_layout_t kOcLayout = {2, sizeof(overlay_oc_tessal_grpc_server), nullptr};
const bag_desc_t kOcDesc = {1,
                            0,
                            "overlay_oc_tessal_grpc_server",
                            1,
                            0,
                            "liboc_tessal_oper_bag_descr.dll",
                            &kOcLayout,
                            "$4={State}$2;$1=s;$2={Name}p($1){Enable}p(b){Port}p(I){TransportSecurity}p(b)"
                            "{CertificateId}p($1){ListenAddresses}a($1);",
                            "$4=$2.;$1=s;$2=p($1)p(b)p(I)p(b)p($1)a($1);"};

void *oc_evm;
dravo_conn_t tessald_oc_dravo_conn;
dravo_reg_t tessald_oc_edm_handle;

// The record of the server and what it points at; released by oc_release.
struct OcRecord {
    tessald_grpc_state_t *state = nullptr;
    overlay_oc_tessal_grpc_server rec{};
    oc_text name{}, cert{};
    uint32_t enable = 1, tls = 0;
    uint16_t port = 0;
    char any[4] = "ANY";
};

void oc_release(OcRecord &r)
{
    for (uint32_t i = 0; r.rec.State.ListenAddresses && i < r.rec.State.nListenAddresses; i++)
        if (r.rec.State.ListenAddresses[i].s != r.any)
            free(r.rec.State.ListenAddresses[i].s);
    free(r.rec.State.ListenAddresses);
    tessald_grpc_state_t *s = r.state;
    if (!s)
        return;
    for (char *t : {s->vrf, s->trustpoint, s->cipher_disable, s->cipher_enable, s->oper_cipher_disable,
                    s->oper_cipher_enable, s->certificate_id, s->svr_name})
        free(t);
    for (int i = 0; s->laddrs && i < s->laddrs_count; i++)
        free(s->laddrs[i]);
    free(s->laddrs);
    free(s);
}

// Fills r from slot 7; 0 or a status.
zumet oc_build(tessal_infra_context_t *ctx, OcRecord &r)
{
    typedef tessald_grpc_state_t *(*slot7_fn)(void);
    tessald_grpc_state_t *s = ctx && ctx->slot[6] ? reinterpret_cast<slot7_fn>(ctx->slot[6])() : nullptr;
    assert(s != ((void *)0));
    if (!s)
        abort();
    r.state = s;
    r.name.s = s->svr_name;
    r.cert.s = s->certificate_id;
    r.port = static_cast<uint16_t>(s->port);
    r.tls = s->tls ? 1 : 0;
    oc_grpc_server_state &st = r.rec.State;
    st.Name = &r.name;
    st.Enable = &r.enable;
    st.Port = &r.port;
    st.TransportSecurity = &r.tls;
    st.CertificateId = &r.cert;
    uint32_t n = s->laddrs && s->laddrs_count ? s->laddrs_count : 1;
    st.ListenAddresses = static_cast<oc_text *>(calloc(n, sizeof(oc_text)));
    if (!st.ListenAddresses)
        return DRAVO_ERR_NO_MEMORY;
    st.nListenAddresses = n;
    if (!s->laddrs || !s->laddrs_count) {
        st.ListenAddresses[0].s = r.any;
        return 0;
    }
    for (uint32_t i = 0; i < n; i++)
        if (!(st.ListenAddresses[i].s = strdup(s->laddrs[i] ? s->laddrs[i] : "")))
            return DRAVO_ERR_NO_MEMORY;
    return 0;
}

}  // namespace

extern "C" {

zumet overlay_oc_tessal_grpc_server_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet overlay_oc_tessal_grpc_server_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet overlay_oc_tessal_grpc_server_datalist(dravo_edm_info_t *info, const backend_args_t *args);

}  // extern "C"

namespace {

const backend_node_t kOcNodes[4] = {
    {"system", BACKEND_NODE_NAME, 1, -1, -1, 1},
    {"grpc-servers", BACKEND_NODE_NAME, 2, -1, -1, 1},
    {"grpc-server__list_S__bag_overlay_oc_tessal_grpc_server", BACKEND_NODE_NAME, 3, -1, -1, 1},
    {nullptr, BACKEND_NODE_STRKEY, -1, -1, 0, 0},
};
const backend_handler_t kOcHandlers[1] = {
    {0, overlay_oc_tessal_grpc_server_get, overlay_oc_tessal_grpc_server_list,
     overlay_oc_tessal_grpc_server_datalist, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {

extern const backend_schema_t oc_tessal_openconfig_system_edm_bgen_data;
const backend_schema_t oc_tessal_openconfig_system_edm_bgen_data = {kOcNodes, 4, kOcHandlers, 1, nullptr};

const bag_desc_t *overlay_oc_tessal_grpc_server_bag_getfn(void) { return &kOcDesc; }

zumet bag_register_all_oc_tessal_oper_bags(void)
{
    zumet st = bag_register_start();
    if (st == 0)
        st = bag_register(&kOcDesc);
    if (st != 0) {
        bag_register_abort();
        return st;
    }
    return bag_register_end();
}

// The server list has no listed names.
zumet overlay_oc_tessal_grpc_server_list(dravo_edm_info_t *, const backend_args_t *)
{
    return 0;
}

zumet overlay_oc_tessal_grpc_server_get(dravo_edm_info_t *info, const backend_args_t *)
{
    OcRecord r;
    zumet st = oc_build(tessal_infra_ctx(), r);
    void *buf = nullptr;
    uint32_t len = 0;
    if (st == 0)
        st = bag_encode(&buf, &len, &r.rec, &kOcDesc);
    if (st == 0) {
        info->type = DRAVO_ITEM_DATATYPE_BAG;
        info->data = buf;
        info->len = len;
    } else {
        vesk_trace(VeskErr, "Tessal-ERR:%s Failed to encode gRPC state bag", __func__);
    }
    oc_release(r);
    return st;
}

zumet overlay_oc_tessal_grpc_server_datalist(dravo_edm_info_t *info, const backend_args_t *)
{
    dravo_edm_list_t list = nullptr;
    zumet st = dravo_edm_datalist_create(&list);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s dravo_edm_datalist create failed", __func__);
        return st;
    }
    OcRecord r;
    st = oc_build(tessal_infra_ctx(), r);
    std::string name = r.state && r.state->svr_name ? std::string(r.state->svr_name).substr(0, 63) : "";
    void *buf = nullptr;
    uint32_t len = 0;
    if (st == 0)
        st = bag_encode(&buf, &len, &r.rec, &kOcDesc);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s bag encode failed for %s, %s", __func__, name.c_str(), dravo_strerror(st));
    } else {
        st = dravo_edm_datalist_add(list, name.c_str(), DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
        if (st != 0)
            vesk_trace(VeskErr, "Tessal-ERR:%s dravo edm datalist add failed for %s, %s", __func__, name.c_str(),
                       dravo_strerror(st));
        free(buf);
    }
    oc_release(r);
    if (st != 0) {
        dravo_edm_datalist_free(list);
        return st;
    }
    info->list = list;
    return 0;
}

void tessald_oc_edm_deinit(void)
{
    if (tessald_oc_dravo_conn && tessald_oc_edm_handle)
        dravo_edm_unregister(tessald_oc_dravo_conn, tessald_oc_edm_handle);
    tessald_oc_edm_handle = 0;
    if (tessald_oc_dravo_conn)
        dravo_unbind(tessald_oc_dravo_conn);
    tessald_oc_dravo_conn = nullptr;
}

uint32_t tessald_oc_edm_init(void *evm)
{
    vesk_trace(VeskConf, "Tessal-CONF:%s Initializing tessald oc edm\n", __func__);
    oc_evm = evm;
    tessald_oc_edm_deinit();
    zumet st = bag_register_all_oc_tessal_oper_bags();
    if (st != 0)
        return st;
    st = dravo_bind(&tessald_oc_dravo_conn, "/oper/overlays/gl/oc_tessal/openconfig-system/",
                    DRAVO_BIND_OPTION_DEFAULT);
    if (st != 0) {
        vesk_trace(VeskConf, "Tessal-CONF:%s dravo_bind oc edm failed - err %d\n", __func__, static_cast<int>(st));
        tessald_oc_dravo_conn = nullptr;
        return st;
    }
    dravo_edm_fns_t *fns = nullptr;
    st = dravo_edm_fns_init(&fns);
    if (st == 0)
        st = dravo_edm_fns_get_init(fns, backend_edm_get_cb);
    if (st == 0)
        st = dravo_edm_fns_list_init(fns, backend_edm_list_cb);
    if (st == 0)
        st = dravo_edm_fns_datalist_init(fns, backend_edm_datalist_cb);
    if (st != 0) {
        vesk_trace(VeskConf, "Tessal-CONF:%s dravo_edm oc fns init failed - err %d\n", __func__, static_cast<int>(st));
    } else {
        st = dravo_register_edm2(tessald_oc_dravo_conn, "", fns, evm,
                                 const_cast<backend_schema_t *>(&oc_tessal_openconfig_system_edm_bgen_data), 0,
                                 &tessald_oc_edm_handle);
        if (st != 0)
            vesk_trace(VeskConf, "Tessal-CONF:%s dravo_register_edm2 oc failed - err %d\n", __func__,
                       static_cast<int>(st));
    }
    dravo_edm_fns_free(fns);
    if (st != 0) {
        tessald_oc_edm_handle = 0;
        dravo_unbind(tessald_oc_dravo_conn);
        tessald_oc_dravo_conn = nullptr;
    }
    return st;
}

}  // extern "C"
