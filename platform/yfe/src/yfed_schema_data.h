// The schema table's texts (platform/yfe/schema), built into the library.
#pragma once

namespace yfe {
extern const char kSchemaModulesText[];
extern const char kSchemaLeavesText[];
}  // namespace yfe
