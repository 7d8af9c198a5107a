// The name splits on arbitrary names: strsep_m over every separator the
// library uses, and the term, sequence and interface-queue splits into
// small buffers.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "ocqos_names.h"

// Feeds one input to each splitter in turn; a result is checked only for its length, so a crash, a
// sanitizer report or the trap marks a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const char *sep : {"__", "__IPV4__", "__intf__", "__seq__", "/"}) {
        // Taking c_str() cuts the input at its first zero byte, as the splitters see it. strsep_m
        // splits in place, so each separator needs a fresh copy.
        std::string copy = text.c_str();
        char *cur = copy.data();
        while (strsep_m(&cur, sep)) {
        }
    }
    char id[8], cls[16];
    if (ocqos_split_term_class_map(text.c_str(), id, sizeof id, cls, sizeof cls)) {
        if (strlen(id) >= sizeof id || strlen(cls) >= sizeof cls)
            __builtin_trap();
    }
    char p[8], seq[4];
    if (ocqos_split_seq_policy(text.c_str(), p, sizeof p, seq, sizeof seq) &&
        (strlen(p) >= sizeof p || strlen(seq) >= sizeof seq))
        __builtin_trap();
    char intf[8], queue[8], profile[8];
    // Zero means success here, while the two splits above answer nonzero for it.
    if (ocqos_split_intf_qm_policy(text.c_str(), intf, sizeof intf, queue, sizeof queue, profile, sizeof profile) ==
            0 &&
        (strlen(intf) >= sizeof intf || strlen(queue) >= sizeof queue || strlen(profile) >= sizeof profile))
        __builtin_trap();
    return 0;
}
