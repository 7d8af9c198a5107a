/*
 * Backup-database I/O stand-in: a data-store subtree saved to and restored
 * from a file, one item a line: the item's name relative to the bound
 * root, its type and its value in hex, separated by tabs. And the device
 * name of the node's file system.
 */
#ifndef BACKUPDB_IO_H
#define BACKUPDB_IO_H

#include <stdio.h>

#include "dravo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BACKUPDB_ERR_FORMAT ((zumet)0xa3a10200u)
#define BACKUPDB_ERR_IO ((zumet)0xa3a10400u)

/* Writes every item under subtree (relative to conn's root, ending "/"). */
zumet backupdb_io_save_subtree(dravo_conn_t conn, const char *subtree, FILE *f);
/* Sets every item of the file that lies under subtree; other lines are
 * refused (nothing outside the subtree is ever written). */
zumet backupdb_io_restore_subtree(dravo_conn_t conn, const char *subtree, FILE *f);
/* The device name of the node's file system: this stand-in has none and
 * answers ENODEV. */
int rdsfs_get_devicename(char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
