// The daemon's message codec, named "proto": a value that brings its own
// encoding (a Marshaler) is sent as the bytes that encoding gives; a
// protocol-buffer message is encoded in the standard wire encoding; anything
// else is refused. The SerializationTraits below put it in place for every
// Marshaler reply of every service and client of the daemon; protocol-buffer
// messages keep the framework's traits, which encode them the same way.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <google/protobuf/message_lite.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/codegen/serialization_traits.h>
#include <grpcpp/support/byte_buffer.h>

namespace tessal {

// A value that encodes itself. Returns "" and the bytes, or the error.
class Marshaler {
public:
    virtual ~Marshaler() = default;
    virtual std::string Marshal(std::string *out) const = 0;
};

// A reply already encoded elsewhere, sent unchanged.
class PreEncoded : public Marshaler {
public:
    explicit PreEncoded(std::string bytes = "") : bytes_(std::move(bytes)) {}
    std::string Marshal(std::string *out) const override
    {
        *out = bytes_;
        return "";
    }

private:
    std::string bytes_;
};

namespace codec_detail {
template <class T> std::string type_name()
{
    int st = 0;
    char *d = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &st);
    std::string n = st == 0 && d ? d : typeid(T).name();
    free(d);
    return n;
}
}  // namespace codec_detail

struct codec {
    static std::string Name() { return "proto"; }

    // "" and the bytes in *out (present, possibly empty), or the error.
    template <class T> static std::string Marshal(const T &m, std::string *out)
    {
        out->clear();
        if constexpr (std::is_base_of_v<Marshaler, T>) {
            return m.Marshal(out);
        } else if constexpr (std::is_base_of_v<google::protobuf::MessageLite, T>) {
            if (!m.SerializeToString(out))
                return "failed to marshal " + codec_detail::type_name<T>();
            return "";
        } else {
            return "failed to marshal, message is " + codec_detail::type_name<T>() + ", want proto.Message";
        }
    }

    template <class T> static std::string Unmarshal(const std::string &data, T *m)
    {
        if constexpr (std::is_base_of_v<google::protobuf::MessageLite, T>) {
            if (!m->ParseFromString(data))
                return "failed to unmarshal " + codec_detail::type_name<T>();
            return "";
        } else {
            return "failed to unmarshal, message is " + codec_detail::type_name<T>() + ", want proto.Message";
        }
    }
};

}  // namespace tessal

namespace grpc {

template <class T>
class SerializationTraits<T, typename std::enable_if<std::is_base_of<tessal::Marshaler, T>::value &&
                                                      !std::is_base_of<protobuf::MessageLite, T>::value>::type> {
public:
    static Status Serialize(const T &msg, ByteBuffer *bb, bool *own_buffer)
    {
        std::string bytes;
        std::string e = tessal::codec::Marshal(msg, &bytes);
        if (!e.empty())
            return Status(StatusCode::INTERNAL, e);
        Slice s(bytes);
        *bb = ByteBuffer(&s, 1);
        *own_buffer = true;
        return Status::OK;
    }
    static Status Deserialize(ByteBuffer *buffer, T *)
    {
        buffer->Clear();
        return Status(StatusCode::INTERNAL, "failed to unmarshal, message is " +
                                                tessal::codec_detail::type_name<T>() + ", want proto.Message");
    }
};

}  // namespace grpc
