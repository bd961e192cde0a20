/* The power manager's configuration, as the configuration library
 * "libujo_power_config" exports it: the data symbols `powerConfig`
 * (ujoPowerConfig_t) and `eventConfig` (ujoPowerEventConfig_t). */
#ifndef UJO_POWER_CONFIG_H
#define UJO_POWER_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of a table entry's value. */
enum {
    UJO_POWER_VALUE_NUMBER = 0, /* value points at an int32_t */
    UJO_POWER_VALUE_TEXT = 1,   /* value points at a zero-terminated text */
};

#define UJO_POWER_CONFIG_NAME_LEN 32

/* A caller's own policy value for one resource type. */
typedef struct {
    int32_t id;
    char name[UJO_POWER_CONFIG_NAME_LEN];
    int32_t resourceType;
    int32_t reserved;
    int32_t valueKind;
    const void *value;
} ujoPowerPolicyEntry_t;

/* The value handed to the HAL for a policy. */
typedef struct {
    int32_t policy;
    int32_t second;
    int32_t reserved;
    int32_t valueKind;
    const void *value;
} ujoPowerResPolicyEntry_t;

typedef struct {
    int32_t timeout;
    int32_t historySize;
    int32_t policyCount;
    const ujoPowerPolicyEntry_t *policies;
    int32_t resPolicyCount;
    const ujoPowerResPolicyEntry_t *resPolicies;
} ujoPowerConfig_t;

typedef struct {
    int32_t state;
    int32_t maxPolicy;
} ujoPowerThermalEntry_t;

#define UJO_POWER_EVENT_ITEM_THERMAL 1

typedef struct {
    uint8_t kind;  /* 1: a thermal policy table */
    int32_t inUse; /* 1 when the table is in use */
    int32_t count;
    const ujoPowerThermalEntry_t *entries;
} ujoPowerEventItem_t;

typedef struct {
    int32_t count;
    const ujoPowerEventItem_t *items;
} ujoPowerEventConfig_t;

#ifdef __cplusplus
}
#endif

#endif
