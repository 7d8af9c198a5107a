/* A C caller of the catalogue: values are read as the record's format says. */
#include "kelvo.h"

zumet kelvo_c_caller(const kelvo_msg_rec *rec)
{
    return kelvo_errmsg(rec, 3, "text", 7, (long)-2, 0xabu, 2.5);
}
