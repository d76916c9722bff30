// Interpreter: tails, lines, pipes through temporary PIPEn.$$$ files,
// redirections, batch files with GOTO and CALL, and the interactive loop.
#include "interpreter/interpreter.h"

#include <algorithm>
#include <array>

#include "interpreter/command_table.h"
#include "interpreter/messages.h"
#include "interpreter/names.h"
#include "interpreter/redirection.h"
#include "platform/files/dos_names.h"
#include "platform/host/environment.h"

namespace talvo::interpreter {
namespace {

using platform::kStandardInput;
using platform::kStandardOutput;

// DOS keeps a batch file's context in memory; this bounds the nesting of CALLs
// as the memory did, so that a batch file calling itself ends.
constexpr std::size_t kMaxBatchNesting = 64;

bool isLabelLine(std::string_view text) {
  text = skipDelimiters(text);
  return !text.empty() && text[0] == ':';
}

bool startsWithFor(std::string_view text) {
  CommandWord word = splitCommandWord(text);
  return platform::equalNoCase(word.name, "FOR");
}

}  // namespace

Interpreter::Interpreter(platform::Dos& dos) : dos_(dos), environment_(dos.environment()) {}

int Interpreter::runTail(const platform::CommandTail& tail) {
  auto line = tail.commandLine();
  if (!line) return runInteractive();
  runLine(*line);
  return errorlevel_;
}

int Interpreter::runInteractive() {
  bool console = dos_.isConsole(kStandardInput);
  while (!exitRequested_) {
    if (console) write("\r\n" + prompt());
    auto line = readInputLine();
    if (!line) break;
    runLine(*line);
  }
  return errorlevel_;
}

int Interpreter::runBatch(std::unique_ptr<BatchSource> source, std::vector<std::string> parameters) {
  // The echo state goes into the frame before echo is switched on; endBatch puts it back.
  batches_.push_back({std::move(source), std::move(parameters), echo_});
  echo_ = true;
  runBatches(batches_.size());
  return errorlevel_;
}

void Interpreter::runLine(std::string_view line) {
  // A GOTO on the line before may have left this set, and lineAbandoned would then skip every
  // stage.
  abandonLine_ = false;
  std::string_view text = skipBlanks(line);
  if (!text.empty() && text[0] == '@') text.remove_prefix(1);
  if (isLabelLine(text)) return;
  runPipeline(parseCommandLine(text), false);
}

void Interpreter::runBatchLine(std::string_view raw) {
  abandonLine_ = false;
  std::string_view text = skipBlanks(raw);
  if (isLabelLine(text)) return;
  bool quiet = !text.empty() && text[0] == '@';
  if (quiet) text.remove_prefix(1);
  if (skipDelimiters(text).empty()) return;
  if (echo_ && !quiet) write("\r\n" + prompt() + substitute(text, batchSubstitutions()) + "\r\n");
  // The line is split before anything is substituted, so a "|" or ">" in a variable's value adds
  // no stage or redirection. Each stage substitutes its own text when it starts, and so sees a SET
  // made by an earlier stage.
  runPipeline(parseCommandLine(text), true);
}

Substitutions Interpreter::batchSubstitutions() const {
  Substitutions with;
  with.batch = true;
  with.environment = environment_;
  if (!batches_.empty()) with.parameters = batches_.back().parameters;
  return with;
}

// Stages run one after another, each to its end, joined by files. For "A | B | C" with a fresh
// counter, A writes PIPE1.$$$, B reads it and writes PIPE2.$$$, and C reads that. Each file is
// deleted once the stage that reads it has returned.
void Interpreter::runPipeline(const CommandLine& line, bool batchText) {
  if (line.error != LineError::None) {
    errorlevel_ = fail(messages::kSyntaxError);
    return;
  }
  std::string pipeInput;
  for (std::size_t i = 0; i < line.commands.size() && !lineAbandoned(); ++i) {
    std::string pipeOutput;
    if (i + 1 < line.commands.size()) {
      auto made = makePipeFile();
      if (!made) {
        errorlevel_ = fail(messages::kFileCreationError);
        break;
      }
      pipeOutput = *made;
    }
    runStage(line.commands[i], batchText, pipeInput, pipeOutput);
    if (!pipeInput.empty()) (void)dos_.deleteFile(pipeInput);
    pipeInput = pipeOutput;
  }
  // Empty after the last stage; it can still name a file when GOTO, EXIT or a failed makePipeFile
  // ended the loop early.
  if (!pipeInput.empty()) (void)dos_.deleteFile(pipeInput);
}

void Interpreter::runStage(const SimpleCommand& command, bool batchText, std::string_view pipeInput,
                           std::string_view pipeOutput) {
  Redirector redirector(dos_);
  bool outputRedirected = false;
  if (!pipeInput.empty() && !redirector.apply(RedirectionKind::Input, pipeInput)) {
    errorlevel_ = fail(messages::kFileNotFound);
    return;
  }
  // Inputs first: a missing input file stops the command before an output file is made.
  std::vector<Redirection> redirections = command.redirections;
  // The order within each kind is kept: "> A < B > C" is applied as "< B", "> A", "> C".
  std::stable_partition(redirections.begin(), redirections.end(),
                        [](const Redirection& r) { return r.kind == RedirectionKind::Input; });
  for (const Redirection& redirection : redirections) {
    std::string name = batchText ? substitute(redirection.name, batchSubstitutions()) : redirection.name;
    if (name.empty() || !redirector.apply(redirection.kind, name)) {
      errorlevel_ =
          fail(redirection.kind == RedirectionKind::Input ? messages::kFileNotFound : messages::kFileCreationError);
      return;
    }
    outputRedirected = outputRedirected || redirection.kind != RedirectionKind::Input;
  }
  // A stage's own output redirection wins over the pipe; the next stage then reads an empty pipe.
  if (!pipeOutput.empty() && !outputRedirected && !redirector.apply(RedirectionKind::Output, pipeOutput)) {
    errorlevel_ = fail(messages::kFileCreationError);
    return;
  }
  runStageText(command.text, batchText);
}

void Interpreter::runStageText(std::string_view text, bool batchText) {
  if (!batchText) {
    runSimple(text);
    return;
  }
  // FOR takes its DO command as written, so that %%v and the parameters are
  // replaced in one pass for each item.
  if (startsWithFor(text)) {
    std::string_view tail = splitCommandWord(text).tail;
    int level = runFor(tail, true);
    // Zero means only that the FOR line could be parsed. Its commands have set errorlevel_
    // themselves, so that value stays.
    if (level != 0) errorlevel_ = level;
    return;
  }
  runSimple(substitute(text, batchSubstitutions()));
}

// Tries the current directory, then the root, with up to 100 names in each. A name in use is
// passed over, but a failed create gives up on that directory at once. The counter runs on between
// calls, from PIPE1.$$$ to PIPE9999.$$$ and then PIPE0.$$$, within the eight characters of a DOS
// name.
std::optional<std::string> Interpreter::makePipeFile() {
  auto current = dos_.currentDirectory();
  std::string directory = current ? *current : std::string();
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (int tries = 0; tries < 100; ++tries) {
      std::string name = absoluteName(directory, "PIPE" + std::to_string(++pipeCounter_ % 10000) + ".$$$");
      if (dos_.attributes(name)) continue;
      auto created = dos_.create(name);
      if (!created) break;
      (void)dos_.close(*created);
      return name;
    }
    directory.clear();  // then the root
  }
  return std::nullopt;
}

void Interpreter::runSimple(std::string_view text, bool call) {
  CommandWord word = splitCommandWord(text);
  if (word.name.empty()) {
    if (!skipDelimiters(word.tail).empty()) {
      writeLine(messages::kBadCommand);
      errorlevel_ = kNotFoundLevel;
    }
    return;
  }
  // "C:" alone selects the one drive there is.
  if (word.name.size() == 2 && word.name[1] == ':') {
    if (word.name[0] != 'C' && word.name[0] != 'c') errorlevel_ = fail(messages::kInvalidDrive);
    return;
  }
  FoundBuiltin builtin = findBuiltin(word.name);
  if (builtin.command == nullptr) {
    runExternal(word.name, word.tail, call);
    return;
  }
  // gotoLabel and shiftParameters use batches_.back() without a check, so a built-in that calls
  // them needs batchOnly.
  if (builtin.command->batchOnly && !inBatch()) return;
  // The matched name can be shorter than the word, so the tail is cut from text itself: for "
  // CD.." with a nameLength of 2, the name starts at 1 and the tail at 3, giving "..". This needs
  // word.name to point into text.
  std::size_t tailStart = static_cast<std::size_t>(word.name.data() - text.data()) + builtin.nameLength;
  int level = builtin.command->run(*this, text.substr(tailStart));
  // Zero is stored only for built-ins marked setsErrorlevel; with the others an earlier errorlevel
  // survives, so a batch file can still test it.
  if (builtin.command->setsErrorlevel || level != 0) errorlevel_ = level;
}

void Interpreter::write(std::string_view text) {
  while (!text.empty()) {
    auto written = dos_.write(kStandardOutput, std::span<const char>(text.data(), text.size()));
    if (!written || *written == 0) return;  // a full disk or a closed output: the text is lost, as on DOS
    text.remove_prefix(*written);
  }
}

void Interpreter::writeLine(std::string_view text) {
  write(text);
  write("\r\n");
}

int Interpreter::fail(std::string_view message) {
  writeLine(message);
  return 1;
}

void Interpreter::setVariable(std::string_view name, std::string_view value) {
  for (auto it = environment_.begin(); it != environment_.end(); ++it) {
    if (!platform::isVariable(*it, name, platform::NameCase::Ignored)) continue;
    if (value.empty()) {
      environment_.erase(it);
    } else {
      *it = std::string(name) + "=" + std::string(value);
    }
    return;
  }
  if (!value.empty()) environment_.push_back(std::string(name) + "=" + std::string(value));
}

std::string Interpreter::prompt() {
  auto current = dos_.currentDirectory();
  std::string result = "C:\\";
  if (current) result += *current;
  return result + ">";
}

std::optional<std::string> Interpreter::readInputLine() {
  std::string line;
  std::array<char, 1> byte{};
  for (;;) {
    // One byte at a time, so that nothing past the line end is taken: what follows on standard
    // input is left for the command this line runs.
    auto count = dos_.read(kStandardInput, byte);
    if (!count || *count == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    if (byte[0] == '\n') break;
    line += byte[0];
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void Interpreter::requestExit() { exitRequested_ = true; }

// Searches from the top of the batch file, so the first label of that name wins wherever the GOTO
// stands. The source is left just after the label line, where runBatches goes on once abandonLine_
// has stopped the current line.
int Interpreter::gotoLabel(std::string_view label) {
  label = skipDelimiters(label);
  if (!label.empty() && label[0] == ':') label.remove_prefix(1);
  label = label.substr(0, std::min(label.size(), label.find_first_of(" \t,;=")));
  abandonLine_ = true;
  BatchSource& source = *batches_.back().source;
  source.rewind();
  for (SourceLine line = source.nextLine(); line.status == LineStatus::Line; line = source.nextSearchedLine()) {
    std::string_view text = skipDelimiters(line.text);
    if (text.empty() || text[0] != ':') continue;
    text.remove_prefix(1);
    std::string_view name = text.substr(0, std::min(text.size(), text.find_first_of(" \t,;=")));
    // An empty label matches nothing, not even a line with a lone ":", and is treated as a missing
    // one.
    if (!label.empty() && platform::equalNoCase(name, label)) return 0;
  }
  // This destroys the frame and its source, so the source reference is dead from here on.
  endBatch();
  return fail(messages::kLabelNotFound);
}

void Interpreter::shiftParameters() {
  auto& parameters = batches_.back().parameters;
  if (!parameters.empty()) parameters.erase(parameters.begin());
}

void Interpreter::startBatch(std::string name, std::vector<std::string> parameters, bool call) {
  auto source = std::make_unique<FileBatchSource>(dos_, std::move(name));
  if (inBatch() && !call) {
    // A batch file started from a batch file without CALL takes its place.
    batches_.back().source = std::move(source);
    // callerEcho stays, so when the new file ends, echo goes back to what the first file's caller
    // had. The stack does not grow, so such a chain does not count towards kMaxBatchNesting.
    batches_.back().parameters = std::move(parameters);
    abandonLine_ = true;
    return;
  }
  if (batches_.size() >= kMaxBatchNesting) {
    errorlevel_ = fail(messages::kInsufficientMemory);
    return;
  }
  bool fromCommandLine = !inBatch();
  batches_.push_back({std::move(source), std::move(parameters), echo_});
  if (fromCommandLine) echo_ = true;
  // The called file's lines clear and set abandonLine_ for themselves. Without the restore, a GOTO
  // as the last command it runs would also stop the rest of the caller's line, such as the
  // remaining items of a FOR.
  bool abandoned = abandonLine_;
  runBatches(batches_.size());
  abandonLine_ = abandoned;
}

// Runs until the stack is shallower than depth, leaving the frames below to the call that runs
// them: a CALL from the first batch file has depth 2 and returns when one frame is left. The top
// frame is looked up anew for each line, since a line can replace its source or, through a failed
// GOTO, remove it.
void Interpreter::runBatches(std::size_t depth) {
  while (batches_.size() >= depth && !exitRequested_) {
    SourceLine line = batches_.back().source->nextLine();
    if (line.status == LineStatus::Line) {
      runBatchLine(line.text);
      continue;
    }
    if (line.status == LineStatus::Missing) errorlevel_ = fail(messages::kBatchFileMissing);
    endBatch();
  }
}

void Interpreter::endBatch() {
  echo_ = batches_.back().callerEcho;
  batches_.pop_back();
}

}  // namespace talvo::interpreter
