/*
 * The client libraries' message catalogue (facility "RIB_LIB", category
 * "ROUTING"), generated from rib_lib.msg.
 */
#pragma once

#include "kelvo.h"
#include "rib_lib_catalog.h"

#define RIB_LIB_ERRMSG(name, ...) kelvo_errmsg(kelvo_msg_rec_rib_lib_##name##_getfn(), -1, ##__VA_ARGS__)
