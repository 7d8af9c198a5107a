/*
 * Configuration translator's VRF utility: where a VRF's registration
 * appears on the node. The registration of a VRF is its network-namespace
 * file; the default VRF's namespace is "global-vrf".
 */
#ifndef BREVO_VRF_H
#define BREVO_VRF_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Platform path of the VRF's registration ("/var/run/netns/<nns>"), or NULL
 * for an empty or unsafe name. The text is owned by the library and stays
 * valid for the life of the process; callers do not free it.
 */
const char *brevo_get_vrf_registration_path(const char *vrf);

#ifdef __cplusplus
}
#endif

#endif
