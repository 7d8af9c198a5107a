#include "ssh_trace.h"

extern "C" {
vorrik_handle_t ssh_trace_error_buf;
vorrik_handle_t ssh_trace_event_buf;
vorrik_handle_t ssh_trace_shmem_buf;
uint64_t ssh_trace_number;
}

extern "C" void ssh_trace(vorrik_handle_t buf, uint64_t id, unsigned nargs, const uint64_t *args)
{
    if (!buf)
        return;
    if (nargs > 6)
        nargs = 6;
    uint64_t w[7] = {ssh_trace_number};
    for (unsigned i = 0; i < nargs; i++)
        w[i + 1] = args[i];
    vorrik_trace(buf, id, nargs + 1, VORRIK_ID_STRMASK(id) & ((1u << (nargs + 1)) - 1) & ~1u, w);
}
