// Gathers a monitor's named values and publishes them as one qmet event and,
// when the tavira pipeline is on, as tavira events shaped by the source's
// configuration entry.
#ifndef LOADWATCHD_METRICRECORDER_H
#define LOADWATCHD_METRICRECORDER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Declared without a definition, so users of this header need not include the metric libraries'
// own headers.
struct tavira_client_s;
struct tavira_metric_event_s;
struct ujoMetric_event;

namespace loadwatchd {

struct TaviraValue {
    std::string name;   // a field of the source's "Metrics" list
    std::string value;  // as text
};

struct TaviraMetricInterface;

// Holds values until publish sends them. The program name should be set before the first
// publication, and publish needs the name under which the configuration entry is stored.
class MetricRecorder {
public:
    static constexpr uint32_t kQmetEventKib = 8;
    static constexpr uint32_t kQmetEventType = 1;
    static constexpr int kTaviraSamplingRate = 100;

    MetricRecorder();
    ~MetricRecorder();
    // A copy would hold the same client pointer, and both destructors would destroy it.
    MetricRecorder(const MetricRecorder &) = delete;
    MetricRecorder &operator=(const MetricRecorder &) = delete;

    // Sent with each QMET event; Monitor::init sets it to the monitor's name.
    void setProgramName(const std::string &name) { programName_ = name; }
    const std::string &programName() const { return programName_; }

    void addQmetDouble(const std::string &key, double value);
    void addQmetInt64(const std::string &key, int64_t value);
    void addQmetString(const std::string &key, const std::string &value);
    void addTaviraDouble(const std::string &key, double value);
    void addTaviraInt64(const std::string &key, int64_t value);
    void addTaviraRow(const std::string &key, const std::vector<TaviraValue> &row);

    void publish(const std::string &source);

    // What is waiting for the next publication (tests).
    size_t pendingQmet() const { return qmetDoubles_.size() + qmetInt64s_.size() + qmetStrings_.size(); }
    // A row counts as one, however many cells it has.
    size_t pendingTavira() const { return taviraDoubles_.size() + taviraInt64s_.size() + taviraRows_.size(); }

private:
    // The member templates are defined in MetricRecorder.cpp, so they can be instantiated only
    // there.
    template <typename Map, typename Add>
    bool addAllToQmet(ujoMetric_event *event, const std::string &source, Map &map, Add add);
    template <typename T>
    void publishTaviraValues(const std::string &source, std::map<std::string, T> &values);
    void publishTaviraRows(const std::string &source);
    bool addRowCells(tavira_metric_event_s *event, const std::vector<TaviraValue> &row,
                     const TaviraMetricInterface &tavira);
    void recordTavira(tavira_metric_event_s *event);

    // The maps are ordered, so values go out sorted by key. QMET and Tavira maps are emptied
    // separately; one group may wait while the other has been sent.
    std::map<std::string, double> qmetDoubles_;
    std::map<std::string, int64_t> qmetInt64s_;
    std::map<std::string, std::string> qmetStrings_;
    std::map<std::string, double> taviraDoubles_;
    std::map<std::string, int64_t> taviraInt64s_;
    std::map<std::string, std::vector<TaviraValue>> taviraRows_;
    std::string programName_;
    // Owned by the recorder: created in the constructor and destroyed in the destructor.
    tavira_client_s *taviraClient_ = nullptr;
};

}  // namespace loadwatchd

#endif
