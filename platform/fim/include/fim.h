/*
 * Stand-in for the platform's fault-injection registration library: a
 * process registers, under its component's name, the table of fault points
 * an operator may switch on. The stand-in keeps the tables in the process
 * and never injects a fault.
 */
#ifndef FIM_H
#define FIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Length of one fault-point description, its zero included. */
#define FIM_DESC_LEN 64u

/* Registers count descriptions of FIM_DESC_LEN bytes each (each ended by
 * a zero) under component. 0; EINVAL for a missing or empty component, no
 * table, no description or one without its zero; EEXIST when the component
 * has registered already (nothing changes then). */
int fim_register_component(const char *component, const char (*descs)[FIM_DESC_LEN], uint32_t count);

/* The number of fault points the component registered, 0 when none;
 * desc, when given, receives the text of point index (index below the
 * count), ended by a zero. */
uint32_t fim_component_points(const char *component, uint32_t index, char *desc, uint32_t desc_len);

/* Forgets every registration (tests). */
void fim_reset(void);

#ifdef __cplusplus
}
#endif

#endif
