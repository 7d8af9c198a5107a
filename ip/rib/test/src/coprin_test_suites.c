/* The folders coprin_test registers, in the order "run all" runs them. */
#include "coprin_test_suites.h"

void coprin_test_register_suites(zeltf_folder_t *parent)
{
    (void)parent;
}
