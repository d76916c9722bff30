// The check run: the two texts it keeps (upload name, failed check) and the
// run itself, from the banner to the pass or failure report.
#pragma once

#include "services/text.h"

namespace talvo::check {

// The upload name, from the command tail, and the check that failed ("" while
// none has): the check run's two texts, kept for the whole run.
extern services::Text uploadName;
extern services::Text failedCheck;

// The whole check run over the upload that the command tail names; ends the
// run through endRun or fatalError and so never returns.
[[noreturn]] void checkRun();

}  // namespace talvo::check
