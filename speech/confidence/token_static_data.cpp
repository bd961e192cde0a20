/*
 * Loads per-token statistics from a text file whose first line is a JSON header and whose later
 * non-empty lines hold one JSON record each. The header is checked before a record is read, each
 * record then adds to maps keyed by token ID, and the filled maps go into one table. A standard
 * exception on the way is rethrown with the file path in its message, so the caller gets either a
 * table built from the whole file or an error.
 */
#include "ravix/confidence/token_static_data.h"

#include <boost/make_shared.hpp>
#include <cmath>
#include <istream>
#include <sstream>
#include <stdexcept>

#include "ravix/system/files.h"
#include "ravix/util/clocks.h"
#include "ravix/util/json.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

const char* const kFormatName = "AsrConfidenceStaticData";
const int64_t kFormatVersion = 1;

template <typename T>
std::string streamed(T value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

double staticDouble(const Json& value) {
  const double x = value.asDouble();
  // NaN needs its own test: ordered comparisons with it are false, so the x < 0 check below would
  // let it through.
  if (std::isnan(x)) throw std::domain_error("Static token double cannot be NaN: " + streamed(x));
  if (std::isinf(x)) throw std::domain_error("Static token double cannot be inf: " + streamed(x));
  if (x < 0) throw std::domain_error("Static token double cannot be negative: " + streamed(x));
  return x;
}

template <typename T>
T staticInt(T value) {
  if (value < 0) throw std::domain_error("Static token int cannot be negative: " + streamed(static_cast<int64_t>(value)));
  return value;
}

void checkHeader(const Json& header) {
  if (!header.isObject() || !header.hasMember("object_type_name")) {
    throw std::domain_error(std::string("File format type not specified. Expected an ") + kFormatName +
                            " record as first line of the confidence static data file.");
  }
  const std::string name = header.getMember("object_type_name")->asString();
  if (name != kFormatName) {
    throw std::domain_error("Unknown confidence static data file format type " + name + ". Expected " + kFormatName);
  }
  if (!header.hasMember("object_type_version")) {
    throw std::domain_error("The JSON field object_type_version is required");
  }
  const int64_t version = header.getMember("object_type_version")->asInt64();
  if (version != kFormatVersion) {
    throw std::domain_error(std::string(kFormatName) + " version " + streamed(version) + " not supported.");
  }
}

}  // namespace

TokenStaticDataDeserializer::~TokenStaticDataDeserializer() = default;

// The maps are members and are not cleared here, so a second call on the same object would add to
// the entries of the first file. readTokenStaticData uses a fresh object per load.
std::shared_ptr<TokenStaticData> TokenStaticDataDeserializer::deserialize(const std::string& path) {
  try {
    const auto in = readFile(boost::filesystem::path(path), std::ios::in);
    std::string line;
    std::getline(*in, line);
    checkHeader(*Json::parse(line));
    while (std::getline(*in, line)) {
      if (line.empty()) continue;
      readRecord(*Json::parse(line));
    }
  } catch (const std::exception& e) {
    throw std::runtime_error("An error occurred while reading '" + path + "': " + e.what());
  }
  return std::make_shared<TokenStaticData>(mWordErrRate, mPercentCorrect, mWordErrFreq, mPhonemeCount);
}

// Only tok is required. A statistic left out of a record gets no entry in its map, and when a
// token appears twice the later record overwrites just the statistics it carries.
void TokenStaticDataDeserializer::readRecord(const Json& record) {
  if (!record.isObject() || !record.hasMember("tok")) {
    throw std::domain_error("Confidence token record missing token ID ('tok') field tok");
  }
  const int64_t id = record.getMember("tok")->asInt64();
  if (id < 0) {
    throw std::domain_error("Token IDs cannot be negative in confidence static data file. Found negative tid " +
                            streamed(id));
  }
  if (record.hasMember("wer")) mWordErrRate[id] = staticDouble(*record.getMember("wer"));
  if (record.hasMember("cor")) mPercentCorrect[id] = staticDouble(*record.getMember("cor"));
  if (record.hasMember("wef")) mWordErrFreq[id] = staticInt(record.getMember("wef")->asInt64());
  if (record.hasMember("nphone")) {
    mPhonemeCount[id] = staticInt(static_cast<int16_t>(record.getMember("nphone")->asInt64()));
  }
}

boost::shared_ptr<TokenStaticData> readTokenStaticData(const std::string& path) {
  util::Stopwatch watch(true);
  const std::shared_ptr<TokenStaticData> data = TokenStaticDataDeserializer().deserialize(path);
  // The deleter below has an empty body; its captured copy of data is what keeps the table alive
  // while boost pointers share it.
  util::logMessage(util::LOG_DEBUG, "Loaded static confidence file " + path + " in " +
                                        std::to_string(watch.elapsedMsec()) + " msec");
  // The cache holds boost pointers; the table stays owned by its std one.
  return boost::shared_ptr<TokenStaticData>(data.get(), [data](TokenStaticData*) {});
}

}  // namespace ravix
