/*
 * Runs a dravod process for a test and finds out when it takes clients. Starting spawns the
 * process, then keeps trying to connect to its socket until one attempt succeeds or ten seconds
 * pass. The outcome is held in ready_, which stopping or crashing clears. The environment given at
 * construction is kept, so a restart runs with the same settings.
 */
#include "dravo_testsupport.h"

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "dravo.h"
#include "plat_root.h"

namespace dravo_test {

std::string socket_path()
{
    char buf[PLAT_PATH_MAX];
    if (plat_path(DRAVO_SOCK_PATH, buf, sizeof buf) != 0)
        return "";
    return buf;
}

static bool answers(const std::string &path)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The terminating NUL must fit too: with the 108-byte sun_path of Linux, 107 characters pass
    // and 108 are refused.
    if (path.size() >= sizeof sa.sun_path)
        return false;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

Broker::Broker(const std::map<std::string, std::string> &env) : env_(env) { start(); }

Broker::~Broker() { stop(); }

bool Broker::start()
{
    std::string log = std::string(getenv("TESSA_ROOT") ? getenv("TESSA_ROOT") : "/tmp") + "/dravod.log";
    proc_ = tessa_test::Proc({tessa_test::bin_path("dravod")}, env_, log);
    std::string sock = socket_path();
    ready_ = tessa_test::wait_for([&] { return answers(sock); }, std::chrono::seconds(10));
    return ready_;
}

void Broker::stop()
{
    if (proc_.pid() > 0)
        proc_.stop();
    ready_ = false;
}

void Broker::crash()
{
    if (proc_.pid() > 0)
        proc_.stop(9);
    ready_ = false;
}

}  // namespace dravo_test
