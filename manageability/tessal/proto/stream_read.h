// Reading the next message of a stream the client sends on, telling a
// message that did not decode from the client's end of its side. The
// framework's read answers false for both; the decoding traits of a stream's
// request types (wire::StreamInTraits) note on the reading thread which
// message failed, and the readers here turn that into the status the stream
// ends with.
#pragma once

#include <string>

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_reader.h>
#include <grpcpp/support/status.h>

#include "decode_text.h"

namespace tessal::wire {

// The message whose bytes last failed to decode on this thread, if noted.
inline thread_local const void *t_undecoded = nullptr;

inline void noteUndecoded(const void *m) { t_undecoded = m; }

// Forgets what an earlier read on this thread noted.
inline void readStarts() { t_undecoded = nullptr; }

// After a read into m that gave false: the status the stream ends with,
// INTERNAL with the stream text when m's bytes did not decode, else OK (the
// client ended its side, or the call is gone: the caller tells these apart).
inline grpc::Status readEnd(const google::protobuf::Message &m)
{
    bool bad = t_undecoded == &m;
    t_undecoded = nullptr;
    if (!bad)
        return grpc::Status::OK;
    return grpc::Status(grpc::StatusCode::INTERNAL, decodeFailure(m, false));
}

// The text of a read's failure for a trace or a status: the decoding
// failure, or "EOF" at the client's end of its side.
inline std::string readErrorText(const grpc::Status &end) { return end.ok() ? "EOF" : end.error_message(); }

// One read of a typed stream: true with the next message in *m, else false
// with *end as readEnd gives it.
template <class Reader, class M> bool streamRead(Reader *r, M *m, grpc::Status *end)
{
    readStarts();
    if (r->Read(m))
        return true;
    *end = readEnd(*m);
    return false;
}

// The bytes of one stream message decoded into m: OK, or the status the
// stream ends with.
inline grpc::Status streamDecode(const void *data, size_t size, google::protobuf::Message *m)
{
    if (m->ParseFromArray(data, static_cast<int>(size)))
        return grpc::Status::OK;
    return grpc::Status(grpc::StatusCode::INTERNAL, decodeFailure(*m, false));
}

// The framework's decoding of T, noting a message that did not decode.
template <class T> class StreamInTraits {
public:
    static grpc::Status Serialize(const grpc::protobuf::MessageLite &msg, grpc::ByteBuffer *bb, bool *own_buffer)
    {
        return grpc::GenericSerialize<grpc::ProtoBufferWriter, T>(msg, bb, own_buffer);
    }

    static grpc::Status Deserialize(grpc::ByteBuffer *buffer, grpc::protobuf::MessageLite *msg)
    {
        grpc::Status st = grpc::GenericDeserialize<grpc::ProtoBufferReader, T>(buffer, msg);
        if (!st.ok())
            noteUndecoded(static_cast<const google::protobuf::Message *>(static_cast<T *>(msg)));
        return st;
    }
};

}  // namespace tessal::wire
