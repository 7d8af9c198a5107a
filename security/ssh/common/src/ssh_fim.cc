// The SSH services' fault-point table, in the order the operator's tools
// number the points.
#include "ssh_fim.h"

#include <string.h>

#include "fim.h"
#include "ssh_msg.h"

namespace {
// Holds the fault-point descriptions as fixed-width rows and hands the whole table to the
// fault-injection registry under one component name. A row's position is its point's number, so
// inserting or reordering rows renumbers the points after it. The array bounds tie the table to
// its header: an extra row or a text too long for its row does not compile, while a missing row
// leaves a blank description at the end.
const char k_points[SSH_FIM_POINTS][FIM_DESC_LEN] = {
    "Enable Bag Decode failed fault point",
    "Enable Dravo Datalist failed fault point",
    "Enable Dravo Set failed fault point",
    "Enable Dravo Get failed fault point",
    "Enable Dravo Delete failed fault point",
    "Enable Dravo Pack failed fault point",
    "Enable Dravo Unpack failed fault point",
    "Enable Dravo Bind failed fault point",
    "Enable Malloc failed fault point",
    "Enable Semaphore failed fault point",
    "Enable Number Value failure",
    "Enable String Value failure",
    "Enable Status failure",
    "Enable ship registration failure",
    "Enable Structure failure",
    "Enable mpp vrf set failure",
    "Enable vrf bind failure",
    "Enable mpp set failure",
    "Enable listen failure",
    "Enable listen failure for v6 socket",
    "Enable packet transmit failure",
    "Enable packet receive failure",
    "Enable aaa failure",
    "Enable evm failure",
    "Enable init failure",
    "Enable crypto errors",
    "Enable argument errors",
    "Enable scp read/write errors",
    "Enable scp other errors",
    "Enable packet value fail",
    "Enable ssh shelf manager failures",
    "Enable ssh proc start kill failures",
    "Enable ssh timer kick in",
    "Enable reload notification event",
    "Enable ssh pipe failures",
    "Enable ssh FD failure",
    "Enable ssh optval failure",
    "Enable ssh packet length failure",
    "Enable socketoption failure",
    "Enable max packet length check failure",
    "Enable packet encrypt check failure",
    "Enable packet decrypt check failure",
    "Enable chacha20 header decrypt check failure",
};
}  // namespace

// A failure is logged and its code passed on, so the caller decides whether to go on without fault
// points. The code is treated as an errno value for the log text.
int ssh_fim_register(void)
{
    int rc = fim_register_component("ssh", k_points, SSH_FIM_POINTS);
    if (rc != 0)
        SSH_LOG(sshd, err_errno, "FIM Registration for SSH failed", strerror(rc));
    return rc;
}
