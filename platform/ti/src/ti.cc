// Table infrastructure: operation tables by type, update and delete
// dispatch, the deleted and zombie lists and their sweeps, walks, and the
// checkpoint of object types.
#include "ti.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chkpt.h"

namespace {
// The checkpoint state of one object type. A hdl of 0 means not registered, which is also how an
// unregistered type's entry looks, since entries stay in the map to keep their refused count.
struct chkpt_type {
    chkpt_tbl_hdl_t hdl = 0;
    uint32_t count = 0;
    uint32_t refused = 0;
    // Set before recovery starts and cleared by unregistering, so repeated registrations in
    // between do not hand the same records to the type twice.
    bool recovered = false;
};
}  // namespace

// One instance: the operation tables by type, the objects waiting for destruction, and the
// checkpoint tables. Objects are linked here by pointer and freed by their types' destroy
// operations, not by the instance.
struct ti_infra {
    ti_infra_args_t args;
    ti_op_fn ops[TI_MAX_TYPES][TI_OP_POSITIONS];
    bool registered[TI_MAX_TYPES];
    // Not recursive, so it is released before an operation or the garbage-collection callback
    // runs: a destroy comes back through ti_obj_detach_pending, which takes it.
    std::mutex mu;  // the deleted and zombie lists
    // Linked through del_next with the newest in front; del_count follows every insertion and
    // removal.
    ti_obj_hdr_t *del_head;
    uint32_t del_count;
    std::list<ti_obj_hdr_t *> zombies;  // oldest first
    // Finds an object's place in zombies without a scan. Erasing one list element leaves the other
    // iterators valid; the list and this map must change together under mu.
    std::unordered_map<ti_obj_hdr_t *, std::list<ti_obj_hdr_t *>::iterator> zombie_pos;
    // Objects detached (destroyed) while a walk runs: a destroy may take
    // others with it, which the walk then skips.
    std::vector<std::unordered_set<ti_obj_hdr_t *> *> walks;
    std::mutex cmu;  // the checkpoint types; never held across an operation
    std::map<uint32_t, chkpt_type> chkpt;
};

// The sweeps; asked: only what slot 17 lets this thread destroy.
static uint32_t ti_sweep_deleted(ti_handle_t ti, bool asked);
static uint32_t ti_sweep_zombies(ti_handle_t ti, uint32_t type, int force, bool asked);

// Clears the callbacks too, so the garbage-collection callback and the clock have to be set after
// this call.
void ti_infra_init_args(ti_infra_args_t *args, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    memset(args, 0, sizeof *args);
    args->a = a;
    args->b = b;
    args->c = c;
    args->d = d;
}

void ti_infra_set_gc_timer_callback(ti_infra_args_t *args, void (*cb)(void)) { args->gc_cb = cb; }
void ti_infra_set_clock(ti_infra_args_t *args, uint64_t (*now_ms)(void)) { args->now_ms = now_ms; }

// Milliseconds from the instance's clock, or from the system's wall clock when there is no
// instance or no clock of its own: 5 s and 250000000 ns give 5250. The wall clock may step
// backwards, so ages taken from it need a guard.
uint64_t ti_now_ms(ti_handle_t ti)
{
    if (ti && ti->args.now_ms)
        return ti->args.now_ms();
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

zumet ti_infra_init(const ti_infra_args_t *args, ti_handle_t *out)
{
    if (!args || !out)
        return TI_ERR_INVAL;
    // The braces zero every table, flag and count, so each type starts unregistered with null
    // operations.
    auto *ti = new (std::nothrow) ti_infra{};
    if (!ti)
        return TI_ERR_NOMEM;
    // Copied, so the caller's argument block need not outlive this call.
    ti->args = *args;
    *out = ti;
    return 0;
}

namespace {
// The lowest type of a zombie from type from on; TI_MAX_TYPES when none.
uint32_t next_zombie_type(ti_handle_t ti, uint32_t from)
{
    std::lock_guard<std::mutex> g(ti->mu);
    // TI_MAX_TYPES doubles as the answer for none, as registered types are all below it.
    uint32_t low = TI_MAX_TYPES;
    for (const ti_obj_hdr_t *o : ti->zombies)
        if (o->type >= from && o->type < low)
            low = o->type;
    return low;
}
}  // namespace

zumet ti_infra_deinit(ti_handle_t *ti)
{
    if (!ti || !*ti)
        return TI_ERR_INVAL;
    // The end: every object goes, whatever this thread holds. Types are
    // swept in order, as a destroy may make zombies of a later one; a type
    // with none is passed over.
    ti_sweep_deleted(*ti, false);
    // Asking again from t + 1 after each sweep moves forward even if a zombie of type t remains,
    // and sees zombies that the sweep just made. With zombies of types 3 and 7 it sweeps 3, then
    // 7, then gets 64 and stops.
    for (uint32_t t = next_zombie_type(*ti, 0); t < TI_MAX_TYPES; t = next_zombie_type(*ti, t + 1))
        ti_sweep_zombies(*ti, t, 1, false);
    // Destroying zombies may have put further objects on the deleted list, so it is swept once
    // more before the instance goes.
    ti_sweep_deleted(*ti, false);
    delete *ti;
    *ti = nullptr;
    return 0;
}

zumet ti_register_ops(ti_handle_t ti, uint32_t type, const ti_op_fn *ops)
{
    if (!ti || !ops || type >= TI_MAX_TYPES)
        return TI_ERR_INVAL;
    // Copies all TI_OP_POSITIONS entries, so the array must be full length but may be discarded
    // afterwards. Registering a type again replaces its whole table.
    memcpy(ti->ops[type], ops, sizeof ti->ops[type]);
    ti->registered[type] = true;
    return 0;
}

ti_op_fn ti_op_get(ti_handle_t ti, uint32_t type, uint32_t pos)
{
    if (!ti || type >= TI_MAX_TYPES || pos >= TI_OP_POSITIONS || !ti->registered[type])
        return nullptr;
    return ti->ops[type][pos];
}

// The common way into a type's operations. It fills in the instance, so callers set only the other
// arguments; when the slot is empty, the arguments stay untouched.
zumet ti_op_call(ti_handle_t ti, uint32_t type, uint32_t pos, ti_op_args_t *a)
{
    ti_op_fn fn = ti_op_get(ti, type, pos);
    if (!fn)
        return TI_ERR_NO_OPS;
    a->ti = ti;
    return fn(a);
}

zumet ti_obj_update_handler(ti_handle_t ti, ti_update_t *u, uint32_t table_type, uint32_t flags)
{
    (void)flags;
    if (!ti || !u)
        return TI_ERR_INVAL;
    // Cleared first so that a caller never sees an object from an earlier use of the same update.
    // On the create paths, it is left to the create operation to fill in.
    u->found = nullptr;
    ti_op_args_t a{};
    a.update = u;
    a.key = u->key;
    if (!u->parent) {
        // A table: made once.
        zumet rc = ti_op_call(ti, u->obj_type, TI_OP_TABLE_GET, &a);
        if (rc != 0)
            return rc;
        // The get operation reports through flag whether the table exists; an existing table is
        // returned as it is, with no modify call.
        if (a.flag) {
            u->found = a.result;
            return 0;
        }
        // Fresh arguments, so the get operation's outputs do not reach create. Here create finds
        // the key only through the update.
        a = ti_op_args_t{};
        a.update = u;
        return ti_op_call(ti, u->obj_type, TI_OP_CREATE, &a);
    }
    if (u->parent->type != table_type)
        return TI_ERR_INVAL;
    // The lookup belongs to the parent's type, whereas modify and create below belong to the
    // child's own type.
    a.obj = u->parent;
    zumet rc = ti_op_call(ti, table_type, TI_OP_LOOKUP_CHILD, &a);
    if (rc != 0)
        return rc;
    ti_obj_hdr_t *existing = a.result;
    a = ti_op_args_t{};
    a.update = u;
    a.key = u->key;
    if (existing && existing->deleted)
        existing = nullptr;  // already left its table
    if (existing) {
        // Off the zombie list before modify runs, so an expiry sweep no longer finds it there. It
        // stays taken back even when modify fails. Only Delete-Pending is cleared here; Stale is
        // left as it was, so a modify that refreshes the object has to clear that flag itself or a
        // later walk of kind 4 destroys it.
        ti_zombie_remove(ti, existing);
        u->found = existing;
        a.obj = existing;
        return ti_op_call(ti, u->obj_type, TI_OP_MODIFY, &a);
    }
    return ti_op_call(ti, u->obj_type, TI_OP_CREATE, &a);
}

namespace {
// Puts an object on the deleted list once: a second call for the same object returns before it is
// linked, counted or announced again.
void ti_defer_destroy(ti_handle_t ti, ti_obj_hdr_t *obj)
{
    void (*cb)(void) = nullptr;
    {
        std::lock_guard<std::mutex> g(ti->mu);
        if (obj->deleted)
            return;
        obj->deleted = 1;
        obj->del_next = ti->del_head;
        ti->del_head = obj;
        ti->del_count++;
        cb = ti->args.gc_cb;
    }
    // Called after mu is released, because a callback that sweeps directly would take the same
    // lock.
    if (cb)
        cb();
}
}  // namespace

zumet ti_obj_delete_handler(ti_handle_t ti, ti_update_t *u, uint32_t table_type)
{
    if (!ti || !u)
        return TI_ERR_INVAL;
    u->found = nullptr;
    ti_op_args_t a{};
    a.update = u;
    a.key = u->key;
    if (!u->parent) {
        // Slot 3 has two meanings: for a type updated without a parent it is the table's get, for
        // a child type it is the delete operation. A table that does not exist is a successful
        // delete of nothing.
        zumet rc = ti_op_call(ti, u->obj_type, TI_OP_TABLE_GET, &a);
        if (rc != 0 || !a.flag)
            return rc;
        u->found = a.result;
        ti_defer_destroy(ti, a.result);
        return 0;
    }
    if (u->parent->type != table_type)
        return TI_ERR_INVAL;
    a.obj = u->parent;
    // The delete operation both decides and identifies: it must put the object in the update's
    // found, as nothing after this looks it up.
    zumet rc = ti_op_call(ti, u->obj_type, TI_OP_DELETE, &a);
    // A refusal with TI_ERR_INVAL that still names an object is reported as success, although the
    // object stays where it is. Other codes go back to the caller, and 0 without an object means
    // there was nothing to remove.
    if (rc != 0 || !u->found)
        return rc == TI_ERR_INVAL && u->found ? 0 : rc;
    if (!u->immediate) {
        // A type without slot 13 gives TI_ERR_NO_OPS here and so takes the ordinary path: unbound
        // now, destroyed by a sweep.
        ti_op_args_t zc{};
        zc.obj = u->found;
        if (ti_op_call(ti, u->obj_type, TI_OP_ZOMBIE_CHOICE, &zc) == 0 && zc.flag == (int)TI_LIST_ZOMBIE)
            return ti_zombie_add(ti, u->found);  // stays bound: an update takes it back
    }
    // The object leaves its table now; it is freed by the sweep.
    ti_op_args_t ub{};
    ub.obj = u->parent;
    ub.child = u->found;
    ti_op_call(ti, table_type, TI_OP_UNBIND_CHILD, &ub);
    ti_defer_destroy(ti, u->found);
    return 0;
}

// Every destroy operation must come here before it frees its object. The sweep of the deleted list
// picks its next object from the list itself, so one whose destroy answers 0 without detaching
// would be picked again. The caller must not hold mu.
void ti_obj_detach_pending(ti_handle_t ti, ti_obj_hdr_t *obj)
{
    // Running walks learn of the object even when it is on neither list, since a bound child can
    // be destroyed along with another.
    std::lock_guard<std::mutex> g(ti->mu);
    for (auto *gone : ti->walks)
        gone->insert(obj);
    if (auto it = ti->zombie_pos.find(obj); it != ti->zombie_pos.end()) {
        ti->zombies.erase(it->second);
        ti->zombie_pos.erase(it);
    }
    // Walks the links rather than the objects, so removing the head needs no special case. The
    // deleted flag stays set.
    for (ti_obj_hdr_t **pp = &ti->del_head; *pp; pp = &(*pp)->del_next)
        if (*pp == obj) {
            *pp = obj->del_next;
            obj->del_next = nullptr;
            ti->del_count--;
            return;
        }
}

namespace {
// Slot 17: whether this thread may destroy the object now (a type without
// the operation always may).
bool ready_for_sweep(ti_handle_t ti, ti_obj_hdr_t *obj)
{
    // Where the operation exists, both a failure and a flag of 0 mean not now.
    if (!ti_op_get(ti, obj->type, TI_OP_READY_FOR_SWEEP))
        return true;
    ti_op_args_t a{};
    a.obj = obj;
    return ti_op_call(ti, obj->type, TI_OP_READY_FOR_SWEEP, &a) == 0 && a.flag;
}
}  // namespace

uint32_t ti_nfn_sweep_all_del_txlist(ti_handle_t ti) { return ti_sweep_deleted(ti, true); }

// Destroys deleted objects one at a time, newest first. With asked false, slot 17 is not
// consulted, nothing is left waiting and the callback is not called.
uint32_t ti_sweep_deleted(ti_handle_t ti, bool asked)
{
    uint32_t n = 0;
    std::unordered_set<ti_obj_hdr_t *> waiting;  // not this thread's to destroy
    for (;;) {
        ti_obj_hdr_t *obj = nullptr;
        {
            // The search restarts from the head each round, because the operations run unlocked
            // and may add or remove entries, which would leave a saved position dangling.
            std::lock_guard<std::mutex> g(ti->mu);
            for (ti_obj_hdr_t *o = ti->del_head; o && !obj; o = o->del_next)
                if (!waiting.count(o))
                    obj = o;
        }
        if (!obj)
            break;
        if (asked && !ready_for_sweep(ti, obj)) {
            waiting.insert(obj);
            continue;
        }
        ti_op_args_t a{};
        a.obj = obj;
        if (ti_op_call(ti, obj->type, TI_OP_DESTROY, &a) != 0)
            ti_obj_detach_pending(ti, obj);  // nobody to free it: at least leave the list
        n++;
    }
    // What waits is swept by a later round.
    if (!waiting.empty() && ti->args.gc_cb)
        ti->args.gc_cb();
    return n;
}

uint32_t ti_del_pending(ti_handle_t ti)
{
    std::lock_guard<std::mutex> g(ti->mu);
    return ti->del_count;
}

// Appends the object at the young end. Adding one that is already a zombie moves it there with a
// new time, which keeps the list oldest first.
zumet ti_zombie_add(ti_handle_t ti, ti_obj_hdr_t *obj)
{
    if (!ti || !obj)
        return TI_ERR_INVAL;
    std::lock_guard<std::mutex> g(ti->mu);
    if (obj->deleted)
        return TI_ERR_INVAL;  // already left its table
    if (auto it = ti->zombie_pos.find(obj); it != ti->zombie_pos.end())
        ti->zombies.erase(it->second);
    ti->zombies.push_back(obj);
    ti->zombie_pos[obj] = std::prev(ti->zombies.end());
    obj->flags |= TI_FLAG_DELETE_PENDING;
    // The clock is read with mu held, so an instance's own clock function must not call back into
    // functions that take that lock.
    obj->mod_ms = ti_now_ms(ti);
    return 0;
}

void ti_zombie_remove(ti_handle_t ti, ti_obj_hdr_t *obj)
{
    if (!ti || !obj)
        return;
    std::lock_guard<std::mutex> g(ti->mu);
    auto it = ti->zombie_pos.find(obj);
    if (it == ti->zombie_pos.end())
        return;
    ti->zombies.erase(it->second);
    ti->zombie_pos.erase(it);
    obj->flags &= ~TI_FLAG_DELETE_PENDING;
}

namespace {
// Uses the pointer only as a key and does not read the object, so it may be asked about one that
// has already been freed.
bool is_zombie(ti_handle_t ti, ti_obj_hdr_t *obj)
{
    std::lock_guard<std::mutex> g(ti->mu);
    return ti->zombie_pos.count(obj) != 0;
}

// A bound object goes: out of its parent, then its destroy (which detaches
// it); without a destroy it at least leaves the lists.
void destroy_now(ti_handle_t ti, ti_obj_hdr_t *obj)
{
    // The parent is read and the unbind done before the destroy, after which the object may no
    // longer exist.
    if (obj->parent && ti_op_get(ti, obj->parent->type, TI_OP_UNBIND_CHILD)) {
        ti_op_args_t ub{};
        ub.obj = obj->parent;
        ub.child = obj;
        ti_op_call(ti, obj->parent->type, TI_OP_UNBIND_CHILD, &ub);
    }
    ti_op_args_t a{};
    a.obj = obj;
    if (ti_op_call(ti, obj->type, TI_OP_DESTROY, &a) != 0)
        ti_obj_detach_pending(ti, obj);
}
}  // namespace

uint32_t ti_zombie_sweep(ti_handle_t ti, uint32_t type, int force) { return ti_sweep_zombies(ti, type, force, true); }

uint32_t ti_sweep_zombies(ti_handle_t ti, uint32_t type, int force, bool asked)
{
    if (!ti)
        return 0;
    // A snapshot, because the destroys below change the list and cannot run under mu.
    std::vector<ti_obj_hdr_t *> v;
    {
        std::lock_guard<std::mutex> g(ti->mu);
        for (ti_obj_hdr_t *o : ti->zombies)
            if (o->type == type)
                v.push_back(o);
    }
    uint32_t n = 0;
    for (ti_obj_hdr_t *o : v) {
        // An earlier destroy may have taken this one with it.
        if (!is_zombie(ti, o))
            continue;
        // Without force, a type that has no expiry operation keeps its zombies: the missing slot
        // counts as not expired.
        if (!force) {
            ti_op_args_t e{};
            e.obj = o;
            if (ti_op_call(ti, type, TI_OP_ZOMBIE_EXPIRED, &e) != 0 || !e.flag)
                continue;
        }
        if (asked && !ready_for_sweep(ti, o))
            continue;
        destroy_now(ti, o);
        n++;
    }
    return n;
}

uint32_t ti_zombie_count(ti_handle_t ti, uint32_t type)
{
    if (!ti)
        return 0;
    std::lock_guard<std::mutex> g(ti->mu);
    uint32_t n = 0;
    for (ti_obj_hdr_t *o : ti->zombies)
        n += o->type == type;
    return n;
}

uint32_t ti_zombie_age_secs(ti_handle_t ti, uint32_t type)
{
    if (!ti)
        return 0;
    // The list is oldest first, so the first match decides. Whole seconds are rounded down: made
    // at 10000 ms and asked at 12999 ms gives 2. A clock that went backwards gives 0 instead of a
    // huge unsigned difference.
    const uint64_t now = ti_now_ms(ti);
    std::lock_guard<std::mutex> g(ti->mu);
    for (ti_obj_hdr_t *o : ti->zombies)
        if (o->type == type)
            return now > o->mod_ms ? (uint32_t)((now - o->mod_ms) / 1000u) : 0;
    return 0;
}

namespace {
int collect_child(ti_obj_hdr_t *obj, void *ctx)
{
    static_cast<std::vector<ti_obj_hdr_t *> *>(ctx)->push_back(obj);
    return 0;
}
}  // namespace

zumet ti_obj_walk(ti_handle_t ti, ti_obj_hdr_t *table, uint32_t kind, uint32_t *count)
{
    if (count)
        *count = 0;
    if (!ti || !table || kind < TI_WALK_MARK_STALE || kind > TI_WALK_CLEAR)
        return TI_ERR_INVAL;
    // Children first, changes after: a destroy never runs inside the walk.
    std::vector<ti_obj_hdr_t *> kids;
    ti_op_args_t w{};
    w.obj = table;
    w.walk_fn = collect_child;
    w.walk_ctx = &kids;
    if (zumet rc = ti_op_call(ti, table->type, TI_OP_WALK, &w); rc != 0)
        return rc;
    // Lives on this stack frame while the instance holds its address, so there must be no return
    // between adding it to walks and erasing it. Walks may overlap; each has its own set and a
    // detach reports to all of them.
    std::unordered_set<ti_obj_hdr_t *> gone;
    {
        std::lock_guard<std::mutex> g(ti->mu);
        ti->walks.push_back(&gone);
    }
    uint32_t n = 0;
    for (ti_obj_hdr_t *o : kids) {
        bool skip;
        {
            std::lock_guard<std::mutex> g(ti->mu);
            skip = gone.count(o) != 0;
        }
        // The set is consulted before the object is read, since a child in it may already be
        // freed.
        if (skip || o->deleted)
            continue;
        // With five children of which two are Stale, kind 3 counts 5, kind 4 counts 2 and kind 5
        // counts 5, provided no destroy takes another child along.
        if (kind == TI_WALK_MARK_STALE) {
            o->flags |= TI_FLAG_STALE;
        } else if (kind == TI_WALK_CLEAR || (o->flags & TI_FLAG_STALE)) {
            destroy_now(ti, o);
        } else {
            continue;
        }
        n++;
    }
    {
        std::lock_guard<std::mutex> g(ti->mu);
        ti->walks.erase(std::find(ti->walks.begin(), ti->walks.end(), &gone));
    }
    if (count)
        *count = n;
    return 0;
}

namespace {
chkpt_tbl_hdl_t chkpt_hdl(ti_handle_t ti, uint32_t type)
{
    // The handle is copied out under cmu so that the checkpoint service and the type's operations
    // are called without the lock.
    std::lock_guard<std::mutex> g(ti->cmu);
    auto it = ti->chkpt.find(type);
    return it == ti->chkpt.end() ? 0 : it->second.hdl;
}

void chkpt_refuse(ti_handle_t ti, chkpt_tbl_hdl_t h, uint32_t type, uint64_t objid, zumet why)
{
    fprintf(stderr, "ti: checkpoint record 0x%llx of type %u refused (0x%x)\n", (unsigned long long)objid, type,
            (unsigned)why);
    // Nothing will claim it: the next start would meet it again.
    chkpt_delete(h, objid);
    std::lock_guard<std::mutex> g(ti->cmu);
    ti->chkpt[type].refused++;
}

// Every record the table holds, to the type's recover operation.
void chkpt_recover_all(ti_handle_t ti, uint32_t type, chkpt_tbl_hdl_t h)
{
    chkpt_iter_t it = nullptr;
    if (chkpt_iterate_start(h, &it) != 0)
        return;
    std::vector<uint8_t> area(TI_CHKPT_AREA);
    uint32_t kept = 0;
    // A type without a recover operation keeps its readable records: they are counted but handed
    // to nobody.
    const bool can = ti_op_get(ti, type, TI_OP_CHKPT_RECOVER) != nullptr;
    for (;;) {
        uint32_t len = 0;
        chkpt_objid_t objid = 0;
        zumet st = chkpt_iterate_next(it, area.data(), (uint32_t)area.size(), &len, &objid);
        // An object id of 0 ends the iteration whatever the status. A failure with an id concerns
        // that one record, which is refused below while the loop goes on.
        if (objid == 0)
            break;
        // Areas are written whole: any other length is damage.
        if (st == 0 && len != TI_CHKPT_AREA)
            st = TI_ERR_INVAL;
        if (st == 0 && can) {
            ti_op_args_t a{};
            a.key = area.data();
            a.key_len = len;
            a.objid = objid;
            st = ti_op_call(ti, type, TI_OP_CHKPT_RECOVER, &a);
        }
        if (st != 0) {
            chkpt_refuse(ti, h, type, objid, st);
            continue;
        }
        kept++;
    }
    chkpt_iterate_end(it);
    std::lock_guard<std::mutex> g(ti->cmu);
    // Set, not added: the count becomes what this pass kept. Five records with one refused give a
    // count of 4 and one more refusal.
    ti->chkpt[type].count = kept;
}
}  // namespace

zumet ti_chkpt_table_register(ti_handle_t ti, uint32_t type, uint32_t capacity, uint32_t version, uint32_t flags)
{
    if (!ti || type >= TI_MAX_TYPES || !capacity)
        return TI_ERR_INVAL;
    chkpt_tbldesc_t d;
    chkpt_tbldesc_init(&d);
    d.tbl_name = type;
    d.version = version;
    d.rec_size = TI_CHKPT_AREA;
    int existed = 0;
    chkpt_tbl_hdl_t h = 0;
    if (zumet rc = chkpt_register(&d, capacity, &existed, &h); rc != 0)
        return rc;
    bool recover;
    {
        std::lock_guard<std::mutex> g(ti->cmu);
        chkpt_type &c = ti->chkpt[type];
        c.hdl = h;
        // Recovery needs a table that was there before, no TI_CHKPT_NO_RECOVER, and no recovery
        // since the last unregistration. Deciding and marking under one lock lets only one of two
        // concurrent registrations recover.
        recover = existed && !(flags & TI_CHKPT_NO_RECOVER) && !c.recovered;
        if (recover)
            c.recovered = true;
    }
    if (recover)
        chkpt_recover_all(ti, type, h);
    return 0;
}

// Forgets the handle on this side only. It makes no call to the checkpoint service, so the records
// are not deleted here.
zumet ti_chkpt_table_unregister(ti_handle_t ti, uint32_t type)
{
    if (!ti)
        return TI_ERR_INVAL;
    std::lock_guard<std::mutex> g(ti->cmu);
    auto it = ti->chkpt.find(type);
    if (it == ti->chkpt.end())
        return TI_ERR_CHKPT_NOT_REG;
    // The refusals stay counted; a new registration recovers again.
    it->second.hdl = 0;
    it->second.count = 0;
    it->second.recovered = false;
    return 0;
}

// Encodes first, then creates, saves and hands the id to the object. A failed encode therefore
// leaves nothing to undo, while a failure after the create deletes the new record again.
zumet ti_chkpt_add_entry(ti_handle_t ti, ti_obj_hdr_t *obj)
{
    if (!ti || !obj || obj->type >= TI_MAX_TYPES)
        return TI_ERR_INVAL;
    const chkpt_tbl_hdl_t h = chkpt_hdl(ti, obj->type);
    if (!h)
        return TI_ERR_CHKPT_NOT_REG;
    std::vector<uint8_t> area(TI_CHKPT_AREA, 0);
    ti_op_args_t a{};
    a.obj = obj;
    a.result_buf = area.data();
    // Here key_len is the room in result_buf; for the recover operation it is the length of the
    // record being read.
    a.key_len = TI_CHKPT_AREA;
    // The encoder may leave its record's order key in objid.
    if (zumet rc = ti_op_call(ti, obj->type, TI_OP_CHKPT_ENCODE, &a); rc != 0)
        return rc;
    chkpt_objid_t id = 0;
    if (zumet rc = chkpt_create(h, a.objid, &id); rc != 0)
        return rc;
    if (zumet rc = chkpt_save(h, id, area.data(), TI_CHKPT_AREA); rc != 0) {
        chkpt_delete(h, id);
        return rc;
    }
    ti_op_args_t s{};
    s.obj = obj;
    s.objid = id;
    if (zumet rc = ti_op_call(ti, obj->type, TI_OP_CHKPT_ID_SET, &s); rc != 0) {
        chkpt_delete(h, id);  // nobody would delete it later
        return rc;
    }
    // Counted only once the object knows its record's id, so failed attempts do not change the
    // count.
    std::lock_guard<std::mutex> g(ti->cmu);
    ti->chkpt[obj->type].count++;
    return 0;
}

zumet ti_chkpt_delete_entry(ti_handle_t ti, uint32_t type, uint64_t objid)
{
    if (!ti || !objid)
        return TI_ERR_INVAL;
    const chkpt_tbl_hdl_t h = chkpt_hdl(ti, type);
    if (!h)
        return TI_ERR_CHKPT_NOT_REG;
    if (zumet rc = chkpt_delete(h, objid); rc != 0)
        return rc;
    std::lock_guard<std::mutex> g(ti->cmu);
    uint32_t &n = ti->chkpt[type].count;
    // The count stops at 0 instead of wrapping round, for example when a record is deleted after a
    // new registration that recovered nothing.
    if (n)
        n--;
    return 0;
}

uint32_t ti_chkpt_get_obj_cnt(ti_handle_t ti, uint32_t type)
{
    if (!ti)
        return 0;
    std::lock_guard<std::mutex> g(ti->cmu);
    auto it = ti->chkpt.find(type);
    return it == ti->chkpt.end() || !it->second.hdl ? 0 : it->second.count;
}

// Unlike the record count, this still answers after the type is unregistered.
uint32_t ti_chkpt_refused_cnt(ti_handle_t ti, uint32_t type)
{
    if (!ti)
        return 0;
    std::lock_guard<std::mutex> g(ti->cmu);
    auto it = ti->chkpt.find(type);
    return it == ti->chkpt.end() ? 0 : it->second.refused;
}
