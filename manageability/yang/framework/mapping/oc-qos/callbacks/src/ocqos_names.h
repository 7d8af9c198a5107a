// Splitting the names the library builds: a text at a multi-character
// separator, and a term class-map name into its term id and classifier.
// Plain C text handling, shared with the fuzz targets.
#pragma once

#include <stddef.h>

#ifndef QUORREL_NAMES_INTERNAL
#define QUORREL_NAMES_INTERNAL extern "C" __attribute__((visibility("hidden")))
#endif

// The next piece of *cursor up to sep (its first character overwritten with
// a terminator, the cursor moved past sep, at most 300 characters); the
// cursor becomes NULL after the last piece. NULL when the cursor is NULL.
QUORREL_NAMES_INTERNAL char *strsep_m(char **cursor, const char *sep);

// A term class map "<id><marker>...<marker><classifier>", markers
// "__IPV4__", "__IPV6__" and "__MPLS__": the term id is the text before the
// first marker and the classifier the text after the last, split on a copy.
// 1 when both fit their buffers (ids of up to idlen - 1 characters,
// classifiers of up to clen - 1) and a marker was found, else 0 and both
// buffers empty.
QUORREL_NAMES_INTERNAL int ocqos_split_term_class_map(const char *name, char *id, size_t idlen, char *classifier,
                                                      size_t clen);

// A scheduler's policy map "<policy>__seq__<sequence>", split at the first
// marker on a copy: 1 when both parts are non-empty and fit (at most
// plen - 1 and slen - 1 characters), else 0 and neither buffer written.
QUORREL_NAMES_INTERNAL int ocqos_split_seq_policy(const char *name, char *policy, size_t plen, char *seq,
                                                  size_t slen);
// An interface queue-management policy map "oc_intf<if>__<queue>__<profile>"
// with the interface's "_" turned back into "/": 0 when split, else which
// part is missing or empty (1 interface, 2 queue, 3 profile) or 4 when a
// part does not fit its buffer.
QUORREL_NAMES_INTERNAL int ocqos_split_intf_qm_policy(const char *name, char *intf, size_t ilen, char *queue,
                                                      size_t qlen, char *profile, size_t plen);
