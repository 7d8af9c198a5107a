// Fuzzes the SSH public key parser behind convert_pubkey_to_der.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    uint8_t *der = nullptr;
    size_t len = 0;
    convert_pubkey_to_der("fuzz", text.c_str(), &der, &len);
    free(der);
    return 0;
}
