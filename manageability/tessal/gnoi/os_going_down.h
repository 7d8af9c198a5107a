// The node's going-down notice for the software-install service: the item
// handler raises it when the node goes down, an Install in progress on a
// platform with route-processor redundancy waits for it.
#pragma once

#include "kit/chan.h"

namespace tessal::gnoi {

// Set by the install service's Install, Activate and Verify calls: the
// platform has route-processor redundancy.
void setOsDualRP(bool on);
bool osDualRP();
// Raises the notice without waiting: it reaches the waits in progress and
// is dropped when none waits.
void raiseGoingDown();
// Waits for one notice: true when it came, false on cancel or deadline.
bool waitGoingDown(const Cancel *c, Deadline dl);

}  // namespace tessal::gnoi
