// Front-end error answers of any shape are turned into one line of text
// without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/json_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string t(reinterpret_cast<const char *>(data), size);
    tessal::yfedAPIReplyError("p", t, std::nullopt, true);
    tessal::yfedAPIReplyError("p", std::nullopt, t, false);
    tessal::yfedGRPCError("p", t, size % 2 == 0);
    tessal::TessalJSONErrorGenericGen("protocol", t, "", t, "");
    return 0;
}
