#pragma once

// What the broker tests share: the private broker node that the CTest
// fixture started (its ports and its rabbitmqctl), a fresh vhost and users
// for each test, and the command lines of a worker and a front-end.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "spool/broker_link.h"
#include "spool/broker_result.h"
#include "tests/spool/spool_kit.h"

namespace talvo::spooltest {

inline std::map<std::string, std::string> brokerNode() {
  std::map<std::string, std::string> values;
  std::ifstream in(fs::path(TALVO_BROKER_NODE_DIR) / "node.env");
  for (std::string line; std::getline(in, line);) {
    auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// A vhost of the test's own on the fixture's node, with a user "talvo"
// that may do everything in it; removed at the end.
class TestBroker {
 public:
  TestBroker() : node_(brokerNode()) {
    if (node_.empty()) throw std::runtime_error("no test broker: run the tests through ctest, whose fixture starts it");
    std::mt19937_64 random(std::random_device{}());
    vhost_ = "test-" + std::to_string(random() % 1000000000);
    ctl({"add_vhost", vhost_});
    addUser("talvo", "secret-" + vhost_, ".*", ".*", ".*");
  }
  ~TestBroker() { ctl({"delete_vhost", vhost_}); }
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  // rabbitmqctl against the node; throws when it fails.
  std::string ctl(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"/usr/lib/rabbitmq/bin/rabbitmqctl", "-n", node_.at("TALVO_TEST_NODE")});
    Ended ended = drivetest::runProgram(
        arguments,
        {"HOME=" + node_.at("TALVO_TEST_HOME"), "ERL_EPMD_PORT=" + node_.at("TALVO_TEST_EPMD_PORT"),
         "PATH=/usr/bin:/bin", "LANG=C.UTF-8"},
        fs::temp_directory_path());
    if (ended.status != 0) throw std::runtime_error("rabbitmqctl failed: " + ended.output);
    return ended.output;
  }
  // A user named after this vhost, with these permission patterns in it.
  std::string addUser(const std::string& name, const std::string& password, const std::string& configure,
                      const std::string& write, const std::string& read) {
    std::string user = name == "talvo" ? vhost_ + "-talvo" : vhost_ + "-" + name;
    ctl({"add_user", user, password});
    ctl({"set_permissions", "-p", vhost_, user, configure, write, read});
    users_.push_back(user);
    return user;
  }
  std::string user() const { return vhost_ + "-talvo"; }
  std::string password() const { return "secret-" + vhost_; }
  std::string url() const { return urlFor(user(), password()); }
  std::string urlFor(const std::string& user, const std::string& password, bool tls = false,
                     const std::string& host = "127.0.0.1") const {
    return std::string(tls ? "amqps://" : "amqp://") + user + (password.empty() ? "" : ":" + password) + "@" + host +
           ":" + node_.at(tls ? "TALVO_TEST_TLS_PORT" : "TALVO_TEST_AMQP_PORT") + "/" + vhost_;
  }
  const std::string& vhost() const { return vhost_; }
  std::string ca() const { return node_.at("TALVO_TEST_CA"); }
  spool::BrokerSettings settings(const std::string& frontend = "probe") const {
    spool::BrokerSettings settings;
    settings.url = spool::parseBrokerUrl(url(), nullptr);
    settings.frontend = frontend;
    return settings;
  }

 private:
  std::map<std::string, std::string> node_;
  std::string vhost_;
  std::vector<std::string> users_;
};

// Waits until no process holds the drive any more: what a killed check
// started may hold it for a moment after the kill.
inline void waitForFreeDrive(const fs::path& drive) {
  int fd = open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  auto deadline = std::chrono::steady_clock::now() + testkit::kGenerousBound;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  close(fd);
}

// A checking host's folders and its command line.
struct WorkArea {
  Folder state, defaultDrive, out;
  WorkArea() { copyDefaultDrive(defaultDrive.path()); }
  std::vector<std::string> arguments(const std::string& url, int workers = 1,
                                     const std::string& talvo = drivetest::kTalvo) const {
    return {kSpool,
            "work",
            "--broker",
            url,
            "--workers",
            std::to_string(workers),
            "--state",
            (state / "host").string(),
            "--default-drive",
            defaultDrive.path().string(),
            "--talvo-command",
            drivetest::kTalvoCommand,
            "--talvo",
            talvo};
  }
};

// A front-end's folders and the filing options of a command line.
struct FrontArea {
  Folder spoolDir, state, accepted, rejected, quarantine, out;
  std::vector<std::string> filing() const {
    return {"--state",      (state / "fe").string(),   "--json",     (out / "lines.json").string(),
            "--accepted",   accepted.path().string(),  "--rejected", rejected.path().string(),
            "--quarantine", quarantine.path().string()};
  }
  std::vector<std::string> watch(const std::string& url, const std::string& frontend) const {
    std::vector<std::string> args = {kSpool,       "watch", spoolDir.path().string(), "--broker", url,
                                     "--frontend", frontend};
    auto more = filing();
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::vector<nlohmann::json> lines() const {
    std::error_code error;
    return fs::exists(out / "lines.json", error) ? jsonLines(out / "lines.json") : std::vector<nlohmann::json>{};
  }
  // The line of each file name, and that each has exactly one.
  std::map<std::string, nlohmann::json> linePerName() const {
    std::map<std::string, nlohmann::json> byName;
    for (const auto& line : lines()) {
      auto name = fs::path(std::string(line["file"])).filename().string();
      EXPECT_FALSE(byName.contains(name)) << "two lines for " << name;
      byName[name] = line;
    }
    return byName;
  }
};

}  // namespace talvo::spooltest
