// gNMI Get and Set request bytes of any shape decode or are refused, and
// every value they carry is checked and typed by the schema table without
// a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "yfed_gnmi.h"
#include "yfed_schema.h"

namespace {

// The table's node at the path's elements, or nullptr.
const yfe::SchemaNode *node_of(const std::vector<yfe::Elem> &elems)
{
    if (elems.empty())
        return nullptr;
    const std::string &top = elems[0].name;
    size_t c = top.find(':');
    const yfe::SchemaNode *n = c == std::string::npos ? nullptr : yfe::Schema::get().top(top.substr(0, c), top);
    for (size_t i = 1; n && i < elems.size(); i++)
        n = n->child(elems[i].name);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size), err;
    yfe::GetReq get;
    if (yfe::decode_get(bytes, &get, &err))
        for (const yfe::Path &p : get.paths)
            (void)yfe::path_text(yfe::joined(get.prefix, p));
    yfe::SetReq set;
    if (!yfe::decode_set(bytes, &set, &err))
        return 0;
    for (const auto *list : {&set.repl, &set.upd})
        for (const yfe::Update &u : *list) {
            const yfe::SchemaNode *n = node_of(yfe::joined(set.prefix, u.path));
            if (!n || !u.has_value)
                continue;
            (void)yfe::Schema::check_json(*n, u.value, "/");
            yfe::Json typed = u.value;
            yfe::Schema::type_value(*n, &typed);
            std::string why;
            if (u.value.is_string())
                (void)yfe::Schema::value_ok(*n, u.value.get<std::string>(), &why);
        }
    return 0;
}
