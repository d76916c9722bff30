// The interpreter's messages, each written as one line.
#pragma once

#include <string_view>

namespace talvo::interpreter::messages {

// The interpreter's messages, each written as one line.
inline constexpr std::string_view kBadCommand = "Bad command or file name";
// TYPE reports this for a name with wildcards and for every open that fails, whatever the error
// was.
inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kAccessDenied = "Access denied";
inline constexpr std::string_view kLabelNotFound = "Label not found";
inline constexpr std::string_view kInvalidDirectory = "Invalid directory";
inline constexpr std::string_view kUnableToCreateDirectory = "Unable to create directory";
// The one text here with a CR LF inside, so it takes two lines on the screen.
inline constexpr std::string_view kCannotRemoveDirectory = "Invalid path, not directory,\r\nor directory not empty";
// REN gives this both when nothing matches the old name and when a rename fails, so the text has
// to name both causes.
inline constexpr std::string_view kDuplicateOrNotFound = "Duplicate file name or file not found";
inline constexpr std::string_view kParameterMissing = "Required parameter missing";
// REN gives this when the new name has a directory part, as in "REN A.TXT \DIR\B.TXT", before it
// searches for any file.
inline constexpr std::string_view kInvalidParameter = "Invalid parameter";
inline constexpr std::string_view kTooManyParameters = "Too many parameters";
inline constexpr std::string_view kSyntaxError = "Syntax error";
inline constexpr std::string_view kFileCreationError = "File creation error";
inline constexpr std::string_view kBatchFileMissing = "Batch file missing";
inline constexpr std::string_view kProgramTooBig = "Program too big to fit in memory";
inline constexpr std::string_view kInsufficientMemory = "Insufficient memory";
inline constexpr std::string_view kInvalidDrive = "Invalid drive specification";
inline constexpr std::string_view kOntoItself = "File cannot be copied onto itself";
// BREAK gives this unless its tail is empty or is the single word ON or OFF in either case; "ON
// OFF" is refused too, and the setting stays as it was.
inline constexpr std::string_view kSpecifyOnOrOff = "Must specify ON or OFF";
inline constexpr std::string_view kNoPath = "No Path";
inline constexpr std::string_view kDeleteAll = "All files in directory will be deleted!";
inline constexpr std::string_view kAreYouSure = "Are you sure (Y/N)?";
inline constexpr std::string_view kPressAnyKey = "Press any key to continue . . .";
inline constexpr std::string_view kInsufficientDiskSpace = "Insufficient disk space";
// The bounds are spelled out in the text, so a change of the accepted range must be made here as
// well.
inline constexpr std::string_view kInvalidTimeLimit = "Invalid TALVO_TIME_LIMIT: whole seconds from 1 to 86400";

}  // namespace talvo::interpreter::messages
