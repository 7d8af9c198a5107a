/*
 * Per-thread storage keys of the server (destructor free): the reply
 * buffers of synchronous requests, batches and next-hop batches, and the
 * temporary path-attribute set.
 */
#pragma once

#include <pthread.h>

/* 0, or the failing key's step text in *step and the error number. */
int rib_keys_create(const char **step);
pthread_key_t rib_keys_lwm();
pthread_key_t rib_keys_batch();
pthread_key_t rib_keys_nh_batch();
pthread_key_t rib_keys_tmp_attr();
