// Runs a fuzz target over every file of its corpus when libFuzzer is not
// available, so the corpus is exercised by every build.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

// Each argument is expanded into a list of files, and each file's bytes go to the linked target in
// one call within this process, so state the target keeps carries over to later inputs. The
// target's return value is ignored: only a crash or abort marks an input as failing. A bad path or
// unreadable file ends the run with 1, after the inputs before it have run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void usage(FILE *to, const char *self)
{
    fprintf(to,
            "usage: %s FILE|FOLDER...\n"
            "Runs this fuzz target once over each file (folders: every file below them)\n"
            "and prints how many inputs it ran.\n",
            self);
}

int main(int argc, char **argv)
{
    const char *self = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        usage(stdout, self);
        return 0;
    }
    if (argc < 2) {
        usage(stderr, self);
        return 2;
    }
    size_t runs = 0;
    for (int i = 1; i < argc; i++) {
        std::filesystem::path p(argv[i]);
        std::error_code ec;
        // Filled before this argument's first input runs, so files the target creates below the
        // folder meanwhile are not replayed. An empty folder adds nothing and is no error.
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(p, ec)) {
            for (auto &e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else if (std::filesystem::is_regular_file(p, ec)) {
            files.push_back(p);
        } else {
            fprintf(stderr, "%s: %s: no such file or folder\n", self, argv[i]);
            return 1;
        }
        for (auto &f : files) {
            std::ifstream in(f, std::ios::binary);
            if (!in) {
                fprintf(stderr, "%s: %s: cannot read: %s\n", self, f.c_str(), strerror(errno));
                return 1;
            }
            // The extra parentheses stop this parsing as a function declaration. An empty file
            // still reaches the target, with size 0.
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(data.data(), data.size());
            runs++;
        }
    }
    printf("replayed %zu inputs\n", runs);
    return 0;
}
