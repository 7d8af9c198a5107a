/* Every suite's registration, called once at start with the root folder. */
#ifndef COPRIN_TEST_SUITES_H
#define COPRIN_TEST_SUITES_H

#include "zeltf.h"

#ifdef __cplusplus
extern "C" {
#endif

void coprin_test_register_suites(zeltf_folder_t *parent);

#ifdef __cplusplus
}
#endif

#endif
