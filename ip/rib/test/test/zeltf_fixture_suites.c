/* Small folders that show the framework's and the check forms' behaviour. */
#include "zeltf_fixture_suites.h"

#include <string.h>

#include "coprin_test_check.h"

char fx_trace[1024];
int fx_after_hard_check;
int fx_body_runs;
int fx_cookie_was_zero;

static void tr(const char *s)
{
    strncat(fx_trace, s, sizeof(fx_trace) - strlen(fx_trace) - 1);
    strncat(fx_trace, " ", sizeof(fx_trace) - strlen(fx_trace) - 1);
}

typedef struct fx_cookie {
    int setup_done;
    unsigned char bytes[60];
} fx_cookie_t;

static void order_folder_setup(void)
{
    fx_cookie_t *c = zeltf_create_cookie(sizeof(fx_cookie_t));
    fx_cookie_was_zero = 1;
    for (size_t i = 0; i < sizeof(c->bytes); i++)
        fx_cookie_was_zero &= c->bytes[i] == 0;
    /* Leave garbage behind for the next folder's cookie. */
    memset(c->bytes, 0xAA, sizeof(c->bytes));
    tr("FS");
}
static void order_folder_teardown(void)
{
    tr("FT");
    zeltf_destroy_cookie();
}
static void order_setup(void) { tr("S"); }
static void order_teardown(void) { tr("T"); }
static void case_a(void) { tr("a"); }
static void case_b(void) { tr("b"); }
static void case_c(void) { tr("c"); }

static void case_hard(void)
{
    tr("h");
    ZCHK_EQ(1, 2, "Wrong count");
    fx_after_hard_check = 1;
}

static void case_soft(void)
{
    ZSOFT_EQ(3, 4, "Soft one");
    zeltf_check_ok("Still going");
    tr("s");
}

static void case_pass(void)
{
    zeltf_pass();
    fx_after_hard_check = 1;
}

static void case_try_first(void)
{
    CT_TRY(250, 10) { fx_body_runs++; }
}

static void case_try_never(void)
{
    CT_TRY(250, 10)
    {
        fx_body_runs++;
        ZSOFT(0, "never there");
    }
    fx_after_hard_check = 1;
}

static void case_try_third(void)
{
    CT_TRY(250, 10)
    {
        fx_body_runs++;
        ZSOFT(fx_body_runs >= 3, "not yet");
    }
}

static void case_try_continue(void)
{
    coprin_test_try_t t;
    coprin_test_try_begin(&t, 3, 10, CT_PLACE);
    t.it.continue_on_failure = 1;
    while (coprin_test_try_next(&t)) {
        fx_body_runs++;
        ZSOFT(0, "never");
    }
    coprin_test_try_finish(&t);
    fx_after_hard_check = 1;
}

static void case_hard_in_loop(void)
{
    CT_TRY(250, 10)
    {
        fx_body_runs++;
        ZCHK(0, "hard inside the loop");
    }
}

static const zeltf_test_entry_t order_tests[] = {
    {"case_a", case_a, {1}},
    {"case_b", case_b, {1}},
    {"case_c", case_c, {1}},
    {NULL, NULL, {0}},
};

static const zeltf_test_entry_t end_tests[] = {
    {"case_hard", case_hard, {1}},
    {"case_soft", case_soft, {1}},
    {"case_pass", case_pass, {1}},
    {"case_try_first", case_try_first, {1}},
    {"case_try_never", case_try_never, {1}},
    {"case_try_third", case_try_third, {1}},
    {"case_try_continue", case_try_continue, {1}},
    {"case_hard_in_loop", case_hard_in_loop, {1}},
    {NULL, NULL, {0}},
};

static void setup_fails_folder_setup(void)
{
    zeltf_create_cookie(8);
    ZCHK(0, "folder cannot start");
}

static const zeltf_test_entry_t one_test[] = {
    {"case_a", case_a, {1}},
    {NULL, NULL, {0}},
};

void fx_register(void)
{
    fx_trace[0] = '\0';
    zeltf_folder_rec_t order = {"fx_order", order_folder_setup, order_folder_teardown, order_setup, order_teardown,
                                order_tests};
    zeltf_create_test_folder_extended(zeltf_root(), &order);
    zeltf_folder_rec_t ends = {"fx_ends", order_folder_setup, order_folder_teardown, order_setup, order_teardown,
                               end_tests};
    zeltf_create_test_folder_extended(zeltf_root(), &ends);
    zeltf_folder_rec_t broken = {"fx_broken", setup_fails_folder_setup, order_folder_teardown, NULL, NULL, one_test};
    zeltf_create_test_folder_extended(zeltf_root(), &broken);
}
