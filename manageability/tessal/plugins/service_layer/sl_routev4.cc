// The IPv4 route service object.
#include "sl_route_methods.h"

namespace tessal::sl {

SL_ROUTE_METHODS(4)

}  // namespace tessal::sl
