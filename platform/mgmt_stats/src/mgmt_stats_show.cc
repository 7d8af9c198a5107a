// mgmt_stats_show: what the statistics library stand-in recorded under the
// runtime root (registrations, withdrawals, RPC callbacks), or, given a
// service and an RPC, that RPC's record read from the data store and
// decoded by its registered description:
//   mgmt_stats_show GNMI Get
//   requests 3 responses 2 unauthenticated 1 ... deadlineExceeded 0
//   user alice 10.0.0.1 port 5000 authenticated 1
//   health GNMIGetStats 1 0 0 0 0 0
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bag.h"
#include "dravo.h"
#include "mgmt_stats.h"
#include "plat_root.h"
#include "plat_usage.h"

namespace {

// Passed both to plat_usage_check and to plat_usage_error, so the help and the error text cannot
// drift apart.
const char kUsage[] =
    "usage: mgmt_stats_show [SERVICE RPC]\n"
    "  without arguments: what the statistics library stand-in recorded\n"
    "  SERVICE RPC: that RPC's statistics record from the data store (e.g. GNMI Get)\n";

// The position is the meaning: entry i labels r.common[i] in show_rpc, so common[2] is printed as
// "unauthenticated". A name added, dropped or moved here must be matched by the record's layout
// and by the loop bound of 18.
const char *const kCounters[18] = {"requests",          "responses",     "unauthenticated", "permissionDenied",
                                   "resourceExhausted", "unavailable",   "unimplemented",   "invalidArg",
                                   "internal",          "aborted",       "cancelled",       "unknown",
                                   "notFound",          "alreadyExists", "failedPrecondition", "dataLoss",
                                   "outOfRange",        "deadlineExceeded"};

// Copies the text log through unchanged. A log that cannot be opened counts as nothing recorded
// and exits 0; only a path that cannot be built is an error.
int show_log()
{
    char path[PLAT_PATH_MAX];
    if (plat_path("/var/log/mgmt_stats.log", path, sizeof path) != 0) {
        perror("mgmt_stats_show");
        return 1;
    }
    FILE *f = fopen(path, "r");
    if (!f) {
        printf("statistics library (stand-in): nothing recorded\n");
        return 0;
    }
    printf("statistics library (stand-in) record:\n");
    char line[1024];
    // A line over 1023 characters arrives in several pieces. fputs adds no newline, so the pieces
    // join up again in the output.
    while (fgets(line, sizeof line, f))
        fputs(line, stdout);
    fclose(f);
    return 0;
}

// Fetches one record, decodes it into r and prints it. st carries the first failure through bind,
// get, lookup and decode: each later step runs only while it is 0, so the single check below
// reports the step that failed.
int show_rpc(const char *svc, const char *rpc)
{
    dravo_conn_t conn = nullptr;
    zumet st = _dravo_bind(&conn, "/", DRAVO_BIND_OPTION_DEFAULT);
    // GNMI and Get give /oper/g_stats/gl/service/GNMI/rpc/Get.
    std::string path = std::string("/oper/g_stats/gl/service/") + svc + "/rpc/" + rpc;
    int32_t type = 0;
    void *data = nullptr;
    uint32_t len = 0;
    if (st == 0)
        st = dravo_item_get(conn, path.c_str(), &type, &data, &len, 0);
    const bag_desc_t *desc = bag_lookup("statistics", 1);
    mgmt_stats_record_t r{};
    // Set only when the fetch worked, so that a missing description does not hide an earlier bind
    // or get error.
    if (st == 0 && !desc)
        st = BAG_ERR_NOT_REGISTERED;
    if (st == 0)
        st = bag_decode(data, len, &r, desc);
    // Done before the status check so that both outcomes release the buffer; data is still null
    // when nothing was fetched, which free accepts. The printing below therefore relies on r
    // holding no pointer into data.
    free(data);
    if (st != 0) {
        fprintf(stderr, "mgmt_stats_show: %s: %s\n", path.c_str(), dravo_strerror(st));
        return 1;
    }
    for (int i = 0; i < 18; i++)
        printf("%s%s %llu", i ? " " : "", kCounters[i], static_cast<unsigned long long>(r.common[i]));
    printf("\n");
    for (uint32_t i = 0; i < r.num_users; i++) {
        const mgmt_stats_user_t &u = r.users[i];
        // Stays "none" for an ip_type other than 0 or 1. The IPv6 length also has room for a
        // dotted IPv4 address.
        char addr[INET6_ADDRSTRLEN] = "none";
        if (u.ip_type == 0) {
            // The record keeps IPv4 in host order while inet_ntop wants network order: 0x0A000001
            // prints as 10.0.0.1. The IPv6 bytes are passed as they are.
            uint32_t n = htonl(u.addr.v4);
            inet_ntop(AF_INET, &n, addr, sizeof addr);
        } else if (u.ip_type == 1) {
            inet_ntop(AF_INET6, u.addr.v6, addr, sizeof addr);
        }
        printf("user %s %s port %d authenticated %u\n", u.username ? u.username : "", addr, u.port,
               u.authenticated);
    }
    // health_kind decides which member of r.health may be read; the two SRTE kinds share one flag.
    switch (r.health_kind) {
    case MGMT_STATS_HEALTH_GET:
        printf("health GNMIGetStats %llu %llu %llu %llu %llu %llu\n",
               static_cast<unsigned long long>(r.health.get.configRequests),
               static_cast<unsigned long long>(r.health.get.operationalRequests),
               static_cast<unsigned long long>(r.health.get.stateRequests),
               static_cast<unsigned long long>(r.health.get.configResponses),
               static_cast<unsigned long long>(r.health.get.operationalResponses),
               static_cast<unsigned long long>(r.health.get.stateResponses));
        break;
    case MGMT_STATS_HEALTH_SET:
        printf("health GNMISetStats %llu %llu %llu\n", static_cast<unsigned long long>(r.health.set.updatePaths),
               static_cast<unsigned long long>(r.health.set.deletePaths),
               static_cast<unsigned long long>(r.health.set.replacePaths));
        break;
    case MGMT_STATS_HEALTH_SRTE_ADD:
    case MGMT_STATS_HEALTH_SRTE_DELETE:
        printf("health SRTE enabled %u\n", r.health.srte_enabled);
        break;
    default:
        printf("health none\n");
    }
    // Must follow the last use of r, since the user names printed above are reached through
    // pointers in it.
    bag_free_indirections(&r, desc);
    dravo_unbind(conn);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // A result of 0 or more is the exit status to end with; a negative one means carry on with the
    // arguments.
    if (int rc = plat_usage_check(argc, argv, "mgmt_stats_show", kUsage); rc >= 0)
        return rc;
    if (argc == 3)
        return show_rpc(argv[1], argv[2]);
    // One argument, or more than two, is an error: a service without its RPC names no record.
    if (argc != 1)
        return plat_usage_error("mgmt_stats_show", nullptr, kUsage);
    return show_log();
}
