// How the port names files in its messages, and in whose language it says them.
#include "port_support.h"

#include <libintl.h>
#include <locale.h>

#include <cerrno>
#include <iterator>

namespace {

// File names in messages as coreutils shows them: bare when they can be, else quoted so that a
// message is one line and no escape sequence reaches the terminal; one slash between the folder
// and the archive; a missing folder and a link to nothing each named for what they are.
struct Named {
    const char* name;
    const char* folder;  // a printf format, in the folder the port is started from
    bool made;           // whether that folder exists
    const char* locale;
    const char* err;
};

void PrintTo(const Named& row, std::ostream* out) { *out << row.name; }

class NamedInMessages : public PortIn, public ::testing::WithParamInterface<Named> {};

TEST_P(NamedInMessages, AsCoreutilsQuotesThem) {
    const Named& row = GetParam();
    const std::string folder = "\"$(printf \"" + std::string(row.folder) + "\")\"";
    const Ran ran = Shell(top, elsewhere, (row.made ? "mkdir -p -- " + folder + " && " : std::string()) + "LC_ALL=" +
                                              row.locale + " " + StartingLine((home / "quorvane").string()) + folder);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, row.err);
}

const Named NamedRows[] = {
    Named{"Plain", "plain-name_1.0", true, "C.UTF-8", "quorvane: no preload.big in 'plain-name_1.0'\n"},
        Named{"TrailingSlashes", "plain-name//", true, "C.UTF-8", "quorvane: no preload.big in 'plain-name'\n"},
        Named{"Root", "/", true, "C.UTF-8", "quorvane: no preload.big in '/'\n"},
        Named{"EveryPlainPunctuationMark", "a%%+,-.:=@^_b", true, "C.UTF-8", "quorvane: no preload.big in 'a%+,-.:=@^_b'\n"},
        // The shell expands a leading tilde.
        Named{"Tilde", "~host", true, "C.UTF-8", "quorvane: no preload.big in '~host'\n"},
        Named{"Tab", "a\\tb", true, "C.UTF-8", "quorvane: no preload.big in 'a'$'\\t''b'\n"},
        // Between double quotes, the backtick would run a command when pasted.
        Named{"SingleQuoteAndBacktick", "it's \\`id\\`", true, "C.UTF-8", "quorvane: no preload.big in 'it'\\''s `id`'\n"},
        Named{"Space", "two words", true, "C.UTF-8", "quorvane: no preload.big in 'two words'\n"},
        Named{"SingleQuote", "it's", true, "C.UTF-8", "quorvane: no preload.big in \"it's\"\n"},
        Named{"SingleQuoteAndDollar", "it's \\$HOME", true, "C.UTF-8", "quorvane: no preload.big in 'it'\\''s $HOME'\n"},
        Named{"Newline", "new\\nline", true, "C.UTF-8", "quorvane: no preload.big in 'new'$'\\n''line'\n"},
        Named{"EscapeSequence", "\\033[31mred", true, "C.UTF-8", "quorvane: no preload.big in ''$'\\033''[31mred'\n"},
        // A shell would expand it between double quotes, and bash does in history expansion.
        Named{"Bang", "bang!", true, "C.UTF-8", "quorvane: no preload.big in 'bang!'\n"},
        Named{"SingleQuoteAndBang", "it's!", true, "C.UTF-8", "quorvane: no preload.big in 'it'\\''s!'\n"},
        Named{"TabFirst", "\\tstart", true, "C.UTF-8", "quorvane: no preload.big in ''$'\\t''start'\n"},
        Named{"InvalidInTheLocale", "caf\\351", true, "C.UTF-8", "quorvane: no preload.big in 'caf'$'\\351'\n"},
        Named{"Cyrillic", "\u0418\u0433\u0440\u044b", true, "C.UTF-8", "quorvane: no preload.big in '\u0418\u0433\u0440\u044b'\n"},
        Named{"CyrillicInTheCLocale", "\u0418\u0433\u0440\u044b", true, "C",
              "quorvane: no preload.big in ''$'\\320\\230\\320\\263\\321\\200\\321\\213'\n"},
        Named{"MissingFolder", "missing", false, "C.UTF-8",
              "quorvane: cannot find the folder 'missing': No such file or directory\n"},
        // Quoting it must not change the reason the system gave.
        Named{"MissingFolderWithAnInvalidByte", "caf\\351", false, "C.UTF-8",
              "quorvane: cannot find the folder 'caf'$'\\351': No such file or directory\n"},
};

INSTANTIATE_TEST_SUITE_P(Runs, NamedInMessages, ::testing::ValuesIn(NamedRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Each folder of the table that exists, as coreutils' own ls quotes it, in the C locale, in
// UTF-8, and in a locale of another character set where this machine has one. The port names a
// folder without its trailing slashes, so ls is given it so too.
class QuotedAsLs : public NamedInMessages {};

TEST_P(QuotedAsLs, ExactlyAsLsQuotesIt) {
    const Named& row = GetParam();
    const std::string folder = "\"$folder\"";
    const std::string made = "folder=$(printf \"" + std::string(row.folder) + "\") && mkdir -p -- \"$folder\" && "
                             "while [ \"$folder\" != / ] && [ \"${folder%/}\" != \"$folder\" ]; do folder=${folder%/}; "
                             "done && ";
    std::vector<std::string> locales{"LC_ALL=C ", "LC_ALL=C.UTF-8 "};
    locales.push_back(CompiledLocale(top, "de_DE", "ISO-8859-1"));
    ASSERT_FALSE(locales.back().empty()) << "de_DE.ISO-8859-1 could not be compiled: " << ReadText(top / "localedef.log");
    for (const std::string& set : locales) {
        const Ran ls = Shell(top, elsewhere, made + set + "ls -d --quoting-style=shell-escape-always -- " + folder);
        const Ran port = Shell(top, elsewhere, made + set + StartingLine((home / "quorvane").string()) + folder);
        const std::string said = "quorvane: no preload.big in ";
        ASSERT_TRUE(port.err.starts_with(said)) << port.err;
        EXPECT_EQ(port.err.substr(said.size()), ls.out) << set;
    }
}

std::vector<Named> MadeFolders() {
    std::vector<Named> made;
    std::copy_if(std::begin(NamedRows), std::end(NamedRows), std::back_inserter(made), [](const Named& row) { return row.made; });
    return made;
}

INSTANTIATE_TEST_SUITE_P(Runs, QuotedAsLs, ::testing::ValuesIn(MadeFolders()),
                         [](const auto& info) { return std::string(info.param.name); });

// What the C library says in a locale compiled into folder, as the port would be told it.
struct Words {
    std::string noSuchFile, isAFolder, unrecognized;
};

Words WordsIn(const fs::path& folder, const char* name) {
    setenv("LOCPATH", folder.c_str(), 1);
    const locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
    unsetenv("LOCPATH");
    if (!locale) return {};
    Words words{strerror_l(ENOENT, locale), strerror_l(EISDIR, locale), ""};
    const locale_t was = uselocale(locale);
    char said[256];
    std::snprintf(said, sizeof said, dgettext("libc", "%s: unrecognized option '%s%s'\n"), "quorvane", "--", "bogus");
    words.unrecognized = said;
    uselocale(was);
    freelocale(locale);
    return words;
}

// Where the user reads Russian, the system's words come in Russian and in Cyrillic letters
// (neither in English nor transliterated): a failure's reason, before the run and after it,
// and getopt's message.
TEST_F(PortIn, SaysTheSystemsWordsInTheUsersLanguage) {
    const std::string russian = CompiledLocale(top, "ru_RU", "UTF-8");
    ASSERT_FALSE(russian.empty()) << "ru_RU.UTF-8 could not be compiled: " << ReadText(top / "localedef.log");
    const Words words = WordsIn(top / "locales", "ru_RU.UTF-8");
    ASSERT_NE(words.noSuchFile, std::strerror(ENOENT)) << "the C library has no Russian here (libc-l10n)";
    fs::create_directories(home / "preload.big");

    // A name in ASCII alone needs no character types to be quoted: the reason's need them.
    const std::string missingFolder = (top / "missing").string();
    const Ran missing = RunPort("'" + missingFolder + "'", russian);
    const Ran folder = RunPort("", russian);
    const Ran option = RunPort("--bogus", russian);

    EXPECT_EQ(missing.err, "quorvane: cannot find the folder '" + missingFolder + "': " + words.noSuchFile + "\n");
    EXPECT_EQ(folder.err, Expand("quorvane: cannot open '{home}/preload.big': ") + words.isAFolder + "\n");
    EXPECT_EQ(option.err, words.unrecognized + "Try 'quorvane --help' for more information.\n");
}

// A toggle on a terminal says nothing in the user's language, and loads no locale: that was
// most of what a start cost over the least a toggle costs. A folder named in ASCII alone is
// quoted alike in every locale.
TEST_F(PortIn, ToggleThatSaysNothingLoadsNoLocale) {
    if (std::system("command -v strace > /dev/null") != 0) GTEST_SKIP() << "no strace here";
    fs::create_directories(top / "Host");
    WriteFile(top / "Host" / "preload.big", Archive(4096, 0x00));
    const Ran ran = RunPort("'" + (top / "Host").string() + "'",
                            "LC_ALL=C.UTF-8 strace -f -qq -e signal=none -e trace=%file -o '" + (top / "trace").string() + "' ");
    EXPECT_EQ(ran.out, "Quorvane: Popups uninstalled\n") << ran.err;
    const std::string trace = ReadText(top / "trace");
    EXPECT_EQ(trace.find("LC_CTYPE"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("LC_MESSAGES"), std::string::npos) << trace;
}

TEST_F(PortIn, LinkToNothingIsNamedAsSuch) {
    fs::create_symlink(home / "gone.big", home / "preload.big");

    const Ran ran = RunPort("");

    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, Expand("quorvane: '{home}/preload.big' is a link to nothing\n"));
    EXPECT_FALSE(fs::exists(home / "gone.big")) << "an archive was made";
}

// FOLDER "/": the archive there is named "/preload.big", never "//preload.big", in what the
// port asks of the system as in what it says. The system is watched, not changed: the
// machine's root is left as it is.
TEST_F(PortIn, ArchiveInTheRootFolderIsNamedWithOneSlash) {
    if (std::system("command -v strace > /dev/null") != 0) GTEST_SKIP() << "no strace here";
    const Ran ran = RunPort("/", "strace -f -qq -e signal=none -e trace=%file,%desc -o '" + (top / "trace").string() + "' ");

    const std::string trace = ReadText(top / "trace");
    EXPECT_NE(trace.find("\"/preload.big\""), std::string::npos) << trace;
    EXPECT_EQ(trace.find("//preload.big"), std::string::npos) << trace;
    if (!fs::exists("/preload.big")) {
        EXPECT_EQ(ran.err, "quorvane: no preload.big in '/'\n");
    }
}

// Found through PATH or started by a link from elsewhere, it works beside the binary itself.
TEST_F(PortIn, StartedThroughPathOrALinkUsesTheArchiveBesideTheBinary) {
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    fs::create_symlink(home / "quorvane", top / "linked");

    // The emulator is given the port by its path: only the shell finds it on PATH.
    if (!Emulated()) {
        const Ran throughPath = Shell(top, elsewhere, "PATH='" + home.string() + "':\"$PATH\" quorvane");
        EXPECT_EQ(throughPath.out, "Quorvane: Popups uninstalled\n") << throughPath.err;
    } else {
        RunPort("");
    }
    const Ran throughLink = Shell(top, elsewhere, StartingLine((top / "linked").string()));
    EXPECT_EQ(throughLink.out, "Quorvane: Popups restored\n") << throughLink.err;

    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x00));
    EXPECT_FALSE(fs::exists(top / "preload.big"));
}

}  // namespace
