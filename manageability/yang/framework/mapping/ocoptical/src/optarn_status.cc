// The loop report and the slice configuration status records.
#include <stdio.h>
#include <string.h>

#include "optarn.h"

extern "C" {

// rate1 and rate2 are only printed or zeroed in the code below, so they must be set before event 1
// is reported.
oc_slice_config_status_t oc_slice_config_status[OC_GRAPH_LINE_CARDS][3];

// Builds a text such as "Loop found between 12 300 45" and files it as an error. msg, if given,
// must hold 1024 bytes.
void oc_graph_loop_report(char *msg, const oc_graph_vertex_list_t *list)
{
    char text[1024];
    int len = snprintf(text, sizeof text, "Loop found between");
    int line_card = 0;
    const uint32_t n = list ? (list->count < OC_GRAPH_MAX_VERTICES ? list->count : OC_GRAPH_MAX_VERTICES) : 0;
    for (uint32_t i = 0; i < n; i++) {
        len += snprintf(text + len, sizeof text - (size_t)len, " %d", (int)list->v[i]);
        const int32_t v = list->v[i];
        // Overwritten on each turn, so the last vertex printed decides which card gets the error.
        line_card = (user_graph && v >= 0 && v < user_graph->count) ? user_graph->vertex[v].line_card : 0;
        // One number adds at most 12 characters, so len stays at 137 or less and the remaining
        // size passed to snprintf cannot wrap.
        if (len > 125)
            break;
    }
    // A vertex without a card has -1, which is reported under card 0.
    if (line_card < 0)
        line_card = 0;
    oc_slice_configuration_status(0, (uint32_t)line_card, 0, text);
    if (msg)
        snprintf(msg, 1024, "%s", text);
}

void oc_slice_configuration_status(uint32_t event, uint32_t line_card, uint32_t sub, const char *text)
{
    if (line_card >= OC_GRAPH_LINE_CARDS || sub >= 3 || event >= 4)
        return;
    oc_slice_config_status_t *s = &oc_slice_config_status[line_card][sub];
    const time_t now = time(nullptr);
    switch (event) {
    case 0:
        snprintf(s->error_text, sizeof s->error_text, "%s", text ? text : "");
        s->error_time = now;
        // Only a configuration in force moves to the past, so repeated errors do not replace it
        // with "None".
        if (s->status == 1) {
            memcpy(s->past_config, s->present_config, sizeof s->past_config);
            s->past_time = s->present_time;
            snprintf(s->present_config, sizeof s->present_config, "None");
            s->present_time = 0;
        }
        s->status = 0;
        s->rate1 = s->rate2 = 0;
        break;
    case 1:
        s->status = 1;
        // Reports at most 10 seconds after the last one replace the present entry without moving
        // it to the past.
        if (now - s->present_time > 10) {
            memcpy(s->past_config, s->present_config, sizeof s->past_config);
            s->past_time = s->present_time;
        }
        // Rates of 100 and 200 give "100Gx200G".
        snprintf(s->present_config, sizeof s->present_config, "%uGx%uG", s->rate1, s->rate2);
        s->present_time = now;
        snprintf(s->error_text, sizeof s->error_text, "None");
        s->error_time = 0;
        break;
    case 2:
        s->status = 2;
        break;
    // Only event 3 arrives here, as larger values were refused above. The present entry always
    // moves to the past, even when it is already "None".
    default:
        s->status = 3;
        memcpy(s->past_config, s->present_config, sizeof s->past_config);
        s->past_time = s->present_time;
        snprintf(s->present_config, sizeof s->present_config, "None");
        s->present_time = now;
        snprintf(s->error_text, sizeof s->error_text, "None");
        s->error_time = 0;
        s->rate1 = s->rate2 = 0;
        break;
    }
}

}  // extern "C"
