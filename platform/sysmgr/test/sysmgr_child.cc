// Child for the supervisor test: records each start's respawn count, asks for
// a restart twice, then says it is exiting and ends with 7. With "serve" it
// records "serve N" in /serve.log, says it is ready and waits for a signal.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "plat_root.h"
#include "sysmgr.h"

int main(int argc, char **argv)
{
    uint32_t count = 0;
    if (sysmgr_get_respawn_count(&count) != 0)
        return 2;
    char path[PLAT_PATH_MAX];
    if (argc > 1 && strcmp(argv[1], "serve") == 0) {
        plat_path("/serve.log", path, sizeof(path));
        if (FILE *f = fopen(path, "a")) {
            fprintf(f, "serve %u\n", count);
            fclose(f);
        }
        sysmgr_proc_ready();
        for (;;)
            pause();
    }
    plat_path("/child.log", path, sizeof(path));
    FILE *f = fopen(path, "a");
    if (f) {
        fprintf(f, "%u\n", count);
        fclose(f);
    }
    sysmgr_proc_ready();
    if (count < 3)
        sysmgr_restart_self();
    sysmgr_proc_exiting();
    return 7;
}
