#include <signal.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/spool/broker_kit.h"

namespace talvo::spooltest {
namespace {

using namespace std::chrono_literals;

// The broker permissions the README gives: a front-end publishes jobs under
// its own id and reads only its own results; a worker reads jobs and
// publishes results.
std::string addFrontendUser(TestBroker& broker, const std::string& id) {
  std::string user = broker.addUser(id, "pw-" + id, "^talvo\\.(results|dead)\\." + id + "$",
                                    "^talvo\\.checks$|^talvo\\.(results|dead)\\." + id + "$",
                                    "^talvo\\.(results|dead)$|^talvo\\.(results|dead)\\." + id + "$");
  broker.ctl({"set_topic_permissions", "-p", broker.vhost(), user, "talvo.checks", "^" + id + "$", "^$"});
  broker.ctl({"set_topic_permissions", "-p", broker.vhost(), user, "talvo.results", "^$", "^" + id + "$"});
  broker.ctl({"set_topic_permissions", "-p", broker.vhost(), user, "talvo.dead", "^$", "^" + id + "$"});
  return user;
}

std::string addWorkerUser(TestBroker& broker) {
  return broker.addUser("worker", "pw-worker", "^talvo\\.(checks|results|dead)$", "^talvo\\.(checks|results|dead)$",
                        "^talvo\\.checks$");
}

std::vector<std::string> checkCommand(const std::string& url, const std::string& frontend, const FrontArea& area,
                                      const std::vector<fs::path>& files) {
  std::vector<std::string> args = {kSpool, "check", "--broker", url, "--frontend", frontend};
  auto filing = area.filing();
  args.insert(args.end(), filing.begin(), filing.end());
  for (const auto& file : files) args.push_back(file.string());
  return args;
}

// Two front-ends on one broker, each a user of its own, never see each
// other's uploads or results: each files exactly its own, and neither can
// read the other's results nor publish jobs whose results would go there.
TEST(BrokerBoundary, TwoFrontendsApartUnderTheirOwnUsers) {
  TestBroker broker;
  std::string a = addFrontendUser(broker, "fe-a"), b = addFrontendUser(broker, "fe-b");
  std::string worker = addWorkerUser(broker);
  WorkArea host;
  Daemon work(host.arguments(broker.urlFor(worker, "pw-worker"), 2), host.out / "work.log", Daemon::Program);
  ASSERT_TRUE(work.waitForLog("working for")) << work.logText();
  FrontArea areaA, areaB;
  Folder files;
  files.write("a.zip", cleanZip("a\n"));
  files.write("b.zip", damagedZip());
  Daemon checkA(checkCommand(broker.urlFor(a, "pw-fe-a"), "fe-a", areaA, {files / "a.zip"}), areaA.out / "check.log",
                Daemon::Program);
  Daemon checkB(checkCommand(broker.urlFor(b, "pw-fe-b"), "fe-b", areaB, {files / "b.zip"}), areaB.out / "check.log",
                Daemon::Program);
  // Bounded: a check that has not ended by then is stopped.
  checkA.waitFor([] { return false; });
  checkB.waitFor([] { return false; });
  EXPECT_EQ(checkA.stop(), 0) << checkA.logText();
  EXPECT_EQ(checkB.stop(), 1) << checkB.logText();
  EXPECT_EQ(areaA.accepted.names(), std::set<std::string>{"a.zip"});
  EXPECT_EQ(areaB.rejected.names(), std::set<std::string>{"b.zip"});
  EXPECT_EQ(areaA.lines().size(), 1u);
  EXPECT_EQ(areaB.lines().size(), 1u);
  EXPECT_TRUE(areaA.rejected.names().empty());
  EXPECT_TRUE(areaB.accepted.names().empty());

  auto asA = broker.settings("fe-a");
  asA.url = spool::parseBrokerUrl(broker.urlFor(a, "pw-fe-a"), nullptr);
  {
    spool::BrokerLink link(asA);
    EXPECT_THROW(link.consume(spool::resultsQueue("fe-b")), spool::BrokerError);
  }
  {
    spool::BrokerLink link(asA);
    EXPECT_THROW(link.declareFrontend("fe-b"), spool::BrokerError);
  }
  {
    spool::BrokerLink link(asA);
    link.enableConfirms();
    EXPECT_THROW(link.publish(spool::kChecksExchange, "fe-b", spool::jobMessage({"forged", "x.zip", sha256("x"), "x"})),
                 spool::BrokerError);
  }
  EXPECT_EQ(work.stop(), 0);
}

// TLS: against the node's certificate, made by the test's own authority, a
// link verified with that authority works; one whose host name the
// certificate does not name, and one verified against the system's
// authorities, are refused and nothing is checked. The worker's metrics
// file counts the mixed batch it checked.
TEST(BrokerBoundary, TlsVerifiedOrRefusedAndMetricsCounted) {
  TestBroker broker;
  WorkArea host;
  FrontArea area;
  Folder files;
  auto args = host.arguments(broker.urlFor(broker.user(), broker.password(), true, "localhost"));
  args.insert(args.end(), {"--broker-ca", broker.ca(), "--metrics", (host.out / "talvo.prom").string()});
  Daemon work(args, host.out / "work.log", Daemon::Program);
  ASSERT_TRUE(work.waitForLog("working for")) << work.logText();
  for (const auto& [name, bytes] : std::map<std::string, std::string>{{"clean.zip", cleanZip()},
                                                                      {"other.zip", cleanZip("2\n")},
                                                                      {"damaged.zip", damagedZip()},
                                                                      {"infected.zip", infectedZip()}})
    files.write(name, bytes);
  auto tlsUrl = broker.urlFor(broker.user(), broker.password(), true, "localhost");
  auto command = checkCommand(
      tlsUrl, "fe-1", area, {files / "clean.zip", files / "other.zip", files / "damaged.zip", files / "infected.zip"});
  command.insert(command.end() - 4, {"--broker-ca", broker.ca()});
  Ended ended = drivetest::runProgram(command, spoolEnvironment(), files.path());
  EXPECT_EQ(ended.status, 1) << ended.output << work.logText();
  EXPECT_EQ(area.accepted.names(), (std::set<std::string>{"clean.zip", "other.zip"}));

  std::string metrics = host.out.read("talvo.prom");
  for (const char* line :
       {"talvo_spool_checks_total{role=\"worker\",verdict=\"passed\"} 2",
        "talvo_spool_checks_total{role=\"worker\",verdict=\"failed\"} 1",
        "talvo_spool_checks_total{role=\"worker\",verdict=\"infected\"} 1",
        "talvo_spool_checks_total{role=\"worker\",verdict=\"none\"} 0",
        "talvo_spool_deliveries_total{role=\"worker\"} 4", "talvo_spool_check_seconds_count{role=\"worker\"} 4",
        "talvo_spool_queue_wait_seconds_count{role=\"worker\"} 4"})
    EXPECT_TRUE(drivetest::contains(metrics, line)) << line << "\n" << metrics;

  // Refused: a host name the certificate does not name; no authority given.
  struct Case {
    std::string url;
    bool withCa;
  };
  for (const auto& refused :
       {Case{broker.urlFor(broker.user(), broker.password(), true, "127.0.0.1"), true}, Case{tlsUrl, false}}) {
    SCOPED_TRACE(refused.url);
    FrontArea other;
    files.write("late.zip", cleanZip("late\n"));
    auto late = checkCommand(refused.url, "fe-2", other, {files / "late.zip"});
    if (refused.withCa) late.insert(late.end() - 1, {"--broker-ca", broker.ca()});
    Daemon check(late, other.out / "check.log", Daemon::Program);
    ASSERT_TRUE(check.waitForLog("cannot reach the broker")) << check.logText();
    check.stop();
    EXPECT_TRUE(other.lines().empty());
    EXPECT_TRUE(other.accepted.names().empty());
    fs::remove_all(other.state / "fe");
  }
  EXPECT_EQ(work.stop(), 0);
}

// A worker that hangs on a check is handed back at the broker's consumer
// timeout (a short one on the test's node): another worker checks the
// upload, handed out twice, and it is filed once. The job comes back while
// the hung worker's connection is still up: it answers the broker's close
// of its channel, rather than holding the job until its link is dropped.
TEST(BrokerBoundary, HungWorkerHandedBackAtConsumerTimeout) {
  TestBroker broker;
  WorkArea hungHost, host;
  FrontArea area;
  Folder gate;
  gate.write("talvo", "#!/bin/sh\necho $$ >'" + (gate / "started").string() + "'\nexec sleep 600\n");
  fs::permissions(gate / "talvo", fs::perms::owner_all);
  Daemon hung(hungHost.arguments(broker.url(), 1, (gate / "talvo").string()), hungHost.out / "work.log",
              Daemon::Program);
  ASSERT_TRUE(hung.waitForLog("working for")) << hung.logText();
  Daemon frontend(area.watch(broker.url(), "fe-1"), area.out / "fe.log", Daemon::Program);
  ASSERT_TRUE(frontend.waitForLog("watching")) << frontend.logText();
  area.spoolDir.write("slow.zip", cleanZip());
  ASSERT_TRUE(hung.waitFor([&] { return fs::exists(gate / "started") && !gate.read("started").empty(); }));
  Daemon work(host.arguments(broker.url()), host.out / "work.log", Daemon::Program);
  ASSERT_TRUE(frontend.waitFor([&] { return area.lines().size() >= 1; })) << hung.logText() << work.logText();
  // Two links of the front-end, one of each worker (the node's other
  // connections are other tests').
  std::istringstream connections(broker.ctl({"list_connections", "-q", "--no-table-headers", "vhost"}));
  int here = 0;
  for (std::string vhost; std::getline(connections, vhost);) here += vhost == broker.vhost();
  EXPECT_EQ(here, 4);
  kill(std::stoi(gate.read("started")), SIGKILL);
  ASSERT_TRUE(hung.waitForLog("consumer timeout")) << hung.logText();
  EXPECT_EQ(hung.stop(), 0);
  EXPECT_EQ(work.stop(), 0);
  EXPECT_EQ(frontend.stop(), 0);
  auto lines = area.linePerName();
  EXPECT_EQ(area.lines().size(), 1u);
  EXPECT_EQ(lines["slow.zip"]["verdict"], "passed");
  EXPECT_EQ(lines["slow.zip"]["deliveries"], 2);
  EXPECT_EQ(area.accepted.names(), std::set<std::string>{"slow.zip"});
}

}  // namespace
}  // namespace talvo::spooltest
