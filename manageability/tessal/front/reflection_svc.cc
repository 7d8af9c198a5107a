/*
 * Serves gRPC server reflection, telling clients which services run here and handing out their
 * schemas. Each message on the stream is read as raw bytes, held to a size limit, decoded,
 * answered from the descriptors compiled into the process, and written back before the next is
 * read. A failed lookup is reported inside a response and the stream goes on; an oversized or
 * undecodable message ends the stream with a status. Nothing is kept between requests.
 */
#include "front/reflection_svc.h"

#include <malloc.h>
#include <set>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/impl/codegen/method_handler.h>
#include <grpcpp/impl/codegen/rpc_service_method.h>

#include "front/call_guard.h"
#include "front/services.h"
#include "reflection.pb.h"
#include "stream_read.h"

namespace tessal {

namespace {

namespace rpb = grpc::reflection::v1alpha;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorProto;

// Has to match the schema's service and method names, since clients call this path.
constexpr char kMethod[] = "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo";

// Callers are not asked who they are, so a request is read as bytes and
// held to this before anything is decoded; a real one is a few hundred.
constexpr size_t kReflectionLimit = 64 << 10;

using RawStream = grpc::ServerReaderWriter<grpc::ByteBuffer, grpc::ByteBuffer>;

class ReflectionService : public grpc::Service {
public:
    ReflectionService()
    {
        // Using ByteBuffer for both directions keeps the library from decoding messages itself.
        // The guard fetches handlers by their position in the schema, so this must stay the first
        // method added. The handler keeps a raw this, so the service has to outlive it.
        AddMethod(new grpc::internal::RpcServiceMethod(
            kMethod, grpc::internal::RpcMethod::BIDI_STREAMING,
            new grpc::internal::BidiStreamingHandler<ReflectionService, grpc::ByteBuffer, grpc::ByteBuffer>(
                [](ReflectionService *s, grpc::ServerContext *, RawStream *st) { return s->info(st); }, this)));
    }

private:
    // Runs until the client stops sending, a message is refused, or a write fails.
    grpc::Status info(RawStream *st)
    {
        size_t largest = 0;
        grpc::Status out = grpc::Status::OK;
        grpc::ByteBuffer bb;
        while (st->Read(&bb)) {
            size_t len = bb.Length();
            // Recorded before the limit check so that a refused message counts for the trim at the
            // end.
            largest = std::max(largest, len);
            // The limit is 65536 bytes: a message of exactly that size passes, and one of 65537 is
            // refused with "(65537 vs. 65536)".
            if (len > kReflectionLimit) {
                out = grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "Received message larger than max (" +
                                                                             std::to_string(len) + " vs. " +
                                                                             std::to_string(kReflectionLimit) + ")");
                break;
            }
            std::vector<grpc::Slice> slices;
            rpb::ServerReflectionRequest req;
            std::string raw;
            // A message may arrive in several slices, and the decoder wants one contiguous run of
            // bytes.
            if (bb.Dump(&slices).ok())
                for (const auto &s : slices)
                    raw.append(reinterpret_cast<const char *>(s.begin()), s.size());
            bb.Clear();
            if (grpc::Status bad = tessal::wire::streamDecode(raw.data(), raw.size(), &req); !bad.ok()) {
                out = bad;
                break;
            }
            rpb::ServerReflectionResponse resp;
            answer(req, &resp);
            grpc::ByteBuffer rb;
            std::string wire = resp.SerializeAsString();
            grpc::Slice slice(wire);
            rb = grpc::ByteBuffer(&slice, 1);
            // A failed write means the stream is gone, so the loop just ends and the status stays
            // OK.
            if (!st->Write(rb))
                break;
        }
        // After a size refusal bb still holds the message; it is released first so that the trim
        // can return its memory. As accepted messages stay within 64 KiB, only a refused one can
        // reach the 1 MiB mark.
        bb.Clear();
        if (largest >= kTrimAfterBytes)
            malloc_trim(0);
        return out;
    }

    static void error(rpb::ServerReflectionResponse *resp, grpc::StatusCode code, const std::string &text)
    {
        // The answers share a oneof, so setting the error makes it the response's only answer.
        resp->mutable_error_response()->set_error_code(code);
        resp->mutable_error_response()->set_error_message(text);
    }

    // The file and what it imports, each once.
    static void add_file(const FileDescriptor *f, rpb::ServerReflectionResponse *resp, std::set<std::string> *seen)
    {
        // Stops repeats when imports meet again. If A imports B and C, and both import D, the
        // files go out as A, B, D, C, with the requested one first.
        if (!seen->insert(f->name()).second)
            return;
        FileDescriptorProto p;
        f->CopyTo(&p);
        resp->mutable_file_descriptor_response()->add_file_descriptor_proto(p.SerializeAsString());
        for (int i = 0; i < f->dependency_count(); i++)
            add_file(f->dependency(i), resp, seen);
    }

    static void answer(const rpb::ServerReflectionRequest &req, rpb::ServerReflectionResponse *resp)
    {
        const DescriptorPool *pool = DescriptorPool::generated_pool();
        // The host and the request are echoed in every response, errors included, so a client can
        // match answers to questions.
        resp->set_valid_host(req.host());
        *resp->mutable_original_request() = req;
        // New for each request, so a file sent for an earlier one is sent again.
        std::set<std::string> seen;
        switch (req.message_request_case()) {
        case rpb::ServerReflectionRequest::kListServices:
            // Names come from the server's own registration list, not from the pool, which may
            // also know services that are not served.
            for (const std::string &name : registered_services())
                resp->mutable_list_services_response()->add_service()->set_name(name);
            break;
        case rpb::ServerReflectionRequest::kFileByFilename:
            if (const FileDescriptor *f = pool->FindFileByName(req.file_by_filename()))
                add_file(f, resp, &seen);
            else
                error(resp, grpc::StatusCode::NOT_FOUND, "File not found.");
            break;
        case rpb::ServerReflectionRequest::kFileContainingSymbol:
            // Takes a fully qualified name, such as "grpc.reflection.v1alpha.ServerReflection",
            // and answers with the file that defines it.
            if (const FileDescriptor *f = pool->FindFileContainingSymbol(req.file_containing_symbol()))
                add_file(f, resp, &seen);
            else
                error(resp, grpc::StatusCode::NOT_FOUND, "Symbol not found.");
            break;
        case rpb::ServerReflectionRequest::kFileContainingExtension: {
            const auto &x = req.file_containing_extension();
            const auto *type = pool->FindMessageTypeByName(x.containing_type());
            // The extension is looked up only for a known type; the two failures get different
            // texts below.
            const auto *ext = type ? pool->FindExtensionByNumber(type, x.extension_number()) : nullptr;
            if (!type)
                error(resp, grpc::StatusCode::NOT_FOUND, "Type not found.");
            else if (!ext)
                error(resp, grpc::StatusCode::NOT_FOUND, "Extension not found.");
            else
                add_file(ext->file(), resp, &seen);
            break;
        }
        case rpb::ServerReflectionRequest::kAllExtensionNumbersOfType: {
            const auto *type = pool->FindMessageTypeByName(req.all_extension_numbers_of_type());
            if (!type) {
                error(resp, grpc::StatusCode::NOT_FOUND, "Type not found.");
                break;
            }
            std::vector<const google::protobuf::FieldDescriptor *> exts;
            pool->FindAllExtensions(type, &exts);
            // Taking the mutable response selects this answer even if exts is empty, so a known
            // type without extensions yields its name and no numbers, not an error.
            auto *r = resp->mutable_all_extension_numbers_response();
            r->set_base_type_name(type->full_name());
            for (const auto *e : exts)
                r->add_extension_number(e->number());
            break;
        }
        default:
            // Reached when the request sets none of the fields above, as an empty message does.
            error(resp, grpc::StatusCode::INVALID_ARGUMENT, "No request given.");
            break;
        }
    }
};

}  // namespace

std::unique_ptr<grpc::Service> make_reflection_service() { return std::make_unique<ReflectionService>(); }

}  // namespace tessal
