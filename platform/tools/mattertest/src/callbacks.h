// The Matter client's callbacks: each prints what it received, records the
// outcome in the session, keeps material later steps need and posts the
// completion signal of its step. They run on the client's thread.
#ifndef MATTERTEST_CALLBACKS_H
#define MATTERTEST_CALLBACKS_H

#include "ujo_chip.h"

#include <cstdint>
#include <cstdio>

namespace mattertest {

// The record given to the commissioner.
const ujoChip_commissionCallbacks_t &commissionCallbacks();

void onStatusUpdate(int status, int confirmationId);
void onNocGenerated(const ujoChip_noc_t *noc);
void onCommissionableNodeDiscovered(const ujoChip_discoveredNode_t *node);
void localClusterEventHandler(ujoChip_clusterEvent_t *event);
uint32_t mySubscriptionEventHandler(ujoChip_clusterEvent_t *event);
void myTerminationEventHandler(ujoChip_clusterEvent_t *event);
void myStateEventHandler(int event);

// The text of a commissioning status ("COMMISSION_STATUS_UNKNOWN" for others).
const char *statusText(int status);
// The longest resubscription wait for `retries` in ms; the delay drawn lies
// between 30 % of it and it.
uint32_t longestResubscribeWait(uint32_t retries);

void printByteArray(const uint8_t *bytes, size_t n, std::FILE *out);
void printCharArray(const char *chars, size_t n, std::FILE *out);

}  // namespace mattertest

#endif
