// Where a batch file's lines come from: text in memory, or the file on the
// drive read line by line as DOS reads it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/files/file_identity.h"

namespace talvo::interpreter {

// One line of a batch file: its text without the line end, and how many bytes
// of the data it used up. A line ends at LF (a CR before it is dropped); a
// 0x1A ends the file, so no line follows it. endOfFile: the line ended at
// 0x1A or at the end of the data without a line end.
struct SplitLine {
  std::string_view text;
  std::size_t consumed = 0;
  bool endOfFile = false;
};
SplitLine splitBatchLine(std::string_view data);

enum class LineStatus { Line, End, Missing };

struct SourceLine {
  LineStatus status = LineStatus::End;
  std::string text;
};

// Where the lines of a batch file come from. GOTO rewinds to the first line
// and searches its label through the lines that follow.
class BatchSource {
 public:
  virtual ~BatchSource() = default;
  virtual SourceLine nextLine() = 0;
  // The line after the one before within a search through the file: read
  // on from the file as it was at the search's first line, as one opening
  // of the file reads it through.
  virtual SourceLine nextSearchedLine() { return nextLine(); }
  virtual void rewind() = 0;
};

// Lines from text held in memory.
class TextBatchSource : public BatchSource {
 public:
  explicit TextBatchSource(std::string text) : text_(std::move(text)) {}
  SourceLine nextLine() override;
  void rewind() override { position_ = 0, ended_ = false; }

 private:
  std::string text_;
  std::size_t position_ = 0;
  bool ended_ = false;
};

// Lines from a batch file on the drive, read as DOS reads them, which opens
// the file anew for each line at the position reached: a file that is gone
// gives Missing ("Batch file missing"), one put in its place is read on at
// the position, one written to is read as it is now. The file is kept open
// and read ahead, and opened anew only when the host says it was removed,
// replaced or changed, so that a line costs no name lookup.
class FileBatchSource : public BatchSource {
 public:
  // name: the file's absolute DOS name, so that a CD does not move it.
  FileBatchSource(platform::Dos& dos, std::string name) : dos_(dos), name_(std::move(name)) {}
  ~FileBatchSource() override { close(); }
  FileBatchSource(const FileBatchSource&) = delete;
  FileBatchSource& operator=(const FileBatchSource&) = delete;
  SourceLine nextLine() override;
  SourceLine nextSearchedLine() override;
  void rewind() override { position_ = 0, ended_ = false; }

 private:
  SourceLine lineFromOpenFile();
  bool openCurrent();
  bool fill();
  void close();

  platform::Dos& dos_;
  std::string name_;
  std::uint64_t position_ = 0;
  bool ended_ = false;
  std::optional<platform::FileHandle> file_;
  std::optional<platform::OpenFileState> state_;  // none: read as DOS does, opening for each line
  std::string ahead_;                             // bytes of the file from aheadStart_ on
  std::uint64_t aheadStart_ = 0;
  bool aheadReachesEnd_ = false;  // ahead_ runs to the end of the file
};

}  // namespace talvo::interpreter
