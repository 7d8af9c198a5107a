// The check of a request's values by their YANG types, before any tree is
// built from them: the JSON value as RFC 7951 encodes it, a gNMI scalar by
// its text, and the keys that the path's elements name.
#include "yfed_road.h"

namespace yfe {

std::string Road::check_value(const std::vector<Elem> &elems, const Json &value, bool json) const
{
    if (elems.empty())
        return "";
    std::string module = elems[0].name.substr(0, elems[0].name.find(':'));
    const SchemaNode *sn = Schema::get().top(module, elems[0].name);
    std::string at = "/" + elems[0].name;
    for (size_t i = 0; sn; i++) {
        for (const auto &[k, v] : elems[i].keys) {
            const SchemaNode *key = sn->kind == SchemaNode::List ? sn->child(k) : nullptr;
            std::string why;
            if (key && key->kind == SchemaNode::Leaf && !Schema::value_ok(*key, v, &why))
                return "invalid-value\nInvalid key " + k + "=" + v.substr(0, 64) + " of " + at + " (type " +
                       key->type + "): " + why;
        }
        if (i + 1 == elems.size())
            break;
        sn = sn->child(elems[i + 1].name);
        at += "/" + elems[i + 1].name;
    }
    if (!sn)
        return "";
    std::string fault;
    if (json) {
        fault = Schema::check_json(*sn, value, at);
    } else if ((sn->kind == SchemaNode::Leaf || sn->kind == SchemaNode::LeafList) &&
               (value.is_string() || value.is_number() || value.is_boolean())) {
        std::string text = value.is_string() ? value.get<std::string>() : value.dump(), why;
        if (!Schema::value_ok(*sn, text, &why))
            fault = at + ": invalid value " + text.substr(0, 64) + " (type " + sn->type + "): " + why;
    }
    return fault.empty() ? "" : "invalid-value\n" + fault;
}

}  // namespace yfe
