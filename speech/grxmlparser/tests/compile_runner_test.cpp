/*
 * Checks on which thread runWithTimeout runs its work, how errors get back to the caller, and what
 * metricsJson writes. The time-out case uses a worker that can end only by interruption, so its
 * result does not depend on timing. The JSON is read by a separate jq process, which must be
 * installed at the path given.
 */
#include <gtest/gtest.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <string>

#include "port/testing/child.h"
#include "srgs/compile_runner.h"

namespace {

using port::testing::runProgram;

// Waits, interruptibly, until the thread is asked to stop.
void holdUntilInterrupted() {
  // Nothing notifies the condition, and the loop absorbs spurious wake-ups. Boost's wait is an
  // interruption point, so thread_interrupted is the way out.
  boost::mutex lock;
  boost::condition_variable never;
  boost::unique_lock<boost::mutex> hold(lock);
  while (true) never.wait(hold);
}

TEST(CompileRunnerTest, TimeOutsStopTheWorkerAtItsInterruptionPoint) {
  // A zero time-out asks the worker to stop at once; it is held at an
  // interruption point, so the stop is certain.
  bool translated = false;
  try {
    srgs::runWithTimeout(0, [] {
      try {
        holdUntilInterrupted();
      } catch (const boost::thread_interrupted&) {
        throw srgs::GrxmlParserTimeoutException("Stopped.");
      }
    });
  } catch (const srgs::GrxmlParserTimeoutException& error) {
    translated = std::string(error.what()) == "GrxmlParserTimeoutException: Stopped.";
  }
  EXPECT_TRUE(translated) << "the worker's error is raised on the caller";

  boost::thread::id caller = boost::this_thread::get_id(), ran;
  srgs::runWithTimeout(-1, [&] { ran = boost::this_thread::get_id(); });
  EXPECT_EQ(ran, caller) << "no time-out: on the calling thread";
  // Ten minutes, far longer than the body needs, so the time-out plays no part.
  srgs::runWithTimeout(600000, [&] { ran = boost::this_thread::get_id(); });
  EXPECT_NE(ran, caller) << "a time-out: on a worker, which ended before it";
  // Errors keep their kind across the thread however they were thrown.
  EXPECT_THROW(srgs::runWithTimeout(600000, [] { throw srgs::UserErrorException("bad"); }), srgs::UserErrorException);
  // EXPECT_THROW would not accept an error cut down to its base class, so this also shows that the
  // derived type survives.
  EXPECT_THROW(srgs::runWithTimeout(600000, [] { throw srgs::GrxmlParserExceptionSyntaxError("line 2"); }),
               srgs::GrxmlParserExceptionSyntaxError);
}

TEST(CompileRunnerTest, MetricsJsonAsJqReadsIt) {
  // The value of "huge" is 8589934592 + 5; its low 32 bits are 5, the number expected below. The
  // names are given out of order on purpose of the comparison: jq keeps the order it reads, so the
  // sorted names below come from metricsJson.
  const std::string text =
      srgs::metricsJson({{"time_to_serialize_msec", 12}, {"total_compile_and_assemble_time_msec", 40},
                         {"huge", int64_t{1} << 33 | 5}});
  const auto jq = runProgram("/usr/bin/jq", {"-c", "[.object_type_name, .object_type_version, .compile_metrics]"}, text);
  ASSERT_EQ(jq.code, 0) << text;
  EXPECT_EQ(jq.output, "[\"smc_metrics\",1,{\"huge\":5,\"time_to_serialize_msec\":12,"
                       "\"total_compile_and_assemble_time_msec\":40}]\n")
      << "values narrowed to 32 bits";
  EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
}

}  // namespace
