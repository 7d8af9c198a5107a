/*
 * AAA checks of the daemon's platform library, and the data-store
 * notifications that tell the daemon about AAA and certificate changes.
 * All checks return 0 when accepted; any other value is a refusal.
 */
#ifndef TESSAL_AAA_H
#define TESSAL_AAA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TESSAL_AAA_OPS 19

/* Task lists of the operations of tessal_authorization_check. */
extern const char *time_rpc[1], *scp[1], *setpkg[1], *get[1], *put[1], *stat_rpc[1], *rotate[1], *install[1],
    *generate[1], *getcert[1], *revoke_rpc[1], *startbert[1], *getbert[1], *stopbert[1], *cabundle[1],
    *os_install[1], *killProcess[1], *os_activate[1], *os_verify[1];

int32_t tessal_aaa_init(void);
/* 0 accepted; -1 input, connection, list or password failure; -2 task map. */
int32_t tessal_authentication_check(const char *user, const char *password, int taskmap, const char *list);
/* 0 permitted; -1 refused or bad input; -2 list or user-check failure;
 * another value: the AAA library's status. */
int32_t tessal_authorization_check(const char *user, const char *password, int op, const char *authen_list,
                                   const char *author_list);
/* Certificate users (no password): 0 accepted. */
int32_t tessal_authorization_user_check(const char *user, const char *list);

/* Data-store bindings (run on the library's event thread). The context's
 * slot 1 receives items 100 and 130. */
int32_t tessald_aaa_dravo_bind_and_register(void *evm, void *ctx);
int32_t tessald_aaa_dravo_unbind(void);
int32_t tessald_cepki_dravo_bind_and_register(const char *trustpoint, void *evm, void *ctx);
int32_t tessald_cepki_dravo_unbind(void);

/*
 * The library's per-process context (allocated zeroed by the event thread,
 * never freed): the event manager, one unused word, callback slots 1 to 12,
 * the host-name buffer, slots 13 and 14. Its address is the context of
 * every registration the library makes.
 */
typedef void *(*tessal_item_fn)(uint64_t code, uint64_t value, const void *text, const char *text2);
typedef struct tessal_infra_context {
    void *evm;
    uint64_t unused;
    void *slot[12];       /* slots 1 to 12: slot[0] is slot 1 */
    char hostname[256];
    void *slot13;
    void *slot14;
} tessal_infra_context_t;

#ifdef __cplusplus
}
#endif

#endif
