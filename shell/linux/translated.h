// The port's words in the user's language, from the catalogues installed with it.
#pragma once

#include <libintl.h>

namespace quorvane {

// The catalogues' name: share/locale/LANGUAGE/LC_MESSAGES/quorvane.mo.
constexpr char TextDomain[] = "quorvane";

// A text a person reads, in the user's language where a catalogue has it; as it stands in the
// C locale, and before the user's locale is loaded. Where memory is too short to look it up,
// it is the text as it stands.
[[gnu::format_arg(1)]] inline const char* _(const char* text) { return dgettext(TextDomain, text); }

// Who reads a text: a script reads standard output, and its words never change with the
// locale; a person reads the rest.
enum class Reader { Script, Person };

// A text in the words its reader reads.
[[gnu::format_arg(2)]] inline const char* WordsFor(Reader reader, const char* text) {
    return reader == Reader::Person ? _(text) : text;
}

}  // namespace quorvane
