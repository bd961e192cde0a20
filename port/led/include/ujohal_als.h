/* Ambient-light sensor HAL stand-in: the readings come from a scripted
 * file, port::path("/data/alshal/lux"), holding three numbers: the current
 * lux, the sensor's minimum and its maximum. Every reading reads the file
 * anew, so a test changes the light by rewriting it. Opening fails while the
 * file is absent; a reading fails (writing nothing) when the file is gone
 * or malformed. Results: 0 success, -1 failure. */
#ifndef UJOHAL_ALS_H
#define UJOHAL_ALS_H

#include "ujohal_als_export.h"

#ifdef __cplusplus
extern "C" {
#endif

UJOHAL_ALS_EXPORT int ujoAmbientLightSensorHal_open(void);
UJOHAL_ALS_EXPORT int ujoAmbientLightSensorHal_close(void);
/* Each writes a double into the 8 bytes at `out`. */
UJOHAL_ALS_EXPORT int ujoAmbientLightSensorHal_getLux(void *out);
UJOHAL_ALS_EXPORT int ujoAmbientLightSensorHal_getMinLux(void *out);
UJOHAL_ALS_EXPORT int ujoAmbientLightSensorHal_getMaxLux(void *out);

#ifdef __cplusplus
}
#endif

#endif
