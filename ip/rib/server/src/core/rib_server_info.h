/*
 * The server descriptor: one static record per build, handed from main to
 * rib_io_main, which keeps it for the life of the process.
 */
#pragma once

#include <stdint.h>

typedef struct rib_server_info {
    const char *rib_server_name;
    const char *private_chan_name; /* replaced at start-up by "<name>_<pid>" */
    const char *service_chan_name;
    const char *active_chan_name;
    const char *standby_chan_name;
    const char *test_chan_name;
    const char *edm_root;
    const char *edm_stdby_root;
    const char *action_root;
    const char *action_stdby_root;
    const char *debug_root;
    const char *debug_test_root;
    const char *ipc_root;
    uint32_t afi;
} rib_server_info;

/* The descriptor of the running server (set by rib_io_main). */
rib_server_info *rib_server_info_get();
void rib_server_info_set(rib_server_info *info);
