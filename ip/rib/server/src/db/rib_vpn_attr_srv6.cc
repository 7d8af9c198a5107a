// SRv6 SID lists of paths and their caches.
#include "rib_vpn_attr_srv6.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_vpn_attr_show.h"

namespace {
const char *srv6_pre() { return rib_debug_pre(RIB_DEBUG_SIDMGR, nullptr); }

const char *srv6_format_name(uint32_t f) { return f == 1 ? "base" : f == 2 ? "f3216" : "unknown"; }

const char *srv6_addr_text(const uint8_t *a, char *buf, size_t n)
{
    return inet_ntop(AF_INET6, a, buf, (socklen_t)n) ? buf : "ERROR";
}

// Returns the whole metadata word; callers mask it with 7 to get the number of SIDs packed in the
// carrier.
uint32_t srv6_meta(const rib_vpn_attrib_t *c)
{
    uint32_t m;
    memcpy(&m, c->value + RIB_SRV6_CARRIER_META_OFF, 4);
    return m;
}
}  // namespace

// Builds a carrier value in place; v must have room for RIB_SRV6_CARRIER_VALUE_LEN bytes.
void rib_srv6_carrier_fill(uint8_t *v, const uint8_t *addr, uint8_t len, uint32_t metadata, uint8_t internal)
{
    // Clearing first gives the gap at bytes 17 to 19 a fixed content, so equal inputs make
    // byte-identical values.
    memset(v, 0, RIB_SRV6_CARRIER_VALUE_LEN);
    memcpy(v, addr, 16);
    v[RIB_SRV6_CARRIER_LEN_OFF] = len;
    memcpy(v + RIB_SRV6_CARRIER_META_OFF, &metadata, 4);
    v[RIB_SRV6_CARRIER_INTERNAL_OFF] = internal;
}

// Adds a SID list container to the chain and takes one shared value per carrier, found by its
// bytes. The input carriers may therefore be nodes of a cache and stay the caller's. A null or
// empty list counts as success and leaves the chain alone; 0 means failure with the new container
// removed again.
int rib_vpn_attrib_srv6_sid_list_set(rib_vpn_attrib_container_t **chain, const rib_srv6_sid_list_t *list)
{
    if (!list || list->num_carriers == 0)
        return 1;
    RIB_ASSERT_MSG(list->num_carriers <= RIB_SRV6_MAX_CARRIERS, "num_carriers <= 12");
    rib_vpn_attrib_container_t *c = nullptr;
    if (!rib_vpn_attrib_cont_add_empty(chain, rib_attrib_srv6_sid, &c))
        return 0;
    rib_srv6_sid_list_t *sl = &c->u.sid_list;
    char text[64];
    for (uint8_t i = 0; i < list->num_carriers; i++) {
        sl->carriers[i] = rib_vpn_attrib_create(rib_attrib_srv6_sid, list->carriers[i]->value);
        if (!sl->carriers[i]) {
            // The count must cover just the references already taken, because removing the
            // container releases its value by that list. A failure at index 2 leaves 2 to release.
            sl->num_carriers = i;
            rib_vpn_attrib_cont_remove(chain, c);
            return 0;
        }
        sl->num_carriers = (uint8_t)(i + 1);
        // Tested here so that the address is not formatted for each carrier while the debug kind
        // is off.
        if (rib_debug_on(RIB_DEBUG_SIDMGR))
            rib_debug_line(RIB_DEBUG_SIDMGR, "%s Added SID Prefix: %s/%u", srv6_pre(),
                           srv6_addr_text(list->carriers[i]->value, text, sizeof text),
                           (unsigned)list->carriers[i]->value[RIB_SRV6_CARRIER_LEN_OFF]);
    }
    sl->transit_type = list->transit_type;
    sl->format = list->format;
    rib_debug_line(RIB_DEBUG_SIDMGR, "%s SIDs added, Num SIDs: %u, Format: %s, transit type: %u", srv6_pre(),
                   (unsigned)sl->num_carriers, srv6_format_name(sl->format), sl->transit_type);
    return 1;
}

// Points the list's carrier slots at the cache's own entries. A plain struct copy of a cache would
// thus still refer to the entries of the source. Clearing the cache wipes these pointers, so this
// must run after any memset.
void rib_server_allocated_sid_list_init(rib_allocated_sid_list_t *cache, uint32_t num_sids)
{
    for (uint32_t i = 0; i < num_sids && i < RIB_SRV6_MAX_CARRIERS; i++)
        cache->list.carriers[i] = rib_srv6_carrier_attr(&cache->entries[i]);
}

// Packs SIDs that share a block into as few carriers as possible: the block once, then the node
// and function part of each SID. Returns 0, 15 for an empty or mixed list, 13 for unusable
// lengths, 12 for too many carriers. With a 32-bit block and 16-bit parts, 6 fit in a carrier, so
// 8 SIDs give two carriers of lengths 128 and 64.
int rib_srv6_usid_pack(const rib_client_srv6_sid_t *sids, uint32_t count, rib_allocated_sid_list_t *cache)
{
    if (count == 0)
        return 15;
    uint32_t block = sids[0].block_len, usid = (uint32_t)sids[0].node_len + sids[0].func_len;
    // Whole bytes are needed because the parts are moved with memcpy. Requiring room for at least
    // one part also keeps per above zero for the division below.
    if (block == 0 || usid == 0 || block % 8 || usid % 8 || block + usid > 128)
        return 13;
    uint32_t per = (128 - block) / usid;
    if (per > 7)
        per = 7;  // the metadata counts SIDs in 3 bits
    // Rounds up: 8 SIDs at 6 per carrier give (8 + 5) / 6 = 2.
    uint32_t carriers = (count + per - 1) / per;
    if (carriers > RIB_SRV6_MAX_CARRIERS)
        return 12;
    rib_server_allocated_sid_list_init(cache, carriers);
    for (uint32_t c = 0; c < carriers; c++) {
        uint8_t addr[16] = {};
        memcpy(addr, sids[0].sid, block / 8);
        uint32_t n = 0;
        for (uint32_t i = c * per; i < count && n < per; i++, n++) {
            // Each SID must have the block and the lengths of the first one, since the carrier
            // stores the block only once.
            if (memcmp(sids[i].block_len ? sids[i].sid : addr, sids[0].sid, block / 8) != 0 ||
                sids[i].block_len != block || (uint32_t)sids[i].node_len + sids[i].func_len != usid)
                return 15;
            // The n-th part goes right behind the block and the n parts before it; slots left over
            // stay zero.
            memcpy(addr + block / 8 + n * (usid / 8), sids[i].sid + block / 8, usid / 8);
        }
        rib_srv6_carrier_fill(cache->entries[c].value, addr, (uint8_t)(block + n * usid), n, 0);
    }
    // Set only after all carriers are built, so a mismatch midway does not publish a partly filled
    // list.
    cache->list.num_carriers = (uint8_t)carriers;
    return 0;
}

// Turns a client's SID list into a lookup list inside the cache, which needs no allocation.
// *result is 0 or -10; after -10 the cache's count, format and transit type are still zero and the
// list must not be used.
void rib_server_attr_get_sid_list(const rib_client_srv6_sid_list_t *attr, rib_allocated_sid_list_t *cache,
                                  int *result, uint32_t endpoint_function)
{
    RIB_ASSERT_MSG(attr && cache && result, "sid_list_attr && sid_list && result");
    *result = 0;
    uint32_t count = attr->count > RIB_SRV6_MAX_CLIENT_SIDS ? RIB_SRV6_MAX_CLIENT_SIDS : attr->count;
    uint32_t format = count ? attr->sids[0].format : 0;
    // Must precede the filling, which sets the carrier pointers inside this same block.
    memset(cache, 0, sizeof *cache);
    char text[64];
    if (format == RIB_SRV6_FORMAT_USID) {
        // This endpoint function rules out packing, so a list in that format is refused with -1
        // before any work is done.
        int rc = endpoint_function == RIB_SRV6_FUNC_NO_PACKING ? -1 : rib_srv6_usid_pack(attr->sids, count, cache);
        if (rc != 0) {
            rib_debug_line(RIB_DEBUG_SIDMGR,
                           "%s uSID list packing failed. rc: %s,Num SIDs: %d, Num SIDs in carrier: %d", srv6_pre(),
                           rc < 0 ? "not packed" : "packing error", (int)count,
                           cache->list.num_carriers ? (int)(srv6_meta(cache->list.carriers[0]) & 7) : 0);
            *result = -10;
            return;
        }
    } else {
        RIB_ASSERT_MSG(count > 0, "num_carriers");
        if (count > RIB_SRV6_MAX_CARRIERS) {
            // More SIDs than carriers cannot be held one per carrier.
            *result = -10;
            return;
        }
        rib_server_allocated_sid_list_init(cache, count);
        // Outside the packed format each SID has a carrier to itself, hence the metadata 1.
        for (uint32_t i = 0; i < count; i++)
            rib_srv6_carrier_fill(cache->entries[i].value, attr->sids[i].sid, attr->sids[i].sid_len, 1, 0);
        cache->list.num_carriers = (uint8_t)count;
    }
    RIB_ASSERT_MSG(cache->list.num_carriers > 0, "num_carriers");
    for (uint8_t i = 0; i < cache->list.num_carriers; i++)
        if (rib_debug_on(RIB_DEBUG_SIDMGR))
            rib_debug_line(RIB_DEBUG_SIDMGR, "%s SID Prefix: %s/%u, num_sids_packed: %u for lookup", srv6_pre(),
                           srv6_addr_text(cache->entries[i].value, text, sizeof text),
                           (unsigned)cache->entries[i].value[RIB_SRV6_CARRIER_LEN_OFF],
                           srv6_meta(rib_srv6_carrier_attr(&cache->entries[i])) & 7);
    cache->list.transit_type = attr->headend;
    cache->list.format = format;
    rib_debug_line(RIB_DEBUG_SIDMGR, "%s SIDs lookup: Num SIDs: %u, Format: %s, transit type: %u", srv6_pre(),
                   (unsigned)cache->list.num_carriers, srv6_format_name(format), attr->headend);
}

// For lists whose carriers were allocated one by one, as rib_server_sid_list_clone makes them.
// Shared database values or cache entries must not reach it, because each carrier goes to free.
void rib_server_sid_list_free(rib_srv6_sid_list_t **list)
{
    if (!list || !*list)
        return;
    for (uint8_t i = 0; i < (*list)->num_carriers && i < RIB_SRV6_MAX_CARRIERS; i++)
        free((*list)->carriers[i]);
    free(*list);
    *list = nullptr;
}

// Deep copy with a private node per carrier. An existing *dst is reused after its old carriers are
// freed, so src must not be that same list, and *dst must be null or an earlier clone.
int rib_server_sid_list_clone(rib_srv6_sid_list_t **dst, const rib_srv6_sid_list_t *src)
{
    rib_srv6_sid_list_t *l = *dst;
    if (l) {
        for (uint8_t i = 0; i < l->num_carriers && i < RIB_SRV6_MAX_CARRIERS; i++) {
            free(l->carriers[i]);
            l->carriers[i] = nullptr;
        }
    } else if (!(l = static_cast<rib_srv6_sid_list_t *>(calloc(1, sizeof *l)))) {
        RIB_NOMEM();
    }
    l->format = src->format;
    l->transit_type = src->transit_type;
    l->num_carriers = src->num_carriers;
    for (uint8_t i = 0; i < src->num_carriers; i++) {
        auto *n = static_cast<rib_srv6_carrier_node_t *>(calloc(1, sizeof(rib_srv6_carrier_node_t)));
        if (!n)
            RIB_NOMEM();
        memcpy(n->value, src->carriers[i]->value, RIB_SRV6_CARRIER_VALUE_LEN);
        // The pointer stored here is later given to free, so it must be the address of the node
        // itself.
        l->carriers[i] = rib_srv6_carrier_attr(n);
    }
    *dst = l;
    return 0;
}

// Copies the values into the cache, which then no longer depends on the source list.
void rib_server_sid_list_to_cache(const rib_srv6_sid_list_t *list, rib_allocated_sid_list_t *cache)
{
    memset(cache, 0, sizeof *cache);
    rib_server_allocated_sid_list_init(cache, list->num_carriers);
    for (uint8_t i = 0; i < list->num_carriers; i++)
        memcpy(cache->entries[i].value, list->carriers[i]->value, RIB_SRV6_CARRIER_VALUE_LEN);
    cache->list.num_carriers = list->num_carriers;
    cache->list.format = list->format;
    cache->list.transit_type = list->transit_type;
}

// The new list borrows the carrier pointers of the old one. Release it with a plain free, not
// rib_server_sid_list_free, and do not use it after the source's carriers are gone.
rib_srv6_sid_list_t *rib_server_sid_list_without_internal(const rib_srv6_sid_list_t *list)
{
    auto *l = static_cast<rib_srv6_sid_list_t *>(calloc(1, sizeof(rib_srv6_sid_list_t)));
    if (!l)
        RIB_NOMEM();
    l->format = list->format;
    l->transit_type = list->transit_type;
    for (uint8_t i = 0; i < list->num_carriers; i++)
        if (!list->carriers[i]->value[RIB_SRV6_CARRIER_INTERNAL_OFF])
            l->carriers[l->num_carriers++] = list->carriers[i];
    return l;
}

// Puts an internal SID in front of the path's existing list; it does not create a list when the
// path has none.
zumet rib_server_lss_add_internal_sid_to_sidlist(rib_vpn_attrib_container_t **chain, const uint8_t *sid,
                                                 uint8_t sid_len)
{
    if (!chain || !sid)
        return 22;
    rib_srv6_sid_list_t *sl = rib_vpn_attrib_chain_srv6_sid_list_get(*chain);
    if (!sl)
        return 0x42d2a000u;
    RIB_ASSERT_MSG(sl->num_carriers < RIB_SRV6_MAX_CARRIERS, "sl->num_carriers < 12");
    uint8_t v[RIB_SRV6_CARRIER_VALUE_LEN];
    // The low three bits of 33 are 1, so the carrier counts as holding one SID. The final 1 is the
    // mark by which internal SIDs are later filtered out.
    rib_srv6_carrier_fill(v, sid, sid_len, 33, 1);
    rib_vpn_attrib_t *c = rib_vpn_attrib_create(rib_attrib_srv6_sid, v);
    if (!c)
        return RIB_ERR_NOMEM;
    // Shifting comes after the value is obtained, so a failure leaves the list as it was. One free
    // slot is needed, which the assertion above demands.
    memmove(&sl->carriers[1], &sl->carriers[0], sl->num_carriers * sizeof sl->carriers[0]);
    sl->carriers[0] = c;
    sl->num_carriers++;
    return 0;
}

// Drops the flagged carriers with their references and closes the gaps in place, keeping the order
// of the rest. If all were internal, the container stays in the chain with a count of 0.
void rib_server_lss_remove_internal_sids_from_sidlist(rib_vpn_attrib_container_t **chain)
{
    rib_srv6_sid_list_t *sl = chain ? rib_vpn_attrib_chain_srv6_sid_list_get(*chain) : nullptr;
    if (!sl)
        return;
    uint8_t kept = 0;
    for (uint8_t i = 0; i < sl->num_carriers; i++) {
        rib_vpn_attrib_t *c = sl->carriers[i];
        if (c->value[RIB_SRV6_CARRIER_INTERNAL_OFF])
            rib_vpn_attrib_delete(rib_attrib_srv6_sid, c);
        else
            sl->carriers[kept++] = c;
    }
    // Clears the slots behind the kept ones, which would otherwise still hold moved or released
    // pointers.
    for (uint8_t i = kept; i < sl->num_carriers; i++)
        sl->carriers[i] = nullptr;
    sl->num_carriers = kept;
}
