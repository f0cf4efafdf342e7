// File names as the Linux port's messages show them, and the UTF-8 its boxes take.
#pragma once

#include <string>
#include <string_view>

// Whether a byte of UTF-8 continues a character rather than starting one.
inline bool ContinuesCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// A name as coreutils shows one in its diagnostics (ls: cannot access 'name'): in single quotes,
// or double quotes when it holds one and nothing else a shell would expand there, with control
// characters and bytes that are not valid in the current locale written as $'\n' and $'\351',
// so that one message is one line, no escape sequence reaches the terminal, and the name
// pasted into a shell is the name.
std::string QuoteName(std::string_view name);

// A quoted name cut in its middle to at most about most bytes, with mark (an ellipsis) where
// the cut is, for a box where a long name would crowd out the rest. Cut between characters of
// UTF-8, the box programs' own encoding.
std::string ShortenedName(const std::string& quoted, std::size_t most, const char* mark);

// Text in UTF-8 with each invisible format character (a bidirectional override or isolate, a
// zero-width space, a soft hyphen) written as <U+202E>, for a box, where such a character in
// a name would change how the message reads.
std::string WithFormatShown(const std::string& text);
