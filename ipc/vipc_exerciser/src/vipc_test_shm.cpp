/* Shared-buffer exchange and descriptor passing of the exerciser. The
 * socket IPC library does not offer shared buffers or descriptor passing
 * yet; these programs report that until it does. */
#include "vipc_test_internal.h"

int vt_shmServiceSide(server_args_t *, ujoVipc_parameter_t *) { return UJO_STATUS_NOT_SUPPORTED; }
int vt_shmClientSide(server_args_t *, ujoVipc_parameter_t *) { return UJO_STATUS_NOT_SUPPORTED; }

int run_shared_memory_buffer_stress_test(server_args_t *slot, int, uint32_t) {
    VT_ERR("%s test on server %d failed", program_invocation_short_name, slot ? slot->service_uuid : 0xFFFF);
    return 0;
}

int run_sharefd_server(void) {
    VT_ERR("shared descriptors are not supported");
    return 0;
}

int run_sharefd_client(void) {
    VT_ERR("shared descriptors are not supported");
    return 0;
}
