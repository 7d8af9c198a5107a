/*
 * Refuses gNMI requests that the service would misread or that exceed its limits. Two functions
 * work on the raw bytes: checkEntryCounts counts the outer entries without building messages, and
 * decodeRequest parses under a nesting limit. The per-RPC checks then take the decoded message,
 * look for unknown fields first and for bad paths, values or extensions after that, and return the
 * first failure. They rely on the nesting limit having been applied, because part of the walk is
 * recursive.
 */
#include "gnmi/gnmi_check.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/support/proto_buffer_reader.h>

#include "kit/flags.h"
#include "kit/utils/input_bounds.h"

namespace tessal::gnmi_srv {

namespace {

using grpc::Status;
using grpc::StatusCode;

Status fail(StatusCode c, const char *rpc, const std::string &m)
{
    return Status(c, std::string("gNMI: ") + rpc + ": " + m);
}

bool isExtension(const google::protobuf::FieldDescriptor &f)
{
    // Generated types have one descriptor each, so comparing pointers identifies the type. A field
    // that is not a message has a null message type and never matches.
    return f.message_type() == gnmi_ext::Extension::descriptor();
}

// Unknown fields outside the extensions (the nesting was bounded by
// decodeRequest).
Status checkMessage(const google::protobuf::Message &m, const char *rpc)
{
    ProtoScan s = scanProto(m, kInputMaxDepth, isExtension);
    if (s.unknownField)
        return fail(StatusCode::UNIMPLEMENTED, rpc,
                    "field " + std::to_string(s.unknownField) + " of " + s.unknownIn + " is not implemented");
    return Status::OK;
}

// A path in the deprecated element field would be read as the root: the
// front end reads elem only.
Status checkPath(const gnmi::Path &p, const char *rpc, const std::string &what)
{
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    // One entry in the old field is enough to refuse, even when elem is filled as well.
    if (p.element_size() > 0)
        return fail(StatusCode::INVALID_ARGUMENT, rpc,
                    what + ": path in the deprecated element field is not supported, use elem");
#pragma clang diagnostic pop
    return Status::OK;
}

bool jsonObjectText(const std::string &t)
{
    // Looks only at the first character that is not JSON white space: " {" passes, "[1]" and a
    // blank text do not. It does not show that the text is well formed.
    size_t b = t.find_first_not_of(" \t\r\n");
    return b != std::string::npos && t[b] == '{';
}

// Every JSON text of a value, those inside leaf lists too, within the bounds.
Status checkValue(const gnmi::TypedValue &v, const std::string &what)
{
    switch (v.value_case()) {
    case gnmi::TypedValue::kJsonVal:
    case gnmi::TypedValue::kJsonIetfVal: {
        const std::string &t = v.value_case() == gnmi::TypedValue::kJsonVal ? v.json_val() : v.json_ietf_val();
        std::string err = jsonBoundError(t);
        if (!err.empty())
            return fail(StatusCode::INVALID_ARGUMENT, "set", what + ": " + err);
        return Status::OK;
    }
    // Leaf lists can hold leaf lists. The recursion has no depth count of its own and depends on
    // the bound applied by decodeRequest.
    case gnmi::TypedValue::kLeaflistVal:
        for (const gnmi::TypedValue &e : v.leaflist_val().element())
            if (Status s = checkValue(e, what); !s.ok())
                return s;
        return Status::OK;
    default:
        return Status::OK;
    }
}

Status checkUpdate(const gnmi::Update &u, int prefixElems, const std::string &what)
{
    if (Status s = checkPath(u.path(), "set", what); !s.ok())
        return s;
    // The prefix counts towards every entry: with the limit of 64, a prefix of 60 elements and a
    // path of 4 pass, while a path of 5 is refused.
    int elems = prefixElems + u.path().elem_size();
    if (elems > kMaxPathElems)
        return fail(StatusCode::INVALID_ARGUMENT, "set",
                    what + ": path of more than " + std::to_string(kMaxPathElems) + " elements");
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    if (u.has_value())
        return fail(StatusCode::INVALID_ARGUMENT, "set",
                    what + ": value in the deprecated value field is not supported, use val");
#pragma clang diagnostic pop
    if (Status s = checkValue(u.val(), what); !s.ok())
        return s;
    // The root holds the whole tree, which is an object of modules.
    if (elems == 0 && u.has_val()) {
        const gnmi::TypedValue &v = u.val();
        // Any other kind of value, such as a string or a leaf list, leaves this false and is
        // refused at the root. An update with no val at all does not get here.
        bool object = (v.value_case() == gnmi::TypedValue::kJsonIetfVal && jsonObjectText(v.json_ietf_val())) ||
                      (v.value_case() == gnmi::TypedValue::kJsonVal && jsonObjectText(v.json_val()));
        if (!object)
            return fail(StatusCode::INVALID_ARGUMENT, "set", what + ": value at the root path is not a JSON object");
    }
    return Status::OK;
}

}  // namespace

bool decodeRequest(const grpc::ByteBuffer &bytes, google::protobuf::Message *req)
{
    // The reader wants a mutable buffer, so it gets a copy and the caller's buffer stays usable
    // for another pass.
    grpc::ByteBuffer copy(bytes);
    grpc::ProtoBufferReader reader(&copy);
    google::protobuf::io::CodedInputStream in(&reader);
    // The parser's limit counts only messages below the outer one, while the bound includes it. A
    // bound of 64 levels therefore becomes a limit of 63.
    in.SetRecursionLimit(static_cast<int>(kInputMaxDepth) - 1);
    // Parsing from a coded stream can also stop at a stray end-group tag and report success, so
    // the whole input must have been consumed too.
    return req->ParseFromCodedStream(&in) && in.ConsumedEntireMessage();
}

Status checkEntryCounts(const grpc::ByteBuffer &bytes, const char *rpc)
{
    using google::protobuf::internal::WireFormatLite;
    // Every other name is counted by the rules of a Set.
    bool get = std::string(rpc) == "get";
    grpc::ByteBuffer copy(bytes);
    grpc::ProtoBufferReader reader(&copy);
    google::protobuf::io::CodedInputStream in(&reader);
    // Indexed by field number. Field 2 holds the paths of a Get and the deletes of a Set; 3 and 4
    // are a Set's replaces and updates. Higher numbers than 7 are skipped uncounted.
    int64_t n[8] = {};
    // Only the outer message's fields are walked; what does not decode is
    // refused by the decode that follows.
    while (uint32_t tag = in.ReadTag()) {
        uint32_t field = WireFormatLite::GetTagFieldNumber(tag);
        if (field < 8)
            n[field]++;
        if (!WireFormatLite::SkipField(&in, tag))
            break;
    }
    const Flags &f = flags();
    if (get && n[2] > f.max_get_paths)
        return fail(StatusCode::RESOURCE_EXHAUSTED, rpc,
                    std::to_string(n[2]) + " paths in one request, at most " + std::to_string(f.max_get_paths));
    if (!get && n[2] > f.max_set_deletes)
        return fail(StatusCode::RESOURCE_EXHAUSTED, rpc,
                    std::to_string(n[2]) + " deletes in one request, at most " + std::to_string(f.max_set_deletes));
    // Replaces and updates share one limit: if it were 1000, 600 replaces with 500 updates would
    // be refused although each number alone fits.
    if (!get && n[3] + n[4] > f.max_set_updates)
        return fail(StatusCode::RESOURCE_EXHAUSTED, rpc,
                    std::to_string(n[3] + n[4]) + " replaces and updates in one request, at most " +
                        std::to_string(f.max_set_updates));
    return Status::OK;
}

bool extensionUnknown(const gnmi_ext::Extension &e)
{
    return scanProto(e).unknownField != 0;
}

Status checkSetRequest(const gnmi::SetRequest &req)
{
    // Unknown fields come first, so a request from a later schema gets UNIMPLEMENTED rather than a
    // complaint about a path. Unlike for Get and Subscribe, the kinds of extension are not judged
    // here.
    if (Status s = checkMessage(req, "set"); !s.ok())
        return s;
    if (Status s = checkPath(req.prefix(), "set", "prefix"); !s.ok())
        return s;
    int prefixElems = req.prefix().elem_size();
    for (int i = 0; i < req.delete__size(); i++) {
        // The index counts from 0 within its own list, so the client can find the entry named in
        // the error.
        std::string what = "delete " + std::to_string(i);
        if (Status s = checkPath(req.delete_(i), "set", what); !s.ok())
            return s;
        if (prefixElems + req.delete_(i).elem_size() > kMaxPathElems)
            return fail(StatusCode::INVALID_ARGUMENT, "set",
                        what + ": path of more than " + std::to_string(kMaxPathElems) + " elements");
    }
    for (int i = 0; i < req.replace_size(); i++)
        if (Status s = checkUpdate(req.replace(i), prefixElems, "replace " + std::to_string(i)); !s.ok())
            return s;
    for (int i = 0; i < req.update_size(); i++)
        if (Status s = checkUpdate(req.update(i), prefixElems, "update " + std::to_string(i)); !s.ok())
            return s;
    return Status::OK;
}

Status checkGetRequest(const gnmi::GetRequest &req)
{
    if (Status s = checkMessage(req, "get"); !s.ok())
        return s;
    if (Status s = checkPath(req.prefix(), "get", "prefix"); !s.ok())
        return s;
    for (int i = 0; i < req.path_size(); i++)
        if (Status s = checkPath(req.path(i), "get", "path " + std::to_string(i)); !s.ok())
            return s;
    return checkReadExtensions(req.extension(), "get");
}

Status checkSubscribeRequest(const gnmi::SubscribeRequest &req)
{
    if (Status s = checkMessage(req, "subscribe"); !s.ok())
        return s;
    // A message without a subscription list, such as a poll, has no paths to check and goes
    // straight to its extensions.
    if (req.has_subscribe()) {
        const gnmi::SubscriptionList &l = req.subscribe();
        if (Status s = checkPath(l.prefix(), "subscribe", "prefix"); !s.ok())
            return s;
        for (int i = 0; i < l.subscription_size(); i++)
            if (Status s = checkPath(l.subscription(i).path(), "subscribe", "subscription path " + std::to_string(i));
                !s.ok())
                return s;
    }
    return checkReadExtensions(req.extension(), "subscribe");
}

Status checkReadExtensions(const google::protobuf::RepeatedPtrField<gnmi_ext::Extension> &exts, const char *rpc)
{
    for (const gnmi_ext::Extension &e : exts) {
        // Master arbitration passes here without being acted on.
        if (extensionUnknown(e) || e.has_registered_ext())
            return fail(StatusCode::UNIMPLEMENTED, rpc, "Unsupported extension");
    }
    return Status::OK;
}

}  // namespace tessal::gnmi_srv
