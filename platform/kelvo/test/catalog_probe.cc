// Logs messages of its generated catalogue into the system log, so a test
// sees what another process's catalogue calls produce:
//   kelvo_catalog_probe <ident> <message> <count>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "probe_catalog.h"

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    vesk_openlog(argv[1], LOG_PID | LOG_CONS, LOG_DAEMON);
    int count = atoi(argv[3]);
    for (int i = 0; i < count; i++) {
        zumet rc = 0;
        if (strcmp(argv[2], "limited") == 0)
            rc = kelvo_errmsg(kelvo_msg_rec_probe_limited_getfn(), 3, "repeat", i);
        else if (strcmp(argv[2], "free") == 0)
            rc = kelvo_errmsg(kelvo_msg_rec_probe_free_getfn(), 6, i);
        else if (strcmp(argv[2], "mismatch") == 0)
            rc = kelvo_errmsg(kelvo_msg_rec_probe_limited_getfn(), 3, 42);  // %s given a number
        else if (strcmp(argv[2], "other") == 0)
            rc = kelvo_errmsg(kelvo_msg_rec_other_general_getfn(), 2, "from the second facility");
        else if (strcmp(argv[2], "plain") == 0)
            vesk_syslog(6, "%s", "plain 100% text");
        else
            return 2;
        if (rc > 1)
            return 1;
    }
    return 0;
}
