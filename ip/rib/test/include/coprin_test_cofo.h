/*
 * Parts of the folder cofo_client_lib_tests that its own tests drive
 * without a RIB: each runs in a case of a folder whose cookie is
 * cookie_size bytes.
 */
#ifndef COPRIN_TEST_COFO_H
#define COPRIN_TEST_COFO_H

#include <stddef.h>

#include "tarnel/rib_lib_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A fetch of opaque updates into the callback given. */
typedef void (*cofo_fetch_fn)(rib_opaque_update_func_pointer cb);

typedef struct coprin_test_cofo_parts_t {
    size_t cookie_size;
    /* The fixed table's twenty opaques added in type order, each checked
     * to hold its own type before it is added. */
    void (*add_the_twenty)(void);
    /* The callback that counts opaque updates into the folder's spy. */
    rib_opaque_update_func_pointer count_opaque;
    /* The full-table registration's check: the fetch delivers no opaque. */
    void (*expect_no_opaque)(cofo_fetch_fn fetch);
} coprin_test_cofo_parts_t;
extern const coprin_test_cofo_parts_t coprin_test_cofo_parts;

#ifdef __cplusplus
}
#endif

#endif
