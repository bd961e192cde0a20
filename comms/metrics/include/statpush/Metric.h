// A metric record: identity, destinations and three ordered lists of data
// points, shared by reference counting between its creator, the manager
// and the publishers.
#ifndef STATPUSH_METRIC_H
#define STATPUSH_METRIC_H

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

#include "statpush_export.h"
#include "talkutil/SharedPtr.h"

namespace qzmp {

// The reference count covers only the record's lifetime. No lock guards the lists, so data points
// belong in before the metric is handed to the manager, which reads it on its own executor.
class STATPUSH_EXPORT MetricInterface : public commsPackage::RefCountedThreadSafe<MetricInterface> {
public:
    // The numbers reach the output: they become member names under "destination" in the JSON, and
    // the enum keys the manager's publisher map. Renumbering changes both.
    enum Destination : int32_t { PLATFORM = 0, VEINAL = 1 };
    // Written to the JSON as decimal text, so HIGH appears as "1".
    enum Priority : int32_t { NORMAL = 0, HIGH = 1 };
    struct Timer {
        std::string name;
        double value;
    };
    struct Counter {
        std::string name;
        int32_t value;
    };
    struct Metadata {
        std::string name;
        std::string value;
    };

    // With an app identifier the stored source name is "<source>.<app>".
    static commsPackage::SharedPtr<MetricInterface> createMetric(const std::string &programName,
                                                                 const std::string &sourceName,
                                                                 const std::vector<Destination> &destinations,
                                                                 Priority priority,
                                                                 const std::string &appIdentifier);

    // The add methods append, so a name used twice yields two entries. The result lets an
    // implementation refuse a point; Metric returns true each time.
    virtual bool addTimer(const std::string &name, double value) = 0;
    virtual bool addCounter(const std::string &name, int value) = 0;
    virtual void addMetadata(const std::string &name, const std::string &value) = 0;
    virtual Priority getPriority() const = 0;
    virtual std::vector<Destination> getDestinations() const = 0;
    virtual std::string getAppIdentifier() const = 0;
    // Compact JSON with the device serial and name redacted; empty when the
    // tree cannot be built.
    virtual std::string toString() = 0;
    // The list getters return copies: changing the result leaves the metric as it was, and each
    // call pays for the whole list.
    virtual std::vector<Timer> getTimers() const = 0;
    virtual std::vector<Counter> getCounters() const = 0;
    virtual std::vector<Metadata> getMetadata() const = 0;
    virtual std::string getProgramName() const = 0;
    // Includes the app identifier suffix when there is one; getAppIdentifier gives the bare
    // identifier.
    virtual std::string getSourceName() const = 0;
};

// The concrete record behind createMetric. The reference accessors and JSON steps below are not
// part of the interface, so code holding a MetricPtr reaches them only through a cast.
class STATPUSH_EXPORT Metric : public MetricInterface {
public:
    Metric(const std::string &programName, const std::string &sourceName, const std::vector<Destination> &destinations,
           Priority priority, const std::string &appIdentifier);
    ~Metric() override;

    bool addTimer(const std::string &name, double value) override;
    bool addCounter(const std::string &name, int value) override;
    void addMetadata(const std::string &name, const std::string &value) override;
    Priority getPriority() const override { return m_priority; }
    std::vector<Destination> getDestinations() const override { return m_destinations; }
    std::string getAppIdentifier() const override { return m_appIdentifier; }
    std::string toString() override;
    std::vector<Timer> getTimers() const override { return m_timers; }
    std::vector<Counter> getCounters() const override { return m_counters; }
    std::vector<Metadata> getMetadata() const override { return m_metadata; }
    std::string getProgramName() const override { return m_programName; }
    std::string getSourceName() const override { return m_sourceName; }

    // The stored names and lists without copies.
    const std::string &programName() const { return m_programName; }
    const std::string &sourceName() const { return m_sourceName; }
    // These references live no longer than the metric, and adding to a list may move its elements,
    // so iterators into it must not be kept across an add call.
    const std::vector<Timer> &timers() const { return m_timers; }
    const std::vector<Counter> &counters() const { return m_counters; }
    const std::vector<Metadata> &metadata() const { return m_metadata; }
    const std::vector<Destination> &destinations() const { return m_destinations; }

    // A new tree owned by the caller, or null.
    cJSON *toJson();
    // Each helper attaches one member to `root` and never frees it. On false the member was not
    // attached and `root` still belongs to the caller, which toJson relies on when it cleans up.
    bool addDestinationsToJson(cJSON *root);
    bool addTimersToJson(cJSON *root);
    bool addCountersToJson(cJSON *root);
    bool addMetadataToJson(cJSON *root);
    static void scrubForSensitiveInfo(std::string &text);
    // Replaces the text after the first `key` up to the next quote.
    static void replaceWithRedacted(std::string &key, std::string &text);

private:
    std::string m_programName;
    // Already joined with the app identifier by the constructor; appending it again would double
    // the suffix.
    std::string m_sourceName;
    std::vector<Destination> m_destinations;
    Priority m_priority;
    std::string m_appIdentifier;
    // The three lists keep insertion order, which is also their order in the JSON arrays.
    std::vector<Timer> m_timers;
    std::vector<Counter> m_counters;
    std::vector<Metadata> m_metadata;
};

using MetricPtr = commsPackage::SharedPtr<MetricInterface>;

}  // namespace qzmp

#endif
