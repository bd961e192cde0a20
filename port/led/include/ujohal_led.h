/* LED HAL stand-in: a ring of LEDs whose every frame is recorded.
 *
 * Each ujoLedHal_setMultiState appends one entry to the recording file
 * port::path("/data/ledhal/frames"): the monotonic time in nanoseconds
 * (int64), the record count (uint8) and the records, 5 bytes each (state,
 * brightness, red, green, blue), integers little-endian. The LED count is
 * 12, or the number in "/data/ledhal/num_leds" (a file that does not hold a
 * number from 1 to 255 makes the count query fail). While the file
 * "/data/ledhal/hold" exists, ujoLedHal_setMultiState waits (a stuck LED
 * driver). Read the recording with port/led/led_recording.h or the
 * `ledview` program.
 *
 * Results: 0 success, -1 failure. Any thread may call. */
#ifndef UJOHAL_LED_H
#define UJOHAL_LED_H

#include "ujohal_led_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One LED: state, brightness, red, green, blue. */
typedef struct {
    uint8_t state;
    uint8_t brightness;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} ujoLedHal_state_t;

UJOHAL_LED_EXPORT int ujoLedHal_open(void);
UJOHAL_LED_EXPORT int ujoLedHal_close(void);
UJOHAL_LED_EXPORT int ujoLedHal_getNumLeds(uint8_t *count);
/* Accepted for every LED of the ring; the value is not interpreted. */
UJOHAL_LED_EXPORT int ujoLedHal_setParams(uint8_t index, uint32_t param);
/* The last record written for the LED (all zero before the first frame). */
UJOHAL_LED_EXPORT int ujoLedHal_getState(uint8_t index, ujoLedHal_state_t *state);
UJOHAL_LED_EXPORT int ujoLedHal_setMultiState(const ujoLedHal_state_t *states, uint8_t count);

#ifdef __cplusplus
}
#endif

#endif
