// The result log talvo-sy.log: one record line per pass, found virus or
// failed check.
#pragma once

namespace talvo::check {

// Opens talvo-sy.log on channel 3 for appending, for the whole run.
void openResultLog();
// One record line each, written into the log's buffer; the records reach the
// file when the run ends.
void writePassRecord();
void writeInfectedRecord();
void writeFailureRecord();

}  // namespace talvo::check
