// The gNMI role map is (re)loaded at every server start request by a task of
// its own. The gNMI service installs the loader; without one there is
// nothing to load.
#pragma once

#include <functional>

namespace tessal {

// Installs the loader (empties and reloads the map under its own lock and
// logs the outcome).
void setGnmiRoleMapInit(std::function<void()> fn);
// Runs the loader, if any, on the calling task.
void gnmiRoleMapInit();
// Starts gnmiRoleMapInit as a task when a loader is installed.
void startGnmiRoleMapInit();

}  // namespace tessal
