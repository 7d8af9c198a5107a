/* A row of a table whose case is not built yet: it fails when run, and the
 * folder's script skips it naming what it waits for. */
#ifndef COPRIN_TEST_NOT_BUILT_H
#define COPRIN_TEST_NOT_BUILT_H

#include "zeltf.h"

#define COPRIN_TEST_NOT_BUILT(fn)                                                                             \
    static void fn(void) { zeltf_log_error_(__FILE__, __func__, __LINE__, "Case not built yet"); }

#endif
