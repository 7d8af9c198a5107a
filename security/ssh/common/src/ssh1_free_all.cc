// ssh_free_all: frees a list of pointer variables and sets each to null.
#include <cstdarg>
#include <cstdlib>

#include "ssh1_packet.h"

extern "C" void ssh_free_all(int count, ...)
{
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; i++) {
        void **pp = va_arg(ap, void **);
        if (pp) {
            free(*pp);
            *pp = nullptr;
        }
    }
    va_end(ap);
}
