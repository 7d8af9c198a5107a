/*
 * chkpt: checkpoint tables of records that survive a process restart and
 * reach the standby process of the same application.
 *
 * Records live as files under "<root>/var/chkpt/<app>/" (one folder per
 * table, written with rename so a reader never sees half a record). Each
 * process that calls chkpt_init gets a datagram socket in the application's
 * folder; a create, save or delete is announced to every other process of
 * the application, whose record-notify callback runs on the library's
 * thread with operation 4 (created), 5 (saved, with the bytes) or 6
 * (deleted), in the order the changes were made. At chkpt_init and when a
 * table is first registered, the table-attach callback offers each table.
 *
 * A process whose queue of notices stays full (stopped, or starved) holds
 * the writer for up to CHKPT_PEER_WAIT_SECS seconds (environment, default
 * 30); then the writer marks it and tells it nothing more. When it reads
 * again it is told the changes it had queued, then every table again:
 * operation 6 for each record deleted that it was not told of, then each
 * record in key order, from the files: 4 then 5 for a record it does not
 * hold, 5 for one it does; a table it was not offered is offered. The
 * changes made since follow as notices.
 */
#ifndef CHKPT_H
#define CHKPT_H

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CHKPT_ERR_ALREADY_INIT ((zumet)0x20eb8e00) /* chkpt_init already done in this process */
#define CHKPT_ERR_BAD_ARG      ((zumet)0x20eb8000)
#define CHKPT_ERR_NOT_INIT     ((zumet)0x20eb8200)
#define CHKPT_ERR_NOT_FOUND    ((zumet)0x20eb8400) /* no such table or object */
#define CHKPT_ERR_TOO_BIG      ((zumet)0x20eb8600) /* record larger than the table's size, or buffer too small */
#define CHKPT_ERR_FULL         ((zumet)0x20eb8800) /* table at its capacity */
#define CHKPT_ERR_IO           ((zumet)0x20eb8a00)

#define CHKPT_OP_CREATE 4
#define CHKPT_OP_SAVE   5
#define CHKPT_OP_DELETE 6

typedef uint64_t chkpt_tbl_hdl_t;  /* same value in every process of the application */
typedef uint64_t chkpt_objid_t;    /* 0: none */
typedef struct chkpt_iter *chkpt_iter_t;

typedef struct chkpt_notify {
    uint32_t op;              /* CHKPT_OP_ */
    uint32_t tbl_name;
    uint32_t version;
    chkpt_tbl_hdl_t tbl_hdl;
    chkpt_objid_t objid;
    const void *data;         /* op 5: the saved bytes (valid during the call) */
    uint32_t len;
} chkpt_notify_t;

typedef int (*chkpt_table_attach_fn)(uint32_t tbl_name, uint32_t version, chkpt_tbl_hdl_t hdl);
typedef int (*chkpt_record_notify_fn)(const chkpt_notify_t *n);

typedef struct chkpt_appdesc {
    uint32_t app_id;
    chkpt_table_attach_fn attach;      /* initial transfer: one call per table */
    chkpt_record_notify_fn notify;     /* changes made by other processes */
    char name[24];
    char name2[32];
    uint32_t word1;
    uint32_t word2;
    uint32_t word3;
} chkpt_appdesc_t;

typedef struct chkpt_tbldesc {
    uint32_t tbl_name;
    uint32_t version;
    uint32_t rec_size;                 /* largest record */
    uint32_t word1, word2, word3, word4;
} chkpt_tbldesc_t;

void chkpt_appdesc_init(chkpt_appdesc_t *desc);
/* Once per process; a second call gives CHKPT_ERR_ALREADY_INIT. */
zumet chkpt_init(const chkpt_appdesc_t *desc);
/* Stops the callbacks and removes this process's socket. */
void chkpt_shutdown(void);

/*
 * This process becomes the application's active: the records are its own
 * from now on (recorded; the tables and callbacks stay as they are).
 * CHKPT_ERR_NOT_INIT before chkpt_init. chkpt_is_active: 1 once it ran.
 */
zumet chkpt_goactive(void);
int chkpt_is_active(void);

void chkpt_tbldesc_init(chkpt_tbldesc_t *desc);
/* Creates the table or finds it; *existed tells which. capacity: most records. */
zumet chkpt_register(const chkpt_tbldesc_t *desc, uint32_t capacity, int *existed, chkpt_tbl_hdl_t *hdl);

/* A new, empty object ordered by key (then by creation). */
zumet chkpt_create(chkpt_tbl_hdl_t hdl, uint64_t key, chkpt_objid_t *objid);
zumet chkpt_save(chkpt_tbl_hdl_t hdl, chkpt_objid_t objid, const void *data, uint32_t len);
zumet chkpt_delete(chkpt_tbl_hdl_t hdl, chkpt_objid_t objid);
/* Copies the record into buf; *len its length. Called from the record-notify
 * callback of a save, for that record: the bytes the notice carries. */
zumet chkpt_get(chkpt_tbl_hdl_t hdl, chkpt_objid_t objid, void *buf, uint32_t buflen, uint32_t *len);
zumet chkpt_getsize(chkpt_tbl_hdl_t hdl, chkpt_objid_t objid, uint32_t *size);

/*
 * Walks the records in key order. chkpt_iterate_next gives 0 with *objid 0
 * when no object is left. Objects deleted during the walk are skipped.
 */
zumet chkpt_iterate_start(chkpt_tbl_hdl_t hdl, chkpt_iter_t *it);
zumet chkpt_iterate_next(chkpt_iter_t it, void *buf, uint32_t buflen, uint32_t *len, chkpt_objid_t *objid);
zumet chkpt_iterate_end(chkpt_iter_t it);

#ifdef __cplusplus
}
#endif

#endif
