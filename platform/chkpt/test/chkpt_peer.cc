// Another process of a checkpoint application.
//
//   chkpt_peer standby APP       prints every attach and record notice
//   chkpt_peer mirror APP        keeps the records as a standby would: walks
//                                each table offered, then follows the notices;
//                                prints "attach T V", "has T ID BYTES" (walked),
//                                "new T ID", "set T ID BYTES", "del T ID"
//   chkpt_peer follow APP        as mirror, but never walks a table: holds
//                                only what the notices told it
//   chkpt_peer iterate APP TABLE prints the table's records in key order
//   chkpt_peer active APP TABLE N  saves records "a0".."a<N-1>" (keys 100..), then
//                                  creates one more without saving; prints
//                                  "ids ..." and "ready", then waits to be killed
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "chkpt.h"

namespace {

int on_attach(uint32_t tbl, uint32_t ver, chkpt_tbl_hdl_t)
{
    printf("attach %u %u\n", tbl, ver);
    fflush(stdout);
    return 0;
}

int on_record(const chkpt_notify_t *n)
{
    if (n->op == CHKPT_OP_SAVE) {
        char buf[256];
        uint32_t len = 0;
        zumet st = chkpt_get(n->tbl_hdl, n->objid, buf, sizeof buf, &len);
        uint32_t size = 0;  // from the record's file
        bool same = st == 0 && len == n->len && std::string(buf, len) == std::string(static_cast<const char *>(n->data), n->len) &&
                    chkpt_getsize(n->tbl_hdl, n->objid, &size) == 0 && size == n->len;
        printf("op 5 %s %s\n", std::string(static_cast<const char *>(n->data), n->len).c_str(), same ? "same" : "differs");
    } else {
        printf("op %u\n", n->op);
    }
    fflush(stdout);
    return 0;
}

int on_mirror_attach(uint32_t tbl, uint32_t ver, chkpt_tbl_hdl_t h)
{
    printf("attach %u %u\n", tbl, ver);
    chkpt_iter_t it;
    if (chkpt_iterate_start(h, &it) != 0)
        return 1;
    for (;;) {
        char buf[40];
        uint32_t len = 0;
        chkpt_objid_t id = 0;
        if (chkpt_iterate_next(it, buf, sizeof buf, &len, &id) != 0 || !id)
            break;
        printf("has %u %llu %.*s\n", tbl, (unsigned long long)id, static_cast<int>(len), buf);
    }
    chkpt_iterate_end(it);
    fflush(stdout);
    return 0;
}

int on_follow_attach(uint32_t tbl, uint32_t ver, chkpt_tbl_hdl_t)
{
    printf("attach %u %u\n", tbl, ver);
    fflush(stdout);
    return 0;
}

int on_mirror_record(const chkpt_notify_t *n)
{
    if (n->op == CHKPT_OP_CREATE)
        printf("new %u %llu\n", n->tbl_name, (unsigned long long)n->objid);
    else if (n->op == CHKPT_OP_SAVE)
        printf("set %u %llu %.*s\n", n->tbl_name, (unsigned long long)n->objid, static_cast<int>(n->len),
               static_cast<const char *>(n->data));
    else if (n->op == CHKPT_OP_DELETE)
        printf("del %u %llu\n", n->tbl_name, (unsigned long long)n->objid);
    fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    std::string mode = argv[1];
    // Tests stop this process. In its test's process group, it would be
    // hung up and continued by the kernel should the shell that started the
    // test run end meanwhile (a stopped member of a group left orphaned):
    // in a group of its own, only its test stops and continues it.
    setpgid(0, 0);
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = static_cast<uint32_t>(atoi(argv[2]));
    const bool follows = mode == "mirror" || mode == "follow";
    d.attach = mode == "standby" ? on_attach : mode == "mirror" ? on_mirror_attach : mode == "follow" ? on_follow_attach : nullptr;
    d.notify = mode == "standby" ? on_record : follows ? on_mirror_record : nullptr;
    if (chkpt_init(&d) != 0)
        return 1;
    if (mode == "standby" || follows) {
        printf("ready\n");
        fflush(stdout);
        for (;;)
            pause();
    }
    if ((mode != "iterate" || argc != 4) && (mode != "active" || argc != 5))
        return 2;
    chkpt_tbldesc_t t;
    chkpt_tbldesc_init(&t);
    t.tbl_name = static_cast<uint32_t>(atoi(argv[3]));
    t.version = 1;
    t.rec_size = 40;
    int existed = 0;
    chkpt_tbl_hdl_t h;
    if (chkpt_register(&t, 1000, &existed, &h) != 0)
        return 1;
    if (mode == "active") {
        int n = atoi(argv[4]);
        printf("ids");
        for (int i = 0; i <= n; i++) {
            chkpt_objid_t id;
            std::string v = "a" + std::to_string(i);
            if (chkpt_create(h, 100 + i, &id) != 0 || (i < n && chkpt_save(h, id, v.data(), (uint32_t)v.size()) != 0))
                return 1;
            printf(" %llu", (unsigned long long)id);
        }
        printf("\nready\n");
        fflush(stdout);
        for (;;)
            pause();
    }
    printf("existed %d\n", existed);
    chkpt_iter_t it;
    if (chkpt_iterate_start(h, &it) != 0)
        return 1;
    for (;;) {
        char buf[40];
        uint32_t len;
        chkpt_objid_t id;
        if (chkpt_iterate_next(it, buf, sizeof buf, &len, &id) != 0)
            return 1;
        if (!id)
            break;
        printf("%.*s\n", static_cast<int>(len), buf);
    }
    chkpt_iterate_end(it);
    chkpt_shutdown();
    return 0;
}
