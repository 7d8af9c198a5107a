// The texts of a message that does not decode or cannot be encoded, as the
// framework gives them to a client, and the check behind them: every string
// field (not bytes) holds UTF-8.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/common.h>

namespace tessal::wire {

constexpr char kInvalidUtf8[] = "string field contains invalid UTF-8";

using TypeSet = std::unordered_set<const google::protobuf::Descriptor *>;

// The message types reachable from d that hold a string field, d included
// when it does: a walk looks only into those.
inline void stringBearing(const google::protobuf::Descriptor *d, TypeSet *out, TypeSet *seen)
{
    if (!seen->insert(d).second)
        return;
    bool has = false;
    for (int i = 0; i < d->field_count(); i++) {
        const google::protobuf::FieldDescriptor *f = d->field(i);
        if (f->type() == google::protobuf::FieldDescriptor::TYPE_STRING)
            has = true;
        else if (f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
            stringBearing(f->message_type(), out, seen);
            has = has || out->count(f->message_type());
        }
    }
    // A type met again through a cycle before it was judged is judged by
    // the walk that reaches it first; the schema has no cycles.
    if (has)
        out->insert(d);
}

// True when every string field set in m (and in the messages it holds) is
// UTF-8. Types holding no string are not walked.
inline bool validUtf8(const google::protobuf::Message &m, const TypeSet &bearing)
{
    if (!bearing.count(m.GetDescriptor()))
        return true;
    const google::protobuf::Reflection *r = m.GetReflection();
    std::vector<const google::protobuf::FieldDescriptor *> fs;
    r->ListFields(m, &fs);
    std::string scratch;
    for (const google::protobuf::FieldDescriptor *f : fs) {
        if (f->type() == google::protobuf::FieldDescriptor::TYPE_STRING) {
            int n = f->is_repeated() ? r->FieldSize(m, f) : 1;
            for (int i = 0; i < n; i++) {
                const std::string &s = f->is_repeated() ? r->GetRepeatedStringReference(m, f, i, &scratch)
                                                        : r->GetStringReference(m, f, &scratch);
                if (!google::protobuf::internal::IsStructurallyValidUTF8(s.data(), static_cast<int>(s.size())))
                    return false;
            }
        } else if (f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE &&
                   bearing.count(f->message_type())) {
            int n = f->is_repeated() ? r->FieldSize(m, f) : 1;
            for (int i = 0; i < n; i++)
                if (!validUtf8(f->is_repeated() ? r->GetRepeatedMessage(m, f, i) : r->GetMessage(m, f), bearing))
                    return false;
        }
    }
    return true;
}

// The status text of a request that did not decode into partial (what the
// decoder kept of it): the request of a unary call, or a message received
// on a stream (the request of a call whose server streams included).
inline std::string decodeFailure(const google::protobuf::Message &partial, const TypeSet &bearing, bool unary)
{
    // The decoder stops at a string that is not UTF-8 with the string
    // already stored, so a walk of what it kept tells the two apart.
    std::string why = validUtf8(partial, bearing) ? "failed to unmarshal " + partial.GetDescriptor()->full_name()
                                                  : kInvalidUtf8;
    return (unary ? "grpc: error unmarshalling request: " : "grpc: failed to unmarshal the received message: ") + why;
}

inline std::string decodeFailure(const google::protobuf::Message &partial, bool unary)
{
    TypeSet bearing, seen;
    stringBearing(partial.GetDescriptor(), &bearing, &seen);
    return decodeFailure(partial, bearing, unary);
}

// The status text of a reply holding a string that is not UTF-8.
inline std::string encodeFailure() { return std::string("grpc: error while marshaling: ") + kInvalidUtf8; }

}  // namespace tessal::wire
