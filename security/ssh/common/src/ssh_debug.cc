// SSH debug flags: initialised in the fixed order below, then registered.
#include "ssh_debug.h"

extern "C" {
// Holds the SSH debug flags, which ssh_debug_init sets up one by one and then registers as a group
// under one path.
debug_flag_t ssh_debug_arr[SSH_DEBUG_COUNT];
}

extern "C" int ssh_debug_init(void *evm)
{
    static const struct {
        int index;
        const char *name;
    } order[] = {{SSH_DEBUG_SERVER, "server"},   {SSH_DEBUG_CLIENT, "client"},
                 {SSH_DEBUG_TRAFFIC, "traffic"}, {SSH_DEBUG_KEX, "kex"},
                 {SSH_DEBUG_SCPSVR, "scpsvr"},   {SSH_DEBUG_SCP, "scp"},
                 {SSH_DEBUG_SFTPSVR, "sftpsvr"}, {SSH_DEBUG_SFTP, "sftp"},
                 {SSH_DEBUG_BACKUP_SERVER, "backup-server"}, {SSH_DEBUG_TELEMETRY, "telemetry"}};
    // Each flag lands at its own index, whatever its place in the list. The first failure returns
    // 1 and registers nothing.
    for (const auto &f : order)
        if (debug_init_event(&ssh_debug_arr[f.index], ssh_debug_arr, f.index, 7, f.name, 5) != 0)
            return 1;
    return static_cast<int>(debug_register("/debug/ssh/", ssh_debug_arr, evm, nullptr, nullptr, 0, 0));
}
