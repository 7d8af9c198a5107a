#include "utils/input_bounds.h"

#include <google/protobuf/unknown_field_set.h>

namespace tessal {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Recursion is bounded: a decoded message nests at most the parser's own
// recursion limit, and the walk stops one level past maxDepth.
void scan(const Message &m, size_t level, size_t maxDepth,
          const std::function<bool(const FieldDescriptor &)> &skip, ProtoScan *out)
{
    if (level > out->depth)
        out->depth = level;
    if (level > maxDepth || out->unknownField)
        return;
    const Reflection *r = m.GetReflection();
    const google::protobuf::UnknownFieldSet &u = r->GetUnknownFields(m);
    if (u.field_count() > 0) {
        out->unknownField = u.field(0).number();
        out->unknownIn = m.GetDescriptor()->full_name();
        return;
    }
    std::vector<const FieldDescriptor *> fields;
    r->ListFields(m, &fields);
    for (const FieldDescriptor *f : fields) {
        if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || (skip && skip(*f)))
            continue;
        if (f->is_repeated()) {
            int n = r->FieldSize(m, f);
            for (int i = 0; i < n && !out->unknownField && out->depth <= maxDepth; i++)
                scan(r->GetRepeatedMessage(m, f, i), level + 1, maxDepth, skip, out);
        } else {
            scan(r->GetMessage(m, f), level + 1, maxDepth, skip, out);
        }
        if (out->unknownField || out->depth > maxDepth)
            return;
    }
}

}  // namespace

std::string jsonBoundError(std::string_view text, size_t maxDepth, size_t maxBytes)
{
    switch (plat_json_bounds(text.data(), text.size(), static_cast<unsigned>(maxDepth), maxBytes)) {
    case PLAT_JSON_TOO_LARGE:
        return "JSON text of " + std::to_string(text.size()) + " bytes is larger than " + std::to_string(maxBytes) +
               " bytes";
    case PLAT_JSON_TOO_DEEP:
        return "JSON text nests deeper than " + std::to_string(maxDepth) + " levels";
    default:
        return "";
    }
}

ProtoScan scanProto(const Message &m, size_t maxDepth, const std::function<bool(const FieldDescriptor &)> &skip)
{
    ProtoScan out;
    scan(m, 1, maxDepth, skip, &out);
    return out;
}

}  // namespace tessal
