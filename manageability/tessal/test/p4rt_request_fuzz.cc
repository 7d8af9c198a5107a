// Fuzzes P4Runtime request handling in process: WriteRequest and
// SetForwardingPipelineConfig calls and StreamChannel streams of
// StreamMessageRequest messages, through the early caller check, against
// one server and device library stand-in that keep sessions, pipelines and
// entries from input to input.
#include <cstddef>
#include <cstdint>

#include "fuzz_call.h"
#include "plugins/p4rt/p4rt_server.h"

namespace {

const char *const kMethods[] = {
    "/p4.v1.P4Runtime/Write",
    "/p4.v1.P4Runtime/StreamChannel",
    "/p4.v1.P4Runtime/SetForwardingPipelineConfig",
    "/p4.v1.P4Runtime/Read",
    "/p4.v1.P4Runtime/GetForwardingPipelineConfig",
    "/p4.v1.P4Runtime/Capabilities",
};

tessal::fuzz::Server &server()
{
    static tessal::fuzz::Server *s = [] {
        tessal::fuzz::make_root("p4rt_supported=1\np4rt_devices=1:0:0,2:0:1\n");
        tessal::P4RTServerInit();
        // A stream the fuzzer closes ends at once as EOF: the wait for the
        // end notice that tells a close from a cancel was about half of
        // such an input's time.
        p4rt::endNoticeWaitUs = 0;
        tessal::P4RTServerSetActive();
        return new tessal::fuzz::Server({"p4.v1.P4Runtime"});
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tessal::fuzz::Input in = tessal::fuzz::split(data, size);
    size_t m = (in.selector & 0x7f) % (sizeof kMethods / sizeof kMethods[0]);
    // A stream whose packet-out is refused ends only at the caller's
    // deadline here: a short one keeps inputs quick.
    server().call(kMethods[m], in.messages, !(in.selector & 0x80), 3);
    return 0;
}
