// The trace points one buffer of the test binary's server holds, read back
// as the decoder reads them.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "plat_root.h"
#include "rib_trace.h"
#include "vorrik.h"

namespace rib_test {
// The root the buffers were made under: a fixture with a root of its own
// still reads them there.
inline std::string &trace_root()
{
    static std::string root;
    return root;
}

// Creates the server's trace buffers once per test binary (under its root).
inline void trace_buffers()
{
    static bool made = false;
    if (made)
        return;
    rib_server_info info{};
    info.rib_server_name = "coprin-test";
    ASSERT_EQ(rib_vorrik_buffers_init(&info), 0u);
    trace_root() = plat_root();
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
    const std::string now = plat_root();
    if (!trace_root().empty())
        setenv(PLAT_ROOT_ENV, trace_root().c_str(), 1);
    vorrik_read_buffer(
        name.c_str(),
        [](const vorrik_record_t *r, void *p) {
            auto *c = static_cast<ctx_t *>(p);
            if (r->id == c->id)
                c->out.emplace_back(r->args, r->args + r->nargs);
            return 0;
        },
        &ctx, nullptr, nullptr, 0);
    setenv(PLAT_ROOT_ENV, now.c_str(), 1);
    return ctx.out;
}
}  // namespace rib_test
