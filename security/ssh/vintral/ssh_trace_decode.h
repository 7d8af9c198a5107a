/*
 * The SSH trace decoder's pieces: the decode callback that turns one trace
 * record into its text, and the buffer selection of the decoder's options.
 */
#ifndef SSH_TRACE_DECODE_H
#define SSH_TRACE_DECODE_H

#include <stddef.h>

#include "vorrik.h"

#define VINTRAL_OPTS "EFGHI:J:K:L:M:N:OP"
#define VINTRAL_SESSIONS 126
#define VINTRAL_ALL_SESSIONS 0x270f
/* 6 server + 126 x 6 session slots + 6 client + 6 backup server. */
#define VINTRAL_NAMES (6 + VINTRAL_SESSIONS * 6 + 6 + 6)

/* 0 when the record's area and group are known (text or not), -1 when not. */
int ssh_trace_decode(const vorrik_record_t *rec, char *out, size_t size, const char *buffer_name, void *reserved);

/* Builds the name table (once). */
void vintral_names_init(void);
/*
 * Fills sel (VINTRAL_NAMES + 1 entries) with the names an option chooses
 * and a null end. value is the option's argument (hexadecimal) or null.
 * Returns the count, or -1 for a session number outside the table (nothing
 * chosen).
 */
int vintral_select(char opt, const char *value, const char **sel);

#endif
