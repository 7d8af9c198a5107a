// P4Runtime: what the other rooms may call. The service is registered and
// told of server stops and role changes through the hooks declared in
// services.h; main reads its result codes (p4rt_error.h). Its calls on the
// device library are synchronous and are not counted against the
// daemon's request limits.
#pragma once

#include "p4rt_error.h"
