// The broker forms of check and watch, and work, from the command line's
// broker options.
#pragma once

// The broker mode of talvo-spool's commands: its options, and the front-end
// (check, watch) and worker (work) that they start.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spool/filing.h"

namespace talvo::spool {

struct BrokerOptions {
  std::optional<std::string> url;                // --broker
  std::optional<std::string> frontend;           // --frontend, else the host name
  std::optional<std::filesystem::path> ca;       // --broker-ca
  std::optional<std::filesystem::path> metrics;  // --metrics
};

// check --broker: the files through the broker. Throws SpoolError for a bad
// URL, front-end id or folder.
int checkThroughBroker(const BrokerOptions& options, const std::vector<std::filesystem::path>& files,
                       const std::optional<std::filesystem::path>& state, const Folders& folders,
                       const std::optional<std::string>& json);

// watch --broker: the spool through the broker; accepted and rejected
// default to folders in the state folder, as for a local watch.
int watchThroughBroker(const BrokerOptions& options, const std::filesystem::path& spool,
                       const std::filesystem::path& state, Folders folders, const std::optional<std::string>& json);

// work: a checking host.
int workForBroker(const BrokerOptions& options, int workers, const std::filesystem::path& state,
                  const std::filesystem::path& defaultDrive, const std::filesystem::path& talvo,
                  const std::filesystem::path& talvoCommand, bool weakScan);

}  // namespace talvo::spool
