// sl_rib_probe 4|6 count | route <address>: what the family's RIB server
// holds, asked by a libcoprin client of its own (for scenario scripts).
// count prints the default table's prefix count; route prints the next hop
// and interface handle an address is forwarded to, or "none" (exit 1).
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "sl_rib_reader.h"

int main(int argc, char **argv)
{
    if (argc < 3 || (strcmp(argv[1], "4") && strcmp(argv[1], "6"))) {
        fprintf(stderr, "usage: sl_rib_probe 4|6 count | route <address>\n");
        return 2;
    }
    int ai = argv[1][0] == '6';
    sl_rib_test::Reader r;
    if (!r.bind(ai)) {
        fprintf(stderr, "no RIB server for IPv%s\n", argv[1]);
        return 2;
    }
    if (!strcmp(argv[2], "count")) {
        long n = r.count(ai);
        if (n < 0)
            return 2;
        printf("%ld\n", n);
        return 0;
    }
    sl_rib_test::Prefix p{};
    if (strcmp(argv[2], "route") || argc < 4 || inet_pton(ai ? AF_INET6 : AF_INET, argv[3], p.b) != 1) {
        fprintf(stderr, "usage: sl_rib_probe 4|6 count | route <address>\n");
        return 2;
    }
    sl_rib_test::Prefix nh;
    uint32_t ifh = 0;
    if (!r.first_hop(ai, p, &nh, &ifh, false)) {
        printf("none\n");
        return 1;
    }
    char text[INET6_ADDRSTRLEN];
    inet_ntop(ai ? AF_INET6 : AF_INET, nh.b, text, sizeof(text));
    printf("nh %s ifh 0x%x\n", text, ifh);
    return 0;
}
