// File watcher over inotify: a watch per directory shared by the files of
// that directory, and one task that hands each wanted event to the file's
// queue (waiting until the receiver takes it).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "kit/chan.h"
#include "net/netns.h"

namespace tessal {

class FileWatcher {
public:
    // nullptr with *err set when the notifier cannot be created.
    static FileWatcher *NewFileWatcher(std::string *err);
    // path is a platform path; mask bits: create 1, write 2, remove 4,
    // rename 8, attribute change 16. "" or the error.
    std::string Add(const std::string &path, Chan<FileEvent> *events, uint32_t ops);
    std::string Remove(const std::string &path);

private:
    struct watch {
        Chan<FileEvent> *events = nullptr;
        uint32_t ops = 0;
    };
    void run();

    int fd_ = -1;
    std::mutex mu_;
    std::map<std::string, std::map<std::string, watch>> watches;  // guarded by mu_
    std::map<int, std::string> wd_dir_;                            // guarded by mu_
    std::map<std::string, int> dir_wd_;                            // guarded by mu_
};

}  // namespace tessal
