// The command interpreter: its state (environment, errorlevel, echo, the
// batch files running) and the running of tails, lines and commands.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/batch_source.h"
#include "interpreter/command_line.h"
#include "interpreter/substitution.h"
#include "platform/command_tail.h"
#include "platform/dos.h"

namespace talvo::interpreter {

// A batch file being run: where its lines come from, its parameters (%0
// first, as SHIFT leaves them), and the echo state to put back at its end.
struct BatchFrame {
  std::unique_ptr<BatchSource> source;
  std::vector<std::string> parameters;
  bool callerEcho = true;
};

// Errorlevels of commands that cannot run.
inline constexpr int kNotFoundLevel = 127;
inline constexpr int kNotStartedLevel = 126;

// The command interpreter's state and its way of running lines. It writes
// to standard output and reads standard input through the platform only, and
// never ends the process: runTail gives the exit code for the caller to end with.
class Interpreter {
 public:
  explicit Interpreter(platform::Dos& dos);

  // What a command tail asks for: its command line after "/C", or without
  // one, the lines of standard input until its end or EXIT. Gives the last
  // errorlevel.
  int runTail(const platform::CommandTail& tail);

  // Runs a batch file's lines from a source, as if started with these
  // parameters (%0 first). Gives the last errorlevel.
  int runBatch(std::unique_ptr<BatchSource> source, std::vector<std::string> parameters);

  // One line as typed (or from /C): its structure, then each stage with its
  // redirections. Nothing in it is substituted but a FOR variable.
  void runLine(std::string_view line);

  // One command without redirections or pipes: a built-in, or a program
  // looked for as .COM, .EXE, .BAT and then on the host PATH. call: a batch
  // file returns here when it ends (CALL); otherwise a batch file run from a
  // batch file takes its place.
  void runSimple(std::string_view text, bool call = false);

  // FOR %v IN (set) DO command. batchText: the text as the batch file holds it
  // (%%v, parameters and variables still to be substituted).
  int runFor(std::string_view tail, bool batchText);

  // What built-ins work with.
  platform::Dos& dos() { return dos_; }
  void write(std::string_view text);
  void writeLine(std::string_view text = {});
  // Writes the message as a line and gives the errorlevel of a failed command, 1.
  int fail(std::string_view message);
  std::vector<std::string>& environment() { return environment_; }
  void setVariable(std::string_view name, std::string_view value);  // an empty value removes it
  int errorlevel() const { return errorlevel_; }
  bool echo() const { return echo_; }
  void setEcho(bool on) { echo_ = on; }
  bool inBatch() const { return !batches_.empty(); }
  // The prompt as DOS shows it by default: "C:\DIR>".
  std::string prompt();
  // A line from standard input without its line end; nothing at its end.
  std::optional<std::string> readInputLine();
  // Ends the run after the command that is running now.
  void requestExit();
  // Batch control: jump to a label of the running batch file (missing: its
  // message, and the batch file ends); drop %0 so %1 becomes %0.
  int gotoLabel(std::string_view label);
  void shiftParameters();
  // Whether the rest of the current line must not run (GOTO, EXIT, a batch file
  // that took the place of the running one).
  bool lineAbandoned() const { return abandonLine_ || exitRequested_; }

 private:
  void runPipeline(const CommandLine& line, bool batchText);
  void runStage(const SimpleCommand& command, bool batchText, std::string_view pipeInput, std::string_view pipeOutput);
  void runStageText(std::string_view text, bool batchText);
  std::optional<std::string> makePipeFile();
  Substitutions batchSubstitutions() const;

  void runBatchLine(std::string_view raw);
  void startBatch(std::string name, std::vector<std::string> parameters, bool call);
  void runBatches(std::size_t depth);
  void endBatch();

  // A command that is not built in: a batch file or DOS program on the
  // drive, else a host program on the host PATH; else "Bad command or file
  // name".
  void runExternal(std::string_view name, std::string_view tail, bool call);
  void startBatchProgram(std::string_view name, const std::string& program, std::string_view tail, bool call);
  void runDosProgram(const std::string& program, std::string_view tail);
  // The host program that a name without a path stands for: the name as
  // written, then in lower case.
  std::optional<std::string> findHostProgramFor(std::string_view name);
  void runHostProgram(const std::string& program, std::string_view tail);
  // Writes why a command did not run and sets its errorlevel.
  void cannotRun(std::string_view message, int level);
  std::optional<std::string> findProgram(std::string_view name);
  bool isFile(std::string_view name);
  // The host program's arguments for a command tail; nothing when a word
  // names twins, which no host path can stand for.
  std::optional<std::vector<std::string>> hostArguments(std::string_view tail);

  int runInteractive();

  platform::Dos& dos_;
  std::vector<std::string> environment_;
  std::vector<BatchFrame> batches_;
  int errorlevel_ = 0;
  bool echo_ = true;
  bool abandonLine_ = false;
  bool exitRequested_ = false;
  unsigned pipeCounter_ = 0;
};

}  // namespace talvo::interpreter
