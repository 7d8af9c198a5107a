// srte_show: lists what the SR-TE policy library holds for its client, from
// the library's file under the runtime root:
//   SR-TE policy library (stand-in), client tessald
//   initialized yes, service enabled yes, role active
//   add: requests 2 responses 2 errors: encode 0 authentication 0 ...
//   policies: 1
//   policy headend 10.0.0.1 color 100 endpoint 10.0.0.2 candidate-paths 2
#include <cstdio>

#include "plat_usage.h"

#include "srte_state.h"

namespace {

const char kUsage[] =
    "usage: srte_show\n"
    "  lists what the SR-TE policy library (stand-in) holds for its client: state, counters, policies\n";

void counters(const char *op, const srte::Counters &c)
{
    printf("%s: requests %llu responses %llu errors: encode %llu authentication %llu authorization %llu "
           "not-ready %llu other %llu\n",
           op, static_cast<unsigned long long>(c.requests), static_cast<unsigned long long>(c.responses),
           static_cast<unsigned long long>(c.errors[0]), static_cast<unsigned long long>(c.errors[1]),
           static_cast<unsigned long long>(c.errors[2]), static_cast<unsigned long long>(c.errors[3]),
           static_cast<unsigned long long>(c.errors[4]));
}

}  // namespace

int main(int argc, char **argv)
{
    if (int rc = plat_usage_check(argc, argv, "srte_show", kUsage); rc >= 0)
        return rc;
    if (argc > 1)
        return plat_usage_error("srte_show", nullptr, kUsage);
    srte::State s;
    if (!srte::read_state_file(&s)) {
        fprintf(stderr, "srte_show: no readable state at %s under the runtime root\n", srte::kStatePath);
        return 1;
    }
    printf("SR-TE policy library (stand-in), client %s\n", s.client.empty() ? "-" : s.client.c_str());
    printf("initialized %s, service enabled %s, role %s\n", s.initialized ? "yes" : "no", s.enabled ? "yes" : "no",
           s.role.c_str());
    counters("add", s.add);
    counters("delete", s.del);
    printf("policies: %zu\n", s.policies.size());
    for (const auto &[k, bytes] : s.policies) {
        srte::WirePolicy w;
        srte::parse_policy(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &w);
        printf("policy %s candidate-paths %zu\n", srte::key_text(k).c_str(), w.candidate_paths);
    }
    return 0;
}
