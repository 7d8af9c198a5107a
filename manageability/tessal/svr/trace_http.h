// The request-trace HTTP page, served on loopback only.
#pragma once

namespace tessal {

// Starts the trace page task; failures are logged and end only that task.
void start_trace_http();

}  // namespace tessal
