#pragma once

// The check run's state, in one place: the two texts that its statements
// keep for the whole run, and the channels that its files are open on.

#include "services/text.h"

namespace talvo::check {

struct CheckState {
  // The upload name, from the command tail.
  services::Text uploadName;
  // The check that failed: "" while none has.
  services::Text failedCheck;
};

// The channels. The result log and the batch files stay open for the whole
// run; each verdict file is open only while its stage reads it.
inline constexpr int kResultLogChannel = 3;
inline constexpr int kScanVerdictChannel = 4;
inline constexpr int kTestVerdictChannel = 9;
inline constexpr int kScanBatchChannel = 11;
inline constexpr int kTestBatchChannel = 12;
inline constexpr int kExtractBatchChannel = 13;

}  // namespace talvo::check
