#include "ravix/node/emitters.h"

#include <ctime>
#include <iostream>

namespace ravix {
namespace node {
namespace {

constexpr size_t kTimeBufferSize = 35;

std::string ComponentText(const std::string& componentName) {
  return componentName.empty() ? std::string("an unnamed component") : "'" + componentName + "'";
}

std::string WrongTypeText(const std::string& what, const std::string& componentName, const EventHandler& candidate,
                          const std::string& expected) {
  return "Trying to set " + what + " EventHandler for " + ComponentText(componentName) +
         ", but the candidate handler, '" + candidate.GetName() + "', is of wrong type. Expected " + expected +
         ", but candidate handler has type [" + stdutil::DemangledTypeName(candidate.TypeNameCStr()) + "].";
}

template <typename T>
void TakeFunction(TypedEventHandler<T>& target, const EventHandler& candidate) {
  const auto& typed = static_cast<const TypedEventHandler<T>&>(candidate);
  if (typed.HasFunction()) target.SetFunction(typed.GetFunction());
}

}  // namespace

MetricReport::~MetricReport() = default;

MetricReportData::MetricReportData(int32_t reportId, std::unique_ptr<MetricReport> reportObject)
    : id(reportId), report(std::move(reportObject)) {}

MetricReportData::MetricReportData(const MetricReportData& other)
    : id(other.id), report(other.report ? other.report->Clone() : nullptr) {}

MetricReportData& MetricReportData::operator=(const MetricReportData& other) {
  if (this != &other) {
    id = other.id;
    report = other.report ? other.report->Clone() : nullptr;
  }
  return *this;
}

MetricReportData::~MetricReportData() = default;

ExtensionLogEmitter::ExtensionLogEmitter(std::string componentName, std::string timeFormat)
    : logs_(kLogsName),
      logsWithMetadata_(kLogsWithMetadataName),
      componentName_(std::move(componentName)),
      timeFormat_(std::move(timeFormat)) {}

ExtensionLogEmitter::~ExtensionLogEmitter() = default;

void ExtensionLogEmitter::LogInfo(const std::string& message) {
  if (levelThreshold_ > kLevelInfo) return;
  const bool structured = logsWithMetadata_.HasFunction();
  if (structured) {
    LogWithMetadata record;
    record.timeStamp = std::chrono::steady_clock::now();
    record.level = kLevelInfo;
    record.componentName = componentName_;
    record.message = message;
    logsWithMetadata_(MakePacket<LogWithMetadata>(std::move(record)));
  }
  const bool text = logs_.HasFunction();
  if (!text && !(consoleEcho_ && !structured)) return;
  std::string line = FormatLine(message);
  if (text) {
    logs_(MakePacket<std::string>(std::move(line)));
  } else {
    Echo(line);
  }
}

std::string ExtensionLogEmitter::FormatLine(const std::string& message) const {
  std::string line;
  if (timestamps_) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[kTimeBufferSize];
    const size_t length = std::strftime(buffer, sizeof buffer, timeFormat_.c_str(), &local);
    line.append(buffer, length);
    line += ' ';
  }
  line += "[INFO] ";
  if (!componentName_.empty()) line += "(" + componentName_ + ") ";
  line += message;
  return line;
}

// A failing standard output switches the echo off for good; the line is lost
// and nothing is thrown.
void ExtensionLogEmitter::Echo(const std::string& line) {
  const std::ios_base::iostate outMask = std::cout.exceptions();
  const std::ios_base::iostate errMask = std::cerr.exceptions();
  try {
    std::cout.exceptions(std::ios_base::badbit | std::ios_base::failbit);
    std::cerr.exceptions(std::ios_base::badbit | std::ios_base::failbit);
    std::cout << line << '\n';
    std::cout.flush();
  } catch (const std::ios_base::failure&) {
    consoleEcho_ = false;
    std::cout.clear();
  }
  std::cout.exceptions(outMask);
  std::cerr.exceptions(errMask);
}

void ExtensionLogEmitter::SetLogEventHandler(const EventHandler& candidate) {
  if (stdutil::SameCarriedType(candidate, logsWithMetadata_.TypeNameCStr())) {
    TakeFunction<LogWithMetadata>(logsWithMetadata_, candidate);
  } else if (stdutil::SameCarriedType(candidate, logs_.TypeNameCStr())) {
    TakeFunction<std::string>(logs_, candidate);
  } else {
    throw HandlerException(WrongTypeText("logging", componentName_, candidate,
                                         "either [" + stdutil::DemangledTypeName(logs_.TypeNameCStr()) + "] or [" +
                                             stdutil::DemangledTypeName(logsWithMetadata_.TypeNameCStr()) + "]"));
  }
}

ExtensionMetricEmitter::ExtensionMetricEmitter(std::string componentName)
    : metricsJson_(kMetricsJsonName), metricsReport_(kMetricsReportName), componentName_(std::move(componentName)) {}

ExtensionMetricEmitter::~ExtensionMetricEmitter() = default;

void ExtensionMetricEmitter::SetMetricsJsonEventHandler(const EventHandler& candidate) {
  if (!stdutil::SameCarriedType(candidate, metricsJson_.TypeNameCStr())) {
    throw HandlerException(WrongTypeText("the metric JSON", componentName_, candidate,
                                         "[" + stdutil::DemangledTypeName(metricsJson_.TypeNameCStr()) + "]"));
  }
  TakeFunction<std::string>(metricsJson_, candidate);
}

void ExtensionMetricEmitter::SetMetricsReportEventHandler(const EventHandler& candidate) {
  if (!stdutil::SameCarriedType(candidate, metricsReport_.TypeNameCStr())) {
    throw HandlerException(WrongTypeText("the metric report", componentName_, candidate,
                                         "[" + stdutil::DemangledTypeName(metricsReport_.TypeNameCStr()) + "]"));
  }
  TakeFunction<MetricReportData>(metricsReport_, candidate);
}

void ExtensionMetricEmitter::ShareRegistriesOf(const ExtensionMetricEmitter& authority) {
  names_ = authority.names_;
  values_ = authority.values_;
  slots_.resize(authority.slots_.size());
}

void ExtensionMetricEmitter::CreateRegistries() {
  names_ = std::make_shared<std::list<std::string>>();
  values_ = std::make_shared<std::list<int64_t>>();
}

ExtensionMetricAuthority::ExtensionMetricAuthority(std::string componentName)
    : ExtensionMetricEmitter(std::move(componentName)) {
  CreateRegistries();
}

ExtensionMetricAuthority::~ExtensionMetricAuthority() = default;

}  // namespace node
}  // namespace ravix
