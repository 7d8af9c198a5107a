// The in-memory backend: the library's own index is the whole state.
#include "sl_api_backend.h"

namespace slapi {

namespace {

// Accepts every change: the VRF calls return 0, and program touches neither the codes nor the
// cookie request, so each route keeps its 0, sent stays false and done is never called. The
// inherited defaults answer the rest, such as prepare's null.
class MemoryBackend final : public Backend {
public:
    const char *name() const override { return "in-memory"; }
    bool bound() const override { return true; }
    sl_api_errcode_t vrf_register(int, const std::string &, uint32_t, uint32_t) override { return 0; }
    sl_api_errcode_t vrf_unregister(int, const std::string &) override { return 0; }
    sl_api_errcode_t vrf_eof(int, const std::string &) override { return 0; }
    void program(int, const std::string &, uint32_t, const std::vector<const sl_api_route_s *> &,
                 std::vector<sl_api_errcode_t> &, CookieReq *) override
    {
    }
};

}  // namespace

std::unique_ptr<Backend> make_memory_backend()
{
    return std::make_unique<MemoryBackend>();
}

}  // namespace slapi
