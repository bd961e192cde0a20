/* lurexd's analyzers of the device's own state and its remote actions. */
#ifndef LUREX_SYSTEM_H
#define LUREX_SYSTEM_H

#include "lurex.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LUREX_ACTION_REBOOT = 0,
    LUREX_ACTION_UNKNOWN = 1,
    LUREX_ACTION_UPDATE_SOFTWARE = 2,
};

#define LUREX_ACTION_INVOKED 4

extern const lurexAnalyzer_t lurexSystemInfoAnalyzer;
extern const lurexAnalyzer_t lurexLedPatternAnalyzer;
extern const lurexAnalyzer_t lurexSoftwareUpdateAnalyzer;

/* Message 3 of the module: reboot through the power manager, a forced
 * software update through the software-update client. */
int lurexExecuteAction(uint32_t action, lurexActionStatus_t callback, uintptr_t userData);

#ifdef __cplusplus
}
#endif

#endif
