// Per-thread storage keys, made once at start-up.
#include "rib_keys.h"

#include <stdlib.h>

namespace {
pthread_key_t g_keys[4];
pthread_once_t g_once = PTHREAD_ONCE_INIT;
int g_rc;
const char *g_step;

void make_keys()
{
    // Same order as the indexes the accessors pass: a failure at i = 2 reports the next-hop batch
    // text.
    static const char *const steps[4] = {"LWM pthread key", "Batch pthread key", "Nexthop batch pthread key",
                                         "Tmp mutable path attr set key"};
    for (int i = 0; i < 4; i++) {
        // At thread exit free gets the thread's non-null value, so what is stored must come from
        // malloc.
        int rc = pthread_key_create(&g_keys[i], free);
        if (rc != 0) {
            g_rc = rc;
            g_step = steps[i];
            return;
        }
    }
}
}  // namespace

// Repeated calls give the first run's result, as a failed run is not retried; *step is null on
// success.
int rib_keys_create(const char **step)
{
    pthread_once(&g_once, make_keys);
    *step = g_step;
    return g_rc;
}

static pthread_key_t key_at(int i)
{
    pthread_once(&g_once, make_keys);
    return g_keys[i];
}
pthread_key_t rib_keys_lwm() { return key_at(0); }
pthread_key_t rib_keys_batch() { return key_at(1); }
pthread_key_t rib_keys_nh_batch() { return key_at(2); }
pthread_key_t rib_keys_tmp_attr() { return key_at(3); }
