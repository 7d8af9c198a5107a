// Fuzzes gNOI File and System request handling in process: decoding behind
// the early caller check, then the handlers. Every input starts from the
// root as the set-up left it: after a method that writes files there, the
// root is put back. Methods that reach outside the process (ping,
// traceroute, remote transfers and downloads, process kills, reboots and
// switch-overs) are left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_call.h"
#include "gnoi/file_svc.h"
#include "gnoi/setpkg.h"
#include "gnoi/system.pb.h"
#include "gnoi/tessal_gnoi.h"

namespace {

const char *const kMethods[] = {
    "/gnoi.file.File/Get",           "/gnoi.file.File/Put",           "/gnoi.file.File/Stat",
    "/gnoi.file.File/Remove",        "/gnoi.system.System/Time",      "/gnoi.system.System/RebootStatus",
    "/gnoi.system.System/CancelReboot", "/gnoi.system.System/SetPackage",
};
constexpr size_t kPut = 1, kRemove = 3, kSetPackage = 7;

struct Fixture {
    tessal::fuzz::Server server;
    tessal::fuzz::RootState root;
};

Fixture &fixture()
{
    static Fixture *f = [] {
        tessal::fuzz::make_root();
        // The user file areas, and the file the seeds read, stat and
        // remove: without them every path was refused before a handler
        // opened anything.
        std::string root = getenv("TESSA_ROOT");
        for (const char *area : {"/misc/disk0", "/misc/disk1", "/misc/scratch"})
            if (plat_mkdirs((root + area).c_str(), 0755) != 0)
                abort();
        std::ofstream(root + "/misc/scratch/seed.txt") << "hello\n";
        tessal::gnoi::gnoiSystemInit();
        tessal::gnoiFileInit();
        tessal::gnoiSetPackageInit();
        // Only the file areas are written to (see the check in fuzz_call.h).
        return new Fixture{tessal::fuzz::Server({"gnoi.file.File", "gnoi.system.System"}),
                           tessal::fuzz::RootState({"/misc"})};
    }();
    return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tessal::fuzz::Input in = tessal::fuzz::split(data, size);
    size_t m = (in.selector & 0x7f) % (sizeof kMethods / sizeof kMethods[0]);
    if (m == kSetPackage) {
        // A package may name a remote source; only local transfers here.
        for (const std::string &s : in.messages) {
            gnoi::system::SetPackageRequest r;
            if (r.ParseFromString(s) && r.has_package() && r.package().has_remote_download())
                return 0;
        }
    }
    Fixture &f = fixture();
    f.server.call(kMethods[m], in.messages, !(in.selector & 0x80));
    // Only these write to the root. With the resets checked, every input is
    // followed by one, and one that had to undo another method's work
    // stops the run.
    bool writes = m == kPut || m == kRemove || m == kSetPackage;
    if ((writes || tessal::fuzz::RootState::check()) && f.root.reset() && !writes)
        abort();  // a method that wrote to the root, not reset after it
    return 0;
}
