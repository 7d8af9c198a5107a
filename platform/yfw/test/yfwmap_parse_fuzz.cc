// Fuzzer of the request-tree parser (XML and JSON).
#include <stddef.h>
#include <stdint.h>

#include "yfw_dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const yfw::ModuleTable modules{{"openconfig-system", "http://openconfig.net/yang/system"}};
    std::string err;
    ondel_yfw_datatree *t = yfw::parse_tree((const char *)data, size, modules, &err);
    if (t) {
        (void)yfw_tree_count(t);
        yfw_tree_free(t);
    }
    return 0;
}
