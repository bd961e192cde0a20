#include "ravix/lm_readers/ravix_dash_hash_lm_reader.h"

#include <sys/stat.h>

#include <stdexcept>

#include "ravix/util/clocks.h"
#include "ravix/util/logging.h"

namespace ravix {

RavixDashHashLmReader::Loaded RavixDashHashLmReader::operator()(const std::string& path) const {
  util::Stopwatch stopwatch(true);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("Failed to open DashHashNgramQuantLm: " + path);
  boost::shared_ptr<Model> model(new compact::fstext::DashHashNgramQuantLm(path));
  util::logMessage(util::LOG_INFO,
                   "Loaded DashHashNgramQuantLm " + path + " in " + std::to_string(stopwatch.elapsedMsec()) + " msec");
  return {model, 0};
}

}  // namespace ravix
