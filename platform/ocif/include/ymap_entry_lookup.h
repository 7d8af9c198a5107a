/*
 * The by-name lookup that the stand-ins of the outside mapping libraries
 * share: an exported function of a loaded plug-in, found in each loaded
 * object in turn (the plug-ins are loaded without global symbols). Found
 * entries are remembered, under a lock; a name not found is looked up
 * again next time, since its plug-in may be loaded later.
 */
#ifndef YMAP_ENTRY_LOOKUP_H
#define YMAP_ENTRY_LOOKUP_H

#ifdef __cplusplus
extern "C" {
#endif

/* The function named name, or NULL when no loaded object exports it. */
void *ymap_entry_lookup(const char *name);

#ifdef __cplusplus
}
#endif

#endif
