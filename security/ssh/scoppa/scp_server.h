/*
 * The SCP server's protocol: the privilege of a user's groups, the record
 * reader of the sink, the source and the sink over a pair of pipes.
 */
#ifndef SCP_SERVER_H
#define SCP_SERVER_H

#include <stddef.h>
#include <stdint.h>
#include <string>

constexpr size_t SCP_BUF_SIZE = 61440;
constexpr size_t SCP_RECORD_MAX = 4095;

enum { SCP_MODE_NONE = 0, SCP_MODE_SOURCE = 2, SCP_MODE_SINK = 3 };

/* Privilege bits of one groups argument: whole group names apart by blanks
 * or commas. Bit 0x08 lets a user use the server. */
unsigned scp_group_privilege(const char *groups);
constexpr unsigned SCP_PRIV_RUN = 0x08;

/* A parsed "C" or "D" record line (without its line feed). */
struct scp_record {
    char type = 0;
    unsigned mode = 0;  // the four octal digits as sent
    uint64_t size = 0;
    std::string name;
};
/* 0, or -1 with *err the reason (bad mode, size, name). */
int scp_parse_record(const char *line, size_t len, scp_record *rec, std::string *err);
/* A "T" record line: modification and access seconds and microseconds. */
struct scp_times {
    int64_t mtime_s = 0, mtime_us = 0, atime_s = 0, atime_us = 0;
};
/* 0, or -1 with *err the log text of the field that failed. */
int scp_parse_times(const char *line, size_t len, scp_times *t, std::string *err);

struct scp_server {
    int fdin = -1;
    int fdout = -1;
    int mode = SCP_MODE_NONE;
    std::string path;
    bool path_given = false;
    bool recursive = false;
    unsigned priv = 0;
    unsigned umask_bits = 022;
};

/* Source: sends the file of srv->path. Returns the exit status. */
int scpserver_upload(scp_server *srv);
/* Sink: receives into srv->path. Returns 0 when the transfer ran to its
 * end (refused records answered with errors included), 1 when the client
 * went away during it. */
int scpserver_sink(scp_server *srv);

#endif
