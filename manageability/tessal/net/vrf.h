// VRF to network namespace and to its registration path.
#pragma once

#include <string>

namespace tessal {

// The namespace name of the VRF; the VRF name itself when the platform
// library gives none. A failure code gives *err "vrf <vrf> to nns: <code>".
std::string VRFToNNS(const std::string &vrf, std::string *err);

// Platform path of the VRF's registration; "" for a name the translator
// refuses.
std::string tessald_get_vrf_registration_path(const std::string &vrf);

}  // namespace tessal
