// The process-wide log mask, as the D-Bus IPC library provides it to
// the programs that link it.
#include <cstdint>
extern "C" {
uint32_t g_kiln42_log_mask = 0;
}
