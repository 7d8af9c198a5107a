// The stand-ins that let start-up go on as if their work were done say in
// the start-up trace that it was not.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rib_cfg_standin.h"
#include "rib_redist_standin.h"
#include "rib_trace.h"
#include "sidmgr_standin.h"
#include "tessa_test.h"
#include "vorrik.h"

namespace {
std::vector<std::string> standin_texts(const char *buffer)
{
    std::vector<std::string> out;
    vorrik_read_buffer(
        buffer,
        [](const vorrik_record_t *r, void *ctx) {
            // Bit 0 of str_mask marks argument 0 as a string. The cast to a character pointer is
            // valid only after that test, and push_back then copies the characters into a
            // std::string.
            if (r->id == RIB_TP_STANDIN && r->nargs == 1 && (r->str_mask & 1))
                static_cast<std::vector<std::string> *>(ctx)->push_back((const char *)(uintptr_t)r->args[0]);
            return 0;
        },
        &out, nullptr, nullptr, 0);
    return out;
}
}  // namespace

TEST(RibStandins, StartUpStepsThatSucceedWithoutTheirWorkTraceIt)
{
    tessa_test::TempRoot root;
    rib_server_info info{};
    info.rib_server_name = "coprin6";
    ASSERT_EQ(rib_vorrik_buffers_init(&info), 0u);

    const std::pair<const char *, std::function<zumet()>> cases[] = {
        {"sid manager", [] { return sidmgr_server_init(nullptr); }},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.second(), 0u) << c.first;

    std::vector<std::string> texts = standin_texts("rib/coprin6/rib-startup");
    ASSERT_EQ(texts.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(texts[i], cases[i].first);
}
