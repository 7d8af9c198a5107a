// Show data of the clients: their ids, directories and client records.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "coprin4_edm_bag.h"
#include "coprin6_edm_bag.h"
#include "rib_client.h"
#include "rib_server_edm.h"
#include "rib_server_edm_show.h"

namespace {
int id_visit(rib_client_id_t id, void *arg)
{
    static_cast<std::vector<rib_client_id_t> *>(arg)->push_back(id);
    return 0;
}

// The client of key 0, looked up for reading.
struct client_hold {
    rib_client_t *c = nullptr;
    const char *caller;
    explicit client_hold(const char *who) : caller(who) {}
    ~client_hold()
    {
        if (c)
            rib_client_release(c, caller);
    }
    client_hold(const client_hold &) = delete;
    client_hold &operator=(const client_hold &) = delete;
};

zumet client_of_key(const backend_args_t *args, client_hold *h)
{
    uint16_t id = 0;
    if (zumet rc = rib_edm_client_key(args, 0, &id); rc != 0)
        return rc;
    if (rib_client_lookup(id, 0, &h->c, h->caller) != 0 || !h->c)
        return DRAVO_ERR_NOT_FOUND;
    return 0;
}
}  // namespace

zumet rib_edm_clients_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    std::vector<rib_client_id_t> ids;
    rib_client_id_walk(id_visit, &ids);
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0)
        return rc;
    for (rib_client_id_t id : ids) {
        char name[16];
        snprintf(name, sizeof name, "%u/", (unsigned)id);
        if (zumet rc = dravo_edm_list_add(list, name, DRAVO_ITEM_DATATYPE_DIR, 0); rc != 0) {
            dravo_edm_list_free(list);
            return rc;
        }
    }
    info->list = list;
    return 0;
}

zumet rib_edm_client_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 1)
        return DRAVO_ERR_BAD_REQUEST;
    client_hold h("rib_edm_client_list");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    std::vector<const char *> kids = {"info", "opaque/"};
    if (!h.c->tables_tree.empty())
        kids.push_back("proto/");
    if (h.c->redist)
        kids.push_back("redist/");
    kids.push_back("stats/");
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0)
        return rc;
    for (const char *k : kids) {
        const int32_t type = k[strlen(k) - 1] == '/' ? DRAVO_ITEM_DATATYPE_DIR : DRAVO_ITEM_DATATYPE_BAG;
        if (zumet rc = dravo_edm_list_add(list, k, type, 0); rc != 0) {
            dravo_edm_list_free(list);
            return rc;
        }
    }
    info->list = list;
    return 0;
}

zumet rib_edm_client_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 2)
        return DRAVO_ERR_BAD_REQUEST;
    const char *leaf = rib_edm_key_text(args, 1);
    if (!leaf || strcmp(leaf, "info") != 0)
        return DRAVO_ERR_NOT_SERVED;
    client_hold h("rib_edm_client_get");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    const rib_client_t *c = h.c;
    coprin6_edm_client_t rec{};
    rec.pname = const_cast<char *>(c->proc_name ? c->proc_name : "");
    rec.nodename = const_cast<char *>(c->node_name ? c->node_name : "");
    rec.pid = c->proc_name && strncmp(c->proc_name, "fundle_ug", 9) == 0 ? 0 : (uint32_t)c->peer_pid;
    rec.redist = c->redist != nullptr;
    rec.proto = !c->tables_tree.empty();
    rec.ClientID = c->client_id;
    rec.redist_srv6_config = c->srv6_redist_reg & 1u;
    rec.redist_srv6_sid = c->srv6_redist_reg >> 1 & 1u;
    rec.redist_srv6_static = c->srv6_redist_reg >> 2 & 1u;
    rec.SRv6NotifyVersion = c->srv6_notify_version;
    rec.srv6_notify_flags = c->srv6_notify_flags;
    return rib_edm_reply_record(info, &rec, rib_edm_desc(&coprin6_edm_client_bag, &coprin4_edm_client_bag));
}

zumet rib_edm_client_proto_tables_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || args->nkeys < 1)
        return DRAVO_ERR_BAD_REQUEST;
    client_hold h("rib_edm_client_proto_tables_list");
    if (zumet rc = client_of_key(args, &h); rc != 0)
        return rc;
    std::vector<uint32_t> ids;
    for (const auto &t : h.c->tables_tree)
        if (t.second && t.second->cproto_list)
            ids.push_back(t.first);
    dravo_edm_list_t list = nullptr;
    if (zumet rc = dravo_edm_list_create(&list); rc != 0)
        return rc;
    for (uint32_t id : ids) {
        char name[16];
        snprintf(name, sizeof name, "0x%x/", id);
        if (zumet rc = dravo_edm_list_add(list, name, DRAVO_ITEM_DATATYPE_DIR, 0); rc != 0) {
            dravo_edm_list_free(list);
            return rc;
        }
    }
    info->list = list;
    return 0;
}
