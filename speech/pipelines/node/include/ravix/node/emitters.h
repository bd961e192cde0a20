// The log and metric emitters every standard node and node builder carries.
// Logs and metrics leave only through the emitters' handlers, whose
// callbacks the owner installs or the builder hands to the nodes it builds;
// a log emitter without callbacks echoes its lines to standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ravix/node/event_handler.h"
#include "ravix_export.h"

namespace ravix {
namespace node {

// One structured log record.
struct RAVIX_API LogWithMetadata {
  std::chrono::steady_clock::time_point timeStamp;
  int32_t level = 0;
  std::string componentName;
  std::string message;
};

// What a metric report carries; copied through its own clone.
class RAVIX_API MetricReport {
 public:
  virtual ~MetricReport();
  virtual std::unique_ptr<MetricReport> Clone() const = 0;
};

struct RAVIX_API MetricReportData {
  MetricReportData() = default;
  MetricReportData(int32_t id, std::unique_ptr<MetricReport> report);
  MetricReportData(const MetricReportData& other);
  MetricReportData(MetricReportData&& other) noexcept = default;
  MetricReportData& operator=(const MetricReportData& other);
  MetricReportData& operator=(MetricReportData&& other) noexcept = default;
  ~MetricReportData();

  int32_t id = 0;
  std::unique_ptr<MetricReport> report;
};

class RAVIX_API EventHandlerLog : public TypedEventHandler<std::string> {
 public:
  using TypedEventHandler<std::string>::TypedEventHandler;
};

class RAVIX_API EventHandlerLogWithMetadata : public TypedEventHandler<LogWithMetadata> {
 public:
  using TypedEventHandler<LogWithMetadata>::TypedEventHandler;
};

class RAVIX_API ExtensionLogEmitter {
 public:
  static constexpr int32_t kLevelInfo = 2;
  static constexpr const char* kLogsName = "_Logs";
  static constexpr const char* kLogsWithMetadataName = "_LogsWithMetadata";

  ExtensionLogEmitter(std::string componentName, std::string timeFormat);
  virtual ~ExtensionLogEmitter();

  // One line at INFO: to the structured-log callback, to the text-log
  // callback, or echoed to standard output when neither is set.
  void LogInfo(const std::string& message);
  // Takes the candidate's callback as the text-log or the structured-log
  // callback, by its payload type.
  void SetLogEventHandler(const EventHandler& candidate);

  EventHandlerLog& LogsHandler() { return logs_; }
  const EventHandlerLog& LogsHandler() const { return logs_; }
  const EventHandlerLogWithMetadata& LogsWithMetadataHandler() const { return logsWithMetadata_; }
  const std::string& ComponentName() const { return componentName_; }

  int32_t GetLogLevelThreshold() const { return levelThreshold_; }
  void SetLogLevelThreshold(int32_t level) { levelThreshold_ = level; }
  bool GetConsoleEcho() const { return consoleEcho_; }
  void SetConsoleEcho(bool on) { consoleEcho_ = on; }
  void SetTimestamps(bool on) { timestamps_ = on; }
  void SetTimeFormat(std::string format) { timeFormat_ = std::move(format); }

 private:
  std::string FormatLine(const std::string& message) const;
  void Echo(const std::string& line);

  EventHandlerLog logs_;
  EventHandlerLogWithMetadata logsWithMetadata_;
  std::string componentName_;
  int32_t levelThreshold_ = kLevelInfo;
  bool consoleEcho_ = true;
  bool timestamps_ = false;
  std::string timeFormat_;
};

// A plain record of the metric slot table.
struct MetricSlot {
  uint64_t values[4] = {0, 0, 0, 0};
};

class RAVIX_API ExtensionMetricEmitter {
 public:
  static constexpr const char* kMetricsJsonName = "_MetricsJson";
  static constexpr const char* kMetricsReportName = "_MetricsReport";

  explicit ExtensionMetricEmitter(std::string componentName);
  virtual ~ExtensionMetricEmitter();

  TypedEventHandler<std::string>& MetricsJsonHandler() { return metricsJson_; }
  const TypedEventHandler<std::string>& MetricsJsonHandler() const { return metricsJson_; }
  TypedEventHandler<MetricReportData>& MetricsReportHandler() { return metricsReport_; }
  const TypedEventHandler<MetricReportData>& MetricsReportHandler() const { return metricsReport_; }
  const std::string& MetricComponentName() const { return componentName_; }

  // Take the candidate's callback; a candidate of another payload type fails
  // with "Trying to set the metric JSON (or report) EventHandler for ...".
  void SetMetricsJsonEventHandler(const EventHandler& candidate);
  void SetMetricsReportEventHandler(const EventHandler& candidate);
  // What a node takes from the builder that built it: shared references to
  // its registries and a slot table of the same size.
  void ShareRegistriesOf(const ExtensionMetricEmitter& authority);

  const std::shared_ptr<std::list<std::string>>& NameRegistry() const { return names_; }
  const std::shared_ptr<std::list<int64_t>>& ValueRegistry() const { return values_; }
  std::vector<MetricSlot>& Slots() { return slots_; }
  const std::vector<MetricSlot>& Slots() const { return slots_; }
  std::vector<MetricReportData>& PendingReports() { return pending_; }

 protected:
  void CreateRegistries();

 private:
  TypedEventHandler<std::string> metricsJson_;
  TypedEventHandler<MetricReportData> metricsReport_;
  std::string componentName_;
  std::shared_ptr<std::list<std::string>> names_;
  std::shared_ptr<std::list<int64_t>> values_;
  std::vector<MetricSlot> slots_;
  std::vector<MetricReportData> pending_;
};

// A builder's metric emitter: owns the registries its nodes share.
class RAVIX_API ExtensionMetricAuthority : public ExtensionMetricEmitter {
 public:
  explicit ExtensionMetricAuthority(std::string componentName);
  ~ExtensionMetricAuthority() override;
};

}  // namespace node
}  // namespace ravix
