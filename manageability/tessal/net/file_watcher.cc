#include "net/file_watcher.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

#include "kit/tessallog.h"
#include "plat_root.h"
#include "kit/utils/utils.h"

namespace tessal {

namespace {

void split(const std::string &path, std::string *dir, std::string *file)
{
    size_t s = path.rfind('/');
    *dir = s == std::string::npos ? "" : path.substr(0, s + 1);
    *file = s == std::string::npos ? path : path.substr(s + 1);
}

uint32_t kinds(uint32_t mask)
{
    uint32_t k = 0;
    if (mask & (IN_CREATE | IN_MOVED_TO))
        k |= 1;
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE))
        k |= 2;
    if (mask & IN_DELETE)
        k |= 4;
    if (mask & IN_MOVED_FROM)
        k |= 8;
    if (mask & IN_ATTRIB)
        k |= 16;
    return k;
}

}  // namespace

FileWatcher *FileWatcher::NewFileWatcher(std::string *err)
{
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
        *err = std::string("file watcher not created: ") + strerror(errno);
        return nullptr;
    }
    auto *w = new FileWatcher();  // lives for the process
    w->fd_ = fd;
    std::thread([w] { w->run(); }).detach();
    return w;
}

std::string FileWatcher::Add(const std::string &path, Chan<FileEvent> *events, uint32_t ops)
{
    std::string dir, file;
    split(path, &dir, &file);
    std::lock_guard<std::mutex> g(mu_);
    if (!dir_wd_.count(dir)) {
        std::string host = host_path(dir);
        // The directory may not exist yet on a fresh node; make it so the
        // registration can be seen when it appears.
        if (!host.empty())
            plat_mkdirs(host.c_str(), 0755);
        int wd = host.empty() ? -1
                              : inotify_add_watch(fd_, host.c_str(),
                                                  IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                                      IN_MOVED_TO | IN_ATTRIB);
        if (wd < 0)
            return "watcher: file " + path + ": " + (host.empty() ? "refused path" : strerror(errno));
        dir_wd_[dir] = wd;
        wd_dir_[wd] = dir;
    }
    watches[dir][file] = watch{events, ops};
    return "";
}

std::string FileWatcher::Remove(const std::string &path)
{
    std::string dir, file;
    split(path, &dir, &file);
    std::lock_guard<std::mutex> g(mu_);
    auto it = watches.find(dir);
    if (it != watches.end()) {
        it->second.erase(file);
        if (!it->second.empty())
            return "";
        watches.erase(it);
    }
    auto d = dir_wd_.find(dir);
    if (d == dir_wd_.end())
        return "watcher: " + dir + ": can't remove non-existent watch";
    int rc = inotify_rm_watch(fd_, d->second);
    wd_dir_.erase(d->second);
    dir_wd_.erase(d);
    return rc == 0 ? "" : std::string("watcher: ") + strerror(errno);
}

void FileWatcher::run()
{
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            tessalLogInfo("%s", "Received Error");
            return;
        }
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            auto *ev = reinterpret_cast<inotify_event *>(buf + off);
            size_t step = sizeof(inotify_event) + ev->len;
            if (off + static_cast<ssize_t>(step) > n)
                break;
            off += static_cast<ssize_t>(step);
            if (ev->mask & IN_Q_OVERFLOW) {
                tessalLogError("%s", "Received file watcher error: event queue overflow");
                continue;
            }
            if (ev->len == 0)
                continue;
            std::string name(ev->name, strnlen(ev->name, ev->len));
            uint32_t k = kinds(ev->mask);
            Chan<FileEvent> *q = nullptr;
            std::string dir;
            {
                std::lock_guard<std::mutex> g(mu_);
                auto d = wd_dir_.find(ev->wd);
                if (d == wd_dir_.end())
                    continue;
                dir = d->second;
                auto w = watches.find(dir);
                if (w == watches.end())
                    continue;
                auto f = w->second.find(name);
                if (f == w->second.end() || !(f->second.ops & k) || !f->second.events)
                    continue;
                q = f->second.events;
            }
            // The send waits until the receiver takes it; no lock is held.
            q->send(FileEvent{dir + name, k});
        }
    }
}

}  // namespace tessal
