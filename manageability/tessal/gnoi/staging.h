// Per-request staging of an uploaded file: a folder of its own (0700)
// holding the file "gnoi_temp" (0600), on the destination's file system so
// the final rename stays within one file system. Nothing is shared between
// requests; the folder and whatever is left in it go when the object does.
#pragma once

#include <string>

namespace tessal {

class Staging {
public:
    Staging() = default;
    ~Staging();
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;

    // Creates the folder under "/misc/disk1/gNOI/" (or inside dest_dir_fd's
    // folder when that is another file system; -1 for none) and opens the
    // file. "" or the error.
    std::string create(int dest_dir_fd);
    int fd() const { return fd_; }
    // The folder's platform path when it is under "/misc/disk1/gNOI/", else "".
    std::string platformDir() const { return platform_dir_; }
    // Writes all of data at the file's end. "" or the error ("file already
    // closed" once closeFile ran).
    std::string append(const std::string &data);
    // Closes the file (further writes fail).
    void closeFile();
    // Sets the file's mode, then moves it to name in the folder dir_fd.
    // "" or the error; the destination is untouched on failure.
    std::string moveTo(int dir_fd, const std::string &name, unsigned mode);

private:
    int dir_fd_ = -1;    // the request's own folder
    int parent_fd_ = -1; // the folder holding it
    std::string dir_name_;
    std::string platform_dir_;
    int fd_ = -1;
    bool file_present_ = false;
};

}  // namespace tessal
