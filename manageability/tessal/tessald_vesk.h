/*
 * Entry points of the daemon's platform library that the daemon calls, and
 * the daemon's trace service. C linkage: the library is shared with C code.
 */
#ifndef TESSALD_VESK_H
#define TESSALD_VESK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TESSALD_CB_SLOTS 14

/* Slot 1: one configuration item (code, integer value, text, second text). */
typedef void *(*tessald_cfg_notif_fn)(uint64_t code, uint64_t value, const void *text, const char *text2);
/* Slot 9: verify one configuration value; 1 accept, 0 reject. */
typedef int (*tessald_cfg_verify_fn)(uint64_t code, uint64_t value, const void *text, const char *text2);

/*
 * Hands the callback table to the library (slots in the fixed order; NULL
 * entries for slots not provided). With slot 1 NULL (shell start) the
 * library starts no event thread. Returns 0.
 */
int tessald_init(void *const slots[TESSALD_CB_SLOTS]);

/* Ends the process: failure exit (status 1) and orderly exit (status 0). */
void tessald_proc_exit(void);
void tessald_async_proc_exit(void);

/* Message catalogue and system log; texts are data. */
void tessald_kelvomsg_failure(const char *text);
void tessald_kelvomsg_service_start(void);
void tessald_kelvomsg_service_stop(void);
void tessald_syslog_info(const char *text);

/* Copies a daemon file to the standby node. 0 on success. */
int tessald_chkpt_sync_file(const char *platform_path);

/* Platform questions: 1 yes, 0 no. */
int tessald_is_platform_sparvel(void);
int tessald_is_optical_platform(void);

/*
 * Network-namespace name of a VRF: a new text in *out (the caller frees it
 * with free()). 0, or 0xa0000016 (no name or no out), 0xa000000c (no
 * memory), or the translator's status.
 */
uint32_t tessald_vesk_vrf_to_nns(const char *vrf, char **out);

/*
 * Resolves host inside the VRF ("ipv4" or "ipv6" restrict the family; any
 * other text or NULL asks for both). Success: NULL, and *out a new text of
 * the addresses separated by single blanks (the caller frees it with free())
 * or left untouched when the resolver gave nothing to say. Failure: a static
 * error text, *out untouched.
 */
const char *tessal_addrinfo_vrf(const char *host, const char *vrf, const char *family, char **out);

/* P4 device library: non-zero when the platform supports P4Runtime. */
int p4rt_is_supported(void);

/* The daemon's trace service: one line per call into the named buffer. */
void tessald_trace_evt(const char *text);
void tessald_trace_info(const char *text);
void tessald_trace_error(const char *text);
void tessald_trace_conf(const char *text);
void tessald_trace_grpc(const char *text);
void tessald_trace_gnmi(const char *text);

#ifdef __cplusplus
}
#endif

#endif
