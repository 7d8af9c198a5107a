/* Parts of the folder rib_path_features_test that its own tests drive
 * without a RIB. */
#ifndef COPRIN_TEST_PATH_FEATURES_H
#define COPRIN_TEST_PATH_FEATURES_H

#include "coprin_test_show.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct coprin_test_path_features_parts_t {
    /* A retry loop over the shared-path (with lists, the path-list) show of
     * the arguments until every line is found; each capture is freed. */
    void (*sp_show_loop)(bool lists, helper_show_args a, const char *const *lines);
} coprin_test_path_features_parts_t;
extern const coprin_test_path_features_parts_t coprin_test_path_features_parts;

#ifdef __cplusplus
}
#endif

#endif
