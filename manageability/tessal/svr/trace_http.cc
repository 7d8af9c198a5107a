#include "svr/trace_http.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "kit/flags.h"
#include "kit/tessallog.h"
#include "net/netns.h"

namespace tessal {

namespace {

void answer(int c)
{
    char buf[2048];
    std::string req;
    // Read the request line and headers, bounded in size and time.
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < sizeof buf * 4) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return;
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0)
            return;
        req.append(buf, static_cast<size_t>(n));
    }
    std::string path;
    if (req.rfind("GET ", 0) == 0) {
        size_t e = req.find(' ', 4);
        if (e != std::string::npos)
            path = req.substr(4, e - 4);
    }
    std::string status = "200 OK", body;
    if (path == "/debug/requests")
        body = "tessald requests\n";
    else if (path == "/debug/events")
        body = "tessald events\n";
    else {
        status = "404 Not Found";
        body = "404 page not found\n";
    }
    std::string resp = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)!write(c, resp.data(), resp.size());
}

}  // namespace

void start_trace_http()
{
    std::thread([] {
        std::string net = flags().net_proto;
        std::string addr = (net == "tcp6" ? std::string("[::1]") : std::string("127.0.0.1")) + ":" +
                           std::to_string(flags().grpc_trace_port);
        std::string e;
        int fd = tcp_listen(net == "tcp6" ? "tcp6" : "tcp4", addr, &e);
        if (fd < 0) {
            tessalLogError("Failed to open http port: %s", e.c_str());
            return;
        }
        tessalLogInfo("%s", "Starting http ...");
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR)
                break;
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            answer(c);
            close(c);
        }
        tessalLogError("Failed to start server: %s", strerror(errno));
    }).detach();
}

}  // namespace tessal
