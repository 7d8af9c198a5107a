#pragma once
#include <cstddef>

namespace yfe {

// The first index at or after i (at most len) of a byte a JSON text cannot
// carry as it is: a control byte, a byte past ASCII, a quote or a
// backslash.
size_t plain_run_end(const unsigned char *d, size_t i, size_t len);

}  // namespace yfe
