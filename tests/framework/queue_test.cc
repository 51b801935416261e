// End-to-end tests of the work queue drain through the test-only tool.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "subprocess.h"

namespace {

using test_support::RunOptions;
using test_support::RunResult;

// The input lines tell the probe which queues to fill. The directory variables are unset so that
// the caller's environment cannot change strings in the output.
RunResult run_queue(const std::string& input) {
  RunOptions options;
  options.args = {"{}", "queue"};
  options.unset_env = {"QOV_INPUT", "QOV_OUTPUT", "QOV_CONFIGS", "QOV_STORAGE", "QOV_TEMP", "QOV_SESSION"};
  options.stdin_data = input;
  return test_support::run_program(PROBE_TOOL, options);
}

// Drops the line feeds, and gives no lines for empty text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The search moves on by one character, so overlapping matches would count separately.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

TEST(WorkQueue, FirstInFirstOutWithItemsAddedDuringTheDrain) {
  // While q0 is handled its "then" value is queued behind q1 and q2, so the chained items come out
  // last. Their value {"x":1} holds no "then", which ends the chain.
  RunResult r = run_queue("{\"t\":\"d\",\"v\":{\"batches\":[[\"q\",3]],\"then\":{\"x\":1}}}\n");
  EXPECT_EQ(r.out,
            "{\"t\":\"d\",\"id\":\"q0\",\"src\":\"qsrc\",\"v\":{\"i\":0,\"then\":{\"x\":1}}}\n"
            "{\"t\":\"d\",\"id\":\"q1\",\"src\":\"qsrc\",\"v\":{\"i\":1,\"then\":{\"x\":1}}}\n"
            "{\"t\":\"d\",\"id\":\"q2\",\"src\":\"qsrc\",\"v\":{\"i\":2,\"then\":{\"x\":1}}}\n"
            "{\"t\":\"d\",\"id\":\"chained\",\"src\":\"\",\"v\":{\"x\":1}}\n"
            "{\"t\":\"d\",\"id\":\"chained\",\"src\":\"\",\"v\":{\"x\":1}}\n"
            "{\"t\":\"d\",\"id\":\"chained\",\"src\":\"\",\"v\":{\"x\":1}}\n");
  // Queue items get no input record.
  EXPECT_EQ(count_of(r.err, "\"type\":\"input\""), 1u);
}

TEST(WorkQueue, UnknownQueueWarnsAndDropsTheItem) {
  RunResult r = run_queue(
      "{\"t\":\"d\",\"v\":{\"batches\":[[\"nosuch\",1],[\"quiet\",1]]}}\n"
      "{\"t\":\"d\",\"v\":{\"batches\":[]}}\n");
  std::vector<std::string> err = lines_of(r.err);
  // Input record, warning, trace, second input record. The numbering runs across batches, so the
  // dropped item was q0 and the handled one is q1. The second input record comes last because the
  // queue is drained before the next line is taken up.
  ASSERT_EQ(err.size(), 4u);
  EXPECT_EQ(err[1], "{\"type\":\"log\",\"level\":\"warn\",\"msg\":\"No processor for queue 'nosuch', dropping item\"}");
  EXPECT_EQ(err[2], "{\"type\":\"trace\",\"id\":\"q1\",\"src\":\"qsrc\",\"labels\":{},\"channel\":\"data\"}");
  EXPECT_EQ(err[3], "{\"type\":\"input\",\"id\":\"\",\"src\":\"\"}");
}

TEST(WorkQueue, ThrowingQueueProcessorIsReportedAndTheDrainGoesOn) {
  RunResult r = run_queue("{\"t\":\"d\",\"v\":{\"batches\":[[\"bad\",1],[\"quiet\",1]]}}\n");
  std::vector<std::string> err = lines_of(r.err);
  // Input record, error, trace: the item behind the failing one is still handled. The error record
  // carries the id and src of the queue item, not those of the line that queued it.
  ASSERT_EQ(err.size(), 3u);
  EXPECT_EQ(err[1],
            "{\"type\":\"error\",\"error\":\"queue processor panicked\",\"input\":{\"i\":0},\"id\":\"q0\",\"src\":\"qsrc\"}");
  EXPECT_EQ(count_of(r.out, "\"t\":\"d\""), 1u);
}

TEST(WorkQueue, DrainLimit) {
  const std::string limit_log = "{\"type\":\"log\",\"level\":\"error\",\"msg\":\"Queue drain hit safety limit\"}\n";
  {
    // Exactly 100000 handled items that empty the queue still log the limit;
    // dropped items for unknown queues do not count towards it.
    RunResult r = run_queue("{\"t\":\"d\",\"v\":{\"batches\":[[\"nosuch\",2],[\"quiet\",100000]]}}\n");
    EXPECT_EQ(count_of(r.out, "\n"), 100000u);
    // The drain at the end of the run finds an empty queue and does not log the limit a second
    // time.
    EXPECT_EQ(count_of(r.err, limit_log), 1u);
    EXPECT_EQ(r.err.substr(r.err.size() - limit_log.size()), limit_log);
  }
  {
    // One item more: it waits for the drain after the next line.
    RunResult r = run_queue(
        "{\"t\":\"d\",\"v\":{\"batches\":[[\"quiet\",100001]]}}\n"
        "{\"t\":\"d\",\"id\":\"next\",\"v\":{\"batches\":[]}}\n");
    // No item is lost at the limit: all 100001 are written in the course of the run.
    EXPECT_EQ(count_of(r.out, "\n"), 100001u);
    // Numbering starts at 0, so q100000 is the 100001st item. It has to come after the input
    // record of the next line, which shows that the first drain stopped and left it in the queue.
    std::string tail = limit_log + "{\"type\":\"input\",\"id\":\"next\",\"src\":\"\"}\n" +
                       "{\"type\":\"trace\",\"id\":\"q100000\",\"src\":\"qsrc\",\"labels\":{},\"channel\":\"data\"}\n";
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  }
  {
    // With no further line, the final drain at the end of the run handles it.
    RunResult r = run_queue("{\"t\":\"d\",\"v\":{\"batches\":[[\"quiet\",100001]]}}\n");
    EXPECT_EQ(count_of(r.out, "\n"), 100001u);
    // The same tail as before but without an input record, as no line stands between the two
    // drains.
    std::string tail = limit_log + "{\"type\":\"trace\",\"id\":\"q100000\",\"src\":\"qsrc\",\"labels\":{},\"channel\":\"data\"}\n";
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  }
}

}  // namespace
