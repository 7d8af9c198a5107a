/*
 * bag: self-describing records.
 *
 * A writer registers a description per record type; bag_encode turns a
 * native structure into a record that carries the type's name and version,
 * and any process decodes it by name: registration also publishes the
 * description under the runtime root ("/var/lib/bag/"), where
 * bag_lookup() finds it.
 *
 * Description language (types only, as the layout needs them):
 *   C c I D d b N e H h s <n>s <n>x[%h|%X|%s|%S] y v $<k>[.] p(T) a(T)
 *   <n>A(T) ?(,k:T,...,?:T) with "v" an empty arm; "L" first in a body marks
 *   a list element, "P" before an element flags it. The named form puts
 *   "{name}" before each field, "[enum]" before "e" and "<name,enum>" after
 *   "?("; the unnamed form is the named one with those removed and a "."
 *   after each "$<k>" that followed a name.
 *
 * Native layout: every field at the next multiple of its alignment; a
 * structure's size rounded up to its widest member. Alignments: C c 1; I 2;
 * D d b N e 4; H h s p() 8; a() and y are a u32 count then a pointer at +8
 * (16 bytes); 16x 8, other <n>x 1; <n>A(T) that of T; $k that of record k;
 * a union is a u32 discriminator then its widest arm at the arms' largest
 * alignment (at least 4).
 *
 * Files: bag_desc.cc (parsing, layout, registry), bag_codec.cc (encode,
 * decode, free).
 */
#ifndef BAG_H
#define BAG_H

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BAG_ERR_BAD_DESC       ((zumet)0x41a08000) /* description does not parse or disagrees with its layout */
#define BAG_ERR_MISMATCH       ((zumet)0x41a08200) /* record and description do not match */
#define BAG_ERR_NO_MEMORY      ((zumet)0x41a08400)
#define BAG_ERR_TOO_LONG       ((zumet)0x41a08600) /* a text beyond its bound */
#define BAG_ERR_NOT_REGISTERED ((zumet)0x41a08800) /* no description of that name */
#define BAG_ERR_STATE          ((zumet)0x41a08a00) /* registration call out of order */
#define BAG_ERR_BAD_RECORD     ((zumet)0x41a08c00) /* encoded record malformed */
#define BAG_ERR_IO             ((zumet)0x41a08e00) /* description could not be published */

#define BAG_NAME_MAX 128
#define BAG_RECORD_MAX (64u << 20)

/* The layout block: its first three words (a type table may follow). */
typedef struct bag_layout {
    uint64_t nested;          /* record definitions after the first */
    uint64_t size;            /* native size of the top record */
    const uint64_t *offsets;  /* one per field (two for a(), y and unions); may be NULL */
} bag_layout_t;

/* A description record. */
typedef struct bag_desc {
    uint32_t format;          /* 1 */
    uint32_t pad;
    const char *name;
    uint32_t major;
    uint32_t minor;
    const char *desc_lib;     /* description library name */
    const bag_layout_t *layout;
    const char *desc;         /* named form */
    const char *desc_types;   /* unnamed form */
} bag_desc_t;

/*
 * Registration batch: start, one bag_register per description, then end or
 * abort. Nothing of a batch is registered until bag_register_end succeeds;
 * a refused description leaves the batch to be aborted. Batches are per
 * thread.
 */
zumet bag_register_start(void);
/*
 * Checks a description: both forms parse, the unnamed form is the named one
 * rewritten, and the layout block (when given) agrees with the computed
 * layout of the top record.
 */
zumet bag_register(const bag_desc_t *desc);
zumet bag_register_end(void);
zumet bag_register_abort(void);

/*
 * Encodes the native record src described by desc; *buf is malloc'd and
 * owned by the caller. The description need not be registered.
 */
zumet bag_encode(void **buf, uint32_t *len, const void *src, const bag_desc_t *desc);
/*
 * Decodes into dst (the top record's native size; cleared here). dst then
 * owns its texts, arrays and pointed-to records: release them with
 * bag_free_indirections. A record of another name or major version, or one
 * that does not follow the description, gives an error and leaves dst
 * cleared.
 */
zumet bag_decode(const void *buf, uint32_t len, void *dst, const bag_desc_t *desc);
zumet bag_free_indirections(void *rec, const bag_desc_t *desc);
/* The name (copied into name, at most namelen bytes with the zero) and version. */
zumet bag_header_info(const void *buf, uint32_t len, char *name, size_t namelen, uint32_t *major,
                      uint32_t *minor);

/*
 * The description registered (by this or any process) under name with that
 * major version; NULL when none. The result lives as long as the process.
 */
const bag_desc_t *bag_lookup(const char *name, uint32_t major);

/*
 * Layout of record number rec of a description (0: the top record):
 * native size, alignment and up to max offsets (*noffsets gets the count).
 */
zumet bag_record_layout(const bag_desc_t *desc, uint32_t rec, uint64_t *size, uint64_t *align,
                        uint64_t *offsets, uint32_t max, uint32_t *noffsets);
/* The unnamed form of a named description; *out malloc'd. */
zumet bag_desc_unnamed(const char *named, char **out);
/* A readable rendering of an encoded record by its registered description; *text malloc'd. */
zumet bag_to_text(const void *buf, uint32_t len, char **text);

#ifdef __cplusplus
}
#endif

#endif
