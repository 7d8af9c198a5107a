/*
 * Configuration translator's VRF utility: where a VRF's registration
 * appears on the node. The registration of a VRF is its network-namespace
 * file; the default VRF's namespace is "global-vrf".
 */
#ifndef BREVO_VRF_H
#define BREVO_VRF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BREVO_ERR_INVALID 0xa0000016u  /* empty or unsafe VRF name, no buffer */
#define BREVO_ERR_TOO_LONG 0xa0000024u /* namespace name does not fit */

/*
 * Platform path of the VRF's registration ("/var/run/netns/<nns>"), or NULL
 * for an empty or unsafe name. The text is owned by the library and stays
 * valid for the life of the process; callers do not free it.
 */
const char *brevo_get_vrf_registration_path(const char *vrf);

/*
 * Writes the network-namespace name of the VRF (NUL-terminated) into buf of
 * len bytes. 0 on success, else a BREVO_ERR_ status and buf unchanged.
 */
uint32_t brevo_translator_vesk_vrf_to_nns(const char *vrf, char *buf, size_t len);

/* Translator set-up and clean-up: the stand-in keeps no state. 0. */
uint32_t brevo_translator_init(void);
uint32_t brevo_translator_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif
