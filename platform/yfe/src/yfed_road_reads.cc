// Reads that the walkers answer only through a larger read: a leaf that
// they write only with its list entry.
#include "yfed_road.h"

namespace yfe {

namespace {

std::string local_part(const std::string &name)
{
    size_t c = name.find(':');
    return c == std::string::npos ? name : name.substr(c + 1);
}

// The member of obj that a path element names, with or without a module.
const Json *member_named(const Json &obj, const std::string &name)
{
    if (!obj.is_object())
        return nullptr;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (local_part(it.key()) == local_part(name))
            return &it.value();
    return nullptr;
}

}  // namespace

bool Road::leaf_of_entry(const Json &own, const std::vector<Elem> &elems, bool state, uint32_t type,
                         std::string *json, std::string *err)
{
    size_t k = elems.size() - 1;
    while (k > 0 && elems[k - 1].keys.empty())
        k--;
    if (k == 0)
        return false;
    // elems[k - 1] is the innermost entry named by its keys.
    std::vector<Elem> entry(elems.begin(), elems.begin() + static_cast<long>(k));
    std::string ej;
    if (!gnmi_read(own, entry, state, &ej, err, 0))
        return false;
    Json v;
    std::string perr;
    if (!parse_json(ej, &v, &perr))
        return false;
    const Json *at = &v;
    for (size_t i = k; at && i < elems.size(); i++)
        at = member_named(*at, elems[i].name);
    if (!at)
        return false;
    *json = dump(*at);
    bool none = false;
    (void)typed(elems, type, json, &none);
    if (none)
        json->clear();
    return !none;
}

}  // namespace yfe
