// IID checkpoint recovery of arbitrary record areas: the input is the area
// (cut or zero-padded to its size), the last 8 bytes of the input, when
// there are more than 8, the length word.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "iidmgr_chkpt.h"
#include "iidmgr_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = (iidmgr_db_init(), true);
    (void)init;
    uint8_t area[IIDMGR_CHKPT_AREA] = {};
    size_t body = size > 8 ? size - 8 : size;
    if (body)  // an empty input may come as a null pointer
        memcpy(area, data, body < IIDMGR_CHKPT_AREA ? body : IIDMGR_CHKPT_AREA);
    if (size > 8)
        memcpy(area + IIDMGR_CHKPT_LEN_OFF, data + size - 8, 8);
    iidmgr_chkpt_recover(area, sizeof area, 1);
    // Recovered entries stay: later inputs meet them, as records of one
    // table would.
    iidmgr_table_t *t = iidmgr_db_table();
    if (t && t->entries > 1000)
        iidmgr_sweep_all_stale_iid();
    return 0;
}
