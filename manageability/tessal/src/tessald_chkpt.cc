// Checkpointing of the daemon's four files to the standby node, and role
// changes. Each file is a table of records of at most 4067 bytes, keyed in
// save order; the standby rewrites the file from the table whenever it
// changes. A record carries exactly the bytes read, so a zero byte in a file
// survives; a file is rewritten through a temporary file and rename, so a
// switchover during a sync never leaves it truncated; key files stay 0600.
// A file is synced both from the registration thread and from the daemon's
// own threads, so one lock keeps one file's records from being written twice.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "chkpt.h"
#include "kit/tessald_vesk.h"
#include "mdt_cfg.h"
#include "osag_thread.h"
#include "plat_io.h"
#include "plat_root.h"
#include "sysmgr_role.h"
#include "tessald_infra.h"

namespace {

// Mirrors four files from the active node to the standby through checkpoint tables. The first role
// notification sets g_role and starts one detached thread per file: on the active it registers the
// table and saves the file, on the standby it only fills the registry. Later syncs on a file's
// path delete the table's records and save the file again, while on the standby the attach and
// notify callbacks deliver a table id and rewrite the file. g_files holds each file's table id and
// next key, g_registry the handlers by table number.
constexpr uint32_t kRecSize = 4068;
// One byte less than the buffer, so the last byte of a cleared buffer stays zero. A file of 10000
// bytes becomes records of 4067, 4067 and 1866 bytes.
constexpr uint32_t kChunk = kRecSize - 1;
// Table numbers index the registry directly, so they must be below this; the same value doubles as
// the not-found answer of tessal_chkpt_find_tbl_idx.
constexpr int kRegistrySize = 10;

// op 1 copies the file into the table, op 0 rewrites the file from the table. The callers here
// ignore the result.
typedef int (*chkpt_handler_fn)(int op, uint32_t tbl, uint64_t tbl_id, const char *path);

struct RegEntry {
    uint32_t in_use;
    uint32_t tbl;
    uint64_t tbl_id;
    char path[100];
    chkpt_handler_fn handler;
};

struct FileTable {
    uint32_t tbl;
    const char *path;
    const char *label;
    // Stays 0 until registration on the active or a callback supplies it. Save, delete and restore
    // all return early on 0.
    uint64_t tbl_id;
    // Moves forward across syncs and is not reset. Starting from 0, a file of three records is
    // saved under keys 1, 2 and 3 and leaves 4 here; the next sync starts at 5.
    uint32_t key;
};

RegEntry g_registry[kRegistrySize];
FileTable g_files[] = {
    {1, "/misc/config/grpc/tessal.key", "key", 0, 0},
    {2, "/misc/config/grpc/tessal.pem", "cert", 0, 0},
    {3, "/misc/config/grpc/ca.cert", "ca", 0, 0},
    {4, "/misc/config/grpc/gnmiRoleFile", "gnmi role", 0, 0},
};
uint32_t g_role;  // 0 none yet, 1 active, 2 standby
bool g_chkpt_inited;
// Serialises the sync and the restore of the files (a restore shares the
// temporary file's name with any other restore of the same file).
std::mutex g_chkpt_file_mu;

FileTable *file_by_tbl(uint32_t tbl)
{
    for (FileTable &f : g_files)
        if (f.tbl == tbl)
            return &f;
    return nullptr;
}

// The host path of a platform path ("" when it cannot be resolved).
std::string host_path_c(const char *path)
{
    char buf[PLAT_PATH_MAX];
    return plat_path(path, buf, sizeof buf) == 0 ? std::string(buf) : std::string();
}

// The text lives in one buffer per thread, so a second call on the same thread overwrites it; use
// it at most once in a trace statement.
const char *zt(zumet st)
{
    static thread_local char buf[32];
    snprintf(buf, sizeof buf, "0x%08x", st);
    return buf;
}

// Heap argument of the init thread, which owns it once the thread has started. The path is copied
// in, but tbl_id is a pointer that must outlive the thread; the callers here pass a field of the
// static g_files.
struct TableInitArg {
    uint32_t tbl;
    uint64_t *tbl_id;
    char path[100];
    chkpt_handler_fn handler;
};

}  // namespace

extern "C" {

int tessald_chkpt_file_handler(int op, uint32_t, uint64_t tbl_id, const char *path);
void tessald_chkpt_restore(uint64_t tbl_id, const char *path);

// Runs detached because registration can block for as long as the checkpoint service refuses it.
// It frees its argument on each way out.
void *tessald_chkpt_table_init_thrd(void *p)
{
    pthread_setname_np(pthread_self(), "tessal_chkpt");
    auto *a = static_cast<TableInitArg *>(p);
    // The number is used as an array index below, so it is checked before the entry is touched.
    if (a->tbl >= kRegistrySize) {
        free(a);
        return nullptr;
    }
    chkpt_tbldesc_t desc;
    chkpt_tbldesc_init(&desc);
    desc.tbl_name = a->tbl;
    desc.version = 0;
    desc.rec_size = kRecSize;
    desc.word1 = 1;
    desc.word2 = 1;
    desc.word3 = 0;
    desc.word4 = 1;
    RegEntry &e = g_registry[a->tbl];
    if (g_role == 1) {
        int existed = 0;
        for (;;) {
            // The id is written straight into the file's entry in g_files. The first sync further
            // down depends on that, since it takes the id from there and not from its argument. A
            // refusal is retried once a second with no limit.
            zumet st = chkpt_register(&desc, 100, &existed, a->tbl_id);
            if (st == 0)
                break;
            vesk_trace(VeskErr, "Tessal-ERR:%s Failed to register chkpt for tbl %d. Error: %s", __func__,
                       static_cast<int>(a->tbl), zt(st));
            sleep(1);
        }
        if (existed)
            vesk_trace(VeskInfo, "Tessal-INFO:%s Registered to existed table id %llx", __func__,
                       static_cast<unsigned long long>(*a->tbl_id));
        else
            vesk_trace(VeskInfo, "Tessal-INFO:%s Registered chkpt and created table id %llx", __func__,
                       static_cast<unsigned long long>(*a->tbl_id));
        e.tbl = a->tbl;
        e.tbl_id = *a->tbl_id;
        snprintf(e.path, sizeof e.path, "%s", a->path);
        e.handler = a->handler;
        // Set after the other fields, because lookups skip an entry while this is 0.
        e.in_use = 1;
        vesk_trace(VeskInfo, "Tessal-INFO:%s Register %s, tblname %d, tblid %llx, handler %p", __func__, e.path,
                   static_cast<int>(e.tbl), static_cast<unsigned long long>(e.tbl_id),
                   reinterpret_cast<void *>(e.handler));
        // The role is read again since the retry loop may have waited long enough for it to
        // change, and only the active node pushes its files.
        if (g_role == 1) {
            vesk_trace(VeskInfo, "Tessal-INFO:%s MDT sync tbl %d for this first time", __func__,
                       static_cast<int>(a->tbl));
            a->handler(1, a->tbl, e.tbl_id, e.path);
        }
    } else {
        // The standby does not register the table; its id arrives later with a callback.
        e.tbl = a->tbl;
        snprintf(e.path, sizeof e.path, "%s", a->path);
        e.handler = a->handler;
        e.in_use = 1;
        vesk_trace(VeskInfo, "Tessal-INFO:%s Set chkpt table on standby for %d, %s.", __func__,
                   static_cast<int>(a->tbl), a->path);
    }
    free(a);
    return nullptr;
}

void tessald_chkpt_tables_init()
{
    // A failed library setup leaves the flag clear, so no threads are started and a later call
    // tries again.
    if (!g_chkpt_inited && tessald_chkpt_init() != 0)
        return;
    // This fixes only the order in which the threads start; they then run independently and may
    // finish in another order.
    static const uint32_t order[] = {2, 1, 3, 4};
    for (uint32_t t : order) {
        FileTable *f = file_by_tbl(t);
        tessald_chkpt_table_init(f->tbl, &f->tbl_id, f->path, tessald_chkpt_file_handler);
    }
}

// Empties the table one record at a time. A failure stops the loop and leaves the remaining
// records in place.
void tessald_chkpt_delete(uint64_t tbl_id)
{
    if (!tbl_id) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s No delete for NULL tblid", __func__);
        return;
    }
    chkpt_iter_t it;
    zumet st = chkpt_iterate_start(tbl_id, &it);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s chkpt_iterate_start failed %s", __func__, zt(st));
        return;
    }
    int count = 0;
    // The iterator copies each record out, so a full-size buffer is needed even though the
    // contents are not used here.
    char buf[kRecSize];
    for (;;) {
        uint32_t len = 0;
        chkpt_objid_t obj = 0;
        st = chkpt_iterate_next(it, buf, sizeof buf, &len, &obj);
        if (st != 0) {
            vesk_trace(VeskErr, "Tessal-ERR:%s chkpt_iterate_next failed %s", __func__, zt(st));
            break;
        }
        // A zero object id with a zero status is the normal end of the table.
        if (!obj)
            break;
        st = chkpt_delete(tbl_id, obj);
        if (st != 0) {
            vesk_trace(VeskErr, "Tessal-ERR:%s chkpt_delete failed %s", __func__, zt(st));
            break;
        }
        count++;
    }
    chkpt_iterate_end(it);
    vesk_trace(VeskInfo, "Tessal-INFO:%s tessald_chkpt_delete %d records", __func__, count);
}

// Appends the file's content as new records from *key on and advances *key once per record saved.
// It neither clears older records nor locks; tessald_chkpt_sync_file does both first.
void tessald_chkpt_save(const char *path, uint64_t tbl_id, uint32_t *key)
{
    if (!tbl_id) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s No save for NULL tblid %s", __func__, path);
        return;
    }
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    int fd = open(host_path_c(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        int e = errno;
        vesk_trace(VeskInfo, "Tessal-INFO:%s Failed to open %s for chkpt_save: %s%s", __func__, path, strerror(e),
                   e == ENOENT ? " (not made yet: nothing to save)" : "");
        return;
    }
    uint32_t first = *key;
    ssize_t n = 0;
    char buf[kRecSize];
    for (;;) {
        memset(buf, 0, sizeof buf);
        // A whole chunk unless the file ends: short reads are topped up.
        size_t got = 0;
        while (got < kChunk) {
            n = read(fd, buf + got, kChunk - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        // Ends an empty file without a record, and also a file whose length is an exact multiple
        // of the chunk: 8134 bytes give two full records and then nothing.
        if (got == 0)
            break;
        chkpt_objid_t obj = 0;
        zumet st = chkpt_create(tbl_id, *key, &obj);
        if (st != 0) {
            vesk_trace(VeskErr, "Tessal-ERR:%s yfed chkpt_create for %s failed (%s)", __func__, path, zt(st));
            break;
        }
        st = chkpt_save(tbl_id, obj, buf, static_cast<uint32_t>(got));
        if (st != 0) {
            vesk_trace(VeskErr, "Tessal-ERR:%s chkpt_save for %s failed (%s)", __func__, path, zt(st));
            break;
        }
        (*key)++;
        // n is 0 or negative when the inner loop ended before filling the chunk, so this was the
        // last one; a full chunk leaves n positive and the loop goes on.
        if (n <= 0)
            break;
    }
    close(fd);
    vesk_trace(VeskInfo, "Tessal-INFO:%s saved %s keys %u to %u, last read %zd", __func__, path, first, *key, n);
}

// Rewrites the file from the table. Key files keep mode 0600; the others
// keep the mode they had (0644 when new).
void tessald_chkpt_restore(uint64_t tbl_id, const char *path)
{
    if (!tbl_id) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s No restore for NULL tblid %s", __func__, path);
        return;
    }
    std::lock_guard<std::mutex> g(g_chkpt_file_mu);
    chkpt_iter_t it;
    zumet st = chkpt_iterate_start(tbl_id, &it);
    if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s restore chkpt_iterate_start failed %s", __func__, zt(st));
        return;
    }
    std::string host = host_path_c(path);
    std::string tmp = host + ".chkpt-tmp";
    int fd = -1;
    int rec = 0, rc = 0;
    char buf[kRecSize];
    for (;;) {
        uint32_t len = 0;
        chkpt_objid_t obj = 0;
        st = chkpt_iterate_next(it, buf, sizeof buf, &len, &obj);
        if (st != 0 || !obj)
            break;
        // The temporary file is created at the first record, so an empty table leaves the existing
        // file as it is.
        if (fd < 0) {
            mode_t mode = strstr(path, ".key") ? 0600 : 0644;
            struct stat sb;
            if (mode != 0600 && stat(host.c_str(), &sb) == 0)
                mode = sb.st_mode & 0777;
            plat_mkdirs_for(host.c_str());
            // Clears a leftover from an interrupted restore, so that the open below creates a new
            // file with the wanted mode.
            unlink(tmp.c_str());
            fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd < 0) {
                vesk_trace(VeskErr, "Tessal-ERR:%s Failed to update %s in sync", __func__, path);
                // This return skips the common ending, so the iterator has to be closed here.
                chkpt_iterate_end(it);
                return;
            }
            // The mode given to open is reduced by the process's umask; with umask 077 a 0644 file
            // would come out as 0600. This sets it exactly.
            fchmod(fd, mode);
        }
        if (len > kChunk)
            len = kChunk;
        if (plat_write_all(fd, buf, len) != 0) {
            rc = -1;
            break;
        }
        rec++;
    }
    chkpt_iterate_end(it);
    if (fd >= 0) {
        // The data is forced to disk before the rename, so that a crash cannot leave the final
        // name on a file whose content was not yet written.
        if (fsync(fd) != 0)
            rc = -1;
        close(fd);
        // The temporary file sits in the same directory, so the rename replaces the old file in
        // one step. It is skipped once a write or the fsync has failed.
        if (rc == 0 && rename(tmp.c_str(), host.c_str()) != 0)
            rc = -1;
        if (rc != 0)
            unlink(tmp.c_str());
    }
    vesk_trace(VeskInfo, "Tessal-INFO:%s tessald_chkpt_restore %llx %s done, rec %d, rc %d", __func__,
               static_cast<unsigned long long>(tbl_id), path, rec, rc);
}

// A sync finds its table through the path and ignores tbl_id; a restore uses the id it is given.
// Other values of op do nothing.
int tessald_chkpt_file_handler(int op, uint32_t, uint64_t tbl_id, const char *path)
{
    if (op == 1)
        tessald_chkpt_sync_file(path);
    else if (op == 0)
        tessald_chkpt_restore(tbl_id, path);
    return 0;
}

// Callers must compare the result with kRegistrySize before indexing with it.
int tessal_chkpt_find_tbl_idx(uint32_t tbl)
{
    for (int i = 0; i < kRegistrySize; i++)
        if (g_registry[i].in_use && g_registry[i].tbl == tbl)
            return i;
    return kRegistrySize;
}

int tessald_chkpt_idt_handler(uint32_t tbl, uint32_t version, chkpt_tbl_hdl_t id)
{
    if (FileTable *f = file_by_tbl(tbl)) {
        // Version 0 is the one the init thread registers with; other versions and a zero id are
        // ignored.
        if (version == 0 && id != 0) {
            f->tbl_id = id;
            vesk_trace(VeskInfo, "Tessal-INFO:%s Got %s table id %llx, restore it if rec exists", __func__, f->label,
                       static_cast<unsigned long long>(id));
            // On the active node the file is the source, so the id is kept but the file is not
            // overwritten.
            if (g_role != 1)
                tessald_chkpt_restore(id, f->path);
        }
        return 0;
    }
    vesk_trace(VeskInfo, "Tessal-INFO:%s CHKPT idt: sync tbl name %u, id %llx, ver %u.", __func__, tbl,
               static_cast<unsigned long long>(id), version);
    if (version == 0 && id != 0 && g_role != 1) {
        int idx = tessal_chkpt_find_tbl_idx(tbl);
        if (idx == kRegistrySize) {
            vesk_trace(VeskInfo, "Tessal-INFO:%s Not found chkpt tbl index for tblname %u", __func__, tbl);
            return 0;
        }
        vesk_trace(VeskInfo, "Tessal-INFO:%s Restore %s, name %u, idx %d", __func__, g_registry[idx].path, tbl, idx);
        g_registry[idx].handler(0, tbl, id, g_registry[idx].path);
    }
    return 0;
}

int tessald_chkpt_ndt_handler(const chkpt_notify_t *n)
{
    if (!n)
        return 0;
    if (FileTable *f = file_by_tbl(n->tbl_name)) {
        // A deletion leaves the file alone. A sync deletes the old records before saving new ones,
        // and the file must survive that gap.
        if (n->op == CHKPT_OP_DELETE) {
            vesk_trace(VeskInfo, "Tessal-INFO:%s CHKPT %s: DELETE NDT on objid 0x%llx", __func__, f->label,
                       static_cast<unsigned long long>(n->objid));
        } else if (n->op == CHKPT_OP_SAVE) {
            vesk_trace(VeskInfo, "Tessal-INFO:%s CHKPT %s: SAVE NDT %llx objid 0x%llx, size %u", __func__, f->label,
                       static_cast<unsigned long long>(n->tbl_hdl), static_cast<unsigned long long>(n->objid),
                       n->len);
            f->tbl_id = n->tbl_hdl;
            // Each save notification rewrites the whole file from the table, not just the part
            // held in the changed record.
            tessald_chkpt_restore(n->tbl_hdl, f->path);
        }
        return 0;
    }
    vesk_trace(VeskInfo, "Tessal-INFO:%s Other table names %x, op %x", __func__, n->tbl_name, n->op);
    if (g_role == 1)
        return 0;
    int idx = tessal_chkpt_find_tbl_idx(n->tbl_name);
    if (idx == kRegistrySize) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s Not found chkpt tbl index for tblname %u", __func__, n->tbl_name);
        return 0;
    }
    g_registry[idx].handler(0, n->tbl_name, n->tbl_hdl, g_registry[idx].path);
    return 0;
}

void tessald_chkpt_restore_tables()
{
    for (RegEntry &e : g_registry) {
        if (!e.in_use || !e.handler)
            continue;
        vesk_trace(VeskInfo, "Tessal-INFO:%s Calling tblname %u chkpt handler, file %s", __func__, e.tbl, e.path);
        e.handler(0, e.tbl, e.tbl_id, e.path);
    }
}

// Acts on the pair of old and new role. The code passed to mdt_proc_role_change_cb is 0 for none
// to active, 1 for standby to active, 2 for none to standby and 3 for active to standby. A
// repeated role is only traced.
void tessald_ha_role_change_handler(uint32_t role, void *arg)
{
    auto *ctx = static_cast<tessal_infra_context_t *>(arg);
    if (role == 1) {
        if (g_role == 1) {
            vesk_trace(VeskInfo, "Tessal-INFO:%s Duplicate active role notification", __func__);
        } else if (g_role == 0) {
            // Set before the tables are initialised, since the threads started there branch on it.
            g_role = 1;
            vesk_trace(VeskInfo, "Tessal-INFO:%s Set Active role", __func__);
            tessald_chkpt_tables_init();
            mdt_proc_role_change_cb(0);
            tessald_slot1(ctx, TESSALD_ITEM_ROLE_ACTIVE, 0, nullptr, nullptr);
        } else {
            g_role = 1;
            // The files are restored before the two calls that announce the new role.
            tessald_chkpt_restore_tables();
            mdt_proc_role_change_cb(1);
            tessald_slot1(ctx, TESSALD_ITEM_ROLE_STANDBY_TO_ACTIVE, 0, nullptr, nullptr);
        }
    } else if (role == 2) {
        if (g_role == 2) {
            vesk_trace(VeskInfo, "Tessal-INFO:%s Duplicate secondary role notification", __func__);
        } else if (g_role == 0) {
            g_role = 2;
            vesk_trace(VeskInfo, "Tessal-INFO:%s Set Standby role", __func__);
            tessald_chkpt_tables_init();
            mdt_proc_role_change_cb(2);
            tessald_slot1(ctx, TESSALD_ITEM_ROLE_STANDBY, 0, nullptr, nullptr);
        } else {
            g_role = 2;
            mdt_proc_role_change_cb(3);
            tessald_slot1(ctx, TESSALD_ITEM_ROLE_ACTIVE_TO_STANDBY, 0, nullptr, nullptr);
        }
    } else {
        vesk_trace(VeskInfo, "Tessal-INFO:%s Received unknown role (%u) from sysmgr", __func__, role);
    }
    // Reached for each notification, including repeated and unknown roles.
    mdt_ha_role_change(static_cast<int>(role));
}

int tessald_chkpt_init(void)
{
    if (g_chkpt_inited) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s chkpt lib has already been initialized", __func__);
        return 0;
    }
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = 6633;
    d.attach = tessald_chkpt_idt_handler;
    d.notify = tessald_chkpt_ndt_handler;
    snprintf(d.name, sizeof d.name, "%s", "tessald_chkpt");
    d.word1 = 1;
    d.word2 = 1;
    d.word3 = 5;
    zumet st = chkpt_init(&d);
    // Counts as success: the tables still work, but the callbacks given in this descriptor are not
    // installed.
    if (st == CHKPT_ERR_ALREADY_INIT) {
        vesk_trace(VeskErr,
                   "Tessal-ERR:%s chkpt has been initialized by other libs.idt/ndt won't work but chkpt table is "
                   "still fine",
                   __func__);
    } else if (st != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s Unable to init chkpt infrastructure. Error: %s", __func__, zt(st));
        return static_cast<int>(st);
    }
    g_chkpt_inited = true;
    return 0;
}

// A result of 0 means the thread was started, not that the table is registered.
int tessald_chkpt_table_init(uint32_t tbl, uint64_t *tbl_id, const char *path, chkpt_handler_fn handler)
{
    auto *a = static_cast<TableInitArg *>(calloc(1, sizeof(TableInitArg)));
    if (!a) {
        vesk_trace(VeskErr, "Tessal-ERR:%s No mem for chkpt table init %s", __func__, path ? path : "");
        return -1;
    }
    a->tbl = tbl;
    a->tbl_id = tbl_id;
    snprintf(a->path, sizeof a->path, "%s", path ? path : "");
    a->handler = handler;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = osag_pthread_create(&tid, &attr, tessald_chkpt_table_init_thrd, a);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s Failed to create init thread for chkpt file %s", __func__, a->path);
        // No thread took over the argument, so it is still owned here.
        free(a);
        return rc;
    }
    vesk_trace(VeskInfo, "Tessal-INFO:%s Start a thread to init chkpt for table %u, %s", __func__, tbl,
               path ? path : "");
    return 0;
}

int tessald_chkpt_sync_file(const char *path)
{
    vesk_trace(VeskInfo, "Tessal-INFO:%s Request for sync file %s", __func__, path ? path : "");
    FileTable *f = nullptr;
    for (FileTable &t : g_files)
        if (path && strcmp(path, t.path) == 0)
            f = &t;
    if (!f) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s Request for sync %s, skip", __func__, path ? path : "");
        // A null path or one outside the four files is not an error.
        return 0;
    }
    std::lock_guard<std::mutex> g(g_chkpt_file_mu);
    // The old records go first, as a restore joins all records in the table and would otherwise
    // mix two versions of the file. The lock covers both steps.
    tessald_chkpt_delete(f->tbl_id);
    f->key++;
    tessald_chkpt_save(f->path, f->tbl_id, &f->key);
    return 0;
}

// Also 0 before the first role notification.
int tessald_running_on_active(void)
{
    return g_role == 1 ? 1 : 0;
}

int tessald_init_sysmgr_reg_role_change(tessal_infra_context_t *ctx)
{
    vesk_trace(VeskInfo, "Tessal-INFO:%s Defaulting to role %u", __func__, g_role);
    // ctx comes back as the handler's argument, so it must stay alive as long as the registration
    // does.
    int rc = sysmgr_register_proc_role_change(static_cast<event_mgr_t *>(ctx->evm), tessald_ha_role_change_handler,
                                              ctx);
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s failed to register for node role change with sysmgr , error: %s",
                   __func__, strerror(rc));
        return rc;
    }
    vesk_trace(VeskInfo, "Tessal-INFO:%s Waiting on sysmgr role-change", __func__);
    return 0;
}

}  // extern "C"
