// The daemon's JSON error body and the conversions of the front end's error
// answers into one line of text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

namespace tessal {

// The daemon's own error body; members written in this order.
struct TessalError {
    std::string ErrorType;  // always written
    std::string ErrorTag, ErrorSeverity, ErrorPath, ErrorMessage, ErrorInfo;
};
struct TessalErrors {
    std::vector<TessalError> ErrorsSlc;  // "error"
};
struct TessalErrorResponse {
    TessalErrors ErrorsRsp;  // "zorvane-grpc:errors"
};
// Compact encoding of a body; *failed set only when the writer fails.
std::string encodeTessalErrorResponse(const TessalErrorResponse &r, bool *failed = nullptr);

// The front end's error answers.
struct YFEDErrorInfo {
    std::string BadElement, BadAttribute, BadNamespace;
};
struct YFEDError {
    std::string ErrorType, ErrorTag, ErrorAppTag, ErrorPath, ErrorSeverity, ErrorMessage;
    YFEDErrorInfo ErrorInfo;
};
struct YFEDGRPCError : YFEDError {};  // same members and rules
struct YFEDErrors {
    YFEDError Error;  // one object
};
struct YFEDErrorsJSON {
    YFEDErrors Errors;  // "ietf-restconf:errors"
};
struct YFEDGRPCErrors {
    std::vector<YFEDGRPCError> Error;  // an array
};
struct YFEDGRPCErrorsJSON {
    YFEDGRPCErrors Errors;  // "zorvane-grpc:errors"
};
// Whole-text decoders: false when the text does not fit the shape.
bool decodeYFEDErrorsJSON(const std::string &text, YFEDErrorsJSON *out);
bool decodeYFEDGRPCErrorsJSON(const std::string &text, YFEDGRPCErrorsJSON *out);

// Compact body {"zorvane-grpc:errors":{"error":[{...}]}} with severity
// "error"; <, > and & written as \u003c, \u003e, \u0026. *failed is set only
// when the writer fails (never for valid texts).
std::string TessalJSONErrorGenericGen(const std::string &type, const std::string &tag, const std::string &path,
                                      const std::string &msg, const std::string &info, bool *failed = nullptr);
// Shorthand used by the services: type "protocol", empty path and info; the
// bare message when the writer fails.
std::string errorBody(const std::string &tag, const std::string &msg);

// A JSON string literal as the daemon writes it.
std::string json_quote(const std::string &s);

// Text of an error that carries a gRPC status.
std::string status_text(const grpc::Status &st);

// Answers of reads and actions; none when there is nothing to report.
std::optional<std::string> yfedAPIReplyError(const std::string &prefix, const std::optional<std::string> &err,
                                             const std::optional<std::string> &reply, bool strip_path);
// Answers of edits and commits.
std::optional<std::string> yfedGRPCError(const std::string &prefix, const std::optional<std::string> &err,
                                         bool omit_path);

}  // namespace tessal
