// System log and message catalogue emitters of the daemon.
#include <cstring>

#include "kelvo.h"
#include "kit/tessald_vesk.h"
#include "tessald.h"
#include "tessald_infra.h"

extern "C" void tessald_kelvomsg_failure(const char *text)
{
    kelvo_errmsg(kelvo_msg_rec_tessal_tessald_failure_getfn(), KELVO_SEV_ERR, text ? text : "");
}

extern "C" void tessald_kelvomsg_service_start(void)
{
    kelvo_errmsg(kelvo_msg_rec_tessal_tessald_service_start_getfn(), KELVO_SEV_INFO);
}

extern "C" void tessald_kelvomsg_service_stop(void)
{
    kelvo_errmsg(kelvo_msg_rec_tessal_tessald_service_stop_getfn(), KELVO_SEV_INFO);
}

extern "C" void tessald_kelvomsg_subscribe_stream(const char *a, const char *b, uint64_t req, const char *client)
{
    kelvo_errmsg(kelvo_msg_rec_tessal_telemetry_subscribe_getfn(), KELVO_SEV_INFO, a ? a : "", b ? b : "",
                 static_cast<unsigned long>(req), client ? client : "");
}

extern "C" void tessald_kelvomsg_yang_meta_data_changed(const char *path, const char *module, const char *event)
{
    if (!path || !module || !event || strcmp(event, "CHMOD") == 0)
        return;
    if (strcmp(path, "/pkg/yang/meta/merrow") == 0 && strcmp(event, "WRITE") == 0)
        return;
    kelvo_errmsg(kelvo_msg_rec_tessal_yang_meta_data_changed_getfn(), KELVO_SEV_WARNING, module, event);
}

// The text is data: it reaches the log unchanged, percent signs included.
extern "C" void tessald_syslog_info(const char *text)
{
    vesk_syslog(KELVO_SEV_INFO, "%s", text ? text : "");
}

extern "C" void tessald_syslog_err(const char *text)
{
    vesk_syslog(KELVO_SEV_ERR, "%s", text ? text : "");
}

void tessald_kelvomsg_port_range(uint32_t port)
{
    kelvo_errmsg(kelvo_msg_rec_tessal_tessald_port_range_getfn(), KELVO_SEV_WARNING, static_cast<int>(port));
}

void tessald_kelvomsg_list_undefined(const char *list)
{
    kelvo_errmsg(kelvo_msg_rec_tessal_list_undefined_getfn(), KELVO_SEV_ERR, list ? list : "");
}
