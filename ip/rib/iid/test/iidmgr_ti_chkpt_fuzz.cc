// IID checkpoint recovery through the table infrastructure: each input is
// a table of records (raw bytes, a body with its length word, or an entry
// encoded from the input's context and IID), recovered by a fresh process
// state on registration. Whatever the records, every kept record is one
// entry and the refused ones are gone.
#include <stddef.h>
#include <stdint.h>
#include <errno.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <thread>
#include <vector>

#include "chkpt.h"
#include "fuzz_flags.h"
#include "iidmgr_chkpt.h"
#include "iidmgr_db.h"
#include "iidmgr_prod_blk.h"
#include "plat_root.h"
#include "plat_unix.h"
#include "rib_cfg_standin.h"
#include "ti.h"

namespace {
ti_handle_t g_ti;
chkpt_tbl_hdl_t g_hdl;

char g_shm_root[] = "/dev/shm/iidmgr-fuzz-XXXXXX";

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

bool setup()
{
    // Every input saves its records through files synced to disk: a root in
    // memory makes those syncs free, so inputs are not paced by the disk.
    if (mkdtemp(g_shm_root)) {
        setenv("TESSA_ROOT", g_shm_root, 1);
        atexit([] { nftw(g_shm_root, remove_entry, 16, FTW_DEPTH | FTW_PHYS); });
    }
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    d.app_id = 6161;
    if (chkpt_init(&d) != 0)
        abort();
    chkpt_tbldesc_t t;
    chkpt_tbldesc_init(&t);
    t.tbl_name = IIDMGR_CHKPT_TABLE;
    t.version = 1;
    t.rec_size = IIDMGR_CHKPT_AREA;
    int existed = 0;
    if (chkpt_register(&t, IIDMGR_CHKPT_CAPACITY, &existed, &g_hdl) != 0)
        abort();
    iidmgr_chkpt_encoder = rib_server_iid_entry_encode;
    // A standby beside the active: every change is announced to it, as in
    // a pair of servers.
    char peers[PLAT_PATH_MAX];
    sockaddr_un sa;
    if (plat_path("/var/chkpt/6161/peers/standby.sock", peers, sizeof peers) != 0 ||
        plat_unix_addr(peers, &sa) != 0)
        abort();
    int standby = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (standby < 0 || bind(standby, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        abort();
    // It reads what it is told as it comes (a full queue would hold the
    // active's next announce); each is a notice.
    std::thread([standby] {
        static char buf[1 << 16];
        for (;;) {
            ssize_t n = recv(standby, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 4 || memcmp(buf, "CKN2", 4) != 0)
                abort();
        }
    }).detach();
    return true;
}

// The records the last input left: those created and never saved (with no
// record file, a walk of the table does not find them, yet each holds a
// slot until deleted) and those recovery kept, each an entry's. The ones
// recovery refused it deleted already. Deleted by id, not found by a walk
// of the table, which read the folder and every record again each input.
std::vector<chkpt_objid_t> g_left;

void wipe()
{
    for (chkpt_objid_t id : g_left)
        if (chkpt_delete(g_hdl, id) != 0)
            abort();
    g_left.clear();
}

// One record from the input: a mode byte, a u16 length, that many bytes.
bool next_record(const uint8_t *&p, const uint8_t *end, std::vector<uint8_t> *rec)
{
    if (end - p < 3)
        return false;
    const uint8_t mode = p[0] % 3;
    size_t n = (size_t)p[1] | (size_t)p[2] << 8;
    p += 3;
    if (n > (size_t)(end - p))
        n = (size_t)(end - p);
    const uint8_t *d = p;
    p += n;
    if (mode == 0) {
        rec->assign(d, d + (n < IIDMGR_CHKPT_AREA ? n : IIDMGR_CHKPT_AREA));
        return true;
    }
    rec->assign(IIDMGR_CHKPT_AREA, 0);
    if (mode == 1) {
        const size_t body = n < IIDMGR_CHKPT_BODY_MAX ? n : IIDMGR_CHKPT_BODY_MAX;
        memcpy(rec->data(), d, body);
        uint64_t l = body;
        memcpy(rec->data() + IIDMGR_CHKPT_LEN_OFF, &l, 8);
        return true;
    }
    // An entry encoded from the bytes: IID, context kind, context.
    iidmgr_entry_t e{};
    e.hdr.type = IIDMGR_TI_ENTRY;
    uint8_t raw[4 + 1 + sizeof e.ctx.u] = {};
    memcpy(raw, d, n < sizeof raw ? n : sizeof raw);
    uint32_t iid;
    memcpy(&iid, raw, 4);
    e.iid = (raw[0] & 0x80) ? iid : (IIDMGR_PRODUCER << 24) | (iid & 0x3f);
    e.ctx.kind = raw[4] % 8;
    memcpy(&e.ctx.u, raw + 5, sizeof e.ctx.u);
    if (iidmgr_entry_chkpt_encode(&e, rec->data(), rec->size()) != 0)
        rec->assign(d, d + (n < 64 ? n : 64));
    return true;
}
}  // namespace

// The checkpoint store's receiver thread works beside every input, so an
// input's allocations and frees rarely balance when it returns, and the
// leak check after an input would run nearly every input twice with a
// scan of the whole heap. The check at exit still reports what leaked; a
// -detect_leaks flag given on the command line wins.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tessa_fuzz::default_flags(argc, argv, {"-detect_leaks=0", tessa_fuzz::kNoEntropic});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = setup();
    (void)init;
    wipe();
    const uint8_t *p = data, *end = data + size;
    std::vector<uint8_t> rec;
    for (int i = 0; i < 16 && next_record(p, end, &rec); i++) {
        chkpt_objid_t id = 0;
        if (chkpt_create(g_hdl, (uint64_t)i, &id) != 0)
            abort();
        if (rec.empty())
            g_left.push_back(id);
        else if (chkpt_save(g_hdl, id, rec.data(), (uint32_t)rec.size()) != 0)
            abort();
    }
    ti_infra_args_t args;
    ti_infra_init_args(&args, 16, 1, 2, 2);
    if (ti_infra_init(&args, &g_ti) != 0)
        abort();
    iidmgr_prod_blk_hooks = {};
    iidmgr_prod_blk_hooks.ti = [] { return g_ti; };
    iidmgr_db_hooks = {};
    if (iidmgr_db_init() != 0 || iidmgr_chkpt_register() != 0)
        abort();
    // Each record kept is one recovered entry, Stale with count 0.
    const iidmgr_table_t *t = iidmgr_db_table();
    if (iidmgr_chkpt_obj_count() != t->entries)
        abort();
    for (iidmgr_entry_t *e = iidmgr_entry_first(); e; e = iidmgr_entry_next(e)) {
        if (e->refcount != 0 || !(e->hdr.flags & IIDMGR_FLAG_STALE) || !e->chkpt_id)
            abort();
        g_left.push_back(e->chkpt_id);
    }
    iidmgr_chkpt_unregister();
    iidmgr_db_destroy();
    ti_infra_deinit(&g_ti);
    iidmgr_prod_blk_hooks = {};
    return 0;
}
