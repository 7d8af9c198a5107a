// chekka: registers the SSH configuration verifiers and waits for changes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto_engine.h"
#include "event_mgr.h"
#include "plat_usage.h"
#include "ssh_cfg_check.h"
#include "ssh_debug.h"
#include "ssh_msg.h"
#include "ssh_oper.h"
#include "sysmgr.h"

namespace {

constexpr uint32_t kTableCookie = 0xfedcba98u;

const char kUsage[] =
    "usage: chekka\n"
    "  SSH configuration checker: refuses changes under /cfg/gl/crypto/ssh/ that would leave SSH\n"
    "  unusable; runs until stopped\n";

// Null means not bound. fail_unbind relies on this to release only what main has bound so far.
dravo_conn_t g_client, g_server;

// Nothing to refresh here: ssh_kex_algorithms_verify asks the crypto engine for the FIPS mode at
// each check and keeps no copy.
void on_fips(int, void *) {}

[[noreturn]] void fail_unbind(int code)
{
    if (g_client)
        _dravo_unbind(g_client);
    if (g_server)
        _dravo_unbind(g_server);
    exit(code);
}

}  // namespace

int main(int argc, char **argv)
{
    // A result of 0 or more is the exit status; a negative one means that startup goes on.
    if (int rc = plat_usage_check(argc, argv, "chekka", kUsage); rc >= 0)
        return rc;
    if (argc > 1)
        return plat_usage_error("chekka", nullptr, kUsage);
    event_mgr_t *evm = event_manager_create(nullptr, 0, 2, 0);
    if (!evm)
        return -1;
    int role = 0;
    // A failed role query is handled like a role other than active. Such a process reports ready
    // before it blocks, and reports again below once its handlers are registered.
    if (sysmgr_get_proc_role(&role) != 0 || role != SYSMGR_ROLE_ACTIVE) {
        sysmgr_proc_ready();
        if (sysmgr_block_until_primary_evm(evm) != 0)
            return 1;
    }
    (void)ssh_debug_init(evm);

    zumet rc = ssh_dravo_bind_node(&g_client, SSH_CLIENT_ROOT, DRAVO_BIND_OPTION_DEFAULT);
    if (rc != 0) {
        g_client = nullptr;
        SSH_LOG(sshd, err_dravo_bind, "SSH-CLNT CFG BASE", dravo_strerror(rc));
        return -1;
    }
    rc = ssh_dravo_bind_node(&g_server, SSH_SERVER_CMN_CFG_ROOT, DRAVO_BIND_OPTION_DEFAULT);
    if (rc != 0) {
        g_server = nullptr;
        // fail_unbind is not used on this path, so the client binding made above is released by
        // hand.
        _dravo_unbind(g_client);
        g_client = nullptr;
        SSH_LOG(sshd, err_dravo_bind, "SSH-SRV CFG CMN BASE", dravo_strerror(rc));
        return -1;
    }
    // Both connections are bound from here on, so later failures leave through fail_unbind.
    rc = crypto_engine_open("ssh");
    if (rc != 0) {
        SSH_LOG(sshd, err_errno, "Failed to bind to crypto engine", crypto_engine_strerror(rc));
        fail_unbind(-1);
    }
    if (crypto_engine_fips_register(evm, on_fips, nullptr) != 0) {
        SSH_LOG(sshd, err_general, "Failed to register fips");
        fail_unbind(-1);
    }

    dravo_reg_t reg;
    const backend_schema_t *client = ssh_client_backend();
    const backend_schema_t *server = ssh_server_backend();
    // The chain stops at the first failure. The schema is handed over as the callback's context;
    // the cast only fits the parameter type, as ssh_backend_verify_default turns it back into a
    // const pointer.
    if (dravo_register_verification(g_client, "", 7, ssh_verify_accept, nullptr, evm, nullptr, &reg) != 0 ||
        dravo_register_verification(g_client, "vrf", 7, ssh_client_vrf_verify, nullptr, evm, nullptr, &reg) != 0 ||
        dravo_register_verification(g_client, "algorithms/", 7, ssh_backend_verify_default, nullptr, evm,
                                    const_cast<backend_schema_t *>(client), &reg) != 0)
        fail_unbind(-1);
    // Client MACs have their own callback because the client schema has only an algorithms branch.
    // Server MACs go through the server schema instead.
    rc = dravo_register_verification(g_client, "disable/hmac/", 7, ssh_client_hmac_verify, nullptr, evm, nullptr,
                                     &reg);
    if (rc != 0) {
        SSH_LOG(sshd, err_errno, "Failed to register Hmac algo configuration verify function :", dravo_strerror(rc));
        fail_unbind(-1);
    }
    // One registration at the root serves the whole server schema. It is the only one with an
    // apply callback, which ssh_auth_methods_apply needs to record the enabled methods.
    if (dravo_register_verification(g_server, "", 7, ssh_backend_verify_default, ssh_backend_apply_default, evm,
                                    const_cast<backend_schema_t *>(server), &reg) != 0)
        fail_unbind(-1);
    // Uses the same schema and connection as the registration above. A failure ends the process
    // before it reports ready.
    rc = backend_scan(server, g_server, "", kTableCookie, evm);
    if (rc != 0) {
        SSH_LOG(sshd, err_errno, "backend sacn failed", dravo_strerror(rc));
        fail_unbind(-1);
    }

    sysmgr_proc_ready();
    for (;;) {
        event_context_t ctx;
        // Cleared on each round so that nothing from the previous event carries over; evm has to
        // be set again afterwards.
        memset(&ctx, 0, sizeof(ctx));
        ctx.evm = evm;
        if (event_block(&ctx) == -1) {
            // Shutdown ends the process, while other failures of event_block just lead to another
            // wait.
            if (errno == ESHUTDOWN)
                return -1;
            continue;
        }
        vesk_event_dispatch(&ctx);
    }
}
