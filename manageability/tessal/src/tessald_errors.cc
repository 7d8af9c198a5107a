// Texts of the status codes the platform library returns of its own;
// plain errno values (0xa0000016) read through the error-code service's
// errno texts. Registered when the library (or a tool printing its codes)
// loads.
#include "tessald_errors.h"

namespace {
const zumet_text kTexts[] = {
    {TESSALD_ERR_ACTION_NO_ARGS, "Action request without its argument info or arguments"},
};
[[maybe_unused]] const bool kRegistered =
    zumet_register_group(ZUMET_GROUP(TESSALD_ERR_ACTION_NO_ARGS), "tessald actions", kTexts,
                         sizeof kTexts / sizeof kTexts[0]) == 0;
}  // namespace
