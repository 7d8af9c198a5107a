/*
 * The RIB server's message catalogue (facility "RIB", sub-facility
 * "ROUTING"), generated from rib_server.msg into kelvo records with the
 * accessors kelvo_msg_rec_rib_<name>_getfn and kelvo_msg_limit_rib_<name>_getfn.
 * RIB_ERRMSG(name, values...) logs one message by its lower-case name;
 * the values are checked against the record's format.
 */
#pragma once

#include "kelvo.h"
#include "rib_server_msg.h"

#define RIB_ERRMSG(name, ...) kelvo_errmsg(kelvo_msg_rec_rib_##name##_getfn(), -1, ##__VA_ARGS__)

/*
 * The server's integrity checks: a broken invariant ends the process with
 * the condition's text (after the catalogue message, where one is due).
 */
extern "C" [[noreturn]] void rib_fatal_assert(const char *text, const char *func, int line);

#define RIB_ASSERT(cond)                                                       \
    do {                                                                       \
        if (!(cond))                                                           \
            rib_fatal_assert(#cond, __func__, __LINE__);                       \
    } while (0)
#define RIB_ASSERT_MSG(cond, text)                                             \
    do {                                                                       \
        if (!(cond))                                                           \
            rib_fatal_assert(text, __func__, __LINE__);                        \
    } while (0)
/*
 * The same checks where what breaks them comes from outside the server:
 * the condition's text goes to the log at error level and the caller
 * refuses the step; the value is the condition.
 */
extern "C" bool rib_check_failed(const char *text, const char *func, int line);
#define RIB_CHECK_MSG(cond, text) ((cond) ? true : rib_check_failed(text, __func__, __LINE__))
/* The out-of-memory stop: ERR_MEM_ALLOC, then "ENOMEM". */
#define RIB_NOMEM()                                                            \
    do {                                                                       \
        RIB_ERRMSG(err_mem_alloc);                                             \
        rib_fatal_assert("0 && \"ENOMEM\"", __func__, __LINE__);               \
    } while (0)
