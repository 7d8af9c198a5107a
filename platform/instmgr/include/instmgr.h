/*
 * Install manager stand-in: records install-replace requests and writes the
 * install operation logs, the reduced-image reload marker and the running
 * version the device would have; nothing is installed on the host.
 *
 * Files under the runtime root:
 *   /var/log/install/instdb/log/install_operation_<id>.log  operation logs
 *   /var/volatile/tmp/zorvane/kelvovesk/install/reload-pending  reload marker
 *                                  (fact "sparvel=1" only)
 *   /var/run/instmgr/running      running version (a package file name)
 *   /var/log/instmgr/requests.log one line per request, passwords masked
 * Facts: "version" (running version before any install, default "7.11.1"),
 * "install_hosts" (comma list of hosts remote sources may name).
 */
#ifndef INSTMGR_H
#define INSTMGR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Install-replace of file from source. src_type "" means source is a
 * directory on the device; otherwise it is a URL scheme and source is
 * "[user[:password]@]host/dir". Returns 0 with *op_id (the install
 * operation; its log names the activate operation when there is one), or
 * -1 with a reason in err when the request is refused before any operation
 * starts. The logs are complete when it returns.
 */
int instmgr_install_replace(const char *src_type, const char *source, const char *file, uint32_t *op_id,
                            char *err, size_t errlen);

/* The running version, copied into buf (always terminated). 0. */
int instmgr_running_version(char *buf, size_t len);

/*
 * The last request: its text ("install replace <source>/<file>", password
 * masked), state ("success" or "failure"), error text and operation id.
 * 0, or -1 when none was made.
 */
int instmgr_last_request(char *req, size_t reqlen, char *state, size_t statelen, char *error, size_t errlen,
                         uint32_t *op_id);

/* text with the password of any "scheme://user:password@" or
 * "user:password@host" masked as "*****"; a new malloc'ed text. */
char *instmgr_mask_password(const char *text);

#ifdef __cplusplus
}
#endif

#endif
