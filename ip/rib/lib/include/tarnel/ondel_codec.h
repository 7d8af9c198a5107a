/*
 * The table-driven codec engine behind every generated `ondel_` message.
 *
 * Each message has a record (struct ondel_<msg>, generated into
 * ondel_msgs.h) and a descriptor (ondel_<msg>_desc) listing its fields in
 * declaration order. The four generated operations of a message are thin
 * wrappers over the four engine calls below; nothing here keeps state.
 * The descriptor also names the message's own decoder and writer, generated
 * from the same declarations: decoding and encoding into a buffer with
 * room run them, and the table walk serves the rest (sizing, gather
 * lists, short buffers, duplicate, free) and checks them in the tests.
 *
 * Decode results: 0 success, -1 malformed (runs past the end, repeated
 * string/bytes/run, repeated embedded message whose earlier copy holds
 * memory the decoder cannot give back), -2 undeclared field with wire type
 * 3/4/6/7, -3 declared field with another wire type, -4 no memory.
 */
#ifndef TARNEL_ONDEL_CODEC_H
#define TARNEL_ONDEL_CODEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *(*ondel_alloc_fn)(size_t size, void *ctx);
typedef void (*ondel_release_fn)(void *ptr, void *ctx);

/* malloc and free in the callback shape; the pair every RIB caller uses. */
void *ondel_sys_alloc(size_t size, void *ctx);
void ondel_sys_release(void *ptr, void *ctx);

/* A bytes member: data pointer, then its 64-bit length. */
typedef struct ondel_bytes {
    uint8_t *data;
    uint64_t len;
} ondel_bytes;

/* One segment of an encoding (gather list). */
typedef struct ondel_span {
    const uint8_t *start;
    uint64_t len;
} ondel_span;

/* Flags bit 0: bytes fields point into the input (decode), are left out of
 * the buffer and listed as spans (encode), are not released (free). */
#define ONDEL_FLAG_NOCOPY 1u

enum ondel_kind {
    ONDEL_K_U32 = 1,
    ONDEL_K_U64,
    ONDEL_K_BOOL,
    ONDEL_K_FIXED32,
    ONDEL_K_STRING,
    ONDEL_K_BYTES,
    ONDEL_K_MSG,
    ONDEL_K_REP_U32,
    ONDEL_K_REP_U64,
    ONDEL_K_REP_U8,
    ONDEL_K_REP_BYTES,
    ONDEL_K_REP_MSG
};

struct ondel_msg_desc;
struct ondel_dec_ctx;

struct ondel_field_desc {
    const char *name;
    uint32_t number;
    uint8_t kind;          /* enum ondel_kind */
    uint8_t wire;          /* 0, 2 or 5 */
    uint16_t bit;          /* presence bit = declaration index */
    uint32_t offset;       /* member (array pointer for repeated fields) */
    uint32_t count_offset; /* 32-bit element count of repeated fields */
    const struct ondel_msg_desc *sub;
    uint16_t tag_bytes;    /* the encoded tag, first byte in the low bits */
    uint8_t tag_len;       /* 1 or 2 */
};

/* A presence word somewhere in a record's by-value subtree. */
struct ondel_has_word {
    uint32_t offset;
    uint32_t width;
};

/* A presence word inside an embedded message field, and that field's bit. */
struct ondel_sub_word {
    uint32_t offset;
    uint32_t bit;
};

struct ondel_msg_desc {
    const char *name;
    uint32_t size;          /* sizeof the record */
    uint32_t nfields;
    uint32_t has_offset;    /* presence word */
    uint8_t has_width;      /* 1, 2, 4 or 8 bytes */
    uint8_t has_pointers;   /* strings, bytes or arrays at any depth */
    uint8_t has_bytes;      /* bytes at any depth */
    uint8_t own_bytes;      /* bytes fields of this message itself */
    uint8_t has_nested;     /* embedded or repeated messages */
    uint32_t max_number;
    const int8_t *by_number; /* field number -> field index, -1 undeclared */
    const struct ondel_field_desc *fields;
    /* Presence words of the record and of every record embedded in it by
     * value: all zero means the message encodes to nothing. */
    uint32_t nwords;
    const struct ondel_has_word *words;
    /* Presence bits of the embedded (not repeated) message fields. */
    uint64_t msg_mask;
    /* Fields that may hold memory: strings, bytes, arrays, and embedded
     * messages that hold any. */
    uint64_t ptr_mask;
    /* Fields by kind, so that sizing needs no per-field dispatch. */
    uint64_t u32_mask;   /* 32-bit varints and enums */
    uint64_t u64_mask;
    uint64_t bool_mask;
    uint64_t fixed_mask; /* fixed32 */
    uint64_t tag2_mask;  /* fields whose tag takes two bytes */
    /* Presence words of the subtrees of the embedded (not repeated) message
     * fields, by width: n_sub_words[0..3] words of 1, 2, 4 and 8 bytes, in
     * that order. Any of them set makes its field worth encoding. */
    const struct ondel_sub_word *sub_words;
    uint16_t n_sub_words[4];
    /* The message's own decoder and writer, generated from its fields;
     * the engine calls them in place of its table walk. The decoder takes
     * what ondel_msg_decode takes (zeroed: rec holds only zeros); the
     * writer answers the end of what it wrote, or null when the encoding
     * does not fit before end (slack: bytes the open length slots may
     * still grow by). */
    int32_t (*decode_fn)(void *rec, const uint8_t *p, const uint8_t *end, const struct ondel_dec_ctx *c, int zeroed);
    uint8_t *(*write_fn)(const void *rec, uint8_t *o, uint8_t *end, size_t slack);
};

int32_t ondel_msg_decode(const struct ondel_msg_desc *d, void *rec, const void *buf, size_t len,
                         ondel_alloc_fn alloc, void *ctx, uint32_t flags);
/* Size of the complete encoding; writes only inside [buf, buf + len). */
size_t ondel_msg_encode(const struct ondel_msg_desc *d, const void *rec, void *buf, size_t len,
                        ondel_span *spans, uint32_t *nspans, uint32_t flags);
size_t ondel_msg_size(const struct ondel_msg_desc *d, const void *rec);
/* 0, or -4 when a member could not be copied (it is left empty). */
int32_t ondel_msg_duplicate(const struct ondel_msg_desc *d, void *dst, const void *src,
                            ondel_alloc_fn alloc, void *ctx);
void ondel_msg_free(const struct ondel_msg_desc *d, void *rec, ondel_release_fn release, void *ctx,
                    uint32_t flags);

int ondel_msg_has(const struct ondel_msg_desc *d, const void *rec, unsigned bit);
void ondel_msg_set_has(const struct ondel_msg_desc *d, void *rec, unsigned bit, int on);
/* Non-zero when any presence bit of the record is set. */
int ondel_msg_any(const struct ondel_msg_desc *d, const void *rec);

/*
 * Caller-owned storage reused across decodes: what a decode allocates is
 * carved from the arena's blocks, and the next decode into the arena takes
 * the same memory again, so a loop that decodes message after message
 * allocates only while its largest message still grows. Records decoded
 * into an arena are never freed one by one; they are valid until the next
 * decode into (or reset or release of) the same arena. Not thread-safe:
 * one arena per decoding thread.
 */
typedef struct ondel_arena {
    uint8_t *base;  /* the current block */
    size_t size;
    size_t used;
    void *spill;    /* blocks of the message that outgrew base */
    size_t spilled; /* their bytes, for the next block's size */
    /* What the elements of a run decoded straight into base allocate, so
     * that the run's array stays whole while it grows; reset and released
     * with this arena. */
    struct ondel_arena *nested;
    int is_nested; /* this is another arena's nested one */
} ondel_arena;

#define ONDEL_ARENA_INIT {0, 0, 0, 0, 0, 0, 0}
/* Takes size bytes from the arena (the ondel_alloc_fn form, ctx = arena). */
void *ondel_arena_alloc(size_t size, void *arena);
/* Forgets what the arena handed out; keeps its memory. */
void ondel_arena_reset(ondel_arena *a);
/* Gives the arena's memory back. */
void ondel_arena_release(ondel_arena *a);
/* Resets the arena and decodes into rec, all memory from the arena. */
int32_t ondel_msg_decode_arena(const struct ondel_msg_desc *d, void *rec, const void *buf, size_t len,
                               ondel_arena *a, uint32_t flags);

/* Every descriptor of the library, for tests and tools. */
extern const struct ondel_msg_desc *const ondel_all_descs[];
extern const size_t ondel_all_descs_count;

#ifdef __cplusplus
}
#endif

#endif
