// File names as the Linux port's messages show them, and the characters its boxes take, in the
// locale's own characters.
#pragma once

#include <string>
#include <string_view>

// The length in bytes of the character of the locale that begins at text[at], and its code in
// wide where one is asked for (glibc's wide characters are Unicode's in every locale). A byte
// that begins no character of the locale is one of length 1, and its code is none (-1).
std::size_t CharacterAt(std::string_view text, std::size_t at, char32_t* wide = nullptr);

// A name as coreutils shows one in its diagnostics (ls: cannot access 'name'): in single quotes,
// or double quotes when it holds one and nothing else a shell would expand there, with control
// characters and bytes that are not valid in the current locale written as $'\n' and $'\351',
// so that one message is one line, no escape sequence reaches the terminal, and the name
// pasted into a shell is the name.
std::string QuoteName(std::string_view name);

// A quoted name cut in its middle to at most about most bytes, with mark (an ellipsis) where
// the cut is, for a box where a long name would crowd out the rest. Cut between characters of
// the locale, in which the box programs read it.
std::string ShortenedName(const std::string& quoted, std::size_t most, const char* mark);

// Text in the locale's characters with each invisible format character (a bidirectional
// override or isolate, a zero-width space, a soft hyphen) written as <U+202E>, for a box, where
// such a character in a name would change how the message reads.
std::string WithFormatShown(const std::string& text);
