// Cleaning up what a check run leaves on its drive when it stops early.
#pragma once

#include "spool/drive_hold.h"

namespace talvo::spool {

// Removes from the held drive's root whatever a check run leaves behind
// when it stops early: the work directories \90210 and \90218 with all they
// hold, the verdict files TEMP.FIL and TEMP.FI1, and the batch files'
// TEMP.LST and MCSCAN.LOG, in any case of their names. Links are removed,
// never followed. Throws SpoolError when something stays.
void cleanDrive(const DriveHold& drive);

}  // namespace talvo::spool
