// Debug lines of the SCP server: "scpsvr" for the server, "scp" for
// interrupted pipe operations, "sftp" for path parsing.
#pragma once

#include "ssh_debug.h"

#define SCP_DEBUG(idx, ...)                                           \
    do {                                                              \
        if (SSH_DEBUG_ON(idx))                                        \
            (void)buginf(&ssh_debug_arr[(idx)], nullptr, 0, __VA_ARGS__); \
    } while (0)
#define SCPSVR_DEBUG(...) SCP_DEBUG(SSH_DEBUG_SCPSVR, __VA_ARGS__)
#define SCPIO_DEBUG(...) SCP_DEBUG(SSH_DEBUG_SCP, __VA_ARGS__)
#define SCPPATH_DEBUG(...) SCP_DEBUG(SSH_DEBUG_SFTP, __VA_ARGS__)
