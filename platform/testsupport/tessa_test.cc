#include "tessa_test.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tessa_test {

namespace {

std::mutex roots_mu;
// With the process that made each: a forked child's exit leaves its
// parent's roots alone.
std::map<std::string, pid_t> *live_roots;
std::atomic<pid_t> registrar{0};

// A root whose owner never ends (a fuzzer's fixture lives until the exit)
// goes when its process exits normally.
void remove_live_roots()
{
    // A child forked while another thread held roots_mu would wait forever.
    if (registrar.load() != getpid())
        return;
    std::lock_guard<std::mutex> g(roots_mu);
    for (auto &r : *live_roots)
        if (r.second == getpid()) {
            std::error_code ec;
            std::filesystem::remove_all(r.first, ec);
        }
}

void note_root(const std::string &path, bool live)
{
    std::lock_guard<std::mutex> g(roots_mu);
    if (!live_roots)
        live_roots = new std::map<std::string, pid_t>;
    // A forked child's first root needs a handler that knows its pid.
    if (live && registrar.load() != getpid()) {
        registrar = getpid();
        atexit(remove_live_roots);
    }
    if (live)
        (*live_roots)[path] = getpid();
    else
        live_roots->erase(path);
}

}  // namespace

TempRoot::TempRoot(const std::string &parent)
{
    std::string tmpl = parent + "/tessa-test-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    note_root(path_, true);
    const char *old = getenv("TESSA_ROOT");
    if (old) {
        saved_ = old;
        had_saved_ = true;
    }
    setenv("TESSA_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot()
{
    std::string out;
    run_capture({"/bin/rm", "-rf", path_}, &out);
    note_root(path_, false);
    if (had_saved_)
        setenv("TESSA_ROOT", saved_.c_str(), 1);
    else
        unsetenv("TESSA_ROOT");
}

std::string test_bin_dir()
{
    const char *t = getenv("TESSA_TEST_BIN");
    if (t && *t)
        return t;
    const char *b = getenv("TESSA_BIN");
    return std::string(b ? b : ".") + "/../test-bin";
}

std::string bin_path(const std::string &name)
{
    const char *b = getenv("TESSA_BIN");
    std::string shipped = std::string(b ? b : ".") + "/" + name;
    if (access(shipped.c_str(), F_OK) == 0)
        return shipped;
    // Tests and their helpers are built apart from the shipped programs.
    std::string test = test_bin_dir() + "/" + name;
    return access(test.c_str(), F_OK) == 0 ? test : shipped;
}

std::string src_path(const std::string &rel)
{
    const char *s = getenv("TESSA_SRC");
    return std::string(s ? s : ".") + "/" + rel;
}

namespace {

// Children are forked by one thread that lives as long as its process: a
// child's parent-death signal follows the thread that forked it, and a
// test's own thread may end before the child should.
struct Spawner {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
};
std::mutex spawner_mu;
Spawner *spawner;  // this process's; a forked child starts its own

void spawner_forget()
{
    // The parent's thread is not in a forked child, and another of its
    // threads may have held the lock.
    new (&spawner_mu) std::mutex;
    spawner = nullptr;
}

void run_on_spawner(std::function<void()> job)
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, spawner_forget); });
    Spawner *s;
    {
        std::lock_guard<std::mutex> g(spawner_mu);
        if (!spawner) {
            spawner = new Spawner;
            std::thread([s = spawner] {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
                for (;;) {
                    std::function<void()> j;
                    {
                        std::unique_lock<std::mutex> l(s->mu);
                        s->cv.wait(l, [&] { return !s->jobs.empty(); });
                        j = std::move(s->jobs.front());
                        s->jobs.pop_front();
                    }
                    j();
                }
            }).detach();
        }
        s = spawner;
    }
    std::promise<void> done;
    std::future<void> f = done.get_future();
    {
        std::lock_guard<std::mutex> l(s->mu);
        s->jobs.push_back([&] {
            job();
            done.set_value();
        });
    }
    s->cv.notify_one();
    f.wait();
}

}  // namespace

// The child gets SIGTERM when the test process ends however it ends (an
// abort, a signal, a crash): a supervisor stops its own servers on it.
static pid_t spawn(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                   const std::string &out_file, int out_fd)
{
    std::map<std::string, std::string> merged;
    for (char **e = environ; *e; e++) {
        const char *eq = strchr(*e, '=');
        if (eq)
            merged[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (auto &kv : env)
        merged[kv.first] = kv.second;
    std::vector<std::string> envs;
    for (auto &kv : merged)
        envs.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp, args;
    for (auto &s : envs)
        envp.push_back(const_cast<char *>(s.c_str()));
    envp.push_back(nullptr);
    for (auto &s : argv)
        args.push_back(const_cast<char *>(s.c_str()));
    args.push_back(nullptr);
    // The caller's mask, as the child of the caller would have it.
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    // The child's exec failure comes back through this pipe.
    int fail[2];
    if (pipe2(fail, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = getpid();
    pid_t pid = -1;
    run_on_spawner([&] {
        pid = fork();
        if (pid != 0)
            return;
        // Only calls safe after a fork of a threaded process from here on.
        int err = 0;
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
            _exit(127);  // the test process is gone already
        if (!out_file.empty()) {
            int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(1, 2) < 0)
                err = errno;
            if (fd > 2)
                close(fd);
        } else if (out_fd >= 0 && dup2(out_fd, 1) < 0) {
            err = errno;
        }
        if (!err) {
            sigprocmask(SIG_SETMASK, &mask, nullptr);
            execve(args[0], args.data(), envp.data());
            err = errno;
        }
        (void)!write(fail[1], &err, sizeof err);
        _exit(127);
    });
    close(fail[1]);
    if (pid < 0) {
        close(fail[0]);
        return -1;
    }
    int err = 0;
    ssize_t n;
    while ((n = read(fail[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(fail[0]);
    if (n > 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

Proc::Proc(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
           const std::string &out_file)
{
    pid_ = spawn(argv, env, out_file, -1);
    if (pid_ < 0)
        throw std::runtime_error("cannot start " + argv.at(0));
}

Proc &Proc::operator=(Proc &&o) noexcept
{
    if (this != &o) {
        if (pid_ > 0)
            stop(SIGKILL);
        pid_ = o.pid_;
        o.pid_ = -1;
    }
    return *this;
}

Proc::~Proc()
{
    // Asked to end first: a supervisor killed outright would leave its
    // servers running after a failed test.
    if (pid_ > 0)
        stop(SIGTERM, std::chrono::seconds(3));
}

bool Proc::running()
{
    if (pid_ <= 0)
        return false;
    int st;
    return waitpid(pid_, &st, WNOHANG) == 0;
}

int Proc::wait(std::chrono::milliseconds limit)
{
    if (pid_ <= 0)
        return -1;
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return st;
        }
        if (r < 0) {
            pid_ = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() > until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int Proc::stop(int sig, std::chrono::milliseconds limit)
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, sig);
    int st = wait(limit);
    if (st == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        st = wait(std::chrono::seconds(5));
    }
    return st;
}

bool wait_for(const std::function<bool()> &cond, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string stuck_report(pid_t pid, const std::string &log_path)
{
    std::string r = "log " + log_path + ":\n" + read_file(log_path);
    if (pid > 0 && access("/usr/bin/gdb", X_OK) == 0) {
        std::string bt;
        run_capture({"/usr/bin/gdb", "-batch", "-nx", "-p", std::to_string(pid), "-ex", "thread apply all bt"}, &bt,
                    {});
        r += "\nstacks of pid " + std::to_string(pid) + ":\n" + bt;
    }
    return r;
}

int run_capture(const std::vector<std::string> &argv, std::string *out,
                const std::map<std::string, std::string> &env)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = spawn(argv, env, "", fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && out)
            out->append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace tessa_test
