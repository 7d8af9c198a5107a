/* The folders coprin_test registers, in the order "run all" runs them. */
#include "coprin_test_suites.h"

void cofo_client_lib_tests_register(zeltf_folder_t *parent);
void rib_lib_common_utils_tests_register(zeltf_folder_t *parent);
void rib_path_features_test_register(zeltf_folder_t *parent);
void rib_lib_route_features_tests_register(zeltf_folder_t *parent);
void ISSU_tests_register(zeltf_folder_t *parent);
void rib_local_labels_test_register(zeltf_folder_t *parent);
void nh_tests_register(zeltf_folder_t *parent);

void coprin_test_register_suites(zeltf_folder_t *parent)
{
    cofo_client_lib_tests_register(parent);
    rib_lib_common_utils_tests_register(parent);
    rib_lib_route_features_tests_register(parent);
    rib_path_features_test_register(parent);
    nh_tests_register(parent);
    rib_local_labels_test_register(parent);
    ISSU_tests_register(parent);
}
