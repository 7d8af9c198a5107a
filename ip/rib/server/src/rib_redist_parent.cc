// Inherited (parent) redistribution registrations.
#include "rib_server_redist.h"
