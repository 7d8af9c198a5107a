/*
 * Line-input library stand-in: yes/no questions on standard input and
 * output (the caller points them at the user's terminal).
 */
#ifndef GETLINE_PLAT_H
#define GETLINE_PLAT_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when standard input and output are a terminal, else an errno value. */
int getline_init(void);
/* Prints the question with " [yes/no]: " and reads one answer line:
 * 1 yes, 0 no; dflt for an empty line or end of input. */
int yes_or_no(const char *question, int dflt);

#ifdef __cplusplus
}
#endif

#endif
