// The tool stages of the check run: the batch files' presence, the integrity
// test, extraction, the virus scan and the archive comment.
#pragma once

#include "check/check_state.h"

namespace talvo::check {

// The batch files must be in the current directory: opened on their channels
// and left open to the end. A missing one ends the run.
void presenceCheck();
// Each gives false when the check failed, having set run.failedCheck.
bool integrityTest(CheckState& run);
bool virusScan(CheckState& run);
// Stages that cannot fail except fatally.
void extraction(const CheckState& run);
void archiveComment(const CheckState& run);
// In the failure report after a found virus: deletes the upload.
void removeInfectedUpload(const CheckState& run);

}  // namespace talvo::check
