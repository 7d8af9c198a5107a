/*
 * CLI-to-YANG translation library: its start. The library is set up once
 * the front end is ready; this stand-in holds no translations, since
 * nothing of ours asks it for one.
 */
#ifndef C2Y_H
#define C2Y_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 once the library is set up; a later call finds it set up and answers 0. */
int c2y_init(void);
/* Nonzero after a c2y_init that answered 0. */
int c2y_is_initialized(void);

#ifdef __cplusplus
}
#endif

#endif
