/*
 * LDP from the cases: configured on or off through the configuration
 * stand-in's LDP item, told to follow a BGP instance with its test
 * command, and read through its show command (the platform's LDP
 * stand-in).
 */
#ifndef COPRIN_TEST_LDP_H
#define COPRIN_TEST_LDP_H

#include <stdbool.h>
#include <stdint.h>

#include "coprin_test_check.h"
#include "coprin_test_show.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hard checks; enabling waits up to 10 s for LDP's show to say it is up. */
void helper_configure_ldp_base(const char *file, const char *func, int line, bool enable);
#define helper_configure_ldp(on) helper_configure_ldp_base(CT_PLACE, (on))

typedef struct helper_ldp_redist_args {
    bool redist;
    const char *instance;
    uint32_t table_id; /* 0: 0xe0000000 */
} helper_ldp_redist_args;
void helper_trigger_ldp_redist_bgp_base(const char *file, const char *func, int line, helper_ldp_redist_args a);
#define helper_trigger_ldp_redist_bgp(...)                                                                     \
    helper_trigger_ldp_redist_bgp_base(CT_PLACE, (helper_ldp_redist_args){__VA_ARGS__})

/* LDP's bindings of VRF default for prefix (text with length) into out;
 * false, logged, when the command fails. */
bool helper_show_ldp_bindings_base(const char *file, const char *func, int line, helper_show_output *out,
                                   const char *prefix);
#define helper_show_ldp_bindings(outp, prefix) helper_show_ldp_bindings_base(CT_PLACE, (outp), (prefix))

#ifdef __cplusplus
}
#endif

#endif
