// Requests a checker sends the producer, and answers a checker reads.
#include <stddef.h>
#include <stdint.h>

#include "rt_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    rt_check_req_t *r;
    const char *why;
    if (rt_check_decode_request(data, size, &r, &why) == 0) {
        uint8_t plen, p[16];
        while (rt_check_get_next_entry(r, &plen, p)) {
        }
        rt_check_req_free(r);
    }
    rt_check_answer_t a;
    rt_check_decode_answer(data, size, &a);
    return 0;
}
