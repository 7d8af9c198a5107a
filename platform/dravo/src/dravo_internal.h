// Internals shared by the client library's files.
#pragma once

#include <vector>

#include "dravo.h"
#include "dravo_wire.h"

namespace dravo_internal {

// A list reply built from entries; NULL on allocation failure.
dravo_list_t list_make(std::vector<dravo_wire::Entry> &&entries);
// Moves a provider list's entries and more flag out.
void list_take(dravo_edm_list_t list, std::vector<dravo_wire::Entry> *out, uint8_t *more);
// Keeps an unbound connection's record for callbacks still queued.
void retire_conn(dravo_conn_t conn);

}  // namespace dravo_internal
