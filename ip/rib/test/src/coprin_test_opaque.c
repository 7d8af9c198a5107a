/* Opaque templates, opaque batch items and redistribution registration. */
#include "coprin_test_opaque.h"

#include <stdio.h>
#include <string.h>

#include "coprin_batch_generic.h"
#include "coprin_srv6.h"

static const char *const opaque_names[IP_OPAQUE_TYPE_COUNT] = {
    "IP_OPAQUE_TYPE_ATTRIBUTE",     "IP_OPAQUE_TYPE_IPFRR",        "IP_OPAQUE_TYPE_IP_NH",
    "IP_OPAQUE_TYPE_TUNNEL_NH",     "IP_OPAQUE_TYPE_TUNNEL_SAFI",  "IP_OPAQUE_TYPE_VIRTUAL_LL_ADDRESS",
    "IP_OPAQUE_TYPE_LISP",          "IP_OPAQUE_TYPE_TEP_VXLAN",    "IP_OPAQUE_TYPE_TEP_BGP",
    "IP_OPAQUE_TYPE_COFO_SLABEL",   "IP_OPAQUE_TYPE_COFO_NNH_IF",  "IP_OPAQUE_TYPE_COFO_MCAST",
    "IP_OPAQUE_TYPE_LABEL_RANGE",   "IP_OPAQUE_TYPE_TEP",          "IP_OPAQUE_TYPE_IPV4_ADJ",
    "IP_OPAQUE_TYPE_IPV6_ADJ",      "IP_OPAQUE_TYPE_SFI",          "IP_OPAQUE_TYPE_LTEP",
    "IP_OPAQUE_TYPE_AFT_NH",        "IP_OPAQUE_TYPE_RTEP",         "IP_OPAQUE_TYPE_ENCAP",
    "IP_OPAQUE_TYPE_POLICY",
};

const char *rib_test_opaque_type_name(uint32_t type)
{
    return type < IP_OPAQUE_TYPE_COUNT ? opaque_names[type] : "IP_OPAQUE_TYPE_UNKNOWN";
}

static void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v;
}

/* The templates differ by type only in their sizes and filler: the RIB
 * keys an opaque by its type and key bytes and carries its data as is. */
bool rib_test_opaque_init(rib_test_opaque *o, uint32_t type, const rib_test_opaque_override *ovr)
{
    memset(o, 0, sizeof(*o));
    if (type >= IP_OPAQUE_TYPE_COUNT)
        return false;
    o->type = type;
    o->key_size = type == IP_OPAQUE_TYPE_IPV6_ADJ ? 20 : 8;
    o->data_size = 16 + (type % 4) * 4;
    put_be32(o->key, 1);
    put_be32(o->key + 4, type == IP_OPAQUE_TYPE_AFT_NH && ovr ? ovr->aft_key_word : 0x100u + type);
    for (uint32_t i = 8; i < o->key_size; i++)
        o->key[i] = (uint8_t)(0x20 + i);
    for (uint32_t i = 0; i < o->data_size; i++)
        o->data[i] = (uint8_t)(type * 16 + i);
    if (ovr && ovr->key)
        memcpy(o->key, ovr->key, o->key_size);
    if (ovr && ovr->data)
        memcpy(o->data, ovr->data, o->data_size);
    return true;
}

rib_test_opaque test_rib_opaque_fixed[IP_OPAQUE_TYPE_COUNT];

void test_rib_opaque_fixed_init(void)
{
    rib_test_opaque fixed[IP_OPAQUE_TYPE_COUNT];
    const rib_test_opaque_override aft = {.aft_key_word = 0x60000000u};
    for (uint32_t t = 0; t < IP_OPAQUE_TYPE_COUNT; t++)
        rib_test_opaque_init(&fixed[t], t, t == IP_OPAQUE_TYPE_AFT_NH ? &aft : NULL);
    memcpy(test_rib_opaque_fixed, fixed, sizeof(fixed));
}

static bool opaque_item(const char *file, const char *func, int line, helper_opaque_args a, bool del)
{
    uint32_t afi = a.afi ? a.afi : COPRIN_IPV4;
    coprin_test_zeltf_conn_ctx *rib = &a.rib_array[afi];
    coprin_test_zeltf_protocol_ctx *proto = &a.proto_array[afi];
    const rib_test_opaque *o = a.opaque;
    if (!o) {
        zeltf_log_error_(file, func, line, "Failed: args.opaque. No opaque given");
        return false;
    }
    int res = coprin_batch_table_init(rib->rib_connp, rib->buff, proto->tableid, proto->protoid);
    coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res, "BATCH_BUFFER_SUCCESS, res",
                         file, func, line, "Failed to init table in batch buffer");
    res = del ? rib_batch_buffer_opaque_del_init(rib->rib_connp, rib->buff, o->type, o->key_size)
              : rib_batch_buffer_opaque_add_init(rib->rib_connp, rib->buff, o->type, o->key_size, o->data_size);
    coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res, "BATCH_BUFFER_SUCCESS, res",
                         file, func, line, "Failed to init opaque %s", rib_test_opaque_type_name(o->type));
    if (res == BATCH_BUFFER_SUCCESS) {
        res = rib_batch_buffer_opaque_set_key(rib->buff, o->key_size, o->key);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                             "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set opaque key");
        if (!del) {
            res = rib_batch_buffer_opaque_set_data(rib->buff, o->data_size, o->data);
            coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                                 "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to set opaque data");
        }
        res = rib_batch_buffer_opaque_set_done(rib->buff);
        coprin_test_check_rc(0, rib_batch_buffer_result_to_string, BATCH_BUFFER_SUCCESS, res,
                             "BATCH_BUFFER_SUCCESS, res", file, func, line, "Failed to finish opaque");
    }
    return !zeltf_error_logged();
}

bool helper_add_opaque_base(const char *file, const char *func, int line, helper_opaque_args a)
{
    return opaque_item(file, func, line, a, false);
}

bool helper_del_opaque_base(const char *file, const char *func, int line, helper_opaque_args a)
{
    return opaque_item(file, func, line, a, true);
}

bool coprin_test_zeltf_register_redist_base(const char *file, const char *func, int line, coprin_test_redist_args a)
{
    uint32_t afi = a.afi ? a.afi : COPRIN_IPV4;
    coprin_test_zeltf_conn_ctx *rib = &a.rib_array[afi];
    uint32_t table = a.proto_array[afi].tableid ? a.proto_array[afi].tableid : coprin_test_default_table(afi);
    const char *un = a.un_register ? "un-" : "";
    uint32_t count = 0;
    zumet rc = coprin_redist_batch_init2(rib->rib_connp, a.update_mode, 0);
    if (rc == 0) {
        if (a.update_mode == OPAQUES_CONSUMER) {
            rc = coprin_batch_register_as_opaque_consumer(rib->rib_connp, !a.un_register, table, a.opaque_flags, &count);
            if (rc)
                zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Could not %sregister for opaques", rc,
                                 zumet_strerror(rc), un);
        } else {
            rc = coprin_redist_batch_register_common(rib->rib_connp, !a.un_register, table, a.update_mode, a.flags,
                                                     a.opaque_flags, &count);
            if (rc)
                zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Could not %sregister for redist", rc,
                                 zumet_strerror(rc), un);
        }
    } else {
        zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Could not %sregister for %s", rc, zumet_strerror(rc), un,
                         a.update_mode == OPAQUES_CONSUMER ? "opaques" : "redist");
    }
    if (rc == 0) {
        rc = coprin_redist_batch_finish(rib->rib_connp, &count);
        if (rc)
            zeltf_log_error_(file, func, line, "zumet=0x%x (%s). Failed to send the batch registration request", rc,
                             zumet_strerror(rc));
    }
    return !zeltf_error_logged();
}
