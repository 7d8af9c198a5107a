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

// The library's own per-family member (coprin_<call>_6 or coprin_<call>_4,
// or the forms ending in 62 and 42 with suffix 2) of the connection's
// family, or dflt.
#define COPRIN_BY_FAMILY_MEMBER(conn, dflt, call, sfx, ...)                                                \
    (coprin_client_get_afi(conn) == COPRIN_AFI_IPV6   ? coprin_##call##_6##sfx(__VA_ARGS__)                \
     : coprin_client_get_afi(conn) == COPRIN_AFI_IPV4 ? coprin_##call##_4##sfx(__VA_ARGS__)                \
                                                      : (dflt))
