/*
 * The LDP stand-in's local bindings: one local label per prefix of a
 * table, the route's own label when the route carries an SR label, else
 * one from the dynamic range, which holds no SR label. Each binding
 * remembers the protocol whose route made it, so the bindings of an
 * instance the stand-in stops following can go with it.
 */
#ifndef LDP_BINDING_H
#define LDP_BINDING_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LDP_RTF_LABEL_SR 0x8000000u
#define LDP_SR_LABEL_MIN 16000u
#define LDP_SR_LABEL_MAX 23999u
#define LDP_DYNAMIC_LABEL_MIN 24000u
#define LDP_DYNAMIC_LABEL_MAX 1048575u
#define LDP_BINDINGS_MAX 4096

typedef struct ldp_binding {
    uint32_t table;
    uint16_t owner;  /* protocol id of the route that made it */
    char prefix[64]; /* "A/L" */
    uint32_t label;
    bool dynamic;
} ldp_binding;

typedef struct ldp_bindings {
    ldp_binding entry[LDP_BINDINGS_MAX];
    size_t count;
    uint32_t next_dynamic;
} ldp_bindings;

void ldp_bindings_init(ldp_bindings *b);
/* The binding of a route of prefix in table from protocol owner, with its
 * flags and local label: the route's label when it carries RTF_LABEL_SR
 * and an SR label, else the prefix's dynamic label (kept while the prefix
 * stays dynamic). The label, or 0 when the table is full, the prefix text
 * is too long or no dynamic label is left; then the prefix has no binding
 * (one it had is dropped). */
uint32_t ldp_bindings_update(ldp_bindings *b, uint32_t table, uint16_t owner, const char *prefix,
                             uint32_t route_flags, uint32_t local_label);
/* Drops the prefix's binding in table; false when it had none. */
bool ldp_bindings_remove(ldp_bindings *b, uint32_t table, const char *prefix);
const ldp_binding *ldp_bindings_find(const ldp_bindings *b, uint32_t table, const char *prefix);
/* Drops every binding that owner made in table, handing each to gone
 * first (when given); the number dropped. */
size_t ldp_bindings_drop_owner(ldp_bindings *b, uint32_t table, uint16_t owner,
                               void (*gone)(const ldp_binding *binding, void *arg), void *arg);

#ifdef __cplusplus
}
#endif

#endif
