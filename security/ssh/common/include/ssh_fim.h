/*
 * The SSH services' fault points, registered with the platform's
 * fault-injection library under the component "ssh".
 */
#ifndef SSH_FIM_H
#define SSH_FIM_H

#include <stdint.h>

/* The number of fault points the table holds. */
#define SSH_FIM_POINTS 43u

/* Registers the table; 0, or the library's error (logged as SSHD
 * ERR_ERRNO with its text). */
int ssh_fim_register(void);

#endif
