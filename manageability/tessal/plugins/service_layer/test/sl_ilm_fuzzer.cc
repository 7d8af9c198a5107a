// Fuzzes the translation of a client's ILM request (keys, classes of
// service and every path field) into library objects, and the copy back of
// what the library then holds: any decodable SLMplsIlmMsg.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sl_mpls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tessal::sl;
    slpb::SLMplsIlmMsg req;
    if (!req.ParseFromArray(data, static_cast<int>(size)) || req.mplsilms_size() == 0)
        return 0;
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_ilm_batch_ctor(static_cast<uint32_t>(req.mplsilms_size()), &err);
    if (!b)
        return 0;
    std::vector<const slpb::SLMplsIlmKey *> keys;
    if (slMplsIlmBuild(req, b, &keys) == 0) {
        // What was placed reads back through the decoder as a library
        // answer would.
        slpb::SLMplsIlmGetMsgRsp rsp;
        slMplsIlmDecode(b, &rsp);
    }
    sl_api_ilm_batch_dtor(b);
    return 0;
}
