/*
 * The SSH message catalogue (generated from ssh_msgcat.msg) and the short
 * form used at call sites: SSH_MSG(backupsshd, err_general) is the record
 * of BACKUPSSHD ERR_GENERAL, through its accessor.
 */
#ifndef SSH_MSG_H
#define SSH_MSG_H

#include "kelvo.h"
#include "ssh_msgcat.h"

#define SSH_MSG(fac, name) kelvo_msg_rec_##fac##_##name##_getfn()
/* Logs a message with its record's own severity. */
#define SSH_LOG(fac, name, ...) kelvo_errmsg(SSH_MSG(fac, name), SSH_MSG(fac, name)->severity, __VA_ARGS__)

#endif
