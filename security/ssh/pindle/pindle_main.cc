// pindle: uploads, downloads or stats one file through the secure file
// transfer client, reading the password from the terminal or standard input.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "event_mgr.h"
#include "plat_usage.h"
#include "secure_ftp.h"

namespace {

const char kUsage[] =
    "Usage: pindle <upload/download/stat> <source> <destination>\n"
    "  moves or stats one file through the secure file transfer client: remote files as\n"
    "  sftp://user@host[:port]/path, local files as platform paths; the password is read from\n"
    "  the terminal (not echoed) or, without one, from the first line of standard input\n";

// Wipes a secret in a way the compiler keeps.
void wipe(std::string *s)
{
    // Clearing alone would only reset the length and leave the characters in the buffer.
    if (!s->empty())
        explicit_bzero(s->data(), s->size());
    s->clear();
}

// Reads up to a newline or the end of input, one byte at a time so that nothing after the line is
// taken from the descriptor. Carriage returns are dropped, so "abc\r\n" gives "abc". A last line
// without a newline is accepted; only a read error returns false.
bool read_line(int fd, std::string *out)
{
    char c;
    ssize_t n;
    while ((n = read(fd, &c, 1)) == 1 && c != '\n') {
        if (c != '\r')
            out->push_back(c);
        // The single-byte buffer held a character of the password, so it is wiped as well.
        explicit_bzero(&c, 1);
    }
    return n >= 0;
}

// The password: from the controlling terminal without echo after a
// prompt, or the first line of standard input when that is not a terminal.
bool read_password(std::string *pw)
{
    pw->clear();
    // Piped input needs no prompt and no echo change. An empty line counts as no password.
    if (!isatty(0))
        return read_line(0, pw) && !pw->empty();
    // If the controlling terminal cannot be opened, descriptor 0 serves instead, which isatty()
    // has just shown to be a terminal.
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        tty = 0;
    struct termios old {};
    // The settings are changed only if they could be read, because the same copy is needed to put
    // them back.
    bool have = tcgetattr(tty, &old) == 0;
    if (have) {
        struct termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With echo off the Enter key would not show either; ECHONL still echoes the newline, so
        // later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        (void)tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const char prompt[] = "Password: ";
    (void)!write(tty, prompt, sizeof prompt - 1);
    bool ok = read_line(tty, pw);
    // The old settings return before the result is looked at, so a failed read does not leave the
    // user's terminal without echo.
    if (have)
        (void)tcsetattr(tty, TCSAFLUSH, &old);
    if (tty != 0)
        close(tty);
    return ok && !pw->empty();
}

}  // namespace

// Checks the command line, starts the event manager and the client on top of it, and only then
// asks for the password, so a wrong command never prompts. The outcome of the transfer is reported
// as text.
int main(int argc, char **argv)
{
    // Help and option words first; a command word is never an option.
    if (int rc = plat_usage_check(argc, argv, "pindle", kUsage); rc >= 0)
        return rc;
    if (argc < 2) {
        fputs("Usage: pindle <upload/download/stat> <source> <destination>\n\n", stderr);
        return 1;
    }
    const char *cmd = argv[1];
    const char *src = argc > 2 ? argv[2] : nullptr;
    const char *dst = argc > 3 ? argv[3] : nullptr;
    fprintf(stderr, "Entered: pindle %s %s %s\n", cmd, src ? src : "", dst ? dst : "");
    event_mgr_t *evm = event_manager_create(nullptr, 0, 3, 0);
    if (!evm) {
        fputs("Failed to create event manager.", stderr);
        return 1;
    }
    if (secure_ftp_init(evm) != 0) {
        fputs("Failed to init ssh_debug", stderr);
        return 1;
    }
    fprintf(stderr, "pindle argv[1] =  %s\n", cmd);
    bool up = strcmp(cmd, "upload") == 0, down = strcmp(cmd, "download") == 0, stat = strcmp(cmd, "stat") == 0;
    if (!up && !down && !stat) {
        fputs("pindle: The first argument should be 'upload' | 'download' | 'stat' \n", stderr);
        return 1;
    }
    // Both paths are needed for a transfer, while stat looks at the source alone and ignores a
    // destination.
    if ((up || down) && (!src || !dst)) {
        fputs("Usage: pindle <upload/download> <source> <destination>\n\n", stderr);
        return 1;
    }
    if (stat && !src) {
        fputs("Usage: pindle stat <source>\n\n", stderr);
        return 1;
    }
    if (stat)
        fprintf(stderr, "argc:%d [2]:%s\n", argc, src);
    std::string pw;
    if (!read_password(&pw)) {
        wipe(&pw);
        fputs("pindle: no password given\n", stderr);
        return 1;
    }
    int rc;
    if (up) {
        rc = secure_ftp_upload(src, dst, pw.c_str());
    } else if (down) {
        rc = secure_ftp_download(src, dst, pw.c_str());
    } else {
        // Stays null unless the call supplies attributes, so the size and permissions are printed
        // only when there are some.
        secure_ftp_attr_t *a = nullptr;
        rc = secure_ftp_stat(src, pw.c_str(), &a);
        if (a)
            fprintf(stderr, "rc:%d. a->size:%lld, a->perm:%x\n", rc, static_cast<long long>(a->size), a->perm);
    }
    // The password is needed no longer once the transfer call is back, whatever its result.
    wipe(&pw);
    if (down) {
        if (rc == 0)
            fputs("  Download succeeded.\n", stdout);
        else
            fputs("  Download aborted.\n", stderr);
    } else {
        if (rc == 0)
            fputs("  Upload/stat succeeded.\n", stdout);
        else
            fputs("  Upload/stat aborted.\n", stderr);
    }
    return 0;
}
