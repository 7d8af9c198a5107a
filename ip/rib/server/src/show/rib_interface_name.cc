// The interface library's handle-to-name lookup (see rib_interface_name.h).
#include "rib_interface_name.h"

#include "imc_client.h"

// Looks a handle up over a database bind made and released within the call, leaving the thread's
// buffer empty when either step fails.
extern "C" const char *interface_name(uint32_t ifhandle, int flags)
{
    (void)flags;
    thread_local char name[64];
    name[0] = '\0';
    imc_db_t db = nullptr;
    if (imc_db_bind(0, 0, &db) != 0)
        return name;
    if (imc_s_interface_name(db, ifhandle, name, sizeof name) != 0)
        name[0] = '\0';
    imc_db_unbind(db);
    return name;
}
