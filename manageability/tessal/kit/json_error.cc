#include "kit/json_error.h"

#include <nlohmann/json.hpp>

#include "kit/utils/input_bounds.h"

namespace tessal {

namespace {

constexpr size_t kErrTextMax = 200;  // bytes of an undecodable answer kept
const char *const kSep = ": ";

// Length of the valid UTF-8 sequence at s[i], 0 when invalid.
size_t utf8_len(const std::string &s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; k < n; k++) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 2)
            return 0;
        cp = (cp << 6) | (d & 0x3f);
    }
    static const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

std::string trim_dot(std::string s)
{
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

std::string cut(const std::string &s)
{
    return s.size() > kErrTextMax ? s.substr(0, kErrTextMax) : s;
}

// Reads an optional text member; false when present with another kind.
bool get_text(const nlohmann::json &o, const char *key, std::string *out)
{
    auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    *out = it->get<std::string>();
    return true;
}

std::string detail(const YFEDErrorInfo &i)
{
    return !i.BadElement.empty() ? i.BadElement : !i.BadAttribute.empty() ? i.BadAttribute : i.BadNamespace;
}

bool decode_error(const nlohmann::json &o, YFEDError *e)
{
    if (o.is_null())
        return true;
    if (!o.is_object())
        return false;
    if (!get_text(o, "error-type", &e->ErrorType) || !get_text(o, "error-tag", &e->ErrorTag) ||
        !get_text(o, "error-app-tag", &e->ErrorAppTag) || !get_text(o, "error-path", &e->ErrorPath) ||
        !get_text(o, "error-severity", &e->ErrorSeverity) || !get_text(o, "error-message", &e->ErrorMessage))
        return false;
    auto info = o.find("error-info");
    if (info == o.end() || info->is_null())
        return true;
    if (!info->is_object())
        return false;
    YFEDErrorInfo &i = e->ErrorInfo;
    return get_text(*info, "bad-element", &i.BadElement) && get_text(*info, "bad-attribute", &i.BadAttribute) &&
           get_text(*info, "bad-namespace", &i.BadNamespace);
}

// The object under key of a decoded top level; false on a kind mismatch.
bool member_object(const nlohmann::json &top, const char *key, nlohmann::json *out)
{
    if (!top.is_object())
        return false;
    auto it = top.find(key);
    if (it == top.end() || it->is_null()) {
        *out = nlohmann::json::object();
        return true;
    }
    if (!it->is_object())
        return false;
    *out = *it;
    return true;
}

}  // namespace

std::string json_quote(const std::string &s)
{
    static const char hex[] = "0123456789abcdef";
    std::string o = "\"";
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t n = utf8_len(s, i);
            if (n == 0) {
                o += "\\ufffd";
                i++;
                continue;
            }
            if (n == 3 && c == 0xe2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(s[i + 2]) & 0xfe) == 0xa8) {
                o += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            } else {
                o.append(s, i, n);
            }
            i += n;
            continue;
        }
        switch (c) {
        case '"':
            o += "\\\"";
            break;
        case '\\':
            o += "\\\\";
            break;
        case '\n':
            o += "\\n";
            break;
        case '\r':
            o += "\\r";
            break;
        case '\t':
            o += "\\t";
            break;
        default:
            if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                o += "\\u00";
                o += hex[c >> 4];
                o += hex[c & 0xf];
            } else {
                o += static_cast<char>(c);
            }
        }
        i++;
    }
    return o + "\"";
}

std::string encodeTessalErrorResponse(const TessalErrorResponse &r, bool *failed)
{
    if (failed)
        *failed = false;
    std::string list;
    for (const TessalError &te : r.ErrorsRsp.ErrorsSlc) {
        std::string e = "{\"error-type\":" + json_quote(te.ErrorType);
        auto opt = [&e](const char *key, const std::string &v) {
            if (!v.empty())
                e += std::string(",\"") + key + "\":" + json_quote(v);
        };
        opt("error-tag", te.ErrorTag);
        opt("error-severity", te.ErrorSeverity);
        opt("error-path", te.ErrorPath);
        opt("error-message", te.ErrorMessage);
        opt("error-info", te.ErrorInfo);
        list += (list.empty() ? "" : ",") + e + "}";
    }
    return "{\"zorvane-grpc:errors\":{\"error\":[" + list + "]}}";
}

std::string TessalJSONErrorGenericGen(const std::string &type, const std::string &tag, const std::string &path,
                                      const std::string &msg, const std::string &info, bool *failed)
{
    TessalErrorResponse r;
    r.ErrorsRsp.ErrorsSlc.push_back(TessalError{type, tag, "error", path, msg, info});
    return encodeTessalErrorResponse(r, failed);
}

bool decodeYFEDErrorsJSON(const std::string &text, YFEDErrorsJSON *out)
{
    *out = {};
    try {
        nlohmann::json top = parseJsonOrDiscarded<nlohmann::json>(text), errs;
        if (!member_object(top, "ietf-restconf:errors", &errs))
            return false;
        auto it = errs.find("error");
        return it == errs.end() || decode_error(*it, &out->Errors.Error);
    } catch (const std::exception &) {
        return false;
    }
}

bool decodeYFEDGRPCErrorsJSON(const std::string &text, YFEDGRPCErrorsJSON *out)
{
    *out = {};
    try {
        nlohmann::json top = parseJsonOrDiscarded<nlohmann::json>(text), errs;
        if (!member_object(top, "zorvane-grpc:errors", &errs))
            return false;
        auto it = errs.find("error");
        if (it == errs.end() || it->is_null())
            return true;
        if (!it->is_array())
            return false;
        for (const auto &el : *it) {
            YFEDGRPCError fe;
            if (!decode_error(el, &fe))
                return false;
            out->Errors.Error.push_back(fe);
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

std::string errorBody(const std::string &tag, const std::string &msg)
{
    bool failed = false;
    std::string b = TessalJSONErrorGenericGen("protocol", tag, "", msg, "", &failed);
    return failed ? msg : b;
}

std::string status_text(const grpc::Status &st)
{
    static const char *names[] = {"OK",
                                  "Canceled",
                                  "Unknown",
                                  "InvalidArgument",
                                  "DeadlineExceeded",
                                  "NotFound",
                                  "AlreadyExists",
                                  "PermissionDenied",
                                  "ResourceExhausted",
                                  "FailedPrecondition",
                                  "Aborted",
                                  "OutOfRange",
                                  "Unimplemented",
                                  "Internal",
                                  "Unavailable",
                                  "DataLoss",
                                  "Unauthenticated"};
    int c = static_cast<int>(st.error_code());
    std::string name = c >= 0 && c <= 16 ? names[c] : "Code(" + std::to_string(c) + ")";
    return "rpc error: code = " + name + " desc = " + st.error_message();
}

std::optional<std::string> yfedAPIReplyError(const std::string &prefix, const std::optional<std::string> &err,
                                             const std::optional<std::string> &reply, bool strip_path)
{
    if (err) {
        const std::string &t = *err;
        const std::string key = "\"error-path";
        size_t at = t.find(key);
        if (strip_path && t.find("error-path") != std::string::npos && at != std::string::npos) {
            std::string head = t.substr(0, at);
            while (!head.empty() && head.back() == '\n')
                head.pop_back();
            size_t after = at + key.size();
            size_t next = t.find(key, after);
            std::string tail = t.substr(after, next == std::string::npos ? std::string::npos : next - after);
            size_t comma = tail.find(',');
            if (comma != std::string::npos) {
                tail = tail.substr(comma + 1);
                size_t b = tail.find_first_not_of(" \t\r\n\v\f");
                size_t e = tail.find_last_not_of(" \t\r\n\v\f");
                tail = b == std::string::npos ? "" : tail.substr(b, e - b + 1);
                return prefix + kSep + head + tail;
            }
        }
        return prefix + kSep + t;
    }
    if (!reply || reply->find("ietf-restconf:errors") == std::string::npos)
        return std::nullopt;
    YFEDErrorsJSON dec;
    bool ok = decodeYFEDErrorsJSON(*reply, &dec);
    const YFEDError &fe = dec.Errors.Error;
    if (!ok)
        return prefix + kSep + cut(*reply);
    std::string r = prefix + kSep + trim_dot(fe.ErrorMessage);
    if (!detail(fe.ErrorInfo).empty())
        r += kSep + detail(fe.ErrorInfo);
    return r;
}

std::optional<std::string> yfedGRPCError(const std::string &prefix, const std::optional<std::string> &err,
                                         bool omit_path)
{
    if (!err)
        return std::nullopt;
    const std::string &t = *err;
    if (t.find("zorvane-grpc:errors") == std::string::npos)
        return prefix + kSep + t;
    YFEDGRPCErrorsJSON dec;
    bool ok = decodeYFEDGRPCErrorsJSON(t, &dec);
    const std::vector<YFEDGRPCError> &list = dec.Errors.Error;
    if (!ok)
        return prefix + kSep + cut(t);
    if (list.empty())
        return std::nullopt;
    const YFEDGRPCError &fe = list[0];
    std::string r = prefix + kSep + trim_dot(fe.ErrorTag);
    if (!fe.ErrorMessage.empty())
        r += kSep + trim_dot(fe.ErrorMessage);
    if (!fe.ErrorPath.empty() && !omit_path)
        r += kSep + fe.ErrorPath;
    if (!detail(fe.ErrorInfo).empty())
        r += kSep + detail(fe.ErrorInfo);
    return r;
}

}  // namespace tessal
