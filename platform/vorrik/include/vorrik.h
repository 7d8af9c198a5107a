/*
 * vorrik: named binary trace buffers shared between a writing process and
 * the decoders that read them.
 *
 * A buffer is a ring of fixed-size records in a file mapped shared under the
 * runtime root ("/dev/shmem/vorrik/<name>"), so a decoder in another process
 * reads a live process's records and a dead process's last records alike.
 * A record holds a 64-bit trace-point id, up to seven 64-bit argument words
 * and, for the arguments marked as strings, their texts (cut to fit the
 * record). Formatted lines (_lstrace) are records of one string argument.
 *
 * Writers: any number of threads of one or more processes; each record is
 * claimed with one atomic step and published after it is complete, so a
 * reader never prints a half-written record. When the ring is full the
 * oldest records are overwritten.
 *
 * Reader: vorrik_read_buffer() walks the records of a buffer oldest first;
 * vorrik_show() is the command-line reader used by the decoder programs.
 */
#ifndef VORRIK_H
#define VORRIK_H

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
#include <type_traits>
extern "C" {
#endif

#define VORRIK_NAME_MAX 255
#define VORRIK_MAX_ARGS 7
/* Bytes of string text one record can hold, all string arguments together. */
#define VORRIK_TEXT_MAX 344

/* Trace-point id fields shared by the writers and decoders. */
#define VORRIK_ID_COUNT(id) ((unsigned)(((uint64_t)(id) >> 32) & 0xffu))
#define VORRIK_ID_STRMASK(id) ((unsigned)(((uint64_t)(id) >> 40) & 0xffu))
/* Descriptor of a formatted line: one string argument. */
#define VORRIK_LINE_DESC 0x10101000000ULL

typedef struct vorrik_buf *vorrik_handle_t;

/*
 * Opens (creating when needed) the buffer of that name and stores its handle
 * in *handle. count is the number of records kept (0 takes 1024; at most
 * 1048576); size and level are kept for information only. A buffer that
 * already exists with the same geometry keeps its records; one with another
 * geometry or a damaged header is started afresh. Opening a name this process
 * has open gives the same handle. Handles stay valid for the process's life.
 * Returns 0 or an errno-group zumet (EINVAL for a bad name or null handle
 * slot).
 */
zumet vorrik_init2(const char *name, uint64_t a0, uint64_t a1, uint32_t count, uint32_t size, uint32_t level,
                   vorrik_handle_t *handle);

/*
 * The same with the buffer's size in bytes instead of a record count
 * (0 takes 65536); flags are kept for information only.
 */
zumet vorrik_init4(const char *name, uint64_t a0, uint64_t a1, uint32_t size, uint64_t a2, uint64_t a3,
                   vorrik_handle_t *handle, uint32_t flags);

/* Closes a handle of this process; later writes through it are dropped. */
zumet vorrik_close(vorrik_handle_t handle);

/*
 * Deletes the buffer of that name: its file is removed and, when this
 * process has it open, the handle is closed once writers inside it have
 * left. Returns 0, or ENOENT when there is no such buffer.
 */
zumet vorrik_delete(const char *name);

/*
 * Writes one trace point: the id, nargs argument words (at most 7), and for
 * each bit i of str_mask the text that args[i] points to (a null pointer is
 * stored as an empty text). Returns 0, or an errno-group zumet (EBADF for a
 * null or closed handle, EINVAL for more than 7 arguments).
 */
zumet vorrik_trace(vorrik_handle_t handle, uint64_t id, unsigned nargs, unsigned str_mask, const uint64_t *args);

/* Appends a formatted line (a record of id descriptor and one string). */
zumet _lstrace(vorrik_handle_t handle, uint64_t descriptor, const char *line);

/* A record as the reader hands it on. String arguments point to their text. */
typedef struct vorrik_record {
    uint64_t id;
    uint64_t args[VORRIK_MAX_ARGS]; /* beyond nargs: 0 */
    uint32_t nargs;
    uint32_t str_mask;
    uint64_t seq;     /* position in the buffer's history, from 0 */
    uint64_t time_ns; /* CLOCK_REALTIME of the write */
    uint32_t pid;
    uint32_t tid;
} vorrik_record_t;

/* Called per record, oldest first; a non-zero result stops the walk. */
typedef int (*vorrik_record_cb)(const vorrik_record_t *rec, void *ctx);

/*
 * Reads every record of the named buffer, oldest first. Records being
 * overwritten while read, and records whose contents are damaged, are
 * skipped and counted in *skipped (when not null). Returns 0; ENOENT when
 * there is no such buffer; EBADMSG when the file is not a trace buffer or is
 * truncated, with a text saying what is wrong in err (when not null).
 */
zumet vorrik_read_buffer(const char *name, vorrik_record_cb cb, void *ctx, uint64_t *skipped, char *err,
                         size_t errlen);

/* The same over an image of a buffer file held in memory. */
zumet vorrik_read_image(const void *image, size_t len, vorrik_record_cb cb, void *ctx, uint64_t *skipped,
                        char *err, size_t errlen);

/*
 * Command-line reader. vorrik_options() gives the reader's own option
 * letters: "-l n" shows only the last n records of each buffer, "-t" puts
 * the write time before each line, "-b name" adds a buffer by name.
 */
const char *vorrik_options(void);

/* Called once per buffer before its records; non-zero skips the buffer. */
typedef int (*vorrik_start_cb)(const char *buffer_name, void *reserved);
/*
 * Turns a record into text in out (size bytes). Returns 0 when it took the
 * record (an empty text prints nothing), -1 when it does not know it; the
 * reader then prints the record in its own raw form.
 */
typedef int (*vorrik_decode_cb)(const vorrik_record_t *rec, char *out, size_t size, const char *buffer_name,
                                void *reserved);

/*
 * Reads the buffers of the null-terminated selection (and those named with
 * -b), oldest record first per buffer, prints one line per record on
 * standard output; records of the line descriptor print their text when no
 * decoder takes them. Option letters of the decoder (decoder_opts, getopt
 * form) are passed over. A selected buffer that does not exist (nothing
 * wrote it yet) is passed over quietly. Returns the exit status: 0, 1 when
 * a buffer could not be read (the reason goes to standard error; a buffer
 * named with -b that does not exist included), 2 for a bad option of the
 * reader or, without a selection, when no buffer is named with -b.
 */
int vorrik_show(int argc, char **argv, const char *decoder_opts, vorrik_start_cb start, vorrik_decode_cb decode,
                const char *const *selection);

#ifdef __cplusplus
}

namespace vorrik_detail {
template <class T>
inline uint64_t word(T v)
{
    using D = std::decay_t<T>;
    if constexpr (std::is_pointer_v<D> || std::is_same_v<D, std::nullptr_t>)
        return (uint64_t)(uintptr_t)v;
    else
        return (uint64_t)v;
}
template <class T>
constexpr unsigned is_text()
{
    using D = std::decay_t<T>;
    return (std::is_same_v<D, const char *> || std::is_same_v<D, char *>) ? 1u : 0u;
}
}  // namespace vorrik_detail

/*
 * Writes a trace point from C++ values: integers and pointers as words,
 * texts (char pointers) as strings.
 */
template <class... A>
inline zumet vorrik_tp(vorrik_handle_t handle, uint64_t id, A... args)
{
    static_assert(sizeof...(A) <= VORRIK_MAX_ARGS, "vorrik: at most seven arguments");
    if constexpr (sizeof...(A) == 0) {
        return vorrik_trace(handle, id, 0, 0, nullptr);
    } else {
        const uint64_t w[] = {vorrik_detail::word(args)...};
        unsigned mask = 0, i = 0;
        ((mask |= vorrik_detail::is_text<A>() << i++), ...);
        return vorrik_trace(handle, id, sizeof...(A), mask, w);
    }
}
#endif

#endif
