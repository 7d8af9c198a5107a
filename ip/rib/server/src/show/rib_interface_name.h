/*
 * The interface library's name of an interface handle, read from the
 * interface manager. The text lives in a buffer of the calling thread that
 * the thread's next call overwrites; "" when the handle names no interface
 * or the interface manager cannot be reached. flags: the caller's form of
 * the name (1 the full name); the interface manager keeps only that form.
 */
#pragma once

#include <stdint.h>

extern "C" const char *interface_name(uint32_t ifhandle, int flags);
