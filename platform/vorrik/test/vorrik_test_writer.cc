// Test helper in two roles.
//   vorrik_test_writer write <name> <count> <records> <threads> [hold]
//     writes <records> records per thread: even ones the trace point
//     kPoint (thread, index, "s<thread>-<index>"), odd ones the formatted
//     line "line <thread> <index>"; with hold it waits for SIGTERM after
//     printing "written".
//   vorrik_test_writer decode <reader and decoder options...>
//     a small decoder: -E chooses the buffer "test/e", -I <n> the buffer
//     "test/i<n>"; it prints kPoint as "point <thread> <index> <text>".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "vorrik.h"

namespace {

constexpr uint64_t kPoint = (2ull << 40) | (3ull << 32) | 0x21001;

int write_mode(int argc, char **argv)
{
    if (argc < 6)
        return 2;
    const char *name = argv[2];
    uint32_t count = (uint32_t)strtoul(argv[3], nullptr, 10);
    int records = atoi(argv[4]);
    int threads = atoi(argv[5]);
    bool hold = argc > 6 && strcmp(argv[6], "hold") == 0;
    vorrik_handle_t h = nullptr;
    zumet rc = vorrik_init2(name, 0, 0, count, 0, 7, &h);
    if (rc != ZUMET_OK) {
        fprintf(stderr, "vorrik_init2(%s) failed, %s\n", name, zumet_strerror(rc));
        return 1;
    }
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; t++)
        ts.emplace_back([h, t, records] {
            for (int i = 0; i < records; i++) {
                char text[64];
                if (i % 2 == 0) {
                    snprintf(text, sizeof text, "s%d-%d", t, i);
                    vorrik_tp(h, kPoint, t, i, text);
                } else {
                    snprintf(text, sizeof text, "line %d %d", t, i);
                    _lstrace(h, VORRIK_LINE_DESC, text);
                }
            }
        });
    for (auto &t : ts)
        t.join();
    printf("written\n");
    fflush(stdout);
    if (hold) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        int sig;
        sigwait(&set, &sig);
    }
    return 0;
}

int decode(const vorrik_record_t *rec, char *out, size_t size, const char *, void *)
{
    if (rec->id != kPoint)
        return -1;
    snprintf(out, size, "point %ld %ld %s", (long)rec->args[0], (long)rec->args[1],
             (const char *)(uintptr_t)rec->args[2]);
    return 0;
}

int start(const char *, void *) { return 0; }

int decode_mode(int argc, char **argv)
{
    // Scan for the decoder's own letters the way the SSH decoder does.
    static std::string chosen;
    const char *sel[2] = {nullptr, nullptr};
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-E") == 0) {
            chosen = "test/e";
            break;
        }
        if (strcmp(argv[i], "-I") == 0 && i + 1 < argc) {
            chosen = std::string("test/i") + argv[i + 1];
            break;
        }
    }
    if (!chosen.empty())
        sel[0] = chosen.c_str();
    return vorrik_show(argc, argv, "EI:", start, decode, sel);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "write") == 0)
        return write_mode(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "decode") == 0)
        return decode_mode(argc - 1, argv + 1);
    return 2;
}
