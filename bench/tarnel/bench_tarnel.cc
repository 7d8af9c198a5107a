// Encode and decode throughput of the route message (1, 16 and 1024 paths)
// with libtarnel and, in the same run, with libprotobuf's generated class
// for the same message. One line per figure, medians of repeated runs,
// and the ratios.
#include <tarnel/ondel_msgs.h>

#include <tarnel_oracle.pb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_usage.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RouteData {
    ondel_rib_route r{};
    std::vector<ondel_rib_path> paths;
    uint32_t labels[2] = {16000, 24001};
    uint64_t ecomms[2] = {0x0002fde800000001ull, 0x0003000000000064ull};
};

void build(RouteData &d, unsigned npaths)
{
    memset(&d.r, 0, sizeof d.r);
    d.r.prefix.address.family = 1;
    d.r.prefix.address.ipv4 = 0x0001a8c0;
    d.r.prefix.address.has_bits = 3;
    d.r.prefix.prefix_len = 24;
    d.r.prefix.has_bits = 3;
    d.r.source = 3;
    d.r.table_id = 0xe0000000;
    d.r.flags = 0x40;
    d.r.metric = 20;
    d.r.route_version = 7;
    d.r.extended_flags = 0x104;
    d.r.table_version = 123456789;
    d.r.modify_time_ns = 1765900000000000000ull;
    for (unsigned b : {0u, 7u, 8u, 13u, 14u, 15u, 23u, 39u, 40u})
        ondel_msg_set_has(&ondel_rib_route_desc, &d.r, b, 1);
    d.paths.assign(npaths, ondel_rib_path{});
    for (unsigned i = 0; i < npaths; i++) {
        ondel_rib_path &p = d.paths[i];
        memset(&p, 0, sizeof p);
        p.nh_table_id = 0xe0000000;
        p.ifhandle = 0x1000 + i;
        p.flags = 0x201;
        p.nexthop.family = 1;
        p.nexthop.ipv4 = 0x0100000a + (i << 24);
        p.nexthop.has_bits = 3;
        p.infosource = p.nexthop;
        p.labelstk = d.labels;
        p.n_labelstk = 2;
        p.path_id = i;
        p.load_metric = 1;
        p.ecomm_array.ecomms = d.ecomms;
        p.ecomm_array.n_ecomms = 2;
        p.ecomm_array.ecomm_flags = 0;
        p.ecomm_array.has_bits = 3;
        for (unsigned b : {0u, 1u, 2u, 3u, 4u, 6u, 7u, 10u, 20u})
            ondel_msg_set_has(&ondel_rib_path_desc, &p, b, 1);
    }
    d.r.paths = d.paths.data();
    d.r.n_paths = npaths;
    ondel_rib_route_set_has_paths(&d.r, 1);
}

// Calls and seconds spent in one function, summed over its slices.
struct Tally {
    double calls = 0;
    double secs = 0;
};

// Runs fn repeatedly for about secs_wanted seconds into t.
void slice(const std::function<void()> &fn, double secs_wanted, Tally &t)
{
    fn();
    uint64_t n = 0;
    auto start = Clock::now();
    double secs = 0;
    do {
        for (int i = 0; i < 8; i++)
            fn();
        n += 8;
        secs = std::chrono::duration<double>(Clock::now() - start).count();
    } while (secs < secs_wanted);
    t.calls += static_cast<double>(n);
    t.secs += secs;
}

// Calls per second of each function, their runs cut in short slices taken
// in turn, so that a change of load on a shared machine falls on all alike.
std::vector<double> rates(const std::vector<const std::function<void()> *> &fns, double secs_wanted)
{
    constexpr int kSlices = 10;
    std::vector<Tally> t(fns.size());
    for (int s = 0; s < kSlices; s++)
        for (size_t j = 0; j < fns.size(); j++)
            slice(*fns[j], secs_wanted / kSlices, t[j]);
    std::vector<double> r;
    for (const Tally &x : t)
        r.push_back(x.calls / x.secs);
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t k = v.size() / 2;
    return v.size() % 2 ? v[k] : (v[k - 1] + v[k]) / 2;
}

void line(const char *lib, const char *op, unsigned paths, double per_sec, size_t bytes)
{
    printf("%-11s %-13s paths=%-4u %12.0f msgs/s %10.1f MB/s\n", lib, op, paths, per_sec, per_sec * bytes / 1e6);
}

} // namespace

// --repetitions=N (or --benchmark_repetitions=N): each figure is the
// median of N runs, the two libraries' runs interleaved in short slices so
// that a loaded machine slows both alike. --min_time=S: seconds per run.
int main(int argc, char **argv)
{
    if (bench::help_asked(argc, argv,
                          "usage: bench_tarnel [--repetitions=N] [--min_time=S]\nEncode and decode throughput of the route message (1, 16 and 1024 paths) with libtarnel beside\nlibprotobuf's generated class, and the ratios.\n"))
        return 0;
    int reps = 5;
    double secs = 0.2;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!strncmp(a, "--repetitions=", 14))
            reps = atoi(a + 14);
        else if (!strncmp(a, "--benchmark_repetitions=", 24))
            reps = atoi(a + 24);
        else if (!strncmp(a, "--min_time=", 11))
            secs = atof(a + 11);
        else {
            fprintf(stderr, "usage: %s [--repetitions=N] [--min_time=SECONDS]\n", argv[0]);
            return 2;
        }
    }
    if (reps < 1)
        reps = 1;
    for (unsigned npaths : {1u, 16u, 1024u}) {
        RouteData d;
        build(d, npaths);
        size_t n = ondel_rib_route_encode_ext(&d.r, nullptr, 0, nullptr, nullptr, 0);
        std::vector<uint8_t> buf(n), pbuf(n);
        ondel_rib_route_encode_ext(&d.r, buf.data(), n, nullptr, nullptr, 0);

        tarnel_oracle::rib_route pb;
        if (!pb.ParseFromArray(buf.data(), static_cast<int>(n)) || pb.ByteSizeLong() != n) {
            fprintf(stderr, "libprotobuf does not read the route\n");
            return 1;
        }
        // Like with like: both encoders size the message and write it into
        // a buffer that holds it (libprotobuf also into a reused string, and
        // the ratio takes its faster form); both fresh decoders build a new
        // message and free it; both reused decoders keep their storage
        // (libprotobuf its message with its arrays and sub-messages,
        // libtarnel one record and one arena) from message to message.
        ondel_arena arena = ONDEL_ARENA_INIT;
        ondel_rib_route r2;
        tarnel_oracle::rib_route pb2;
        std::string sbuf;
        std::function<void()> fns[7] = {
            [&] { ondel_rib_route_encode_ext(&d.r, buf.data(), n, nullptr, nullptr, 0); },
            [&] { pb.SerializeToArray(pbuf.data(), static_cast<int>(n)); },
            [&] {
                ondel_rib_route r;
                if (ondel_rib_route_decode_ext(&r, buf.data(), n, ondel_sys_alloc, nullptr, 0) == 0)
                    ondel_rib_route_free_ext(&r, ondel_sys_release, nullptr, 0);
            },
            [&] {
                tarnel_oracle::rib_route m;
                m.ParseFromArray(buf.data(), static_cast<int>(n));
            },
            [&] { ondel_msg_decode_arena(&ondel_rib_route_desc, &r2, buf.data(), n, &arena, 0); },
            [&] { pb2.ParseFromArray(buf.data(), static_cast<int>(n)); },
            [&] {
                sbuf.clear();
                pb.SerializeToString(&sbuf);
            },
        };
        std::vector<double> runs[7], ratio[3];
        for (int k = 0; k < reps; k++) {
            double x[7];
            std::vector<double> e = rates({&fns[0], &fns[1], &fns[6]}, secs);
            std::vector<double> dc = rates({&fns[2], &fns[3]}, secs);
            std::vector<double> dr = rates({&fns[4], &fns[5]}, secs);
            double got[7] = {e[0], e[1], dc[0], dc[1], dr[0], dr[1], e[2]};
            for (int j = 0; j < 7; j++)
                runs[j].push_back(x[j] = got[j]);
            ratio[0].push_back(x[0] / std::max(x[1], x[6]));
            for (int j = 1; j < 3; j++)
                ratio[j].push_back(x[2 * j] / x[2 * j + 1]);
        }
        if (buf != pbuf || sbuf.size() != n || memcmp(sbuf.data(), buf.data(), n)) {
            fprintf(stderr, "the two encoders differ\n");
            return 1;
        }
        // The reused record holds the route it was last given.
        std::vector<uint8_t> again(n);
        if (ondel_rib_route_encode_ext(&r2, again.data(), n, nullptr, nullptr, 0) != n || again != buf ||
            pb2.ByteSizeLong() != n) {
            fprintf(stderr, "a reused decode lost the route\n");
            return 1;
        }
        ondel_arena_release(&arena);
        line("libtarnel", "encode", npaths, median(runs[0]), n);
        line("libprotobuf", "encode", npaths, median(runs[1]), n);
        line("libprotobuf", "encode-string", npaths, median(runs[6]), n);
        line("libtarnel", "decode", npaths, median(runs[2]), n);
        line("libprotobuf", "decode", npaths, median(runs[3]), n);
        line("libtarnel", "decode-reused", npaths, median(runs[4]), n);
        line("libprotobuf", "decode-reused", npaths, median(runs[5]), n);
        // The line on record: decode-reused is the goal's figure (at least
        // 1.50 at every size, 1.70 at 1,024 paths).
        printf("ratio paths=%-4u encode %.2fx  decode %.2fx  decode-reused %.2fx (libtarnel / libprotobuf, median of %d; "
               "goal decode-reused >= %s)\n",
               npaths, median(ratio[0]), median(ratio[1]), median(ratio[2]), reps, npaths == 1024 ? "1.70" : "1.50");
        fflush(stdout);
    }
    return 0;
}
