// Decoding traits of the messages clients send on streams outside the
// service layer: a message that does not decode is noted for the stream's
// reader (stream_read.h). The generated service headers of these schemas
// include this file (a protoc option), so the traits are in place before
// any stream of the message is instantiated.
#pragma once

#include "stream_read.h"

// Declared only: every header of these schemas includes this file, and a
// message is complete wherever a stream reads it.
namespace gnoi::certificate {
class RotateCertificateRequest;
class InstallCertificateRequest;
}  // namespace gnoi::certificate
namespace gnoi::file {
class PutRequest;
}
namespace gnoi::os {
class InstallRequest;
}
namespace gnoi::system {
class SetPackageRequest;
}
namespace gribi {
class ModifyRequest;
}
namespace p4::v1 {
class StreamMessageRequest;
}

// A full specialization wins over the framework's own for protocol-buffer
// messages.
#define TESSAL_STREAM_IN(T)                                                                                  \
    template <> class SerializationTraits<T, void> : public tessal::wire::StreamInTraits<T> {};
namespace grpc {
TESSAL_STREAM_IN(::gnoi::certificate::RotateCertificateRequest)
TESSAL_STREAM_IN(::gnoi::certificate::InstallCertificateRequest)
TESSAL_STREAM_IN(::gnoi::file::PutRequest)
TESSAL_STREAM_IN(::gnoi::os::InstallRequest)
TESSAL_STREAM_IN(::gnoi::system::SetPackageRequest)
TESSAL_STREAM_IN(::gribi::ModifyRequest)
TESSAL_STREAM_IN(::p4::v1::StreamMessageRequest)
}  // namespace grpc
#undef TESSAL_STREAM_IN
