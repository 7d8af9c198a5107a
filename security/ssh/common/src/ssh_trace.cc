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
    // The id's count field names the words of the record, trace number included.
    uint64_t rid = (id & ~(0xffull << 32)) | (static_cast<uint64_t>(nargs + 1) << 32);
    vorrik_trace(buf, rid, nargs + 1, 0, w);
}
