// Decoding of outside bytes with a description using every field kind.
#include <cstdint>
#include <cstdlib>

#include "bag.h"

namespace {
const char kTypes[] = "$1=40sDC16x%sa($2)H?(,0:D,1:s,?:v)p($3)3A(I)dy;$2=Ds;$3=Lp($3)I;";
const bag_desc_t kDesc = {1, 0, "test_rec", 3, 1, "x.dll", nullptr, nullptr, kTypes};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    alignas(8) unsigned char rec[128];
    if (bag_decode(data, static_cast<uint32_t>(size), rec, &kDesc) == 0)
        bag_free_indirections(rec, &kDesc);
    return 0;
}
