/*
 * Runtime root, node scope and platform facts.
 *
 * Every platform path ("/dev/ip/coprin6", "/misc/config/...") resolves under
 * one root directory named by TESSA_ROOT, so tests run side by side and never
 * touch the host's own paths. A process learns its node from TESSA_NODE_NAME
 * and TESSA_NODE_ID. Platform facts come from "<root>/etc/platform.conf"
 * (key=value lines) with built-in defaults.
 */
#ifndef PLAT_ROOT_H
#define PLAT_ROOT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_ROOT_ENV "TESSA_ROOT"
#define PLAT_ROOT_DEFAULT "/tmp/tessa"
#define PLAT_PATH_MAX 4096

/*
 * The runtime root, without a trailing slash. Never NULL. Without
 * TESSA_ROOT: <checkout>/.run for a program in <checkout>/<build>/bin (the
 * root scripts/run.sh uses by default), else PLAT_ROOT_DEFAULT.
 */
const char *plat_root(void);

/*
 * Maps a platform path onto the runtime root. Returns 0, or -1 with errno
 * EINVAL for a relative path or one with a ".." component, ENAMETOOLONG when
 * it does not fit in outlen.
 */
int plat_path(const char *platform_path, char *out, size_t outlen);

/* Creates the parent folders of a host path (mode 0755). 0 or -1/errno. */
int plat_mkdirs_for(const char *host_path);

/* Creates a folder and its parents. 0 or -1/errno. */
int plat_mkdirs(const char *host_path, unsigned mode);

/* This process's node name (default "0/RP0/CPU0") and node id (default 0x0). */
const char *plat_node_name(void);
uint32_t plat_node_id(void);

/*
 * A platform fact from <root>/etc/platform.conf, or dflt when the file or
 * key is absent. The returned text stays valid until plat_fact_reload().
 */
const char *plat_fact(const char *key, const char *dflt);

/* A whole-number fact from lo to hi; dflt when absent, not a number or out of range. */
long plat_fact_range(const char *key, long lo, long hi, long dflt);

/* Forgets cached facts so the next plat_fact() reads the file again. */
void plat_fact_reload(void);

#ifdef __cplusplus
}
#endif

#endif
