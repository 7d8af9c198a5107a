#include "kit/utils/input_bounds.h"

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

namespace {

// One pass over plain JSON (jsonQuickShape); every read is checked
// against the text's end first.
class QuickScan {
public:
    QuickScan(std::string_view t, size_t maxDepth) : t_(t), max_(maxDepth) {}

    JsonShape run()
    {
        ws();
        if (i_ >= t_.size())
            return JsonShape::Unsure;
        JsonShape top = kind(t_[i_]);
        if (top == JsonShape::Object && emptyContainerAt(i_, '}'))
            top = JsonShape::EmptyObject;
        if (top == JsonShape::Unsure || !value())
            return JsonShape::Unsure;
        ws();
        return i_ == t_.size() ? top : JsonShape::Unsure;
    }

private:
    static JsonShape kind(char c)
    {
        switch (c) {
        case '{':
            return JsonShape::Object;
        case '[':
            return JsonShape::Array;
        case '"':
            return JsonShape::String;
        case 't':
        case 'f':
            return JsonShape::Bool;
        case 'n':
            return JsonShape::Null;
        default:
            return c == '-' || (c >= '0' && c <= '9') ? JsonShape::Number : JsonShape::Unsure;
        }
    }

    bool emptyContainerAt(size_t at, char close) const
    {
        size_t j = at + 1;
        while (j < t_.size() && isWs(t_[j]))
            j++;
        return j < t_.size() && t_[j] == close;
    }

    static bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void ws()
    {
        while (i_ < t_.size() && isWs(t_[i_]))
            i_++;
    }
    bool at(char c)
    {
        ws();
        if (i_ < t_.size() && t_[i_] == c) {
            i_++;
            return true;
        }
        return false;
    }

    // Containers are followed with an explicit stack, not recursion.
    bool value()
    {
        char stack[kInputMaxDepth + 1];
        size_t depth = 0;
        for (;;) {
            ws();
            if (i_ >= t_.size())
                return false;
            char c = t_[i_];
            if (c == '{' || c == '[') {
                if (depth >= max_ || depth >= sizeof stack)
                    return false;
                stack[depth++] = c;
                i_++;
                if (at(c == '{' ? '}' : ']')) {
                    depth--;
                } else if (c == '{') {
                    if (!key())
                        return false;
                    continue;
                } else {
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // After a value: a comma goes on, a close ends its container.
            for (;;) {
                if (depth == 0)
                    return true;
                char open_c = stack[depth - 1];
                if (at(',')) {
                    if (open_c == '{' && !key())
                        return false;
                    break;
                }
                if (!at(open_c == '{' ? '}' : ']'))
                    return false;
                depth--;
            }
        }
    }

    bool key()
    {
        ws();
        return i_ < t_.size() && t_[i_] == '"' && string() && at(':');
    }

    bool scalar()
    {
        char c = t_[i_];
        if (c == '"')
            return string();
        if (c == 't')
            return word("true");
        if (c == 'f')
            return word("false");
        if (c == 'n')
            return word("null");
        return number();
    }

    bool word(std::string_view w)
    {
        if (t_.substr(i_, w.size()) != w)
            return false;
        i_ += w.size();
        return true;
    }

    bool string()
    {
        i_++;  // the opening quote
        while (i_ < t_.size()) {
            unsigned char c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                i_++;
                return true;
            }
            if (c < 0x20 || c >= 0x80)
                return false;
            if (c == '\\') {
                if (i_ + 1 >= t_.size())
                    return false;
                switch (t_[i_ + 1]) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    i_ += 2;
                    continue;
                default:
                    return false;
                }
            }
            i_++;
        }
        return false;
    }

    // An integer small enough for any integer type; fractions and
    // exponents are left to the parser.
    bool number()
    {
        if (t_[i_] == '-')
            i_++;
        size_t from = i_;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9')
            i_++;
        size_t digits = i_ - from;
        if (digits == 0 || digits > 18 || (digits > 1 && t_[from] == '0'))
            return false;
        return i_ >= t_.size() || (t_[i_] != '.' && t_[i_] != 'e' && t_[i_] != 'E');
    }

    std::string_view t_;
    size_t max_;
    size_t i_ = 0;
};

}  // namespace

JsonShape jsonQuickShape(std::string_view text, size_t maxDepth, size_t maxBytes)
{
    if (text.size() > maxBytes)
        return JsonShape::Unsure;
    return QuickScan(text, maxDepth).run();
}

ProtoScan scanProto(const Message &m, size_t maxDepth, const std::function<bool(const FieldDescriptor &)> &skip)
{
    ProtoScan out;
    scan(m, 1, maxDepth, skip, &out);
    return out;
}

}  // namespace tessal
