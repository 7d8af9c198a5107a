// The exec prompt's commands (vty_exec.h): what the prompt answers to a
// line, and how the bytes read become lines.
#include "vty_exec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "plat_root.h"
#include "ssh_shmem.h"

namespace vty_exec {


void say(const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = write(1, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

// A text of a fixed-size field, cut at its size and shown printable only.
std::string shown(const char *p, size_t max)
{
    std::string s;
    for (size_t i = 0; i < max && p[i]; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        s.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
    }
    return s;
}

Facts g_facts;
Table g_tables[] = {{SSH_BACKUP_SHMEM_NAME, SSH_BACKUP_SHMEM_HDR_SIZE, SSH_BACKUP_SHMEM_CLIENTS},
                    {SSH_MAIN_SHMEM_NAME, SSH_MAIN_SHMEM_HDR_SIZE, SSH_MAIN_SHMEM_CLIENTS}};
std::string g_line;

const char *state_text(uint32_t s)
{
    switch (s) {
    case 1: return "connected";
    case 2: case 4: case 5: return "key exchange";
    case 7: return "logging in";
    case 8: return "exec";
    default: return "ending";
    }
}

void show_version()
{
    say("Kelvo Vesk software, version " + g_facts.version + "\n");
    say("Host name: " + (g_facts.hostname.empty() ? std::string("(not set)") : g_facts.hostname) + "\n");
    say("Node: " + g_facts.node + "\n");
}

// The sessions in use in each table, read afresh through the descriptor
// opened before the privileges were dropped.
void show_users()
{
    char row[512];
    snprintf(row, sizeof(row), "  %-14s %-20s %-24s %s\n", "Line", "User", "From", "State");
    say(row);
    bool any_table = false;
    for (const Table &t : g_tables) {
        if (t.fd < 0)
            continue;
        any_table = true;
        for (uint32_t i = 0; i < t.clients; i++) {
            ssh_shmem_block_t b;
            off_t off = static_cast<off_t>(t.hdr_size) + static_cast<off_t>(i) * SSH_SHMEM_BLOCK_SIZE;
            if (pread(t.fd, &b, sizeof(b), off) != static_cast<ssize_t>(sizeof(b)))
                break;
            if (b.magic != SSH_SHMEM_MAGIC || b.type != SSH_BLOCK_IN_USE)
                continue;
            std::string tty = shown(b.tty[0], sizeof(b.tty[0]));
            snprintf(row, sizeof(row), "%c %-14s %-20s %-24s %s\n", tty == g_line ? '*' : ' ', tty.c_str(),
                     shown(b.user, sizeof(b.user)).c_str(), shown(b.peer, sizeof(b.peer)).c_str(),
                     state_text(b.session_state));
            say(row);
        }
    }
    if (!any_table)
        say("% No session table on this node\n");
}

void show_terminal()
{
    struct winsize ws {};
    char row[96];
    if (ioctl(0, TIOCGWINSZ, &ws) == 0)
        snprintf(row, sizeof(row), "Terminal length %u, width %u\n", ws.ws_row, ws.ws_col);
    else
        snprintf(row, sizeof(row), "%% Terminal size not known: %s\n", strerror(errno));
    say(row);
}

void help()
{
    say("Commands:\n"
        "  show version   the software version, host name and node\n"
        "  show users     the sessions on this node's lines\n"
        "  show terminal  this line's length and width\n"
        "  exit           end the session\n");
}

std::vector<std::string> words(const std::string &l)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < l.size()) {
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t'))
            i++;
        size_t j = i;
        while (j < l.size() && l[j] != ' ' && l[j] != '\t')
            j++;
        if (j > i)
            w.push_back(l.substr(i, j - i));
        i = j;
    }
    return w;
}

// false: the session ends.
bool run(const std::string &line)
{
    std::vector<std::string> w = words(line);
    if (w.empty())
        return true;
    if (w.size() == 1 && (w[0] == "exit" || w[0] == "quit" || w[0] == "logout"))
        return false;
    if (w.size() == 1 && (w[0] == "help" || w[0] == "?"))
        help();
    else if (w.size() == 2 && w[0] == "show" && w[1] == "version")
        show_version();
    else if (w.size() == 2 && w[0] == "show" && w[1] == "users")
        show_users();
    else if (w.size() == 2 && w[0] == "show" && w[1] == "terminal")
        show_terminal();
    else
        say("% Unknown command: " + shown(line.c_str(), 64) + " (\"help\" lists the commands)\n");
    return true;
}

// Drops to the exec account for good. A process that is not root already
// runs unprivileged and keeps its account.
bool drop_privileges(std::string *why)
{
    if (getuid() != 0 && geteuid() != 0)
        return true;
    const char *name = plat_fact("vty.exec_account", "nobody");
    struct passwd *pw = getpwnam(name);
    if (!pw) {
        *why = std::string("no account '") + name + "'";
        return false;
    }
    if (pw->pw_uid == 0 || pw->pw_gid == 0) {
        *why = std::string("account '") + name + "' is privileged";
        return false;
    }
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
        *why = std::string("cannot become '") + name + "': " + strerror(errno);
        return false;
    }
    // The way back must be closed.
    if (setuid(0) == 0 || seteuid(0) == 0 || getuid() != uid || geteuid() != uid || getegid() != gid) {
        *why = "privileges could not be dropped";
        return false;
    }
    return true;
}


bool feed(const char *b, size_t n, Input *in)
{
    for (size_t i = 0; i < n; i++) {
        char c = b[i];
        if (c != '\n' && c != '\r') {
            if (in->pending.size() < kLineMax)
                in->pending.push_back(c);
            else
                in->too_long = true;
            continue;
        }
        if (c == '\r' && i + 1 < n && b[i + 1] == '\n')
            i++;
        bool go_on = true;
        if (in->too_long)
            say("% Line too long\n");
        else
            go_on = run(in->pending);
        in->pending.clear();
        in->too_long = false;
        if (!go_on)
            return false;
        say(in->prompt);
    }
    return true;
}

}  // namespace vty_exec
