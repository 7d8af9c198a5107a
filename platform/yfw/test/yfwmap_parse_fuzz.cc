// Fuzzer of the request-tree parsers (XML, JSON, gNMI values) and the JSON writer.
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
        (void)yfw::tree_to_json(t);
        yfw_tree_free(t);
    }
    // A gNMI value under a node of a path.
    ondel_yfw_datatree *n = yfw_tree_new("system", nullptr, "http://openconfig.net/yang/system");
    if (yfw::parse_json_into((const char *)data, size, modules, n, &err))
        (void)yfw::tree_to_json(n);
    yfw_tree_free(n);
    return 0;
}
