// Child for the supervisor test: records each start's respawn count, asks for
// a restart twice, then says it is exiting and ends with 7.
#include <cstdio>
#include <cstdlib>

#include "plat_root.h"
#include "sysmgr.h"

int main()
{
    uint32_t count = 0;
    if (sysmgr_get_respawn_count(&count) != 0)
        return 2;
    char path[PLAT_PATH_MAX];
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
