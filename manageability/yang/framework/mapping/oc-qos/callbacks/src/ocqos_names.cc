// Name splitting (ocqos_names.h).
#include "ocqos_names.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Takes composed policy and class-map names apart into caller-supplied buffers. The splitters find
// their separators by plain text search, check that each part is present and fits with its
// terminator, and only then copy the parts out. Where a split has to write terminators into the
// text, it works on a heap copy that is freed before returning.
const char *const kMarkers[] = {"__IPV4__", "__IPV6__", "__MPLS__"};
// Every marker must have this length, since the scan and the classifier start both step over a
// marker by it.
const size_t kMarkerLen = 8;
const size_t kNameMax = 300;

// The first marker at or after p, NULL when none.
const char *next_marker(const char *p)
{
    const char *best = nullptr;
    for (const char *m : kMarkers) {
        const char *f = strstr(p, m);
        // The earliest position wins, not the order of the table.
        if (f && (!best || f < best))
            best = f;
    }
    return best;
}

}  // namespace

QUORREL_NAMES_INTERNAL char *strsep_m(char **cursor, const char *sep)
{
    if (!cursor || !*cursor)
        return nullptr;
    char *start = *cursor;
    char *hit = sep && *sep ? strstr(start, sep) : nullptr;
    if (hit) {
        *hit = '\0';
        *cursor = hit + strnlen(sep, kNameMax);
    } else {
        *cursor = nullptr;
    }
    return start;
}

QUORREL_NAMES_INTERNAL int ocqos_split_term_class_map(const char *name, char *id, size_t idlen, char *classifier,
                                                      size_t clen)
{
    // Emptied before the argument check, so a refused call leaves no old text behind.
    if (id && idlen)
        id[0] = '\0';
    if (classifier && clen)
        classifier[0] = '\0';
    if (!name || !id || !classifier || !idlen || !clen)
        return 0;
    char *copy = strndup(name, kNameMax);
    if (!copy)
        return 0;
    const char *first = next_marker(copy);
    int ok = 0;
    if (first) {
        // The classifier follows the last marker: markers may repeat, one per condition.
        const char *last = first;
        // With "t1__IPV4____IPV6__c", first is at 2 and last ends at 10, so the id is "t1" and the
        // classifier starts at 18.
        for (const char *m = next_marker(last + kMarkerLen); m; m = next_marker(m + kMarkerLen))
            last = m;
        size_t idn = (size_t)(first - copy);
        const char *cls = last + kMarkerLen;
        size_t cn = strlen(cls);
        if (idn > 0 && idn < idlen && cn > 0 && cn < clen) {
            memcpy(id, copy, idn);
            id[idn] = '\0';
            memcpy(classifier, cls, cn + 1);
            ok = 1;
        }
    }
    free(copy);
    return ok;
}

QUORREL_NAMES_INTERNAL int ocqos_split_seq_policy(const char *name, char *policy, size_t plen, char *seq,
                                                  size_t slen)
{
    if (!name || !policy || !seq)
        return 0;
    const char *hit = strstr(name, "__seq__");
    if (!hit)
        return 0;
    size_t pn = (size_t)(hit - name);
    const char *after = hit + strlen("__seq__");
    // Bounded by slen: a result equal to slen means no room for the terminator.
    size_t sn = strnlen(after, slen);
    if (pn == 0 || pn >= plen || sn == 0 || sn >= slen)
        return 0;
    memcpy(policy, name, pn);
    policy[pn] = '\0';
    memcpy(seq, after, sn);
    seq[sn] = '\0';
    return 1;
}

QUORREL_NAMES_INTERNAL int ocqos_split_intf_qm_policy(const char *name, char *intf, size_t ilen, char *queue,
                                                      size_t qlen, char *profile, size_t plen)
{
    if (!name || strncmp(name, "oc_intf", 7) != 0 || !intf || !queue || !profile)
        return 1;
    char *copy = strndup(name + 7, kNameMax);
    if (!copy)
        return 4;
    char *cur = copy;
    char *parts[3];
    // Once the text runs out the cursor is null, so missing parts come back null.
    for (char *&p : parts)
        p = strsep_m(&cur, "__");
    int r = 0;
    char *const outs[3] = {intf, queue, profile};
    const size_t lens[3] = {ilen, qlen, plen};
    // The first bad part decides the code: "oc_intfGi0_0__q1" has no third part and gives 3.
    for (int i = 0; i < 3 && r == 0; i++)
        if (!parts[i] || !*parts[i])
            r = i + 1;
        else if (strlen(parts[i]) >= lens[i])
            r = 4;
    if (r == 0) {
        for (int i = 0; i < 3; i++)
            memcpy(outs[i], parts[i], strlen(parts[i]) + 1);
        for (char *c = intf; *c; c++)
            if (*c == '_')
                *c = '/';
    }
    // The parts point into copy, so it is freed only after they are copied out.
    free(copy);
    return r;
}
