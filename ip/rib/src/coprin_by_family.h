// The family-generic libcoprin calls: each hands its arguments to the same
// call of the connection's family.
#pragma once

#include "coprin.h"

// The coprin6_ or coprin4_ call of the connection's family, or dflt for a
// connection without one.
#define COPRIN_BY_FAMILY(conn, dflt, call, ...)                                                            \
    (coprin_client_get_afi(conn) == COPRIN_AFI_IPV6   ? coprin6_##call(__VA_ARGS__)                        \
     : coprin_client_get_afi(conn) == COPRIN_AFI_IPV4 ? coprin4_##call(__VA_ARGS__)                        \
                                                      : (dflt))
