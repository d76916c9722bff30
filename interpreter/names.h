// Name handling for the built-ins: wildcards, directory and last component,
// whole-directory patterns, REN patterns, devices and absolute names.
#pragma once

#include <string>
#include <string_view>

namespace talvo::interpreter {

bool hasWildcards(std::string_view name);

// The directory part of a DOS name, with its last separator ("\DIR\" of
// "\DIR\*.*", "C:" of "C:X"); empty for a name in the current directory.
std::string_view directoryPart(std::string_view name);
// The last component ("*.*" of "\DIR\*.*").
std::string_view lastComponent(std::string_view name);

// Whether a pattern's last component matches every name of its directory,
// taken as DOS takes it (8.3 with "*" filling its part with "?"): "*.*",
// "????????.???", "*.???". "*" alone does not: it leaves the extension blank.
bool matchesEveryName(std::string_view pattern);

// The new name that a REN pattern gives a file: "?" takes the file's character
// at that place, "*" the rest of the file's part, anything else stays; name
// and extension (after the last dot) are taken apart.
std::string applyRenamePattern(std::string_view fileName, std::string_view pattern);

// Whether the last component names the device NUL or CON (platform::deviceName).
bool namesDevice(std::string_view name);

// A DOS name made absolute ("\DIR\NAME") against the current directory as
// the platform gives it ("" at the root, "DIR\SUB"); an optional "C:" goes.
std::string absoluteName(std::string_view currentDirectory, std::string_view name);

}  // namespace talvo::interpreter
