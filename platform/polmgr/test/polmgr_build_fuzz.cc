// polmgrd's tree-to-record builder on arbitrary trees: a native tree parsed
// from the input (either top) and the input read as a notice path.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "polmgr.h"
#include "yfw_dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    polmgr::Touched t;
    (void)polmgr::touched_by(text, &t);
    std::string err;
    ondel_yfw_datatree *top = yfw::parse_tree(text.data(), text.size(), {}, &err);
    if (!top)
        return 0;
    polmgr::Touched all;
    all.all_pmaps = all.all_cmaps = all.all_intfs = true;
    all.pmaps = {{polmgr::kTypeQos, "c1"}, {polmgr::kTypePbr, "gone"}};
    std::vector<polmgr::Item> items;
    std::vector<std::string> errors;
    polmgr::build(top, top, all, &items, &errors);
    yfw_tree_free(top);
    return 0;
}
