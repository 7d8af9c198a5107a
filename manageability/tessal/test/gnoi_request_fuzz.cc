// Fuzzes gNOI File and System request handling in process: decoding behind
// the early caller check, then the handlers, over a root that keeps what
// earlier inputs left. Methods that reach outside the process (ping,
// traceroute, remote transfers and downloads, process kills, reboots and
// switch-overs) are left out.
#include <cstddef>
#include <cstdint>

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
constexpr size_t kSetPackage = 7;

tessal::fuzz::Server &server()
{
    static tessal::fuzz::Server *s = [] {
        tessal::fuzz::make_root();
        tessal::gnoi::gnoiSystemInit();
        tessal::gnoiFileInit();
        tessal::gnoiSetPackageInit();
        return new tessal::fuzz::Server({"gnoi.file.File", "gnoi.system.System"});
    }();
    return *s;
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
    server().call(kMethods[m], in.messages, !(in.selector & 0x80));
    return 0;
}
