#include "desktop_box.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "app_title.h"
#include "quote.h"
#include "translated.h"

extern char** environ;

namespace quorvane {
namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// One entry of a list split by colons (PATH, XDG_CURRENT_DESKTOP): sets size to its length and
// returns the next entry, or null after the last.
const char* NextEntry(const char* entry, std::size_t& size) {
    const char* const end = std::strchr(entry, ':');
    size = end ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
    return end ? end + 1 : nullptr;
}

// Whether XDG_CURRENT_DESKTOP, a list of names split by colons, holds name.
bool DesktopIs(const char* name) {
    const std::size_t length = std::strlen(name);
    std::size_t size = 0;
    for (const char* entry = std::getenv("XDG_CURRENT_DESKTOP"); entry;) {
        const char* const next = NextEntry(entry, size);
        if (size == length && std::strncmp(entry, name, length) == 0) return true;
        entry = next;
    }
    return false;
}

// The dialog programs, each with the arguments that show text under the title with one OK
// button, for information and for an error, and the form its text takes. zenity reads markup
// unless told not to; kdialog is given its text as rich text, escaped; xmessage needs X11, and
// Return presses OK. xmessage wraps no line, reads text in the locale's characters only when
// told to, and shows no icon: an error says so in its first word. Where none of them is there,
// the desktop's notification service carries the text (notify-send), whose body may be read as
// markup.
enum class Form { AsGiven, RichText, Escaped, Wrapped };
struct Dialog {
    const char* program;
    const char* information[10];
    const char* error[10];
    Form form = Form::AsGiven;
    bool leadsErrors = false;  // an error's text begins with "Error: "
};
constexpr Dialog Kdialog{
    "kdialog", {"--title", QUORVANE_TITLE, "--msgbox"}, {"--title", QUORVANE_TITLE, "--error"}, Form::RichText};
constexpr Dialog Zenity{"zenity",
                        {"--info", "--title=" QUORVANE_TITLE, "--no-markup", "--text"},
                        {"--error", "--title=" QUORVANE_TITLE, "--no-markup", "--text"}};
constexpr Dialog Xmessage{
    "xmessage",
    {"-title", QUORVANE_TITLE, "-buttons", "OK:0", "-default", "OK", "-center", "-xrm", "*international: true"},
    {"-title", QUORVANE_TITLE, "-buttons", "OK:0", "-default", "OK", "-center", "-xrm", "*international: true"},
    Form::Wrapped,
    true};
constexpr Dialog NotifySend{"notify-send",
                            {"--app-name=" QUORVANE_TITLE, "--", QUORVANE_TITLE},
                            {"--app-name=" QUORVANE_TITLE, "--urgency=critical", "--", QUORVANE_TITLE},
                            Form::Escaped};

// The most text a box takes: the port's report keeps its box's text well within this.
constexpr std::size_t MostText = 4096;

// The widest line xmessage is given, in columns of a terminal's font. xmessage's own font is
// wider than a terminal's: at 80, an 800-pixel-wide screen showed lines cut short; at 50, the
// same text whole.
constexpr std::size_t Columns = 50;

// How many terminal columns the character at text[at] takes, and its length in bytes: two
// columns for a wide (CJK) character, none for a combining one, one for a byte that starts no
// character of the locale.
std::size_t ColumnsOf(std::string_view text, std::size_t at, std::size_t& length) {
    char32_t code = 0;
    length = CharacterAt(text, at, &code);
    const int columns = code == static_cast<char32_t>(-1) ? 1 : wcwidth(static_cast<wchar_t>(code));
    return columns < 0 ? 1 : static_cast<std::size_t>(columns);
}

std::size_t ColumnsIn(std::string_view text) {
    std::size_t columns = 0, length = 0;
    for (std::size_t at = 0; at < text.size(); at += length) columns += ColumnsOf(text, at, length);
    return columns;
}

// Writes text into out with each line broken at spaces to at most Columns columns; a word
// longer than that (a name) is broken between characters of the locale. False where it does
// not fit.
bool AsWrapped(const char* text, char (&out)[2 * MostText]) {
    std::size_t used = 0, column = 0;
    const auto put = [&](std::string_view piece) {
        if (used + piece.size() >= sizeof out) return false;
        std::memcpy(out + used, piece.data(), piece.size());
        used += piece.size();
        return true;
    };
    const auto breakLine = [&] {
        column = 0;
        return put("\n");
    };
    bool fits = true;
    for (const char* at = text; fits && *at;) {
        if (*at == '\n') {
            fits = breakLine();
            ++at;
            continue;
        }
        // No byte of a multibyte character is a space or a line break, in any locale's characters.
        const char* const start = at;
        while (*at && *at != ' ' && *at != '\n') ++at;
        const std::string_view word(start, static_cast<std::size_t>(at - start));
        // The space before a word that does not fit becomes the line's end.
        if (column > 0 && column + 1 + ColumnsIn(word) > Columns) {
            fits = breakLine();
        } else if (column > 0) {
            fits = put(" ");
            ++column;
        }
        for (std::size_t piece = 0; fits && piece < word.size();) {
            std::size_t end = piece, length = 0;
            while (end < word.size()) {
                const std::size_t columns = ColumnsOf(word, end, length);
                if (column + columns > Columns && column > 0) break;
                column += columns;
                end += length;
            }
            fits = put(word.substr(piece, end - piece));
            piece = end;
            if (fits && piece < word.size()) fits = breakLine();
        }
        if (*at == ' ') ++at;
    }
    out[used] = '\0';
    return fits;
}

// Writes text into rich with its markup characters escaped, so that it shows literally: as Qt
// rich text that keeps spaces and line breaks, or escaped alone. False where it does not fit.
bool AsRichText(const char* text, bool qt, char (&rich)[6 * MostText + 64]) {
    std::size_t used = 0;
    const auto put = [&](const char* piece) {
        const std::size_t length = std::strlen(piece);
        if (used + length >= sizeof rich) return false;
        std::memcpy(rich + used, piece, length);
        used += length;
        return true;
    };
    bool fits = !qt || put("<qt><p style=\"white-space:pre-wrap\">");
    for (const char* at = text; fits && *at; ++at) {
        const char one[2] = {*at, '\0'};
        fits = put(*at == '<' ? "&lt;" : *at == '>' ? "&gt;" : *at == '&' ? "&amp;" : one);
    }
    fits = fits && (!qt || put("</p></qt>"));
    rich[used] = '\0';
    return fits;
}

// Starts the dialog from the first absolute folder on PATH that holds it, detached. An empty
// entry, "." or a relative one would name the folder the port was started from, which may be
// the game's: it is passed over. False when it is in none of them or cannot be started.
bool Start(const DialogStart& start, const Dialog& dialog, BoxKind kind, const char* text) {
    char led[MostText + 64];
    // TRANSLATORS: begins an error's text in a box that shows no icon.
    const char* const lead = kind == BoxKind::Error && dialog.leadsErrors ? _("Error: ") : "";
    if (std::snprintf(led, sizeof led, "%s%s", lead, text) >= static_cast<int>(sizeof led)) return false;
    char rich[6 * MostText + 64];
    if ((dialog.form == Form::RichText || dialog.form == Form::Escaped) &&
        !AsRichText(led, dialog.form == Form::RichText, rich))
        return false;
    char wrapped[2 * MostText];
    if (dialog.form == Form::Wrapped && !AsWrapped(led, wrapped)) return false;
    char* arguments[14] = {const_cast<char*>(dialog.program)};
    int count = 1;
    for (const char* argument : kind == BoxKind::Error ? dialog.error : dialog.information)
        if (argument) arguments[count++] = const_cast<char*>(argument);
    arguments[count++] = dialog.form == Form::Wrapped ? wrapped : dialog.form == Form::AsGiven ? led : rich;
    arguments[count] = nullptr;

    if (!start.ready) return false;
    const char* const path = std::getenv("PATH");
    std::size_t size = 0;
    for (const char* entry = path ? path : "/usr/bin:/bin"; entry;) {
        const char* const next = NextEntry(entry, size);
        char program[PATH_MAX];
        const bool named = entry[0] == '/' &&
                           std::snprintf(program, sizeof program, "%.*s/%s", static_cast<int>(size), entry,
                                         dialog.program) < static_cast<int>(sizeof program);
        pid_t child = 0;
        if (named && access(program, X_OK) == 0 &&
            posix_spawn(&child, program, &start.actions, &start.attributes, arguments, environ) == 0)
            return true;
        entry = next;
    }
    return false;
}

}  // namespace

DialogStart::DialogStart() {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    made = ready = true;
    for (int stream = 0; stream <= 2; ++stream)
        ready = ready && posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                                          stream == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
    ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    // The port ignores SIGPIPE and SIGXFSZ for itself, and may have been started with others
    // ignored: the dialog gets each as a program started afresh does.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ready = ready && posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
            posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                                      POSIX_SPAWN_SETSIGMASK) == 0;
}

DialogStart::~DialogStart() {
    if (!made) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
}

bool WantsDesktopBox() {
    if (isatty(STDIN_FILENO) || isatty(STDOUT_FILENO) || isatty(STDERR_FILENO)) return false;
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) return false;
    // Under Steam a box would hold up the game, and Game Mode shows none.
    if (Set("SteamGameId") || Set("SteamAppId") || DesktopIs("gamescope")) return false;
    return !Set("QUORVANE_NO_DIALOG");
}

void ShowDesktopBox(const DialogStart& start, BoxKind kind, const char* text) {
    // The desktop's own first: kdialog on KDE, zenity elsewhere; xmessage needs X11; a
    // notification where there is no box to show.
    const bool kde = DesktopIs("KDE");
    const Dialog* const order[] = {kde ? &Kdialog : &Zenity, kde ? &Zenity : &Kdialog,
                                   Set("DISPLAY") ? &Xmessage : nullptr, &NotifySend};
    for (const Dialog* dialog : order)
        if (dialog && Start(start, *dialog, kind, text)) return;
}

}  // namespace quorvane
