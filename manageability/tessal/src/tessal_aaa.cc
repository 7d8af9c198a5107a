// AAA checks: the library's one connection to the AAA service and the three
// checks the daemon's authenticators call.
#include "tessal_aaa.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aaa_lib.h"
#include "vesk_trace.h"

const char *time_rpc[1] = {"basic-services"}, *scp[1] = {"root-lr"}, *setpkg[1] = {"root-lr"},
           *get[1] = {"filesystem"}, *put[1] = {"root-lr"}, *stat_rpc[1] = {"filesystem"}, *rotate[1] = {"root-lr"},
           *install[1] = {"root-lr"}, *generate[1] = {"root-lr"}, *getcert[1] = {"root-lr"},
           *revoke_rpc[1] = {"root-lr"}, *startbert[1] = {"root-lr"}, *getbert[1] = {"root-lr"},
           *stopbert[1] = {"root-lr"}, *cabundle[1] = {"root-lr"}, *os_install[1] = {"root-lr"},
           *killProcess[1] = {"root-lr"}, *os_activate[1] = {"root-lr"}, *os_verify[1] = {"root-lr"};

namespace {

aaa_conn_t g_conn;

struct OpRow {
    const char **tasks;
    int perm;
};
const OpRow kOps[TESSAL_AAA_OPS] = {{time_rpc, 0},  {scp, 4},       {setpkg, 4},     {get, 0},       {put, 4},
                                    {stat_rpc, 0},  {rotate, 4},    {install, 4},    {generate, 4},  {getcert, 4},
                                    {revoke_rpc, 4}, {startbert, 4}, {getbert, 4},   {stopbert, 4},  {cabundle, 4},
                                    {os_install, 4}, {killProcess, 4}, {os_activate, 4}, {os_verify, 4}};

const char *const kDaemonTasks[] = {"acl",       "crypto",      "snmp",       "config-mgmt",   "config-services",
                                    "host-services", "boot",    "fault-mgr",  "filesystem",    "interface",
                                    "ip-services",   "system",  "tty-access", "basic-services", "cdp",
                                    "diag",          "ext-access", "logging", "ipv4",          "ipv6",
                                    "eem",           "li",      "vpdn"};

// A method-list copy: the given one or the library's default.
int methodlist(const char *given, bool tty, std::string *out)
{
    if (given) {
        *out = given;
        return 0;
    }
    char *l = nullptr;
    int rc = tty ? aaa_tty_get_methodlist(4, 0, 1, 7, &l) : aaa_get_methodlist(4, 0, 0, 1, &l);
    if (rc == 0 && l)
        *out = l;
    free(l);
    return rc;
}

}  // namespace

extern "C" int32_t tessal_aaa_init(void)
{
    const char *fn = "tessal_aaa_init";
    if (g_conn)
        return 0;  // one connection for the life of the process
    vesk_trace(VeskInfo, "Tessal-INFO:%s Connecting to AAA server...", fn);
    int rc = aaa_lib_connect(&g_conn, 0);
    if (rc != 0)
        vesk_trace(VeskErr, "Tessal-ERR:%s %s: aaa_connect failed, error: %s", fn, fn, aaa_strerror(rc));
    return rc;
}

extern "C" int32_t tessal_authentication_check(const char *user, const char *password, int taskmap, const char *list)
{
    const char *fn = "tessal_do_authentication_check";
    if (!user || !password) {
        vesk_trace(VeskErr, "Tessal-ERR:%s %s: invalid input params", fn, fn);
        return -1;
    }
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s", fn, user);
    if (!g_conn) {
        vesk_trace(VeskErr, "Tessal-ERR:%s %s: There is no connection to aaa server!!!", fn, fn);
        return -1;
    }
    std::string ml;
    int rc = methodlist(list, false, &ml);
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s: aaa_methodlist %s", fn, fn, ml.c_str());
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s %s: unable to get methodlist, error %s", fn, fn, aaa_strerror(rc));
        return -1;
    }
    aaa_authen_result_t res{};
    aaa_user_cred_t cred{const_cast<char *>(user), const_cast<char *>(password), nullptr};
    rc = aaa_authenticate(g_conn, 7, ml.c_str(), &res, &cred, 0);
    if (rc != 0 || res.status != 1) {
        vesk_trace(VeskErr, "Tessal-ERR:%s %s: authentication failed, error %s", fn, fn,
                   rc ? aaa_strerror(rc) : "authentication refused");
        aaa_free_authen_result_v2(&res);
        aaa_free_user_cred_data2_v2(&cred);
        return -1;
    }
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s: authentication passed", fn, fn);
    aaa_add_authenticated_current_user(g_conn, &cred);
    int32_t result = 0;
    if (taskmap) {
        aaa_task_table_t t = nullptr;
        int count = 0, cmp = 0;
        if ((rc = aaa_create_task_table(&t, &count)) != 0) {
            vesk_trace(VeskErr, "Tessal-ERR:%s aaa_create_task_table failed, error: %s", fn, aaa_strerror(rc));
            result = -2;
        } else if ((rc = aaa_add_multiple_tasks(t, 0, kDaemonTasks, 23)) != 0) {
            vesk_trace(VeskErr, "Tessal-ERR:%s aaa_add_task failed, error: %s", fn, aaa_strerror(rc));
            result = -2;
        } else if ((rc = aaa_compare_tasktable_alt(cred.table, t, 23, &cmp, 8)) != 0 || cmp != 1) {
            vesk_trace(VeskErr, "Tessal-ERR:%s %s not authorized : %s", fn, user, rc ? aaa_strerror(rc) : "");
            result = -2;
        } else {
            vesk_trace(VeskInfo, "Tessal-INFO:%s %s authorized for this request", fn, user);
        }
        aaa_destroy_task_table(t);
    }
    aaa_free_authen_result_v2(&res);
    aaa_free_user_cred_data2_v2(&cred);
    return result;
}

extern "C" int32_t tessal_authorization_user_check(const char *user, const char *list)
{
    const char *fn = "tessal_authorization_user_check";
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s: Get Authorization methodlist", fn, fn);
    if (!user)
        return -1;
    std::string ml;
    int rc = methodlist(list, false, &ml);
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s: Authorization methodlist: %s", fn, fn, ml.c_str());
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s: Authorization valid user check ", fn, fn);
    aaa_authen_result_t res{};
    aaa_user_cred_t cred{const_cast<char *>(user), nullptr, nullptr};
    if (rc == 0)
        rc = g_conn ? aaa_authorize(g_conn, 7, ml.c_str(), nullptr, &cred, &res, 70) : AAA_ERR_NOCONN;
    int32_t result = 0;
    if (rc != 0) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s Authorizing failed: %s", fn, aaa_strerror(rc));
        result = rc;
    } else if (res.status != 1) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s Authorization returned Error: %d", fn, res.status);
        result = -1;
    }
    aaa_free_authen_result_v2(&res);
    aaa_free_user_cred_data2_v2(&cred);
    return result;
}

namespace {

// The user's task map, fetched for the traces only.
void fetchUserTaskmap(const char *user)
{
    // The user's task map is fetched for the traces only.
    const char *tfn = "tessal_authorization_get_user_taskmap";
    aaa_authen_result_t res{};
    aaa_user_cred_t cred{const_cast<char *>(user), nullptr, nullptr};
    aaa_avpair_list_t av = nullptr;
    aaa_author_req_t req{nullptr, nullptr};
    int trc = aaa_authorize(g_conn, 7, "default", nullptr, &cred, &res, 70);
    if (trc == 0 && (trc = aaa_avpair_create_list("auth request taskmap", &av)) != 0)
        vesk_trace(VeskInfo, "Tessal-INFO:%s aaa_avpair_create_list fail : %s", tfn, aaa_strerror(trc));
    else if (trc == 0 && (trc = aaa_avpair_add(44, 8, 0, 0, 0, av)) != 0)
        vesk_trace(VeskInfo, "Tessal-INFO:%s aaa_avpair_add fail : %s", tfn, aaa_strerror(trc));
    if (trc == 0) {
        req.avpairs = av;
        trc = aaa_authorize(g_conn, 7, "default", &req, &cred, &res, 70);
        if (trc != 0)
            vesk_trace(VeskInfo, "Tessal-INFO:%s aaa_authorize (taskmap2) fail : %s", tfn, aaa_strerror(trc));
    }
    if (trc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s %s: get user taskmap failed  : rc=%s", tfn, tfn, aaa_strerror(trc));
    } else {
        if (!cred.table)
            vesk_trace(VeskInfo, "Tessal-INFO:%s aaa_copy_tasktable failed, user_cred->table is NULL : %s", tfn,
                       user);
        vesk_trace(VeskInfo, "Tessal-INFO:%s %s: Exiting with rc %s", tfn, tfn, aaa_strerror(trc));
    }
    aaa_avpair_free_list(av);
    aaa_free_user_cred_data2_v2(&cred);
}

// The operation's task authorised for the user with EXEC on the
// authorization list: 0, the library's failure, or -1 when refused.
int32_t authorizeOperationTask(const char *user, const char *password, int op, const std::string &zl, const char *fn)
{
    int32_t result = 0;
    int rc;
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s: Create task table", fn, fn);
    aaa_task_table_t t = nullptr;
    int count = 0;
    aaa_authen_result_t res{};
    aaa_user_cred_t cred{const_cast<char *>(user), const_cast<char *>(password), nullptr};
    rc = aaa_create_task_table(&t, &count);
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s: Add task ids for the RPC to the task table", fn, fn);
    if (rc == 0)
        rc = aaa_add_multiple_tasks(t, kOps[op].perm, kOps[op].tasks, 1);
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s: Authorization with EXEC", fn, fn);
    aaa_author_req_t req{t, nullptr};
    if (rc == 0)
        rc = aaa_authorize(g_conn, 16, zl.c_str(), &req, &cred, &res, 64);
    if (rc != 0) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s Authorizing failed: %s", fn, aaa_strerror(rc));
        result = rc;
    } else if (res.status != 1) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s Authorization returned Error: %d", fn, res.status);
        result = -1;
    }
    aaa_destroy_task_table(t);
    aaa_free_authen_result_v2(&res);
    aaa_free_user_cred_data2_v2(&cred);
    return result;
}

}  // namespace

extern "C" int32_t tessal_authorization_check(const char *user, const char *password, int op,
                                              const char *authen_list, const char *author_list)
{
    const char *fn = "tessal_do_authorization_check";
    if (!user || !password || op < 0 || op >= TESSAL_AAA_OPS) {
        vesk_trace(VeskErr, "Tessal-ERR:%s %s: Invalid input params", fn, fn);
        return -1;
    }
    if (!g_conn) {
        vesk_trace(VeskErr, "Tessal-ERR:%s %s: There is no connection to aaa server!!!", fn, fn);
        return -1;
    }
    std::string al, zl;
    int rc = methodlist(authen_list, false, &al);
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s: aaa_methodlist %s", fn, fn, al.c_str());
    if (author_list) {
        zl = author_list;
    } else {
        vesk_trace(VeskInfo, "Tessal-INFO:%s %s: no authorization list, using the terminal lines' list", fn, fn);
        rc = methodlist(nullptr, true, &zl);
    }
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s: aaa_author_methodlist %s", fn, fn, zl.c_str());
    if (rc != 0) {
        vesk_trace(VeskErr, "Tessal-ERR:%s %s: unable to get methodlist, error %s", fn, fn, aaa_strerror(rc));
        return -2;
    }
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s: Authorization valid user check", fn, fn);
    int32_t uc = tessal_authorization_user_check(user, zl.c_str());
    if (uc != 0)
        vesk_trace(VeskInfo, "Tessal-INFO:%s Authorizing user check failed: %s", fn, aaa_strerror(uc));
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s: Authorization Authen bypass, but get taskmap %s", fn, fn, user);
    fetchUserTaskmap(user);
    int32_t result = 0;
    if (uc != 0) {
        vesk_trace(VeskInfo, "Tessal-INFO:%s %s: AAA Authenticate failed", fn, fn);
        result = -2;
    } else {
        result = authorizeOperationTask(user, password, op, zl, fn);
    }
    vesk_trace(VeskInfo, "Tessal-INFO:%s %s: Exiting with rc %d", fn, fn, result);
    return result;
}
