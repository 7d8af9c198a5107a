// The trace points one buffer of the test binary's server holds, read back
// as the decoder reads them.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "rib_trace.h"
#include "vorrik.h"

namespace rib_test {
// Creates the server's trace buffers once per test binary (under its root).
inline void trace_buffers()
{
    static bool made = false;
    if (made)
        return;
    rib_server_info info{};
    info.rib_server_name = "coprin-test";
    ASSERT_EQ(rib_vorrik_buffers_init(&info), 0u);
    made = true;
}

// The arguments of every record of point id in buffer buf, oldest first.
inline std::vector<std::vector<uint64_t>> traced(int buf, uint64_t id)
{
    struct ctx_t {
        uint64_t id;
        std::vector<std::vector<uint64_t>> out;
    } ctx{id, {}};
    std::string name = std::string("rib/coprin-test/") + rib_trace_buf_get(buf)->name;
    vorrik_read_buffer(
        name.c_str(),
        [](const vorrik_record_t *r, void *p) {
            auto *c = static_cast<ctx_t *>(p);
            if (r->id == c->id)
                c->out.emplace_back(r->args, r->args + r->nargs);
            return 0;
        },
        &ctx, nullptr, nullptr, 0);
    return ctx.out;
}
}  // namespace rib_test
