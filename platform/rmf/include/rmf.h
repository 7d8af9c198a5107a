/*
 * Redundancy manager stand-in: the node table of the route processors and
 * switchover requests, recorded one line each in /var/log/rmf/switchover.log
 * under the runtime root; nothing switches on the host.
 *
 * Facts: "nodes" (comma list of route-processor locations, default
 * "0/RP0/CPU0,0/RP1/CPU0"; a node's id is its position in the list),
 * "partner_node" (default: the first listed node that is not this process's
 * node), "rmf_fail" ("chan" refuses the channel, "switchover" the request).
 */
#ifndef RMF_H
#define RMF_H

#include <stddef.h>
#include <stdint.h>
#include <dirent.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Node id of a location ("0/RP1/CPU0"). 0, or -1 when it is not listed. */
int rmf_node_id(const char *location, uint32_t *id);
/* Node id of the partner route processor. 0 or -1. */
int rmf_partner_node_id(uint32_t *id);
/* Location of a node id into buf (len bytes). 0, or -1 when the id is not
 * listed or the location does not fit. */
int rmf_node_location(uint32_t id, char *buf, size_t len);
/* A channel to the redundancy manager: a handle >= 0, or -1. */
int rmf_chan_open(void);
/* Asks for a switchover to node_id. 0, or -1 when refused. */
int rmf_request_switchover(int chan, uint32_t node_id);
void rmf_chan_close(int chan);

/*
 * Node names of the file tree ("node0_RP0_CPU0" for "0/RP0/CPU0"): the
 * node id of a listed node. 0, or -1 for a name the platform does not list.
 */
int platform_get_nodeid_from_node_name(const char *node_name, uint32_t *id);
/*
 * That node's files: the folder "/net/<node_name>/" under the runtime root,
 * opened without following links. Null with errno (ENOENT for a node that
 * is not listed or has no folder).
 */
DIR *procfs_opendir_proc(const char *node_name);

#ifdef __cplusplus
}
#endif

#endif
