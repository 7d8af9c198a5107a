/* The configuration stand-in's line parser on arbitrary bytes. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "coprin_test_config.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* Static storage keeps 256 items off the stack; contents survive between inputs, so only the
       first n are checked. */
    static coprin_test_cfg_item items[COPRIN_TEST_CFG_ITEMS_MAX];
    size_t n = 0;
    char err[256];
    if (coprin_test_config_parse((const char *)data, size, items, COPRIN_TEST_CFG_ITEMS_MAX, &n, err, sizeof(err))) {
        for (size_t i = 0; i < n; i++) {
            if (!items[i].intf[0] || strlen(items[i].intf) > COPRIN_TEST_CFG_NAME_MAX)
                abort();
            /* The 32-bit cap binds family 4 alone: length 33 aborts for 4 but passes for 6, while
               129 aborts for every family. */
            if ((items[i].family == 4 && items[i].len > 32) || items[i].len > 128)
                abort();
        }
    }
    return 0;
}
