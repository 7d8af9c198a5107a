// Telemetry start-up: the statistics entry point and both dial directions;
// the front end's readiness notice to the library.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gnmi/mdt_chan_table.h"
#include "gnmi/mdt_dialin.h"
#include "gnmi/mdt_dialout.h"
#include "kit/tessallog.h"
#include "mdt_api.h"

namespace tessal::mdt {

namespace {

constexpr size_t kMaxStats = 128;

// The table's statistics as a block of up to 128 records for the library,
// which frees it.
int statsCollect(mdtChanTable &t, uint32_t *count, void **records)
{
    void *block = malloc(kMaxStats * sizeof(TchanStat));
    mdtLogInfo("chandata point %p, struct size %zu, mem size %zu", block, sizeof(TchanStat),
               kMaxStats * sizeof(TchanStat));
    std::vector<TchanStat> all = t.getChanStats();
    if (all.size() > kMaxStats) {
        mdtLogInfo("Only report stats of %zu channels", kMaxStats);
        all.resize(kMaxStats);
    }
    if (!block) {
        *count = 0;
        *records = nullptr;
        return 0;
    }
    void *p = block;
    for (const TchanStat &s : all) {
        memcpy(p, &s, sizeof s);
        p = tessal_mdt_next_stat_p(p);
    }
    *count = static_cast<uint32_t>(all.size());
    *records = block;
    return 0;
}

}  // namespace

int tessalMdtDialinStatsCollect(uint32_t *count, void **records) { return statsCollect(dialinTable(), count, records); }

int tessalMdtDialoutStatsCollect(uint32_t *count, void **records)
{
    return statsCollect(dialoutTable(), count, records);
}

void mdtTrace(bool error, const char *fn, int line, const char *fmt, ...)
{
    va_list ap, n;
    va_start(ap, fmt);
    va_copy(n, ap);
    int len = vsnprintf(nullptr, 0, fmt, n);
    va_end(n);
    std::string text = std::string(fn ? fn : "") + ":" + std::to_string(line) + " ";
    if (len > 0) {
        size_t pre = text.size();
        text.resize(pre + static_cast<size_t>(len) + 1);
        vsnprintf(text.data() + pre, static_cast<size_t>(len) + 1, fmt, ap);
        text.resize(pre + static_cast<size_t>(len));
    }
    va_end(ap);
    (error ? mdt_go_trace_error : mdt_go_trace_info)(text.c_str());
}

int mdtDialInit()
{
    mdtLogInfo("%s", "mdtDial: GRPC Dial Initialization");
    mdtBufNum();
    mdt_go_stats_collect_init(tessal_mdt_stats_collect);
    mdtDialinInit();
    mdtDialoutInit();
    return 0;
}

void notifyMdtYfedReady()
{
    std::this_thread::sleep_for(std::chrono::seconds(10));
    mdt_sub_set_yfed_ready();
}

}  // namespace tessal::mdt

extern "C" int tessal_mdt_stats_collect(uint64_t type, uint32_t *count, void **records)
{
    *count = 0;
    *records = nullptr;
    if (type == 1)
        tessal::mdt::tessalMdtDialinStatsCollect(count, records);
    else if (type == 2)
        tessal::mdt::tessalMdtDialoutStatsCollect(count, records);
    return 0;
}

extern "C" void *tessal_mdt_next_stat_p(void *p) { return static_cast<char *>(p) + sizeof(tessal::mdt::TchanStat); }
