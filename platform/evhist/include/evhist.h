/*
 * Event history: named classes of numbered event types (some sticky), and
 * per-object histories kept inside the objects. A history holds the last
 * `depth` events of its class (at most EVH_DEPTH_MAX) and, beside them,
 * the first event of each sticky type, which the ring never overwrites.
 * An event of the type of the one before it only refreshes that one and
 * marks it as repeated.
 *
 * Classes are registered process-wide by name; a history only points at
 * its class, so a class outlives the objects that use it.
 */
#ifndef EVHIST_H
#define EVHIST_H

#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EVH_DEPTH_MAX 8u
#define EVH_STICKY_MAX 2u
#define EVH_TYPES_MAX 16u
#define EVH_NAME_MAX 48u

#define EVH_ERR_INVAL 22u
#define EVH_ERR_EXISTS 17u
#define EVH_ERR_NOMEM 12u

typedef struct evh_event_type {
    uint8_t type; /* 1 to 255 */
    uint8_t sticky;
    const char *name;
} evh_event_type_t;

typedef struct evh_class evh_class_t;

typedef struct evh_event {
    uint64_t stamp_ns; /* wall clock */
    uint8_t type;
    uint8_t many; /* repeated since its stamp's first occurrence */
} evh_event_t;

typedef struct evh_hist {
    const evh_class_t *cls;
    evh_event_t ring[EVH_DEPTH_MAX];
    evh_event_t sticky[EVH_STICKY_MAX];
    uint8_t next, count, nsticky;
} evh_hist_t;

/* A class of up to EVH_TYPES_MAX types and a depth of 1 to EVH_DEPTH_MAX;
 * EVH_ERR_EXISTS for a name in use, EVH_ERR_INVAL for a bad argument. */
zumet evh_class_create(const char *name, const evh_event_type_t *types, uint32_t ntypes, uint32_t depth,
                       evh_class_t **out);
/* Unregisters and frees it; *cls becomes null. */
void evh_class_destroy(evh_class_t **cls);
const evh_class_t *evh_class_find(const char *name);
const char *evh_class_name(const evh_class_t *cls);
uint32_t evh_class_depth(const evh_class_t *cls);
/* The type's name, "" for a type the class does not have. */
const char *evh_type_name(const evh_class_t *cls, uint8_t type);
int evh_type_is_sticky(const evh_class_t *cls, uint8_t type);

void evh_hist_init(evh_hist_t *h, const evh_class_t *cls);
/* Records an event now; a type the class does not have is ignored (0 when
 * recorded). Without a class nothing is recorded. */
int evh_add(evh_hist_t *h, uint8_t type);
int evh_add_at(evh_hist_t *h, uint8_t type, uint64_t stamp_ns);
/* The events, sticky ones first, then the ring oldest first; how many
 * were written (at most max). sticky[i] (when given) says which were. */
uint32_t evh_events(const evh_hist_t *h, evh_event_t *out, uint8_t *sticky, uint32_t max);
/* An event's wall-clock stamp as shown ("2026-12-19 20:41:07.123", UTC);
 * the length written, out always terminated when size > 0. */
size_t evh_format_stamp(uint64_t stamp_ns, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
