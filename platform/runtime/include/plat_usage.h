/*
 * The command-line conventions every program shares: a help option prints
 * the usage on standard output and the program ends with 0 before it does
 * anything else; an option it does not know prints the usage on standard
 * error and the program ends with 2.
 */
#ifndef PLAT_USAGE_H
#define PLAT_USAGE_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 for "-h", "-help" and "--help", else 0 (also for NULL). */
int plat_is_help_option(const char *arg);

/* Prints usage on standard output; returns 0, the exit status of a help request. */
int plat_usage_help(const char *usage);

/*
 * Prints "<prog>: unknown option <arg>" and usage on standard error; returns
 * 2, the exit status of a bad command line. With a NULL arg only the usage
 * is printed.
 */
int plat_usage_error(const char *prog, const char *arg, const char *usage);

/*
 * The usual check of a command line that takes no options: returns 0 after a
 * help option as argv[1], 2 after any other argv[1] that begins with "-"
 * (except "-" and "--"), and -1 when the program goes on.
 */
int plat_usage_check(int argc, char *const *argv, const char *prog, const char *usage);

#ifdef __cplusplus
}
#endif

#endif
