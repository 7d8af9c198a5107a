/*
 * Keeps one replaceable loader and runs it inline or on a detached thread.
 */
#include "gnmi/gnmi_role_map.h"

#include <mutex>
#include <thread>

namespace tessal {

namespace {
std::mutex mu;
std::function<void()> loader;  // guarded by mu

// Returns a copy, so mu is not held while the loader runs.
std::function<void()> get_loader()
{
    std::lock_guard<std::mutex> g(mu);
    return loader;
}
}  // namespace

void setGnmiRoleMapInit(std::function<void()> fn)
{
    std::lock_guard<std::mutex> g(mu);
    loader = std::move(fn);
}

void gnmiRoleMapInit()
{
    if (auto fn = get_loader())
        fn();
}

void startGnmiRoleMapInit()
{
    // Nothing joins the thread, so this may return before loading ends.
    if (auto fn = get_loader())
        std::thread(fn).detach();
}

}  // namespace tessal
