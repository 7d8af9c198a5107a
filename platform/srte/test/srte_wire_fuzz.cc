// Any bytes given to the library's request reader: no crash, no read past
// the input, and what it accepts lists back through the state file's text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "srte_state.h"
#include "srte_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<srte::WirePolicy> ps;
    if (!srte::parse_policy_msg(data, size, &ps))
        return 0;
    srte::State s;
    for (auto &p : ps) {
        (void)srte::key_text(p.key);
        s.policies[p.key] = p.bytes;
    }
    srte::State back;
    if (!srte::parse_state_text(srte::state_text(s), &back) || back.policies.size() != s.policies.size())
        __builtin_trap();
    return 0;
}
