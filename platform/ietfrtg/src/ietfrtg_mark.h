// The one thing every stand-in walker does.
#pragma once

#include "ietfrtg.h"

zumet ietfrtg_mark(const char *word, yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out);
