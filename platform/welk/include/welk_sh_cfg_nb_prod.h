/*
 * The VRF registry's producer library: a process asks the registry to
 * create VRFs of its own (the IID manager's internal VRF "**iid").
 *
 * Stand-in: the producer connects at once, answering its connect callback
 * with 0, or with WELK_PROD_ERR_RETRY while the platform fact
 * "welk_producer_connect" is "retry" (so is a reconnect, which then calls
 * nothing back). Programmed VRFs become internal VRFs of the registry
 * (welk_c_vrf_register_internal): no namespace, but walked, looked up and
 * given tables like the others. Every callback runs
 * on the event manager given to welk_sh_cfg_nb_prod_init.
 */
#ifndef WELK_SH_CFG_NB_PROD_H
#define WELK_SH_CFG_NB_PROD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WELK_PROD_ERR_RETRY 0x875a8e00u
#define WELK_PROD_ERR_ARG 0xa49ad000u
#define WELK_PROD_NAME_MAX 32

typedef struct welk_prod *welk_prod_hdl_t;
typedef struct welk_prod_vrf_result {
    uint32_t rc;
    uint32_t vrf_id;
} welk_prod_vrf_result_t;

typedef void (*welk_prod_connect_cb)(int connected, welk_prod_hdl_t h, uint32_t rc);
typedef void (*welk_prod_reg_cb)(welk_prod_hdl_t h, uint32_t rc);
typedef void (*welk_prod_fc_cb)(welk_prod_hdl_t h, uint32_t flow_control);
/* res is malloc'd; the callback frees it. */
typedef void (*welk_prod_vrf_cb)(welk_prod_hdl_t h, int oper, uint32_t count, welk_prod_vrf_result_t *res);

uint32_t welk_sh_cfg_nb_prod_init(welk_prod_connect_cb cb, const char *name, void *evm, welk_prod_hdl_t *out);
uint32_t welk_sh_cfg_nb_prod_register(welk_prod_hdl_t h, welk_prod_reg_cb reg, welk_prod_fc_cb fc,
                                      welk_prod_vrf_cb vrf, int flags);
uint32_t welk_sh_cfg_nb_prod_reconnect(welk_prod_hdl_t h, int flags);
uint32_t welk_sh_cfg_nb_prod_prgram_batch_start(welk_prod_hdl_t h, int flags);
void *welk_sh_cfg_nb_prod_program_get_buffer(welk_prod_hdl_t h, int flags);
uint32_t welk_sh_cfg_nb_prod_program_pack_vrf(void *buf, const char *vrf_name, welk_prod_hdl_t h);
uint32_t welk_sh_cfg_nb_prod_program_vrf(welk_prod_hdl_t h, int a, int b, int c, void *buf);
uint32_t welk_sh_cfg_nb_prod_prgram_batch_end(welk_prod_hdl_t h, int flags);

#ifdef __cplusplus
}
#endif

#endif
