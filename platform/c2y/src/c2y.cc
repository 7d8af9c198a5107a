#include "c2y.h"

#include <atomic>

namespace {

std::atomic<bool> g_up{false};

}  // namespace

extern "C" int c2y_init(void)
{
    g_up.store(true);
    return 0;
}

extern "C" int c2y_is_initialized(void)
{
    return g_up.load() ? 1 : 0;
}
