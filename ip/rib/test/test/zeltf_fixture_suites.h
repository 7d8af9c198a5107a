/* Fixture folders for the framework's own tests. */
#ifndef ZELTF_FIXTURE_SUITES_H
#define ZELTF_FIXTURE_SUITES_H

#ifdef __cplusplus
extern "C" {
#endif

extern char fx_trace[1024];
extern int fx_after_hard_check;
extern int fx_body_runs;
extern int fx_cookie_was_zero;
void fx_register(void);

#ifdef __cplusplus
}
#endif

#endif
