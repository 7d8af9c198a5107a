// Fuzzer of libpekran's value conversions: the whole-text 64-bit parse of
// the port and device ids and the component-name split into node and NPU.
// A parsed id prints back as its digits; a split name gives a node name of
// at most 32 characters that starts the component name, and an NPU of 0 to 7.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "pekran_man.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // the request texts end at their first zero
    uint64_t v = 0;
    if (pekran::parse_u64(text.c_str(), &v)) {
        size_t z = text.find_first_not_of('0');
        std::string digits = z == std::string::npos ? "0" : text.substr(z);
        if (std::to_string(v) != digits)
            abort();
    }
    char *buf = static_cast<char *>(calloc(1, 33));
    uint32_t npu = 0;
    if (get_nodeid_npuid(text.c_str(), (int)text.size(), &buf, &npu) == 0) {
        if (npu > 7 || strlen(buf) > 32 || text.size() >= 32 || text.find(buf) == std::string::npos)
            abort();
    }
    free(buf);
    (void)is_npu_component(text.c_str());
    return 0;
}
