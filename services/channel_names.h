// A channel's file name resolved to a full "C:\DIR\NAME" path, or the error
// the open ends the run with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "services/run_errors.h"
#include "services/text.h"

namespace talvo::services {

struct ChannelName {
  Text path;            // "C:\DIR\NAME", letters in capitals
  bool device = false;  // a device name ("COM1:"), refused after the number checks
};

// Resolves a channel's file name against the drive and its current directory
// (std::nullopt when it cannot be learnt). Errors: BadFileNameOrNumber,
// BadFileName, DeviceUnavailable. Pure.
std::variant<ChannelName, RunError> resolveChannelName(std::string_view name, char drive,
                                                       std::optional<std::string_view> currentDirectory);

}  // namespace talvo::services
