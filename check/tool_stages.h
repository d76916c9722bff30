// The tool stages of the check run: the batch files' presence, the integrity
// test, extraction, the virus scan and the archive comment.
#pragma once

namespace talvo::check {

// The batch files must be in the current directory: opened on channels 11 to
// 13 and left open to the end. A missing one ends the run.
void presenceCheck();
// Each gives false when the check failed, having set failedCheck.
bool integrityTest();
bool virusScan();
// Stages that cannot fail except fatally.
void extraction();
void archiveComment();
// In the failure report after a found virus: deletes the upload.
void removeInfectedUpload();

}  // namespace talvo::check
