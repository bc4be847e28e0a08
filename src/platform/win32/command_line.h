#pragma once
// Windows command lines: the arguments joined so that the C run-time's parser (MSVCRT and UCRT
// rules) gives them back unchanged.
#include <string>
#include <vector>

namespace orvane {

// One argument, quoted when needed: wrapped in quotes when empty or holding a space, tab, newline
// or quote; quotes escaped with a backslash and backslashes doubled where they precede a quote.
std::wstring quote_argument(const std::wstring& arg);
// The program and its arguments as one command line.
std::wstring build_command_line(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace orvane
