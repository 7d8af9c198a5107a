// dravod: the data store broker.
#include "dravod_broker.h"
#include "plat_usage.h"

#include <cstdio>

#include <unistd.h>

namespace {
const char kUsage[] =
    "usage: dravod\n"
    "  the data store broker: serves the data store on its socket under the runtime root\n"
    "  (TESSA_ROOT chooses the root)\n";
}  // namespace

int main(int argc, char **argv)
{
    // Zero or more is the exit code; a negative result lets start-up go on.
    if (int rc = plat_usage_check(argc, argv, "dravod", kUsage); rc >= 0)
        return rc;
    if (argc > 1)
        return plat_usage_error("dravod", nullptr, kUsage);
    dravod::Broker b;
    int rc = b.run();
    if (b.abandoned()) {
        // _exit flushes no stdio buffers and skips b's destructor, whose members a detached
        // flusher thread may still use.
        fflush(nullptr);
        _exit(rc);
    }
    return rc;
}
