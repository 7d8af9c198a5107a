/*
 * Reading of a bind request (synchronous command 24) from the bytes a
 * client sent: names must be terminated inside their fields and not empty,
 * the bind option must be 0, 1 or 2.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rib_lwm_msg.h"
#include "zumet.h"

struct rib_bind_request {
    bool has_wake;
    uint8_t wake[64];
    uint64_t pulse_value;
    char node_name[RIB_LWM_NODE_NAME_LEN];
    char proc_name[RIB_LWM_PROC_NAME_LEN];
    uint32_t version; /* 1 unless TLV 44 says otherwise */
    uint32_t option;  /* 0 unless TLV 44 says otherwise */
};

/* 0, or 0xa2d28000 for a request that is short or malformed. */
zumet rib_bind_request_parse(const uint8_t *msg, size_t len, rib_bind_request *out);
