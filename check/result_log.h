// The result log talvo-sy.log: one record line per pass, found virus or
// failed check.
#pragma once

#include "check/check_state.h"

namespace talvo::check {

// Opens talvo-sy.log on its channel for appending, for the whole run.
void openResultLog();
// One record line each, written into the log's buffer; the records reach the
// file when the run ends.
void writePassRecord(const CheckState& run);
void writeInfectedRecord(const CheckState& run);
void writeFailureRecord(const CheckState& run);

}  // namespace talvo::check
