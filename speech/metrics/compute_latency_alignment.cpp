#include "ravix/metrics/compute_latency_alignment.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "ravix/metrics/latency_event_stores.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr int64_t kAlignmentNsPerUsec = 1000;
using Event = FrameHistoryMetricsEvent;

std::string threadText(pthread_t thread) {
  if (thread == pthread_t()) return "{Not-any-thread}";
  std::ostringstream out;
  out << std::hex << static_cast<unsigned long>(thread);
  return out.str();
}

template <typename T>
std::string text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

bool isResume(const Event& e) { return e.milestone() == Event::FRAME_HISTORY_RESUME; }

void warn(const std::string& message) { util::logMessage(util::LOG_WARN, message); }

}  // namespace

std::ostream& operator<<(std::ostream& out, const ComputeLatencySegment& segment) {
  return out << "(" << segment.begin << "," << segment.end << ")";
}

void ComputeLatencyAlignmentCalculator::visit(const FrameHistoryMetricsEvent& event) {
  threads_[event.thread()].insert(event);
}

bool ComputeLatencyAlignmentCalculator::validate() const {
  for (const auto& thread : threads_) {
    const std::string t = threadText(thread.first);
    const Event* previous = nullptr;
    for (const Event& e : thread.second) {
      if (!previous) {
        if (!isResume(e)) {
          warn("First event " + text(e) + " on thread " + t + " is not FRAME_HISTORY_RESUME");
          return false;
        }
      } else if (isResume(*previous)) {
        if (e.frameIndex() != previous->frameIndex()) {
          warn("Event " + text(e) + " on thread " + t + " does not have expected frame index " +
               std::to_string(previous->frameIndex()) + "(previous event was " + text(*previous) + ")");
          return false;
        }
        if (isResume(e)) {
          warn("Event " + text(e) + " on thread " + t +
               " follows FRAME_HISTORY_RESUME without intervening FRAME_HISTORY_BREAK (previous event was " +
               text(*previous) + ")");
          return false;
        }
      } else if (!isResume(e)) {
        warn("Event " + text(e) + " on thread " + t + " immediately follows " + text(*previous) +
             " but is not FRAME_HISTORY_RESUME");
        return false;
      }
      previous = &e;
    }
  }
  return true;
}

ComputeLatencyAlignmentCalculator::Segments ComputeLatencyAlignmentCalculator::buildSegments() const {
  Segments segments;
  for (const auto& thread : threads_) {
    ComputeLatencySegment* previous = nullptr;
    for (auto it = thread.second.begin(); it != thread.second.end();) {
      const Event& b = *it;
      if (b.milestone() != Event::FRAME_HISTORY_RESUME) {
        RAVIX_THROW_AT("assertion \"b.getMilestone() == FRAME_HISTORY_RESUME\" failed");
      }
      auto endIt = std::find_if(std::next(it), thread.second.end(), [](const Event& e) { return !isResume(e); });
      if (endIt == thread.second.end()) break;
      const Event& e = *endIt;
      if (b.frameIndex() != e.frameIndex()) RAVIX_THROW_AT("assertion \"b.getFrameIndex() == e.getFrameIndex()\" failed");
      auto& frame = segments[b.frameIndex()];
      frame.emplace_back(b, e);
      if (previous) frame.back().priors.push_back(previous);
      previous = &frame.back();
      it = std::next(endIt);
    }
  }
  return segments;
}

void ComputeLatencyAlignmentCalculator::linkStages(Segments& segments) {
  for (auto& frame : segments) {
    auto& deque = frame.second;
    for (size_t i = 0; i < deque.size(); ++i) {
      for (size_t j = i + 1; j < deque.size(); ++j) {
        ComputeLatencySegment& r = deque[i];
        ComputeLatencySegment& p = deque[j];
        const bool rFeedsP = r.end.name() == p.begin.name();
        const bool pFeedsR = r.begin.name() == p.end.name();
        if (rFeedsP && pFeedsR) {
          throw std::runtime_error("Segments are mutually prior: " + text(r) + " and " + text(p));
        }
        if (rFeedsP) p.priors.push_back(&r);
        if (pFeedsR) r.priors.push_back(&p);
      }
    }
  }
}

void ComputeLatencyAlignmentCalculator::applyDurations(Segments& segments, Clock clock) {
  for (auto& frame : segments) {
    for (auto& s : frame.second) {
      const int64_t usec = clock == Clock::WALL ? durationUsec(s.begin.timestampNs(), s.end.timestampNs())
                                                : durationUsec(s.begin.threadCpuNs(), s.end.threadCpuNs());
      s.finish = s.start + usec * kAlignmentNsPerUsec;
    }
  }
}

void ComputeLatencyAlignmentCalculator::resolve(Segments& segments) {
  for (auto& frame : segments) {
    for (auto& root : frame.second) {
      if (root.state == ComputeLatencySegment::DONE) continue;
      std::vector<ComputeLatencySegment*> stack{&root};
      while (!stack.empty()) {
        ComputeLatencySegment* r = stack.back();
        if (r->state == ComputeLatencySegment::DONE) {
          stack.pop_back();
          continue;
        }
        r->state = ComputeLatencySegment::NOT_VISITED;
        bool pending = false;
        for (ComputeLatencySegment* p : r->priors) {
          switch (p->state) {
            case ComputeLatencySegment::NOT_VISITED:
              stack.push_back(p);
              pending = true;
              break;
            case ComputeLatencySegment::DONE:
              if (p->finish > r->start) {
                r->finish += p->finish - r->start;
                r->start = p->finish;
              }
              break;
            case ComputeLatencySegment::IN_PROGRESS:
              throw std::runtime_error("Segments are (indirectly) mutually prior: " + text(*p) + " and " + text(*r));
          }
        }
        if (pending) {
          r->state = ComputeLatencySegment::IN_PROGRESS;
        } else {
          r->state = ComputeLatencySegment::DONE;
          stack.pop_back();
        }
      }
    }
  }
}

std::pair<int64_t, int64_t> ComputeLatencyAlignmentCalculator::frameSpan(const Segments& segments, uint64_t frame) {
  const auto found = segments.find(frame);
  if (found == segments.end() || found->second.empty()) {
    throw std::runtime_error("No frame history resume event on frame " + std::to_string(frame));
  }
  int64_t start = found->second.front().start, finish = found->second.front().finish;
  for (const auto& s : found->second) {
    start = std::min(start, s.start);
    finish = std::max(finish, s.finish);
  }
  return {start, finish};
}

}  // namespace ravix
