/*
 * AAA client library stand-in: users with crypt(3) password hashes, their
 * task maps and the method lists, from /etc/aaa/aaa.conf under the runtime
 * root. Every call looks at the file and reads it again when it changed, so
 * a change or removal holds from the next call. The file must be a regular
 * file of this user with mode 0600 (anything else is refused: it holds
 * password hashes).
 *
 *   methodlist <name> local          a list; "local" is the one method
 *   default-list <name>              the list aaa_get_methodlist names
 *   tty-author-list <name>           the list aaa_tty_get_methodlist names
 *   user <name> <crypt-hash> <task>:<perm>[,<task>:<perm>...]
 *
 * A task entry "<task>:<p>" covers a request for that task with permission
 * p or lower; "*" stands for every task. Functions return 0 on success or
 * an AAA_ERR_ status.
 *
 * Tests hold authentications in flight with the file /etc/aaa/hold: while
 * it exists (at most 60 s) aaa_authenticate waits before it answers.
 */
#ifndef AAA_LIB_H
#define AAA_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

#define AAA_ERR_NOCONN 0x4a410100
#define AAA_ERR_CONFIG 0x4a410200
#define AAA_ERR_NOLIST 0x4a410300
#define AAA_ERR_ARG 0x4a410400
#define AAA_ERR_NOMEM 0x4a410500

typedef struct aaa_conn *aaa_conn_t;
typedef struct aaa_task_table *aaa_task_table_t;
typedef struct aaa_avpair_list *aaa_avpair_list_t;

typedef struct aaa_authen_result {
    int status; /* 1 passed, 2 failed */
} aaa_authen_result_t;

typedef struct aaa_user_cred {
    char *user;
    char *password;
    char *table; /* the user's task map text, filled by the library */
} aaa_user_cred_t;

typedef struct aaa_author_req {
    aaa_task_table_t table;
    aaa_avpair_list_t avpairs;
} aaa_author_req_t;

int aaa_lib_connect(aaa_conn_t *out, int flags);
/* The default list name (malloc'ed; the caller frees it). */
int aaa_get_methodlist(int service, int a, int b, int c, char **out);
int aaa_tty_get_methodlist(int service, int a, int b, int c, char **out);
int aaa_authenticate(aaa_conn_t conn, int type, const char *list, aaa_authen_result_t *res, aaa_user_cred_t *cred,
                     int flags);
/* Records the user as authenticated and fills cred->table. */
int aaa_add_authenticated_current_user(aaa_conn_t conn, aaa_user_cred_t *cred);
int aaa_create_task_table(aaa_task_table_t *out, int *count);
int aaa_add_multiple_tasks(aaa_task_table_t t, int perm, const char *const *names, int n);
/* *result 1 when the task map covers every entry of the table. */
int aaa_compare_tasktable_alt(const char *taskmap, aaa_task_table_t t, int count, int *result, int mode);
/* Type 7: the user is known (res 1); with an avpair list asking for the task
 * map it also fills cred->table. Type 16: the user's task map covers the
 * request's table (res 1). */
int aaa_authorize(aaa_conn_t conn, int type, const char *list, aaa_author_req_t *req, aaa_user_cred_t *cred,
                  aaa_authen_result_t *res, int attr);
int aaa_avpair_create_list(const char *name, aaa_avpair_list_t *out);
int aaa_avpair_add(int attr, int kind, int a, int b, int c, aaa_avpair_list_t l);
void aaa_free_authen_result_v2(aaa_authen_result_t *r);
void aaa_free_user_cred_data2_v2(aaa_user_cred_t *c);
void aaa_destroy_task_table(aaa_task_table_t t);
void aaa_avpair_free_list(aaa_avpair_list_t l);
const char *aaa_strerror(int status);
/* 0 when the named method list is defined for the service ("authentication",
 * "authorization") and type ("login", "exec"); AAA_ERR_NOLIST when not. */
int aaa_util_lookup_methodlist(const char *service, const char *type, const char *name);

#ifdef __cplusplus
}
#endif

#endif
