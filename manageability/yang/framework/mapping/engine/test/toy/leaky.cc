// A plug-in whose entry point loses a block: the harness must report the
// leak of every case that loads it.
#include <stdlib.h>
#include <string.h>

static void *volatile g_lost;

extern "C" __attribute__((visibility("default"))) int yfw_leaky_init(void)
{
    g_lost = malloc(64);
    memset(g_lost, 1, 64);
    g_lost = nullptr;
    return 0;
}
