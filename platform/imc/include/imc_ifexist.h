/*
 * Interface-manager presence test for logical-channel interfaces: whether
 * /etc/imc/interfaces under the runtime root (imc_client.h) lists a name.
 */
#ifndef IMC_IFEXIST_H
#define IMC_IFEXIST_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the interface manager knows name, given in its usual form or with
 * each "/" as "_"; 0 otherwise (also for no name or no list). */
int if_logical_channel_exist_in_im(const char *name);

#ifdef __cplusplus
}
#endif

#endif
