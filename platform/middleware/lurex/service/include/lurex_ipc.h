/* lurexd's local service: socket-IPC service 14. A client asks for an
 * analysis (function 109: resource mask) or an action (function 113:
 * action type), each optionally followed by 'V' and a 32-bit cookie, and
 * gets callback messages: 107 per inference and an end mark, 111 for an
 * action's status. */
#ifndef LUREX_IPC_H
#define LUREX_IPC_H

#include <stdint.h>

#include "lurex_inference.h"
#include "ujo_vipc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LUREX_IPC_SERVICE_ID 14
#define LUREX_IPC_FUNC_ANALYZE 109
#define LUREX_IPC_FUNC_ACTION 113
#define LUREX_IPC_CALLBACK_INFERENCE 107
#define LUREX_IPC_CALLBACK_ACTION 111

int lurexIpc_start(void);
int lurexIpc_stop(void);
int lurexIpc_handler(ujoVipc_parameter_t *param);
/* Results and status callbacks of IPC requests; `client` is the asking
 * client's id (a client gone meanwhile gets nothing). */
void lurexIpc_sendInference(const char *analyzer, const lurexInference_t *inference, uintptr_t client);
void lurexIpc_sendActionStatus(uint32_t action, int32_t status, const char *message, uintptr_t client);

#ifdef __cplusplus
}
#endif

#endif
