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
