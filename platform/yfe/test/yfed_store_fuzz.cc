// Edit requests, paths and CLI text of any shape leave the tree valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "yfed_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string t(reinterpret_cast<const char *>(data), size);
    // The library's own parser: instantiating the JSON parser here as well
    // made this file as costly to compile as the library.
    yfe::Json req, tree;
    std::string err;
    yfe::parse_json(R"({"a":{"b":1,"c":[1,2]},"d":"x"})", &tree, &err);
    // Where the quick reader answers, the general parser gives the same.
    yfe::Json quick, full;
    if (yfe::parse_json_plain(t, &quick) &&
        (!yfe::parse_json_full(t, &full, &err) || quick.dump() != full.dump() || quick.type() != full.type()))
        abort();
    if (yfe::parse_json(t, &req, &err)) {
        yfe::select(tree, req);
        yfe::apply_edit(&tree, req, static_cast<int>(size % 6));
        yfe::dump(tree);
    }
    if (yfe::cli_to_json(t, &req, &err))
        yfe::apply_edit(&tree, req, 1);
    return 0;
}
