#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/spool/broker_kit.h"

namespace talvo::spooltest {
namespace {

using namespace std::chrono_literals;

// A worker of the test's own: it takes the jobs, one at a time.
std::unique_ptr<spool::BrokerLink> jobTaker(const TestBroker& broker) {
  auto link = std::make_unique<spool::BrokerLink>(broker.settings("worker"));
  link->declareShared();
  link->enableConfirms();
  link->qos(1);
  link->consume(spool::kChecksQueue);
  return link;
}

std::optional<spool::Delivery> nextJob(spool::BrokerLink& link) {
  std::optional<spool::Delivery> job;
  for (int i = 0; i < 300 && !job; ++i) job = link.next(200ms);
  return job;
}

// The front-end's link sends its channel's opening, its set-up and its
// first job without waiting in between. The job still reaches a worker only
// once the front-end's result queue is there: a result published the moment
// the job arrives is routed (the publish is mandatory). A set-up the broker
// refuses leaves the job unconfirmed and says why.
TEST(BrokerEarlyResult, JobSentWithItsSetUpFindsItsResultQueue) {
  {
    TestBroker empty;
    spool::BrokerLink front(empty.settings("fe-new"), spool::BrokerLink::Settle::Later);
    front.declareFrontend("fe-new", spool::BrokerLink::Settle::Later);
    front.enableConfirms(spool::BrokerLink::Settle::Later);
    try {
      front.publish(spool::kChecksExchange, "fe-new", spool::jobMessage({"job-0", "a.zip", sha256("a"), "a"}));
      ADD_FAILURE() << "a job was confirmed with no job queue";
    } catch (const spool::BrokerError& error) {
      EXPECT_TRUE(drivetest::contains(error.what(), "NOT_FOUND")) << error.what();
      EXPECT_TRUE(drivetest::contains(error.what(), "declared")) << error.what();
    }
  }
  TestBroker broker;
  auto worker = jobTaker(broker);
  spool::BrokerLink front(broker.settings("fe-new"), spool::BrokerLink::Settle::Later);
  front.declareFrontend("fe-new", spool::BrokerLink::Settle::Later);
  front.enableConfirms(spool::BrokerLink::Settle::Later);
  ASSERT_TRUE(front.publish(spool::kChecksExchange, "fe-new", spool::jobMessage({"job-1", "a.zip", sha256("a"), "a"})));
  auto job = nextJob(*worker);
  ASSERT_TRUE(job);
  spool::CheckResult result;
  EXPECT_TRUE(worker->publish(spool::kResultsExchange, job->routingKey, spool::resultMessage("job-1", result)));
  worker->ack(job->tag);
}

// A result that comes back the moment its job reaches a worker, before any
// check could have run, is filed once, and the one-shot check ends with it.
TEST(BrokerEarlyResult, ResultAtOnceFiledOnceByOneShotCheck) {
  TestBroker broker;
  FrontArea area;
  Folder files;
  auto worker = jobTaker(broker);
  files.write("first.zip", cleanZip());
  std::vector<std::string> args = {kSpool, "check", "--broker", broker.url(), "--frontend", "fe-early"};
  auto filing = area.filing();
  args.insert(args.end(), filing.begin(), filing.end());
  args.push_back((files / "first.zip").string());
  Daemon check(args, area.out / "check.log", Daemon::Program);

  auto job = nextJob(*worker);
  ASSERT_TRUE(job) << check.logText();
  spool::CheckResult result;
  result.worker = "probe/drive-1";
  result.report.outcome.verdict = spool::Verdict::Failed;
  result.report.outcome.failedCheck = "integrity";
  result.report.sha256 = job->message.header("sha256");
  ASSERT_TRUE(
      worker->publish(spool::kResultsExchange, job->routingKey, spool::resultMessage(job->message.messageId, result)));
  worker->ack(job->tag);
  EXPECT_EQ(check.wait(), 1) << check.logText();

  auto lines = area.lines();
  ASSERT_EQ(lines.size(), 1u) << check.logText();
  EXPECT_EQ(lines[0]["verdict"], "failed");
  EXPECT_EQ(lines[0]["worker"], "probe/drive-1");
  EXPECT_EQ(lines[0]["deliveries"], 1);
  EXPECT_EQ(area.rejected.names(), std::set<std::string>{"first.zip"});
  std::ifstream in(area.state / "fe/filed-ids");
  std::string id, more;
  std::getline(in, id);
  EXPECT_EQ(id, job->message.messageId);
  EXPECT_FALSE(std::getline(in, more));
}

}  // namespace
}  // namespace talvo::spooltest
