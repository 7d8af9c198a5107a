// The IPv6 route service object.
#include "sl_route_methods.h"

namespace tessal::sl {

SLRoutev6OperServer::SLRoutev6OperServer() = default;

SL_ROUTE_METHODS(6)

}  // namespace tessal::sl
