// Least forms of what the route database calls (see rib_db_standin.h).
// Replaced by the data-store notices of the default protocols at start-up
// (rib_db_send_default_proto_notifications).
#include "rib_db_standin.h"

void rib_db_send_default_proto_notifications() {}
