/* Cloud connectivity manager: the shared libwebsockets client context of
 * the cloud link and its event-loop thread.
 *
 * The context's stream policy (see acm_ss.h) knows the stream types
 *   "wifidiag"    plain HTTP/1.1 GET of "/HTTPConnTest.txt" on the content host
 *   "wifidiagbk"  plain HTTP/1.1 GET of "/wifistub.html" on the backup content host
 *   "_lws_smd"    the context's system message stream
 * and runs captive-portal detection: a network-class system message whose
 * JSON carries "trigger": "cpdcheck" makes the context fetch
 * "/generate_204" from the detection host over plain HTTP and publish
 * {"type":"cpd","result":"OK"|"Captive"|"No internet"|"Unknown"} as a
 * network-class system message.
 *
 * Hosts are device settings (system properties), read at each connection:
 *   "persist.acm.content_host"         host of "wifidiag"
 *   "persist.acm.content_host_backup"  host of "wifidiagbk"
 *   "persist.acm.cpd_host"             captive-portal detection host
 *   "persist.acm.http_port"            port of these plain-HTTP fetches (80)
 * An unset host makes its stream unreachable and the detection "Unknown". */
#ifndef UJO_ACM_H
#define UJO_ACM_H

#include "ujo_linkmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lws_context;

/* Returns 0 and does nothing else. */
UJO_LINKMGR_EXPORT int acm_init(void);

/* Stores the shared client context through `context_out` (made ready on
 * first use) and returns 0. -11 for a null pointer; -1 when the context
 * cannot be made (logged), or at once while another thread is making it.
 * The context and its event-loop thread live until the process ends. */
UJO_LINKMGR_EXPORT int acmHttpClient_get_context(struct lws_context **context_out);

#ifdef __cplusplus
}
#endif

#endif
