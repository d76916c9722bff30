#include <signal.h>
#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/spool/broker_kit.h"

namespace talvo::spooltest {
namespace {

using namespace std::chrono_literals;

// A talvo that checks as the real one does, but first does what the test
// asks: `before` is shell text run with the drive as current directory.
fs::path wrappedTalvo(const Folder& folder, const std::string& before) {
  folder.write("talvo", "#!/bin/sh\n" + before + "\nexec '" + std::string(drivetest::kTalvo) + "' \"$@\"\n");
  fs::permissions(folder / "talvo", fs::perms::owner_all);
  return folder / "talvo";
}

std::size_t claimsIn(const FrontArea& area) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(area.state / "fe/claims", error))
    if (entry.path().extension() == ".zip") ++count;
  return count;
}

// A mixed batch through two checking hosts is filed as a local check files
// it: the same folders, names, verdicts and bytes (a pass stamped), and each
// line says which drive checked it, handed out once. The worker reads its
// password from the file, so that it shows in no process list.
TEST(BrokerRoundTrip, MixedBatchThroughTwoWorkersFiledAsLocally) {
  TestBroker broker;
  WorkArea hostA, hostB;
  FrontArea area;
  Folder files;
  hostA.out.write("password", broker.password() + "\n");
  setenv("TALVO_BROKER_PASSWORD_FILE", (hostA.out / "password").c_str(), 1);
  std::string noPassword = broker.urlFor(broker.user(), "");
  Daemon workerA(hostA.arguments(noPassword), hostA.out / "work.log", Daemon::Program);
  Daemon workerB(hostB.arguments(broker.url()), hostB.out / "work.log", Daemon::Program);
  unsetenv("TALVO_BROKER_PASSWORD_FILE");
  ASSERT_TRUE(workerA.waitForLog("working for")) << workerA.logText();
  ASSERT_TRUE(workerB.waitForLog("working for")) << workerB.logText();
  {
    std::ifstream in("/proc/" + std::to_string(workerA.pid()) + "/cmdline", std::ios::binary);
    std::string commandLine((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(drivetest::contains(commandLine, broker.password()));
  }

  const std::map<std::string, std::pair<std::string, std::string>> batch = {
      {"clean.zip", {cleanZip(), "accepted"}},     {"Früh.zip", {cleanZip("früh\n"), "accepted"}},
      {"damaged.zip", {damagedZip(), "rejected"}}, {"infected.zip", {infectedZip(), "quarantine"}},
      {"climbs.zip", {climbingZip(), "rejected"}}, {"second.zip", {cleanZip("2\n"), "accepted"}}};
  std::vector<std::string> args = {kSpool, "check", "--broker", broker.url(), "--frontend", "fe-1"};
  auto filing = area.filing();
  args.insert(args.end(), filing.begin(), filing.end());
  for (const auto& [name, upload] : batch) {
    files.write(name, upload.first);
    args.push_back((files / name).string());
  }
  Ended ended = drivetest::runProgram(args, spoolEnvironment(), files.path());
  EXPECT_EQ(ended.status, 1) << ended.output;

  auto lines = area.linePerName();
  std::map<std::string, const Folder*> folders = {
      {"accepted", &area.accepted}, {"rejected", &area.rejected}, {"quarantine", &area.quarantine}};
  std::set<std::string> workers;
  for (const auto& [name, upload] : batch) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(lines.contains(name));
    const auto& line = lines[name];
    EXPECT_EQ(line["deliveries"], 1);
    workers.insert(std::string(line["worker"]));
    EXPECT_EQ(line["sha256"], sha256(upload.first));
    EXPECT_EQ(line["filed"], (folders[upload.second]->path() / name).string());
    for (const auto& [folderName, folder] : folders)
      EXPECT_EQ(folder->names().contains(name), folderName == upload.second);
    std::string filed = folders[upload.second]->read(name);
    EXPECT_EQ(line["filed_sha256"], sha256(filed));
    EXPECT_EQ(filed, upload.second == "accepted" ? stampedLike(upload.first, hostA.defaultDrive / "comment.asi")
                                                 : upload.first);
  }
  EXPECT_EQ(lines["clean.zip"]["verdict"], "passed");
  EXPECT_EQ(lines["infected.zip"]["verdict"], "infected");
  EXPECT_EQ(lines["damaged.zip"]["verdict"], "failed");
  EXPECT_EQ(lines["damaged.zip"]["failed_check"], "File Integrity");
  EXPECT_TRUE(files.names().empty());
  EXPECT_EQ(claimsIn(area), 0u);
  for (const auto& worker : workers) EXPECT_TRUE(worker.ends_with("/drive-1")) << worker;
  EXPECT_EQ(workerA.stop(), 0);
  EXPECT_EQ(workerB.stop(), 0);
  auto drive = entriesOf(hostA.state / "host/drive-1");
  drive.insert("talvo-sy.log");
  EXPECT_EQ(drive, kCleanDrive);
}

// A worker killed in the middle of a check gives its job back at once: the
// next worker checks it again from scratch, and every upload is filed once.
// The worker is killed only once the check is under way on it: its talvo
// runs in the drive, with the job's upload in it, and copies that upload
// out, so that the test knows which job was taken and must come again.
TEST(BrokerRoundTrip, WorkerKilledMidCheckEveryUploadFiledOnce) {
  TestBroker broker;
  WorkArea host;
  FrontArea area;
  Folder gate;
  gate.write("gate", "");
  auto slow =
      wrappedTalvo(gate, "if [ -e '" + (gate / "gate").string() + "' ] && [ -n \"$(ls incoming)\" ]; then rm -f '" +
                             (gate / "gate").string() + "'; cat incoming/* >'" + (gate / "taken").string() +
                             "'; echo $$ >'" + (gate / "started").string() + "'; exec sleep 600; fi");
  Daemon frontend(area.watch(broker.url(), "fe-1"), area.out / "fe.log", Daemon::Program);
  std::map<std::string, std::string> uploads;
  for (int i = 0; i < 4; ++i) uploads["upload " + std::to_string(i) + ".zip"] = cleanZip(std::to_string(i));
  std::string taken;
  {
    Daemon first(host.arguments(broker.url(), 1, slow), host.out / "first.log", Daemon::Program);
    ASSERT_TRUE(first.waitForLog("working for")) << first.logText();
    ASSERT_TRUE(frontend.waitForLog("watching")) << frontend.logText();
    for (const auto& [name, bytes] : uploads) area.spoolDir.write(name, bytes);
    ASSERT_TRUE(first.waitFor([&] { return fs::exists(gate / "started") && !gate.read("started").empty(); }))
        << first.logText();
    kill(first.pid(), SIGKILL);
    kill(std::stoi(gate.read("started")), SIGKILL);
    first.wait();
    for (const auto& [name, bytes] : uploads)
      if (bytes == gate.read("taken")) taken = name;
    ASSERT_FALSE(taken.empty()) << "the killed check held none of the uploads";
  }
  waitForFreeDrive(host.state / "host/drive-1");
  Daemon second(host.arguments(broker.url()), host.out / "second.log", Daemon::Program);
  ASSERT_TRUE(frontend.waitFor([&] { return area.lines().size() >= 4; })) << frontend.logText() << second.logText();
  EXPECT_EQ(second.stop(), 0);
  EXPECT_EQ(frontend.stop(), 0);
  auto lines = area.linePerName();
  EXPECT_EQ(area.lines().size(), 4u);
  for (const auto& [name, line] : lines) {
    EXPECT_EQ(line["verdict"], "passed") << name;
    // The job taken by the killed worker was handed out twice: once to it,
    // once to the worker that checked it. Nothing else hands it out again:
    // the front-end's result queue is there before its first job goes, so
    // the result is not refused for want of it.
    EXPECT_EQ(line["deliveries"], name == taken ? 2 : 1) << name;
  }
  EXPECT_EQ(area.accepted.names().size(), 4u);
  EXPECT_EQ(claimsIn(area), 0u);
  auto drive = entriesOf(host.state / "host/drive-1");
  EXPECT_EQ(drive, kCleanDrive);
}

// A job that kills every worker that checks it is dead-lettered by the
// broker after the delivery limit and filed with no verdict into
// quarantine; the uploads beside it pass.
TEST(BrokerRoundTrip, JobThatKillsItsWorkerIsDeadLetteredAndQuarantined) {
  TestBroker broker;
  WorkArea host;
  FrontArea area;
  Folder tools;
  auto deadly = wrappedTalvo(tools, "if grep -qa poison.txt incoming/*; then kill -9 $PPID; exit 1; fi");
  Daemon frontend(area.watch(broker.url(), "fe-1"), area.out / "fe.log", Daemon::Program);
  ASSERT_TRUE(frontend.waitForLog("watching")) << frontend.logText();
  area.spoolDir.write("deadly.zip", drivetest::zipArchive({{"poison.txt", "x\n"}}));
  area.spoolDir.write("fine.zip", cleanZip());
  // The worker is started again each time it dies, as its unit would be.
  int starts = 0;
  while (area.lines().size() < 2 && starts < 8) {
    {
      Daemon worker(host.arguments(broker.url(), 1, deadly.string()), host.out / "work.log", Daemon::Program);
      ++starts;
      worker.waitFor([&] { return area.lines().size() >= 2; });
    }
    waitForFreeDrive(host.state / "host/drive-1");
  }
  ASSERT_EQ(area.lines().size(), 2u) << frontend.logText();
  EXPECT_EQ(frontend.stop(), 0);
  auto lines = area.linePerName();
  EXPECT_EQ(lines["fine.zip"]["verdict"], "passed");
  const auto& dead = lines["deadly.zip"];
  EXPECT_EQ(dead["verdict"], "none");
  EXPECT_EQ(dead["deliveries"], spool::kDeliveryLimit + 1);
  EXPECT_TRUE(drivetest::contains(std::string(dead["message"]), "stopped its workers")) << dead;
  EXPECT_EQ(area.quarantine.names(), std::set<std::string>{"deadly.zip"});
  EXPECT_TRUE(area.rejected.names().empty());
}

// A result that comes twice is filed once, also after the front-end
// started again; a job whose bytes do not match their SHA-256 is never
// checked and comes back as suspect.
TEST(BrokerRoundTrip, DuplicateResultDroppedAndMismatchNeverChecked) {
  TestBroker broker;
  WorkArea host;
  FrontArea area;
  Folder tools;
  auto counting = wrappedTalvo(tools, "echo run >>'" + (tools / "runs").string() + "'");
  Daemon worker(host.arguments(broker.url(), 1, counting.string()), host.out / "work.log", Daemon::Program);
  ASSERT_TRUE(worker.waitForLog("working for")) << worker.logText();

  // A job of the test's own with bytes that are not what its SHA-256 says.
  spool::BrokerLink probe(broker.settings("probe"));
  probe.declareShared();
  probe.declareFrontend("probe");
  probe.enableConfirms();
  ASSERT_TRUE(
      probe.publish(spool::kChecksExchange, "probe",
                    spool::jobMessage({"job-mismatch", "changed.zip", sha256(cleanZip()), cleanZip("changed\n")})));
  probe.consume(spool::resultsQueue("probe"));
  std::optional<spool::Delivery> got;
  for (int i = 0; i < 100 && !got; ++i) got = probe.next(200ms);
  ASSERT_TRUE(got);
  auto result = spool::resultOf(*got);
  ASSERT_TRUE(result);
  EXPECT_EQ(got->message.messageId, "job-mismatch");
  EXPECT_TRUE(result->suspect);
  EXPECT_EQ(result->report.outcome.verdict, spool::Verdict::None);
  EXPECT_FALSE(fs::exists(tools / "runs"));
  probe.ack(got->tag);

  area.spoolDir.write("once.zip", cleanZip());
  std::string id;
  {
    Daemon frontend(area.watch(broker.url(), "fe-1"), area.out / "fe.log", Daemon::Program);
    ASSERT_TRUE(frontend.waitFor([&] { return area.lines().size() >= 1; })) << frontend.logText();
    std::ifstream in(area.state / "fe/filed-ids");
    std::getline(in, id);
    ASSERT_FALSE(id.empty());
    spool::CheckResult again;
    again.report.outcome.verdict = spool::Verdict::Failed;
    again.worker = "forged/drive-9";
    ASSERT_TRUE(probe.publish(spool::kResultsExchange, "fe-1", spool::resultMessage(id, again)));
    ASSERT_TRUE(frontend.waitForLog("dropped")) << frontend.logText();
    EXPECT_EQ(frontend.stop(), 0);
  }
  spool::CheckResult third;
  third.report.outcome.verdict = spool::Verdict::Failed;
  ASSERT_TRUE(probe.publish(spool::kResultsExchange, "fe-1", spool::resultMessage(id, third)));
  {
    Daemon frontend(area.watch(broker.url(), "fe-1"), area.out / "fe2.log", Daemon::Program);
    ASSERT_TRUE(frontend.waitForLog("dropped")) << frontend.logText();
    EXPECT_EQ(frontend.stop(), 0);
  }
  EXPECT_EQ(area.lines().size(), 1u);
  EXPECT_EQ(area.accepted.names(), std::set<std::string>{"once.zip"});
  EXPECT_TRUE(area.rejected.names().empty());
  EXPECT_EQ(worker.stop(), 0);
}

// With the broker away, uploads wait in the front-end's state folder and go
// once it is back: none lost, none filed without a verdict. An upload over
// the broker's message size is filed with no verdict, naming the limit.
TEST(BrokerRoundTrip, BrokerAwayAndBackLosesNothingAndSizeLimitRefused) {
  TestBroker broker;
  WorkArea host;
  FrontArea area;
  Daemon worker(host.arguments(broker.url()), host.out / "work.log", Daemon::Program);
  Daemon frontend(area.watch(broker.url(), "fe-1"), area.out / "fe.log", Daemon::Program);
  ASSERT_TRUE(worker.waitForLog("working for")) << worker.logText();
  ASSERT_TRUE(frontend.waitForLog("watching")) << frontend.logText();
  area.spoolDir.write("before.zip", cleanZip("before\n"));
  ASSERT_TRUE(frontend.waitFor([&] { return area.lines().size() >= 1; })) << frontend.logText();

  broker.ctl({"stop_app"});
  for (int i = 0; i < 5; ++i) area.spoolDir.write("away " + std::to_string(i) + ".zip", cleanZip(std::to_string(i)));
  ASSERT_TRUE(frontend.waitFor([&] { return area.spoolDir.names().empty() && claimsIn(area) == 5; }));
  ASSERT_TRUE(frontend.waitForLog("uploads wait")) << frontend.logText();
  EXPECT_EQ(area.lines().size(), 1u);
  broker.ctl({"start_app"});
  broker.ctl({"await_startup"});
  ASSERT_TRUE(frontend.waitFor([&] { return area.lines().size() >= 6; })) << frontend.logText() << worker.logText();

  // Random bytes do not compress: the message is over the node's 1 MiB.
  std::string big(1200 * 1024, '\0');
  std::mt19937 random(7);
  for (char& c : big) c = static_cast<char>(random());
  area.spoolDir.write("big.zip", drivetest::zipArchive({{"noise.bin", big}}));
  ASSERT_TRUE(frontend.waitFor([&] { return area.lines().size() >= 7; })) << frontend.logText();
  EXPECT_EQ(frontend.stop(), 0) << frontend.logText();
  EXPECT_EQ(worker.stop(), 0) << worker.logText();

  auto lines = area.linePerName();
  EXPECT_EQ(area.lines().size(), 7u);
  for (const auto& [name, line] : lines)
    if (name != "big.zip") {
      EXPECT_EQ(line["verdict"], "passed") << name << line;
    }
  EXPECT_EQ(lines["big.zip"]["verdict"], "none");
  EXPECT_TRUE(drivetest::contains(std::string(lines["big.zip"]["message"]), "1048576")) << lines["big.zip"];
  EXPECT_EQ(area.rejected.names(), std::set<std::string>{"big.zip"});
  EXPECT_EQ(area.accepted.names().size(), 6u);
  EXPECT_EQ(claimsIn(area), 0u);
}

}  // namespace
}  // namespace talvo::spooltest
