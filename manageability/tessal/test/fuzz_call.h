// In-process harness of the request fuzzers: a runtime root with one AAA
// user, a gRPC server of our own holding the daemon's services as a start
// registers them (early caller check included), and raw calls on an
// in-process channel. An input is a selector byte and messages, each
// behind a two-byte length; the server and the library stand-ins keep
// their state from one input to the next.
#pragma once

#include <crypt.h>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/sync_stream.h>

#include "front/services.h"
#include "front/user_auth.h"
#include "fuzz_flags.h"
#include "plat_root.h"
#include "src/tessal_aaa.h"

// Objects of the framework's sync server that are in flight when an input
// ends (a worker thread being started, a call slot handed to the core) are
// reachable from nowhere the leak checker looks, and read as leaks.
// The framework's timer manager also starts timer threads of its own; when
// the check at exit falls while one is being born, the 40-byte record it
// made for that thread reads as a leak too. Its stack ends at gpr_malloc
// (the caller keeps no frame pointer): the framework's own allocator, which
// nothing of ours calls (its slices, which we do make, come from new).
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:grpc::ThreadManager::MainWorkLoop\n"
           "leak:grpc_core::Thread::Thread\n"
           "leak:grpc::Server::SyncRequestThreadManager::AddSyncMethod\n"
           "leak:gpr_malloc\n";
}

// The per-input leak check runs while the framework's threads still hold
// objects of the call just ended where the checker does not look, so it is
// off by default (a flag given on the command line wins);
// leaks that add up are still reported by the check at exit.
// The daemon's log (a kilobyte or two an input, most of a gigabyte in a
// five-minute run) goes to /dev/null: its lines are still made, so the
// code that makes them is still run, but no longer written to a file.
// libFuzzer's own lines and the sanitizers' reports keep the real stderr;
// -close_fd_mask=0 brings the log back.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tessa_fuzz::default_flags(argc, argv, {"-detect_leaks=0", tessa_fuzz::kNoEntropic, tessa_fuzz::kNoTargetOutput});
    return 0;
}

namespace tessal::fuzz {

struct Input {
    uint8_t selector = 0;
    std::vector<std::string> messages;
};

inline Input split(const uint8_t *data, size_t size)
{
    Input in;
    if (size == 0)
        return in;
    in.selector = data[0];
    size_t off = 1;
    while (off < size && in.messages.size() < 64) {
        size_t len = off + 2 <= size ? (static_cast<size_t>(data[off]) << 8 | data[off + 1]) : 0;
        off += 2;
        if (off > size)
            break;
        len = std::min(len, size - off);
        in.messages.emplace_back(reinterpret_cast<const char *>(data + off), len);
        off += len;
    }
    return in;
}

// A private runtime root, made once for the process; extra lines go to its
// platform description before anything reads it. It is in memory, and
// the daemon's private socket folders (under TMPDIR) are made inside it:
// inputs that bind sockets or sync files (the data store's commits) are
// then not paced by the disk (a bind's new inode on disk was a tenth of a
// dial-out input).
inline void make_root(const std::string &platform_conf = "")
{
    char tmpl[] = "/dev/shm/tessal-fuzz-XXXXXX";
    static std::string root = mkdtemp(tmpl);
    plat_mkdirs((root + "/tmp").c_str(), 0700);
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("TESSA_ROOT", root.c_str(), 1);
    atexit([] { std::filesystem::remove_all(root); });
    plat_mkdirs((root + "/etc/aaa").c_str(), 0755);
    std::ofstream(root + "/etc/platform.conf") << platform_conf;
    std::string aaa = root + "/etc/aaa/aaa.conf";
    // The fewest rounds the hash takes: every call with credentials checks
    // the password, which at the default rounds took about 3 ms a call.
    std::ofstream(aaa) << "methodlist default local\nuser fuzz " << crypt("fuzz-pw", "$6$rounds=1000$abcdefgh$")
                       << " *:4\n";
    chmod(aaa.c_str(), 0600);
    tessal_aaa_init();
    initAuthenticators(tessal::daemonContext());
}

// What the runtime root holds (every folder, file and link, by path, with
// its mode and bytes), and the way back to it: inputs that write files
// there leave the next input the root as the set-up left it. Left out: the
// private folder (TMPDIR), where live servers keep their sockets, and the
// logs, which the daemon's parts keep open and only append to.
class RootState {
public:
    // The root as it is now is the state reset() goes back to; under: the
    // folders (as "/misc") inputs may write to, which are all reset looks
    // at (the whole root when empty).
    explicit RootState(std::vector<std::string> under = {}) : root_(getenv("TESSA_ROOT")), under_(std::move(under))
    {
        // Left out, so the folders above it must not count as the input's.
        plat_mkdirs((root_ + "/var/log").c_str(), 0755);
        if (check())
            under_.clear();
        if (under_.empty())
            under_.push_back("");
        start_ = scan();
        for (auto &[rel, e] : start_)
            if (S_ISREG(e.mode)) {
                std::ifstream f(root_ + rel, std::ios::binary);
                e.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            }
    }

    // Puts the root back as it was made; false when it was already so.
    // A file counts as changed when its inode, size or change time does,
    // so no file is read. Anything it cannot put back ends the run: the
    // next input would start from what this one left.
    bool reset()
    {
        std::map<std::string, Entry> now = scan();
        if (same(now))
            return false;
        // Children sort after their folder: backwards, they go first.
        for (auto it = now.rbegin(); it != now.rend(); ++it) {
            auto was = start_.find(it->first);
            if (was == start_.end() || type(was->second) != type(it->second)) {
                std::string p = root_ + it->first;
                if ((S_ISDIR(it->second.mode) ? rmdir(p.c_str()) : unlink(p.c_str())) != 0)
                    abort();
            }
        }
        for (auto &[rel, e] : start_) {
            auto it = now.find(rel);
            bool same_type = it != now.end() && type(it->second) == type(e);
            if (same_type && it->second.same_as(e))
                continue;
            std::string p = root_ + rel;
            bool ok = true;
            if (S_ISDIR(e.mode)) {
                ok = (same_type || mkdir(p.c_str(), 0700) == 0) && chmod(p.c_str(), e.mode & 07777) == 0;
            } else if (S_ISLNK(e.mode)) {
                ok = (!same_type || unlink(p.c_str()) == 0) && symlink(e.data.c_str(), p.c_str()) == 0;
            } else {
                int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
                ok = fd >= 0 && write(fd, e.data.data(), e.data.size()) == static_cast<ssize_t>(e.data.size()) &&
                     fchmod(fd, e.mode & 07777) == 0;
                if (fd >= 0)
                    close(fd);
            }
            struct stat st;
            if (!ok || lstat(p.c_str(), &st) != 0)
                abort();
            e.stamp(st);  // the restored copy is the one compared from now on
        }
        // With TESSA_FUZZ_CHECK_RESET set, the whole root is looked at after
        // each input, and read again after each reset: the run stops at the
        // first reset that did not put it back.
        if (check() && !same(scan()))
            abort();
        return true;
    }

    // Whether the resets are being checked (see reset()).
    static bool check()
    {
        static const bool on = getenv("TESSA_FUZZ_CHECK_RESET") != nullptr;
        return on;
    }

private:
    struct Entry {
        mode_t mode = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec ctime{};
        std::string data;  // a link's target; a file's bytes in the start state
        void stamp(const struct stat &st)
        {
            mode = st.st_mode;
            ino = st.st_ino;
            size = st.st_size;
            ctime = st.st_ctim;
        }
        bool same_as(const Entry &o) const
        {
            return mode == o.mode && (S_ISDIR(mode) || (ino == o.ino && size == o.size && ctime.tv_sec == o.ctime.tv_sec &&
                                                        ctime.tv_nsec == o.ctime.tv_nsec && (!S_ISLNK(mode) || data == o.data)));
        }
    };
    static mode_t type(const Entry &e) { return e.mode & S_IFMT; }

    bool same(const std::map<std::string, Entry> &now) const
    {
        if (now.size() != start_.size())
            return false;
        for (auto a = now.begin(), b = start_.begin(); a != now.end(); ++a, ++b)
            if (a->first != b->first || !a->second.same_as(b->second))
                return false;
        return true;
    }

    // Only the folders reset looks at (and the ones above them), so the
    // start state holds the same.
    std::map<std::string, Entry> scan() const
    {
        std::map<std::string, Entry> out;
        for (const std::string &u : under_) {
            for (size_t i = u.find('/', 1); i != std::string::npos; i = u.find('/', i + 1))
                add(u.substr(0, i), &out);
            if (u.empty() || add(u, &out))
                walk(u, &out);
        }
        return out;
    }

    // Records rel; true when it is a folder.
    bool add(const std::string &rel, std::map<std::string, Entry> *out) const
    {
        std::string p = root_ + rel;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            return false;
        Entry &e = (*out)[rel];
        e.stamp(st);
        if (S_ISLNK(st.st_mode)) {
            char t[4096];
            ssize_t n = readlink(p.c_str(), t, sizeof t);
            e.data.assign(t, n > 0 ? static_cast<size_t>(n) : 0);
        }
        return S_ISDIR(st.st_mode);
    }

    // The folder's entries are read straight into a buffer on the stack:
    // opendir's own, from the heap, was most of a reset under the sanitizer.
    void walk(const std::string &rel, std::map<std::string, Entry> *out) const
    {
        int fd = open((root_ + rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        std::vector<std::string> names;
        alignas(8) char buf[4096];
        for (long n; (n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0;) {
            for (long off = 0; off < n;) {
                const auto *de = reinterpret_cast<const dirent64 *>(buf + off);
                names.emplace_back(de->d_name);
                off += de->d_reclen;
            }
        }
        close(fd);
        for (const std::string &name : names) {
            std::string r = rel + "/" + name;
            if (name == "." || name == ".." || r == "/tmp" || r == "/var/log")
                continue;
            if (add(r, out))
                walk(r, out);
        }
    }

    std::string root_;
    std::vector<std::string> under_;
    std::map<std::string, Entry> start_;
};

class Server {
public:
    explicit Server(const std::vector<std::string> &names)
    {
        grpc::ServerBuilder b;
        for (const std::string &n : names) {
            if (auto s = make_service(n, b)) {
                b.RegisterService(s.get());
                services_.push_back(std::move(s));
            }
        }
        server_ = b.BuildAndStart();
        channel_ = server_->InProcessChannel(grpc::ChannelArguments());
        stub_ = std::make_unique<grpc::GenericStub>(channel_);
        // The run ends with the server's threads ended and joined, so the
        // leak check at exit sees no thread still holding its own records.
        live() = this;
        atexit([] {
            if (live())
                live()->stop();
        });
    }

    // Shuts the server down (calls still open are cancelled), then ends
    // the queues of services that keep their own.
    void stop()
    {
        stub_.reset();
        channel_.reset();
        server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
        server_->Wait();
        for (auto &s : services_)
            if (auto *q = dynamic_cast<QueuedService *>(s.get()))
                q->Drain();
        services_.clear();
        server_.reset();
        live() = nullptr;
    }

    // One call of method ("/pkg.Service/Method") with the messages, read to
    // its end; false when the call could not be made. The writes go beside
    // the reads, all on one queue of the call's own: a server that ends the
    // call early is seen at once, and the writes still pending are then
    // given up. No thread is started for it: under the sanitizers a thread
    // per input cost more than the call.
    bool call(const char *method, const std::vector<std::string> &msgs, bool creds, int deadline_s = 10)
    {
        grpc::ClientContext ctx;
        if (creds) {
            ctx.AddMetadata("username", "fuzz");
            ctx.AddMetadata("password", "fuzz-pw");
        }
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(deadline_s));
        grpc::CompletionQueue cq;
        std::unique_ptr<grpc::GenericClientAsyncReaderWriter> rw = stub_->PrepareCall(&ctx, method, &cq);
        // The tags: each operation's own kind, one of each kind pending at most.
        enum Op : intptr_t { kStart = 1, kWrite, kRead, kFinish };
        auto tag = [](Op o) { return reinterpret_cast<void *>(o); };
        rw->StartCall(tag(kStart));
        void *got;
        bool ok = false;
        bool started = cq.Next(&got, &ok) && ok;
        size_t next = 0;  // the next message to write
        bool writing = false, reading = false;
        grpc::ByteBuffer out;
        auto write_next = [&] {
            if (next < msgs.size()) {
                grpc::Slice slice(msgs[next++]);
                grpc::ByteBuffer bb(&slice, 1);
                rw->Write(bb, tag(kWrite));
            } else {
                rw->WritesDone(tag(kWrite));
                next = msgs.size() + 1;
            }
            writing = true;
        };
        if (started) {
            write_next();
            rw->Read(&out, tag(kRead));
            reading = true;
        }
        int reads = 0;
        while (writing || reading) {
            if (!cq.Next(&got, &ok))
                break;
            if (got == tag(kWrite)) {
                writing = false;
                if (ok && next <= msgs.size())
                    write_next();
            } else if (got == tag(kRead)) {
                reading = false;
                out.Clear();
                if (ok && ++reads < 100000) {
                    rw->Read(&out, tag(kRead));
                    reading = true;
                } else if (writing || reads >= 100000) {
                    // Read to its end (or given up): what is still being
                    // written is not wanted any more. A call whose writes
                    // are all done is over once its reads end: a cancel of
                    // it took a fifteenth of a refused call's time.
                    ctx.TryCancel();
                }
            }
        }
        grpc::Status st;
        rw->Finish(&st, tag(kFinish));
        while (cq.Next(&got, &ok) && got != tag(kFinish)) {
        }
        cq.Shutdown();
        while (cq.Next(&got, &ok)) {
        }
        return started && st.ok();
    }

    std::shared_ptr<grpc::Channel> channel() const { return channel_; }

private:
    static Server *&live()
    {
        static Server *s = nullptr;
        return s;
    }
    std::vector<std::unique_ptr<grpc::Service>> services_;
    std::unique_ptr<grpc::Server> server_;
    std::shared_ptr<grpc::Channel> channel_;
    std::unique_ptr<grpc::GenericStub> stub_;
};

}  // namespace tessal::fuzz
