// The check run: the two texts it keeps (upload name, failed check) and the
// run itself, from the banner to the pass or failure report.
#pragma once

namespace talvo::check {

// The whole check run over the upload that the command tail names; ends the
// run through endRun or fatalError and so never returns.
[[noreturn]] void checkRun();

}  // namespace talvo::check
