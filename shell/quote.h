// File names as the Linux port's messages show them.
#pragma once

#include <string>
#include <string_view>

// A name as coreutils shows one in its messages: bare when it needs no quoting; else in single
// quotes (double quotes when it holds one, and nothing else a shell would expand), with
// control characters and bytes that are not valid in the current locale written as $'\n' and
// $'\351', so that one message is one line and no escape sequence reaches the terminal.
std::string QuoteName(std::string_view name);
