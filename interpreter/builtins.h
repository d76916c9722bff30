// The built-in commands of talvo-command, one function each.
#pragma once

#include <string_view>

namespace talvo::interpreter {

// Gives the built-in commands one common signature, so that the table in command_table.cpp can
// hold a pointer to each and the one that a word names can be run through it. The forward
// declaration is enough here because the functions take the shell by reference.
class Interpreter;

// The built-in commands; each gets the text after its name and gives its errorlevel.
int echoCommand(Interpreter& shell, std::string_view tail);
int remCommand(Interpreter& shell, std::string_view tail);
int pauseCommand(Interpreter& shell, std::string_view tail);
// GOTO and SHIFT are the two that the table marks as batch-only.
int gotoCommand(Interpreter& shell, std::string_view tail);
int shiftCommand(Interpreter& shell, std::string_view tail);
int callCommand(Interpreter& shell, std::string_view tail);
int ifCommand(Interpreter& shell, std::string_view tail);
int forCommand(Interpreter& shell, std::string_view tail);
int cdCommand(Interpreter& shell, std::string_view tail);
int mdCommand(Interpreter& shell, std::string_view tail);
int rdCommand(Interpreter& shell, std::string_view tail);
// Gives 0 when the user declines the question about deleting every file, so declining does not
// count as a failure.
int delCommand(Interpreter& shell, std::string_view tail);
int renCommand(Interpreter& shell, std::string_view tail);
int copyCommand(Interpreter& shell, std::string_view tail);
int typeCommand(Interpreter& shell, std::string_view tail);
int setCommand(Interpreter& shell, std::string_view tail);
int pathCommand(Interpreter& shell, std::string_view tail);
int breakCommand(Interpreter& shell, std::string_view tail);
int verCommand(Interpreter& shell, std::string_view tail);
int clsCommand(Interpreter& shell, std::string_view tail);
int exitCommand(Interpreter& shell, std::string_view tail);
int attribCommand(Interpreter& shell, std::string_view tail);

}  // namespace talvo::interpreter
