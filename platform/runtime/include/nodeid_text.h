/*
 * Node-id text library stand-in: the numeric id of a node name. The nodes
 * are those the platform description file lists ("nodes", comma-separated,
 * default "0/RP0/CPU0,0/RP1/CPU0"); a node's id is its place in that list.
 */
#ifndef NODEID_TEXT_H
#define NODEID_TEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 with *id set, or -1 for a name the platform does not list. */
int nodeid_from_str_external(const char *name, uint32_t *id);

#ifdef __cplusplus
}
#endif

#endif
