// Edit requests, paths and CLI text of any shape leave the tree valid.
#include <cstddef>
#include <cstdint>
#include <string>

#include "yfed_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string t(reinterpret_cast<const char *>(data), size);
    yfe::Json req, tree = yfe::Json::parse(R"({"a":{"b":1,"c":[1,2]},"d":"x"})");
    std::string err;
    if (yfe::parse_json(t, &req, &err)) {
        yfe::select(tree, req);
        yfe::apply_edit(&tree, req, static_cast<int>(size % 6));
        yfe::dump(tree);
    }
    if (yfe::cli_to_json(t, &req, &err))
        yfe::apply_edit(&tree, req, 1);
    return 0;
}
