// Texts of the crypto engine's status codes, registered when the program
// loads: linked into every program that uses the engine or prints its codes.
#include "crypto_engine.h"
#include "crypto_engine_ssh1.h"

namespace {
const zumet_text kTexts[] = {
    {CE_ERR_NO_KEYPAIR, "key pair not found"},
    {CE_ERR_ARG, "invalid argument"},
    {CE_ERR_NOT_OPEN, "crypto engine not open"},
    {CE_ERR_FORMAT, "key not in the expected format"},
    {CE_ERR_IO, "key store not readable"},
    {CE_ERR_CRYPTO, "cipher operation failed"},
    {CE_ERR_NOMEM, "out of memory"},
};
[[maybe_unused]] const bool kRegistered =
    zumet_register_group(ZUMET_GROUP(CE_ERR_ARG), "crypto", kTexts, sizeof kTexts / sizeof kTexts[0]) == 0;
}  // namespace
