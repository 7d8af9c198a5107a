// The data store behind the harness: one read and one commit call.
//
// Built against the data-store client library when it is there
// (YFWMAP_HAVE_DRAVO); otherwise the harness works from files and says so.
#include "yfwmap.h"

namespace yfwmap {

#ifndef YFWMAP_HAVE_DRAVO
bool store_available() { return false; }

ondel_yfw_datatree *store_read(const ondel_yfw_datatree *, const std::function<bool(const ondel_yfw_datatree *)> &,
                               std::string *err)
{
    *err = "data store client library not built into this yfwmap; give the reply with --reply FILE";
    return nullptr;
}

bool store_commit(const ondel_yfw_datatree *, std::string *err)
{
    *err = "data store client library not built into this yfwmap";
    return false;
}
#endif

}  // namespace yfwmap
