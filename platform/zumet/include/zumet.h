/*
 * zumet: the 32-bit return code of the platform's error scheme.
 * 0 is success; other values carry a component group in the high bits.
 */
#ifndef ZUMET_H
#define ZUMET_H

#include <stdint.h>

typedef uint32_t zumet;

#define ZUMET_OK ((zumet)0)

#endif
