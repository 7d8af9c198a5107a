#include "gnmi/dial_relay.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <poll.h>
#include <mutex>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "plat_root.h"
#include "tessallog/tessallog.h"

namespace tessal::mdt {

namespace {

// Copies what one side has to the other; false once a side is done.
bool pumpOnce(int from, int to)
{
    char buf[16384];
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;
    for (ssize_t off = 0; off < n;) {
        ssize_t w = send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        off += w;
    }
    return true;
}

void join(int a, int b, std::shared_ptr<std::atomic<bool>> stop)
{
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stop->load()) {
        p[0].revents = p[1].revents = 0;
        int n = poll(p, 2, 200);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) && !pumpOnce(a, b))
            break;
        if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) && !pumpOnce(b, a))
            break;
    }
    close(a);
    close(b);
}

}  // namespace

DialRelay::~DialRelay() { close(); }

namespace {

std::mutex dirMu;
// Folder in use per root and name, and every folder made, with its maker.
std::map<std::string, std::string> *dirInUse;
std::vector<std::pair<std::string, pid_t>> *dirsMade;

void removeDirsMade()
{
    std::lock_guard<std::mutex> g(dirMu);
    for (const auto &[d, maker] : *dirsMade) {
        // A forked child that exits leaves its parent's folders alone.
        if (maker != getpid())
            continue;
        if (DIR *dp = opendir(d.c_str())) {
            while (dirent *e = readdir(dp))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    unlink((d + "/" + e->d_name).c_str());
            closedir(dp);
        }
        rmdir(d.c_str());
    }
}

// Only this user can rename or replace what is in it.
bool onlyMine(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 022) == 0;
}

// mkdtemp under parent; "" when it fails.
std::string makeDir(const std::string &parent, const std::string &name)
{
    std::string t = parent + "/" + name + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return "";
    return buf.data();
}

std::atomic<uint64_t> relaySeq{0};

}  // namespace

std::string privateSocketDir(const std::string &name, std::string *err)
{
    std::lock_guard<std::mutex> g(dirMu);
    if (!dirsMade) {
        dirInUse = new std::map<std::string, std::string>;
        dirsMade = new std::vector<std::pair<std::string, pid_t>>;
        atexit(removeDirsMade);
    }
    const std::string root = plat_root();
    const std::string runDir = root + "/var/run";
    // Kept per root: a test's root may have gone since the last call.
    std::string &dir = (*dirInUse)[runDir + "\n" + name];
    struct stat st;
    if (!dir.empty() && lstat(dir.c_str(), &st) != 0)
        dir.clear();
    if (dir.empty()) {
        // Under the root, a test's root takes it away even when the process
        // is killed; in /tmp when a socket path there would pass the limit
        // ("/" and up to 20 digits), or another user could swap the folder.
        const size_t room = sizeof(sockaddr_un::sun_path) - 1 - 21;
        if (runDir.size() + 1 + name.size() + 7 <= room && plat_mkdirs(runDir.c_str(), 0755) == 0 &&
            onlyMine(root) && onlyMine(root + "/var") && onlyMine(runDir))
            dir = makeDir(runDir, name);
        if (dir.empty())
            dir = makeDir("/tmp", name);
        if (dir.empty()) {
            *err = std::string("mkdtemp: ") + strerror(errno);
            return "";
        }
        dirsMade->emplace_back(dir, getpid());
    }
    return dir;
}

std::string DialRelay::start(DialFn dial)
{
    dial_ = std::move(dial);
    std::string err;
    std::string dir = privateSocketDir("tessald-dialout", &err);
    if (dir.empty())
        return err;
    path_ = dir + "/" + std::to_string(++relaySeq);
    unlink(path_.c_str());
    lfd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd_ < 0)
        return std::string("socket: ") + strerror(errno);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path_.size() >= sizeof sa.sun_path) {
        ::close(lfd_);
        lfd_ = -1;
        return "relay path too long";
    }
    memcpy(sa.sun_path, path_.c_str(), path_.size() + 1);
    if (bind(lfd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(lfd_, 4) != 0) {
        std::string e = std::string("listen: ") + strerror(errno);
        ::close(lfd_);
        lfd_ = -1;
        return e;
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
    return "";
}

void DialRelay::acceptLoop()
{
    while (!stop_->load()) {
        pollfd p{lfd_, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        int c = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::string err;
        int net = dial_(&err);
        if (net < 0) {
            tessalLogError("%s: dial failed: %s", label.c_str(), err.c_str());
            ::close(c);
            continue;
        }
        std::thread(join, c, net, stop_).detach();
    }
}

void DialRelay::close()
{
    stop_->store(true);
    if (acceptor_.joinable())
        acceptor_.join();
    if (lfd_ >= 0) {
        ::close(lfd_);
        unlink(path_.c_str());
    }
    lfd_ = -1;
}

}  // namespace tessal::mdt
