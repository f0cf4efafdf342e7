// File names as the Linux port's messages show them.
#pragma once

#include <string>
#include <string_view>

// A name as coreutils shows one in its diagnostics (ls: cannot access 'name'): in single quotes,
// or double quotes when it holds one and nothing else a shell would expand there, with control
// characters and bytes that are not valid in the current locale written as $'\n' and $'\351',
// so that one message is one line, no escape sequence reaches the terminal, and the name
// pasted into a shell is the name.
std::string QuoteName(std::string_view name);

// A quoted name cut in its middle to at most about most bytes, with an ellipsis where the cut
// is, for a box where a long name would crowd out the rest. Cut between characters of UTF-8,
// the box programs' own encoding.
std::string ShortenedName(const std::string& quoted, std::size_t most);
