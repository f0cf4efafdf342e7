#include "quote.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace {

// Those that a shell still expands between double quotes.
bool ExpandedInDoubleQuotes(char c) { return std::string_view("\"$`\\!").find(c) != std::string_view::npos; }

std::string Escaped(unsigned char byte) {
    switch (byte) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    default: {
        const char digits[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + (byte >> 3 & 7)),
                               static_cast<char>('0' + (byte & 7))};
        return std::string(digits, sizeof digits);
    }
    }
}

}  // namespace

std::string QuoteName(std::string_view name) {
    // The name cut into characters of the locale: one flag per byte, 'p' for a byte of a
    // printable character, 'x' for one of anything else.
    std::string pieces;
    bool hasQuote = false, expands = false, unprintable = false;
    std::mbstate_t state{};
    for (std::size_t at = 0; at < name.size();) {
        wchar_t wide = 0;
        const std::size_t length = std::mbrtowc(&wide, name.data() + at, name.size() - at, &state);
        const bool valid = length != static_cast<std::size_t>(-1) && length != static_cast<std::size_t>(-2) && length != 0;
        const std::size_t taken = valid ? length : 1;
        const bool printable = valid && std::iswprint(static_cast<wint_t>(wide));
        if (!valid) state = std::mbstate_t{};
        pieces.append(taken, printable ? 'p' : 'x');
        if (!printable) unprintable = true;
        if (taken == 1 && printable) {
            hasQuote = hasQuote || name[at] == '\'';
            expands = expands || ExpandedInDoubleQuotes(name[at]);
        }
        at += taken;
    }
    if (!unprintable && (!hasQuote || !expands)) {
        const char quote = hasQuote ? '"' : '\'';
        std::string quoted(1, quote);
        quoted.append(name).push_back(quote);
        return quoted;
    }

    // Printable runs in single quotes, a single quote as \', the rest as $'...'.
    std::string quoted;
    bool inQuotes = false;
    for (std::size_t at = 0; at < name.size();) {
        if (pieces[at] == 'p' && name[at] != '\'') {
            if (!inQuotes) quoted += '\'';
            inQuotes = true;
            quoted += name[at++];
            continue;
        }
        if (inQuotes) quoted += '\'';
        inQuotes = false;
        if (name[at] == '\'') {
            quoted += "\\'";
            ++at;
            continue;
        }
        quoted += "$'";
        for (; at < name.size() && pieces[at] == 'x'; ++at) quoted += Escaped(static_cast<unsigned char>(name[at]));
        quoted += '\'';
    }
    if (inQuotes) quoted += '\'';
    // As coreutils writes it: a name that begins with an escape begins with an empty quote.
    if (quoted.starts_with("$'")) quoted.insert(0, "''");
    return quoted;
}

std::size_t CharacterAt(std::string_view text, std::size_t at, char32_t* wide) {
    std::mbstate_t state{};
    wchar_t code = 0;
    const std::size_t length = std::mbrtowc(&code, text.data() + at, text.size() - at, &state);
    const bool valid = length != static_cast<std::size_t>(-1) && length != static_cast<std::size_t>(-2);
    if (wide) *wide = valid ? static_cast<char32_t>(code) : static_cast<char32_t>(-1);
    return valid && length > 0 ? length : 1;
}

std::string ShortenedName(const std::string& quoted, std::size_t most, const char* mark) {
    if (quoted.size() <= most) return quoted;
    // Keep the characters that end within the first half of the room, and those that start
    // within the last half.
    std::size_t head = 0, tail = 0;
    for (std::size_t at = 0; at < quoted.size();) {
        const std::size_t next = at + CharacterAt(quoted, at);
        if (next <= most / 2) head = next;
        if (at >= quoted.size() - most / 2) {
            tail = at;
            break;
        }
        at = next;
    }
    if (tail == 0) tail = quoted.size();
    return quoted.substr(0, head) + mark + quoted.substr(tail);
}

std::string WithFormatShown(const std::string& text) {
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const std::size_t length = CharacterAt(text, at, &code);
        // The invisible ones that change how the rest is read or shown: bidirectional marks,
        // embeddings, overrides and isolates, zero-width characters, the soft hyphen.
        const bool format = code == 0xAD || code == 0x61C || code == 0x180E || (code >= 0x200B && code <= 0x200F) ||
                            (code >= 0x202A && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) ||
                            code == 0xFEFF || (code >= 0xFFF9 && code <= 0xFFFB);
        if (format) {
            char named[16];
            std::snprintf(named, sizeof named, "<U+%04X>", static_cast<unsigned>(code));
            shown += named;
        } else {
            shown.append(text, at, length);
        }
        at += length;
    }
    return shown;
}
