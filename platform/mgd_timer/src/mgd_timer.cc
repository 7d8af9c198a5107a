// Managed timer trees and leaves, and the process's expiry thread.
#include "mgd_timer_impl.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <pthread.h>
#include <sys/prctl.h>
#include <atomic>
#include <vector>

#include "osag_thread.h"

namespace {

// The test clock, or null for the real one. It is atomic because it is read both with and without
// the expiry mutex held.
std::atomic<int64_t (*)(void)> g_clock{nullptr};

int64_t now_ns()
{
    // Loaded once, so the pointer tested and the pointer called are the same even if the clock is
    // swapped in between.
    auto fake = g_clock.load();
    if (fake)
        return fake();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One thread per process wakes at the earliest armed deadline of any tree.
struct Expiry {
    // Lock order is tree mutex first, then this one: arm_locked() takes it while its caller holds
    // the tree's.
    std::mutex mu;  // guards the fields below; never held while a tree's mutex is taken
    std::condition_variable cv;
    std::map<uint64_t, int64_t> armed;                       // tree id -> deadline
    // Holds the owning reference to each registered tree; the expiry thread takes a second one
    // while it fires.
    std::map<uint64_t, std::shared_ptr<mgd_timer_tree>> trees;  // live trees
    uint64_t next_id = 1;
    bool started = false;
};

Expiry &expiry()
{
    static Expiry *e = new Expiry;  // leaked: the thread may outlive statics
    return *e;
}

void fire(mgd_timer_tree *t);

// Sleeps until the smallest armed deadline, then fires the trees that are due. Every wake goes
// back to the top and recomputes that deadline, since an earlier one may have been armed or the
// awaited one removed during the wait.
void *expiry_main(void *)
{
    // The kernel's default slack (50 us) would be added to every expiry,
    // a twentieth of a 1 ms wake.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    Expiry &e = expiry();
    std::unique_lock<std::mutex> g(e.mu);
    for (;;) {
        int64_t next = INT64_MAX;
        for (auto &kv : e.armed)
            next = std::min(next, kv.second);
        if (next == INT64_MAX) {
            e.cv.wait(g);
            continue;
        }
        int64_t now = now_ns();
        if (now < next && !g_clock.load()) {
            e.cv.wait_for(g, std::chrono::nanoseconds(next - now));
            continue;
        }
        if (g_clock.load()) {
            e.cv.wait(g);  // a test drives this clock through mgd_timer_tree_poll()
            continue;
        }
        // These references keep a tree alive through its firing even if mgd_timer_tree_free() runs
        // once the mutex is released.
        std::vector<std::shared_ptr<mgd_timer_tree>> due;
        for (auto it = e.armed.begin(); it != e.armed.end();) {
            if (it->second <= now) {
                auto t = e.trees.find(it->first);
                if (t != e.trees.end())
                    due.push_back(t->second);
                // The entry goes before firing; fire_now() then arms the tree again for its next
                // unannounced leaf, if it has one.
                it = e.armed.erase(it);
            } else {
                ++it;
            }
        }
        // Firing locks the tree's mutex and then, in arm_locked(), this one, so holding it here
        // would deadlock.
        g.unlock();
        for (auto &t : due)
            fire(t.get());
        // May drop the last reference to a tree freed meanwhile, so it is done before the mutex is
        // taken again.
        due.clear();
        g.lock();
    }
    return nullptr;
}

// Tells the expiry thread when t next needs delivery; t->mu held.
void arm_locked(mgd_timer_tree *t)
{
    // INT64_MAX means nothing to arm.
    int64_t next = INT64_MAX;
    for (mgd_timer_leaf *o : t->order) {
        // Announced leaves are skipped: they stay in the order until the owner stops them, and
        // arming their past deadline would wake the thread for nothing new. With leaves at 100
        // (announced) and 250, the tree is armed for 250.
        if (!o->announced) {
            next = o->deadline;
            break;
        }
    }
    // The expiry thread drops a tree's entry only to fire it, and the
    // firing comes back here with a later next.
    if (next == t->armed)
        return;
    // Remembered under the tree's mutex, so starting a leaf due at 300 while 200 is armed never
    // touches the process-wide lock.
    t->armed = next;
    Expiry &e = expiry();
    std::lock_guard<std::mutex> g(e.mu);
    // No wake is needed here: a thread still sleeping towards the old deadline finds the entry
    // gone and waits again.
    if (next == INT64_MAX) {
        e.armed.erase(t->id);
        return;
    }
    auto it = e.armed.find(t->id);
    if (it != e.armed.end() && it->second == next)
        return;
    e.armed[t->id] = next;
    if (!e.started) {
        pthread_t th;
        pthread_attr_t a;
        pthread_attr_init(&a);
        pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
        if (osag_pthread_create(&th, &a, expiry_main, nullptr) == 0)
            e.started = true;
        pthread_attr_destroy(&a);
    }
    // The thread may be sleeping towards a later deadline and has to shorten its wait.
    e.cv.notify_one();
}

// Called without the tree's mutex, because the receiver may call straight back into the tree.
void deliver(mgd_timer_tree *t)
{
    if (t->evm)
        event_async_send(t->evm, t->code, 0);
    else if (t->has_ev)
        event_sigevent_send(&t->ev);
}

// Announces the due leaves of t once; returns whether it delivered.
bool fire_now(mgd_timer_tree *t)
{
    bool any = false;
    {
        std::lock_guard<std::mutex> g(t->mu);
        int64_t now = now_ns();
        // The order is by deadline, so the scan ends at the first leaf not yet due. With leaves at
        // 100, 110 and 250 and the clock at 120, two are marked, one notification goes out and the
        // tree is armed for 250.
        for (mgd_timer_leaf *o : t->order) {
            if (o->deadline > now)
                break;
            if (!o->announced) {
                o->announced = true;
                any = true;
            }
        }
        arm_locked(t);
    }
    if (any)
        deliver(t);
    return any;
}

void fire(mgd_timer_tree *t)
{
    fire_now(t);
}

// Must run before the deadline or seq changes, as the leaf is found in the order by them. Clearing
// announced lets a restarted leaf be notified again.
void unlink_locked(mgd_timer_leaf *l)
{
    if (l->started)
        l->tree->order.erase(l);
    l->started = false;
    l->announced = false;
}

}  // namespace

namespace mgd_impl {

// Takes ownership of t. Ids are not reused, so a stale id cannot reach a newer tree.
mgd_timer_tree *tree_register(mgd_timer_tree *t)
{
    Expiry &e = expiry();
    std::lock_guard<std::mutex> g(e.mu);
    t->id = e.next_id++;
    e.trees[t->id] = std::shared_ptr<mgd_timer_tree>(t);
    return t;
}

}  // namespace mgd_impl

extern "C" {

mgd_timer_tree_t *mgd_timer_tree_new(const struct sigevent *ev)
{
    auto *t = new (std::nothrow) mgd_timer_tree;
    if (!t) {
        errno = ENOMEM;
        return nullptr;
    }
    if (ev) {
        t->ev = *ev;
        t->has_ev = true;
    }
    return mgd_impl::tree_register(t);
}

void mgd_timer_tree_free(mgd_timer_tree_t *tree)
{
    if (!tree)
        return;
    {
        // A firing that gets this mutex afterwards finds no leaves and delivers nothing.
        std::lock_guard<std::mutex> g(tree->mu);
        while (mgd_timer_leaf *l = tree->leaves) {
            tree->leaves = l->next;
            delete l;
        }
        tree->order.clear();
    }
    if (tree->evm && tree->code >= 0)
        event_async_detach(tree->evm, tree->code);
    // The tree's mutex is already released, since erasing the tree below may destroy it.
    Expiry &e = expiry();
    std::lock_guard<std::mutex> g(e.mu);
    e.armed.erase(tree->id);
    e.trees.erase(tree->id);  // frees it unless the expiry thread holds it
}

mgd_timer_leaf_t *mgd_timer_tree_first_expired(mgd_timer_tree_t *tree)
{
    if (!tree)
        return nullptr;
    std::lock_guard<std::mutex> g(tree->mu);
    if (tree->order.empty())
        return nullptr;
    mgd_timer_leaf *first = *tree->order.begin();
    // Goes by the clock, not by announced, so a due leaf is returned even before its notification.
    return first->deadline <= now_ns() ? first : nullptr;
}

mgd_timer_leaf_t *mgd_timer_leaf_new(mgd_timer_tree_t *tree, uint16_t type, uint64_t context)
{
    if (!tree) {
        errno = EINVAL;
        return nullptr;
    }
    auto *l = new (std::nothrow) mgd_timer_leaf;
    if (!l) {
        errno = ENOMEM;
        return nullptr;
    }
    l->tree = tree;
    l->type = type;
    l->context = context;
    std::lock_guard<std::mutex> g(tree->mu);
    l->next = tree->leaves;
    if (l->next)
        l->next->prev = l;
    tree->leaves = l;
    return l;
}

int mgd_timer_leaf_start(mgd_timer_leaf_t *leaf, const struct timespec *period)
{
    if (!leaf || !period || period->tv_sec < 0 || period->tv_nsec < 0 || period->tv_nsec >= 1000000000L)
        return EINVAL;
    int64_t ns;
    // Bad or overflowing periods are refused before the leaf is touched, so a running one keeps
    // its deadline. 9223372036 seconds still fit in the nanosecond count; 9223372037 do not.
    if (__builtin_mul_overflow((int64_t)period->tv_sec, (int64_t)1000000000, &ns) ||
        __builtin_add_overflow(ns, (int64_t)period->tv_nsec, &ns))
        return EINVAL;
    mgd_timer_tree *t = leaf->tree;
    std::lock_guard<std::mutex> g(t->mu);
    unlink_locked(leaf);
    int64_t now = now_ns();
    // Clamped one below INT64_MAX, which arm_locked() reads as nothing to arm.
    if (__builtin_add_overflow(now, ns, &leaf->deadline))
        leaf->deadline = INT64_MAX - 1;
    leaf->seq = t->next_seq++;
    leaf->started = true;
    t->order.insert(leaf);
    arm_locked(t);
    return 0;
}

int mgd_timer_leaf_stop(mgd_timer_leaf_t *leaf)
{
    if (!leaf)
        return EINVAL;
    mgd_timer_tree *t = leaf->tree;
    std::lock_guard<std::mutex> g(t->mu);
    // A stopped leaf changes nothing the expiry thread was told.
    if (!leaf->started)
        return 0;
    unlink_locked(leaf);
    arm_locked(t);
    return 0;
}

int mgd_timer_leaf_running(mgd_timer_leaf_t *leaf)
{
    if (!leaf)
        return 0;
    std::lock_guard<std::mutex> g(leaf->tree->mu);
    return leaf->started && leaf->deadline > now_ns();
}

int mgd_timer_leaf_expired(mgd_timer_leaf_t *leaf)
{
    if (!leaf)
        return 0;
    std::lock_guard<std::mutex> g(leaf->tree->mu);
    return leaf->started && leaf->deadline <= now_ns();
}

int mgd_timer_leaf_remaining(mgd_timer_leaf_t *leaf, struct timespec *left)
{
    if (!left)
        return EINVAL;
    left->tv_sec = 0;
    left->tv_nsec = 0;
    if (!leaf)
        return 0;
    std::lock_guard<std::mutex> g(leaf->tree->mu);
    if (!leaf->started)
        return 0;
    // 1500000000 ns left gives 1 s and 500000000 ns; a deadline already reached leaves the zeros
    // set above.
    int64_t d = leaf->deadline - now_ns();
    if (d > 0) {
        left->tv_sec = (time_t)(d / 1000000000);
        left->tv_nsec = (long)(d % 1000000000);
    }
    return 0;
}

void mgd_timer_leaf_free(mgd_timer_leaf_t *leaf)
{
    if (!leaf)
        return;
    mgd_timer_tree *t = leaf->tree;
    std::lock_guard<std::mutex> g(t->mu);
    unlink_locked(leaf);
    (leaf->prev ? leaf->prev->next : t->leaves) = leaf->next;
    if (leaf->next)
        leaf->next->prev = leaf->prev;
    arm_locked(t);
    delete leaf;
}

uint64_t mgd_timer_leaf_get_context(mgd_timer_leaf_t *leaf)
{
    if (!leaf)
        return 0;
    std::lock_guard<std::mutex> g(leaf->tree->mu);
    return leaf->context;
}

void mgd_timer_leaf_set_context(mgd_timer_leaf_t *leaf, uint64_t context)
{
    if (!leaf)
        return;
    std::lock_guard<std::mutex> g(leaf->tree->mu);
    leaf->context = context;
}

uint16_t mgd_timer_leaf_get_type(mgd_timer_leaf_t *leaf)
{
    // Read without the mutex: the type is set before the leaf is linked into its tree.
    return leaf ? leaf->type : 0;
}

void mgd_timer_clock_set(int64_t (*fn)(void))
{
    // Stored before the mutex is taken, so the expiry thread either sees the new clock before it
    // waits or is woken by the notify.
    g_clock.store(fn);
    Expiry &e = expiry();
    std::lock_guard<std::mutex> g(e.mu);
    e.cv.notify_all();
}

int64_t mgd_timer_now_ns(void)
{
    return now_ns();
}

int mgd_timer_tree_poll(mgd_timer_tree_t *tree)
{
    // Announces in the caller's thread. A second poll with no further leaf due returns 0.
    return tree ? fire_now(tree) : 0;
}

}  // extern "C"
