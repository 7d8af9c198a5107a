/* tracket4: the IPv4 RIB's trace buffers, one record a line. */
#include <stddef.h>

#include "vorrik.h"

int main(int argc, char **argv)
{
    static const char *const buffers[] = {
        "rib/coprin4/rib-io",    "rib/coprin4/rib-startup", "rib/coprin4/rib-counts",
        "rib/coprin4/rib-sync",  "rib/coprin4/rib-clear",   "rib/coprin4/rib-fundle",
        "rib/coprin4/rib-nhid",  "rib/coprin4/rib-slave",   "rib/coprin4/rib-error",
        NULL,
    };
    return vorrik_show(argc, argv, "", NULL, NULL, buffers);
}
