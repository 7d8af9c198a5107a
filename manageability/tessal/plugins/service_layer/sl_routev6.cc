// The IPv6 route service object.
#include "sl_route_methods.h"

namespace tessal::sl {

SL_ROUTE_METHODS(6)

}  // namespace tessal::sl
