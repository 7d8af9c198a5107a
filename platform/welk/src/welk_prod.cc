// The registry's producer library over the registry file of VRF ids.
#include "welk_sh_cfg_nb_prod.h"

#include <stdlib.h>
#include <string.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "event_mgr.h"
#include "plat_root.h"
#include "welk_c.h"

struct welk_prod {
    event_mgr_t *evm = nullptr;
    int code = -1;
    std::string name;
    welk_prod_connect_cb connect = nullptr;
    welk_prod_reg_cb reg = nullptr;
    welk_prod_fc_cb fc = nullptr;
    welk_prod_vrf_cb vrf = nullptr;
    std::mutex lock;
    std::deque<std::function<void()>> pending;
    std::vector<std::string> buffer;
    bool in_batch = false;
};

namespace {
int run_pending(event_context_t *, void *arg)
{
    auto *p = static_cast<welk_prod *>(arg);
    for (;;) {
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> g(p->lock);
            if (p->pending.empty())
                return 0;
            f = std::move(p->pending.front());
            p->pending.pop_front();
        }
        f();
    }
}

void later(welk_prod *p, std::function<void()> f)
{
    {
        std::lock_guard<std::mutex> g(p->lock);
        p->pending.push_back(std::move(f));
    }
    event_async_send(p->evm, p->code, 0);
}

bool retry_asked()
{
    plat_fact_reload();
    return strcmp(plat_fact("welk_producer_connect", ""), "retry") == 0;
}

void connect_now(welk_prod *p)
{
    uint32_t rc = retry_asked() ? WELK_PROD_ERR_RETRY : 0;
    later(p, [p, rc] { p->connect(rc == 0, p, rc); });
}
}  // namespace

extern "C" uint32_t welk_sh_cfg_nb_prod_init(welk_prod_connect_cb cb, const char *name, void *evm,
                                             welk_prod_hdl_t *out)
{
    if (!cb || !name || !evm || !out)
        return WELK_PROD_ERR_ARG;
    auto *p = new welk_prod;
    p->evm = static_cast<event_mgr_t *>(evm);
    p->name = name;
    p->connect = cb;
    p->code = event_async_attach(p->evm, EVENT_ASYNC_ANY, run_pending, p);
    if (p->code < 0) {
        delete p;
        return WELK_PROD_ERR_ARG;
    }
    *out = p;
    connect_now(p);
    return 0;
}

extern "C" uint32_t welk_sh_cfg_nb_prod_register(welk_prod_hdl_t p, welk_prod_reg_cb reg, welk_prod_fc_cb fc,
                                                 welk_prod_vrf_cb vrf, int)
{
    if (!p || !reg || !vrf)
        return WELK_PROD_ERR_ARG;
    p->reg = reg;
    p->fc = fc;
    p->vrf = vrf;
    later(p, [p] { p->reg(p, 0); });
    return 0;
}

extern "C" uint32_t welk_sh_cfg_nb_prod_reconnect(welk_prod_hdl_t p, int)
{
    if (!p)
        return WELK_PROD_ERR_ARG;
    if (retry_asked())
        return WELK_PROD_ERR_RETRY;
    connect_now(p);
    return 0;
}

extern "C" uint32_t welk_sh_cfg_nb_prod_prgram_batch_start(welk_prod_hdl_t p, int)
{
    if (!p)
        return WELK_PROD_ERR_ARG;
    p->buffer.clear();
    p->in_batch = true;
    return 0;
}

extern "C" void *welk_sh_cfg_nb_prod_program_get_buffer(welk_prod_hdl_t p, int)
{
    return p && p->in_batch ? &p->buffer : nullptr;
}

extern "C" uint32_t welk_sh_cfg_nb_prod_program_pack_vrf(void *buf, const char *vrf_name, welk_prod_hdl_t p)
{
    if (!buf || !p || buf != &p->buffer || !vrf_name || !*vrf_name || strlen(vrf_name) > WELK_PROD_NAME_MAX)
        return WELK_PROD_ERR_ARG;
    p->buffer.emplace_back(vrf_name);
    return 0;
}

extern "C" uint32_t welk_sh_cfg_nb_prod_program_vrf(welk_prod_hdl_t p, int, int, int, void *buf)
{
    if (!p || buf != &p->buffer || !p->vrf)
        return WELK_PROD_ERR_ARG;
    std::vector<std::string> names = p->buffer;
    for (const std::string &n : names) {
        uint32_t id = 0;
        uint32_t rc = welk_c_vrf_register_internal(n.c_str(), &id);
        later(p, [p, rc, id] {
            auto *res = static_cast<welk_prod_vrf_result_t *>(malloc(sizeof(welk_prod_vrf_result_t)));
            if (!res)
                return;
            res->rc = rc;
            res->vrf_id = id;
            p->vrf(p, 1, 1, res);
        });
    }
    return 0;
}

extern "C" uint32_t welk_sh_cfg_nb_prod_prgram_batch_end(welk_prod_hdl_t p, int)
{
    if (!p)
        return WELK_PROD_ERR_ARG;
    p->in_batch = false;
    return 0;
}
