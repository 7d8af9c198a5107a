/*
 * Producer blocks: the IID manager's root object in the server's
 * table-infrastructure instance (a table of type 15) and its entries (type
 * 16), one per producer, each holding that producer's IID table as its one
 * child. Only producer 10 exists; it is made at start-up and lives as long
 * as the process.
 *
 * The instance and the place where its root is kept belong to the server,
 * which fills iidmgr_prod_blk_hooks before iidmgr_prod_blk_register.
 */
#pragma once

#include <stdint.h>

#include "iidmgr_db.h"
#include "ti.h"
#include "zumet.h"

#define IIDMGR_TI_PROD_BLK_TABLE 15u
#define IIDMGR_TI_PROD_BLK 16u

struct iidmgr_prod_blk_hooks_t {
    ti_handle_t (*ti)();
    void *(*root_get)();
    void (*root_set)(void *root);
};
extern iidmgr_prod_blk_hooks_t iidmgr_prod_blk_hooks;

struct iidmgr_prod_blk_t {
    ti_obj_hdr_t hdr;
    uint32_t id;
    uint64_t create_stamp;
    iidmgr_table_t *child; /* the producer's IID table */
};

/* The operations of types 15 and 16, then the root (an update of type 15). */
zumet iidmgr_prod_blk_register();
/* The block of that id and with it its IID table: the invalid-argument
 * code for any id but 10; 0 when it exists already. */
zumet iidmgr_prod_blk_add_blk(uint32_t id);
/* Takes the block out of the root; the next sweep destroys it and its
 * IID table. */
zumet iidmgr_prod_blk_delete_blk(uint32_t id);
/* The root goes (an update of type 15 without data); swept like a block,
 * with every block still in it. */
zumet iidmgr_prod_blk_root_delete();
iidmgr_prod_blk_t *iidmgr_prod_blk_lookup(uint32_t id);
/* Blocks in the root. */
uint32_t iidmgr_prod_blk_count();
