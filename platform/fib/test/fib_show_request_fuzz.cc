// The show's outside inputs against one store kept across runs: a first
// byte below 0x80 makes the rest a FIB update buffer taken into the store
// as the consumer takes it, else the rest is a show request.
#include <stddef.h>
#include <stdint.h>

#include "fib_store.h"
#include "plat_cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fib_store::store s(1, 64, 256);
    static fib_upd_route_t r;
    if (!size)
        return 0;
    if (data[0] >= 0x80) {
        fib_store::answer(s, reinterpret_cast<const char *>(data + 1), size - 1);
        return 0;
    }
    if (fib_upd_msg_decode_check(data + 1, size - 1) != 0)
        return 0;
    plat_cursor c;
    cursor_init(&c, data + 1, size - 1);
    fib_upd_head_t h;
    fib_upd_msg_decode_head(&c, &h);
    fib_upd_rec_t rec;
    uint32_t tableid = 0, fl;
    bool in_table = false;
    while (fib_upd_msg_decode_next(&c, &rec) == 0) {
        if (rec.type == FIB_UPD_REC_TABLE)
            in_table = fib_upd_msg_decode_table(&rec, &tableid, &fl) == 0;
        else if (in_table && rec.type == FIB_UPD_REC_ROUTE && fib_upd_msg_decode_route(&rec, &r) == 0)
            s.update(tableid, r);
        else if (in_table && (rec.type == FIB_UPD_REC_ATTRIBUTE || rec.type == FIB_UPD_REC_OPAQUE))
            s.update_opaque(tableid, rec);
    }
    if (data[0] & 1)
        s.rejoin();
    if ((h.gflags & FIB_UPD_GFLAG_EOD) && in_table)
        s.end_of_data(tableid);
    return 0;
}
