/*
 * Scores a keyword segment by a blocking exchange with a child process: one line of JSON goes out,
 * one line comes back and is parsed as a float, and failures on either side are rethrown with the
 * reply text attached.
 */
#include "ravix/spotter/external_keyword_classifier.h"

#include <boost/lexical_cast.hpp>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/system/files.h"
#include "ravix/util/json.h"

namespace ravix {
namespace {

// A reply of 1023 characters plus its newline still fits. End of input before any character is a
// failure, but a last line without a newline is accepted.
std::string readReplyLine(std::istream& in) {
  std::vector<char> line(ExternalKeywordClassifier::kMaxReplyBytes, '\0');
  // A line longer than the limit leaves the stream failed too.
  in.getline(line.data(), static_cast<std::streamsize>(line.size()));
  if (in.fail()) throw std::runtime_error("Error reading from pipe; iostream reports an error after attempting to read");
  return std::string(line.data());
}

}  // namespace

float ExternalKeywordClassifier::classify(const Json& segmentFeatures) const {
  if (!process_) throw std::runtime_error("External classifier has not been initialized");
  auto request = Json::newObject();
  request->addMember("KeywordSegmentFeatures", segmentFeatures.deepCopy());
  std::string reply;
  try {
    auto& out = process_->toCommand();
    out << request->toString() << '\n';
    // Without the flush the request could stay in the buffer while the read below waits for its
    // answer.
    out.flush();
    if (!out) throw std::runtime_error("Error writing to pipe; iostream reports an error after attempting to write");
    reply = readReplyLine(process_->fromCommand());
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("Exception piping data to external KWS classifier. ") +
                             "\nInternal exception: " + error.what() + "\nOutput:\n" + reply + "\n");
  }
  try {
    // The whole line must be the number: "0.87" parses, while an empty line or "0.87 " with a
    // trailing space throws.
    return boost::lexical_cast<float>(reply);
  } catch (const boost::bad_lexical_cast& error) {
    throw std::runtime_error(std::string("Exception converting external KWS classifier output to float. ") +
                             "\nInternal exception: " + error.what() + "\nOutput:\n" + reply + "\n");
  }
}

}  // namespace ravix
