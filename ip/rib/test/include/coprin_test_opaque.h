/*
 * Opaque objects of the cases: one template per opaque type, opaque adds
 * and deletes over a connection's batch buffer, and the redistribution and
 * opaque-consumer registrations.
 */
#ifndef COPRIN_TEST_OPAQUE_H
#define COPRIN_TEST_OPAQUE_H

#include "coprin_test_harness.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IP_OPAQUE_TYPE_ATTRIBUTE 0
#define IP_OPAQUE_TYPE_IPFRR 1
#define IP_OPAQUE_TYPE_IPV4_ADJ 14
#define IP_OPAQUE_TYPE_IPV6_ADJ 15
#define IP_OPAQUE_TYPE_AFT_NH 18
#define IP_OPAQUE_TYPE_POLICY 21
#define IP_OPAQUE_TYPE_COUNT 22

#define OPAQUES_CONSUMER 18
#define ROUTE_UPDATE2 10
#define COPRIN_PROTO_REG_IP_FRR 0x2ull
#define COPRIN_PROTO_REG_OPAQUE_ALL 0xfff87full
#define COPRIN_PROTO_REDIST_FLAG_DISABLE 0
#define COPRIN_PROTO_REDIST_FLAG_ENABLE 1

#define RIB_TEST_OPAQUE_MAX_BYTES 64

typedef struct rib_test_opaque {
    uint32_t type;
    uint32_t key_size;
    uint8_t key[RIB_TEST_OPAQUE_MAX_BYTES];
    uint32_t data_size;
    uint8_t data[RIB_TEST_OPAQUE_MAX_BYTES];
} rib_test_opaque;

/* What replaces a template's bytes: as many as the template's sizes. */
typedef struct rib_test_opaque_override {
    const void *key;
    const void *data;
    uint32_t aft_key_word; /* second key word of the AFT next-hop template */
} rib_test_opaque_override;

/* The template of an opaque type (0 to 21); the adjacency types take the
 * IPv4 choice from their type. False for another type. */
bool rib_test_opaque_init(rib_test_opaque *o, uint32_t type, const rib_test_opaque_override *ovr);
const char *rib_test_opaque_type_name(uint32_t type);

/* One opaque per type, indexed by type: each type's template, the AFT
 * next hop with 0x60000000 as its second key word. Rebuilt whole by each
 * call of test_rib_opaque_fixed_init. */
extern rib_test_opaque test_rib_opaque_fixed[IP_OPAQUE_TYPE_COUNT];
void test_rib_opaque_fixed_init(void);

typedef struct helper_opaque_args {
    coprin_test_zeltf_conn_ctx *rib_array;
    coprin_test_zeltf_protocol_ctx *proto_array;
    uint32_t afi;
    const rib_test_opaque *opaque;
} helper_opaque_args;
bool helper_add_opaque_base(const char *file, const char *func, int line, helper_opaque_args a);
bool helper_del_opaque_base(const char *file, const char *func, int line, helper_opaque_args a);
#define helper_add_opaque(...)                                                                                 \
    helper_add_opaque_base(CT_PLACE, (helper_opaque_args){.rib_array = ctx->rib, .proto_array = ctx->proto,    \
                                                          .afi = COPRIN_IPV4, __VA_ARGS__})
#define helper_del_opaque(...)                                                                                 \
    helper_del_opaque_base(CT_PLACE, (helper_opaque_args){.rib_array = ctx->rib, .proto_array = ctx->proto,    \
                                                          .afi = COPRIN_IPV4, __VA_ARGS__})

typedef struct coprin_test_redist_args {
    coprin_test_zeltf_conn_ctx *rib_array;
    coprin_test_zeltf_protocol_ctx *proto_array;
    uint32_t afi;
    uint16_t update_mode;
    uint32_t flags;
    uint64_t opaque_flags;
    bool un_register;
} coprin_test_redist_args;
/* One redistribution (or, in OPAQUES_CONSUMER mode, opaque-consumer)
 * registration batch for the table of the afi element of proto_array. */
bool coprin_test_zeltf_register_redist_base(const char *file, const char *func, int line, coprin_test_redist_args a);
#define coprin_test_zeltf_register_redist(...)                                                                 \
    coprin_test_zeltf_register_redist_base(CT_PLACE, (coprin_test_redist_args){.rib_array = ctx->rib,          \
                                                                               .proto_array = ctx->proto,      \
                                                                               .afi = COPRIN_IPV4, __VA_ARGS__})

#ifdef __cplusplus
}
#endif

#endif
