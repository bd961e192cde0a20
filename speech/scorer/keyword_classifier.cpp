/*
 * Asks an external process to score keyword segments. For a segment, classify builds a JSON
 * request from the segment features and, if a mapper is set, a mapped and perhaps normalised
 * feature vector. The exchange writes it as one line to the process and reads one line back, which
 * must convert to a float. Because requests and replies are paired by line alone, each write is
 * followed by its read.
 */
#include "ravix/scorer/keyword_classifier.h"

#include <pthread.h>
#include <signal.h>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <string>

namespace ravix {
namespace {

// A reply line and its newline.
constexpr std::streamsize kReplyBuffer = 1024;

// While alive, a write to a pipe whose reader has gone fails with EPIPE in
// this thread instead of killing the process, whatever the process's
// SIGPIPE disposition; a SIGPIPE raised meanwhile is taken before the
// thread's mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Noted before blocking, so the destructor can tell a signal that was already waiting from one
    // raised under the guard.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly_, &old_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      const timespec now = {0, 0};
      // The zero timeout makes this a poll: it takes a waiting SIGPIPE and ends as soon as none is
      // left. A signal pending from before is not consumed.
      while (sigtimedwait(&pipeOnly_, nullptr, &now) == SIGPIPE) {
      }
    }
    // Must come after the signal is taken; restoring the mask first would deliver it.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipeOnly_;
  sigset_t old_;
  bool wasPending_ = false;
};

}  // namespace

KeywordSegmentFeatures::~KeywordSegmentFeatures() = default;
KeywordFeatureVector::~KeywordFeatureVector() = default;
KeywordFeatureMapper::~KeywordFeatureMapper() = default;
KeywordFeatureNormalizer::~KeywordFeatureNormalizer() = default;
KeywordClassifier::~KeywordClassifier() = default;

// Missing values give an empty array, not null.
Json::Ptr KeywordFeatureVector::toJson() const {
  Json::Ptr array = Json::newArray();
  if (values_)
    for (float v : *values_) array->appendDouble(v);
  return array;
}

// Wraps the score as a feature vector of length one, so listeners receive it tied to its segment
// and position.
void KeywordClassifier::publishScore(const boost::shared_ptr<KeywordSegmentFeatures>& segmentFeatures,
                                     uint64_t position, float score) const {
  auto values = boost::make_shared<std::vector<float>>(1, score);
  auto vector = boost::make_shared<KeywordFeatureVector>(segmentFeatures, std::move(values));
  publishToAll(std::make_shared<const ClassificationEvent>(std::move(vector), score, 1.0f, position));
}

void ExternalKeywordClassifier::reset() {
  if (mapper_) mapper_->reset();
}

std::string ExternalKeywordClassifier::exchange(const std::string& request) {
  std::ostream& out = process_->toCommand();
  {
    SigpipeGuard guard;
    out << request << '\n';
    // Flushed inside the guard, because buffered bytes may reach the pipe only here, and without
    // the flush the process could wait for a request that never leaves.
    out.flush();
  }
  // One check covers both the write and the flush, since a stream keeps its error state.
  if (!out) throw std::runtime_error("Error writing to pipe; iostream reports an error after attempting to write");
  std::istream& in = process_->fromCommand();
  char line[kReplyBuffer] = {};
  in.getline(line, kReplyBuffer);
  // A line longer than the buffer is cut (getline stops with the buffer
  // full) and then fails the conversion.
  const bool cut = in.fail() && !in.bad() && !in.eof() && in.gcount() == kReplyBuffer - 1;
  if (cut) in.clear();
  if (!in) throw std::runtime_error("Error reading from pipe; iostream reports an error after attempting to read");
  return line;
}

float ExternalKeywordClassifier::classify(const boost::shared_ptr<KeywordSegmentFeatures>& segmentFeatures) {
  // A null segment or a null mapped vector is left out of the request, and the exchange still
  // takes place. The normaliser has an effect only together with a mapper.
  if (!process_) throw std::runtime_error("External classifier has not been initialized");
  Json::Ptr request = Json::newObject();
  if (segmentFeatures) request->addSerializable("KeywordSegmentFeatures", *segmentFeatures);
  if (mapper_) {
    auto vector = mapper_->map(segmentFeatures);
    if (normalizer_) vector = normalizer_->normalize(vector);
    if (vector) request->addSerializable("KeywordFeatureVector", *vector);
  }
  // Declared outside the try block so that the handlers can quote it; it is still empty if the
  // exchange itself failed.
  std::string reply;
  try {
    reply = exchange(request->toString());
    // The whole line must be a number: "0.5" converts, while "0.5 " with a trailing blank does
    // not. The handler for this comes first, as std::exception would catch it too.
    return boost::lexical_cast<float>(reply);
  } catch (const boost::bad_lexical_cast& e) {
    throw std::runtime_error(std::string("Exception converting external KWS classifier output to float. ") +
                             "\nInternal exception: " + e.what() + "\nOutput:\n" + reply + "\n");
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Exception piping data to external KWS classifier. ") +
                             "\nInternal exception: " + e.what() + "\nOutput:\n" + reply + "\n");
  }
}

}  // namespace ravix
