// The work directory \90210 that the upload is extracted into, and its
// clean-up after the scan.
#pragma once

namespace talvo::check {

// Makes the work directory \90210; one left from an earlier run ends the run.
void createWorkDirectory();
// Empties \90210 with an unattended wildcard delete, answered from a file in
// \90218, and removes both directories.
void cleanUpWorkDirectory();

}  // namespace talvo::check
