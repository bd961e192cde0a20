// The metrics callbacks: a peer's map of metric keys, and the events it
// pushes, printed with the values of the keys the map describes.
#include "commands.h"

#include <algorithm>
#include <cstring>

namespace yqakittest {

// The context is the KitCommands object handed over at registration, and the cast brings it back.
// The lock is held for the whole update, so a push on another thread can't meet a half-changed
// map.
void KitCommands::onMetricsMapUpdated(void *context, ujoYqaKitPeer_t *peer, const ujoYqaKitMetricsMapEntry_t *entries,
                                      uint16_t count) {
    auto *self = static_cast<KitCommands *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print("onUpdateMetricsMapCb: PeerIdx=%d, map_count=%d", self->slotOf(peer), count);
    // The header line is already printed here, so a null array still shows its count but makes no
    // map for the peer.
    if (entries == nullptr) return;
    // Indexing creates an empty map at a peer's first update. Later updates merge into it, since
    // nothing here clears it.
    std::vector<ujoYqaKitMetricsMapEntry_t> &map = self->metricsMaps_[peer];
    for (uint16_t i = 0; i < count; ++i) {
        ujoYqaKitMetricsMapEntry_t entry = entries[i];
        // A name may fill its array with no terminator. Ending the copy keeps both the print below
        // and the stored entry within the field.
        entry.name[sizeof entry.name - 1] = '\0';
        self->print("MetricsMapEntry: key=%u destination=%u type=%d name=%s", entry.key, entry.destination, entry.type,
                    entry.name);
        auto known = std::find_if(map.begin(), map.end(),
                                  [&](const ujoYqaKitMetricsMapEntry_t &e) { return e.key == entry.key; });
        if (known != map.end()) {
            *known = entry;
        } else if (map.size() < kMetricsMapEntries) {
            // A known key is replaced before the size is looked at, so a full map refuses new keys
            // but still takes new descriptions.
            map.push_back(entry);
        } else {
            self->print("%s() metricsMapAddEntry failed at index[%d] map_count=%d", "onUpdateMetricsMapCb", i, count);
        }
    }
}

void KitCommands::onMetricsPushed(void *context, ujoYqaKitPeer_t *peer, const ujoYqaKitMetricsEvent_t *events,
                                  uint16_t count) {
    auto *self = static_cast<KitCommands *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print("onPushMetricsCb: PeerIdx=%d, events_count=%d", self->slotOf(peer), count);
    if (events == nullptr) return;
    // A lookup with find, because indexing would create an empty map for a peer that never sent
    // one.
    const auto map = self->metricsMaps_.find(peer);
    for (uint16_t i = 0; i < count; ++i) {
        const ujoYqaKitMetricsEvent_t &event = events[i];
        const bool described =
            map != self->metricsMaps_.end() &&
            std::any_of(map->second.begin(), map->second.end(),
                        [&](const ujoYqaKitMetricsMapEntry_t &e) { return e.key == event.key; });
        if (!described) {
            self->print("%s() No matching metrics descriptor for key[%u]", "onPushMetricsCb", event.key);
            continue;
        }
        self->print("MetricsEvent: key=%u timestamp_hi=%u timestamp_lo=%u values_count=%d", event.key,
                    event.timestampHigh, event.timestampLow, event.valueCount);
        // The line above shows the count the event claims, while the loop stops at the array's
        // capacity: a claim of 200 reads YQAKIT_METRICS_MAX_VALUES values.
        const uint16_t values = std::min<uint16_t>(event.valueCount, YQAKIT_METRICS_MAX_VALUES);
        for (uint16_t v = 0; v < values; ++v) self->printMetricValue(event.values[v]);
    }
}

// The type tag decides which member is read. It takes no lock itself, as onMetricsPushed already
// holds mutex_ when it calls.
void KitCommands::printMetricValue(const ujoYqaKitMetricsValue_t &value) {
    switch (value.type) {
    case YQAKIT_METRIC_BOOL: print("MetricsValue: bool value=%d", value.value.boolean); return;
    case YQAKIT_METRIC_TEXT:
        print("MetricsValue: string value=%s", value.value.text != nullptr ? value.value.text : "");
        return;
    case YQAKIT_METRIC_INTEGER: print("MetricsValue: integer value=%u", value.value.integer); return;
    case YQAKIT_METRIC_FLOAT: print("MetricsValue: float value=%f", static_cast<double>(value.value.real)); return;
    case YQAKIT_METRIC_DOUBLE: print("MetricsValue:double value=%lf", value.value.precise); return;
    default: print("MetricsValue: Invalid metrics event value_type=%d", value.type); return;
    }
}

}  // namespace yqakittest
