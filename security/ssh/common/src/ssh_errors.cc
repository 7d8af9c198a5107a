// Texts of the SSH programs' own status codes, registered when a program
// that carries them loads. The configuration checker answers errno values
// (22, 17, 1), whose texts are the system's, and codes of the data store
// and the crypto engine, which register their own.
#include "ssh_errors.h"

namespace {
const zumet_text kTexts[] = {
    {SSH_ERR_NO_VRF, "SSH: no VRF record to register"},
};
[[maybe_unused]] const bool kRegistered =
    zumet_register_group(ZUMET_GROUP(SSH_ERR_NO_VRF), "ssh", kTexts, sizeof kTexts / sizeof kTexts[0]) == 0;
}  // namespace
