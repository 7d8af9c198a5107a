/*
 * Entry points of the daemon's platform library that the daemon calls, and
 * the daemon's trace service. C linkage: the library is shared with C code.
 */
#ifndef TESSALD_VESK_H
#define TESSALD_VESK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TESSALD_CB_SLOTS 14

/* Slot 1: one configuration item (code, integer value, text, second text). */
typedef void *(*tessald_cfg_notif_fn)(uint64_t code, uint64_t value, const void *text, const char *text2);
/* Slot 9: verify one configuration value; 1 accept, 0 reject. */
typedef int (*tessald_cfg_verify_fn)(uint64_t code, uint64_t value, const void *text, const char *text2);

/*
 * Hands the callback table to the library: slots 1 to 14 in order, each a
 * function pointer or NULL. 0 when the library started (its event thread
 * runs); 1 when slot 1 is NULL (shell start: traces and checkpoint only);
 * -1 when the table cannot be allocated. Other failures end the process
 * with status 1.
 */
int tessald_init(void *s1, void *s2, void *s3, void *s4, void *s5, void *s6, void *s7, void *s8, void *s9,
                 void *s10, void *s11, void *s12, void *s13, void *s14);

/* Orderly exit (status 0) after the process manager's notice; does not
 * return. */
void tessald_proc_exit(void);
/* Queues an exit request for the library's event thread (any thread). */
void tessald_async_proc_exit(void);
/* 1 when the process manager reports the active role. */
int tessald_is_active_role(void);
/* 1 on the virtual-router platform (router type 12). */
int is_stovenk(void);

/* Message catalogue and system log; texts are data. */
void tessald_kelvomsg_failure(const char *text);
void tessald_kelvomsg_service_start(void);
void tessald_kelvomsg_service_stop(void);
void tessald_kelvomsg_subscribe_stream(const char *a, const char *b, uint64_t req, const char *client);
void tessald_kelvomsg_yang_meta_data_changed(const char *path, const char *module, const char *event);
void tessald_syslog_info(const char *text);
void tessald_syslog_err(const char *text);

/* Copies one of the daemon's four checkpointed files to the standby node
 * (other paths are skipped). 0. */
int tessald_chkpt_sync_file(const char *platform_path);

/* Platform questions: 1 yes, 0 no. */
int tessald_is_platform_sparvel(void);
/*
 * Switchover to the route processor named node<rack>_<slot>_CPU<n>: version
 * (at most 31 characters) and uptime of the running software; 0 also when
 * the node is this one (nothing done); -1 with a reason in err (at most 199
 * characters).
 */
int tessald_vesk_switchover(const char *node_name, char *version, uint64_t *uptime, char *err);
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

/* The numeric text of an IPv4 or IPv6 socket address in buf; NULL (errno
 * EAFNOSUPPORT) for another family or a missing argument. */
struct sockaddr;
struct addrinfo;
const char *tessal_sockaddr_ntop(const struct sockaddr *sa, char *buf, unsigned int size);
/* The addresses of a resolver list, separated by single blanks (malloc'd;
 * the caller frees it), or NULL for no list or no memory. */
char *tessal_addrinfo_addr(const struct addrinfo *list);

/* P4 device library: non-zero when the platform supports P4Runtime. */
int p4rt_is_supported(void);

/* File validation of a user path: mode 1 a file to read, 0 the folder of a
 * file to write; writes the absolute path into abspath (256 bytes) and
 * returns the validation code, 0 when the path may be used. */
int tessald_vesk_file_validate(int mode, const char *user_path, char *abspath);
/* Text of a validation code; "Unknown error occured" for a code without one. */
const char *tessald_get_sh_errno_string(int code);

/* The daemon's trace service: one line per call into the named buffer.
 * tessald_trace_init: 0 or an errno value. */
int tessald_trace_init(void);
void tessald_trace_evt(const char *text);
void tessald_trace_info(const char *text);
void tessald_trace_error(const char *text);
void tessald_trace_conf(const char *text);
void tessald_trace_grpc(const char *text);
void tessald_trace_gnmi(const char *text);
/* Several lines in order, each as the call of its buffer's own operation
 * above would write it (bufs[i]: 0 events, 1 information, 2 errors,
 * 3 configuration, 4 gRPC, 5 gNMI), with fewer writes to the log: lines
 * go out together up to 4096 bytes a write, so a pipe never splits one.
 * times[i]: when line i was logged, its time stamp; times null: now. */
void tessald_trace_lines(const int *bufs, const char *const *texts, const struct timeval *times, size_t n);
/* Bounds the log that standard output and error write to (the file at
 * path): once more than max_bytes are in it, it is renamed to path ".1"
 * (the one before is dropped) and a fresh file takes both outputs. 0 leaves
 * the log unbounded. Call once, after the outputs are the log. */
void tessald_log_bound(const char *path, uint64_t max_bytes);

#ifdef __cplusplus
}
#endif

#endif
