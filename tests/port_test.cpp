// What the port does and says for each archive, and how it reads its options.
#include "port_support.h"

#include <algorithm>
#include <optional>

#include "version.h"

namespace {

// One archive and one command line, with what the run must say and leave. before and after are the
// marker byte on either side of the run: they are equal where the archive must stay as it was, and
// neither counts where length has no value.
struct Row {
    const char* name;
    const char* arguments;
    std::optional<std::size_t> length;  // no value: no archive
    unsigned char before, after;
    int status;
    const char* out;
    const char* err;  // what standard error starts with
};

// GoogleTest finds this by the type of its argument and prints a failed row by its name instead of
// its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Each row is a test of its own, so PortIn makes fresh folders for it and no row sees the toggle
// of another.
class Port : public PortIn, public ::testing::WithParamInterface<Row> {};

TEST_P(Port, SaysWhatItDidAndTouchesOnlyTheMarker) {
    const Row& row = GetParam();
    // The marker is the byte at offset 700, so an archive needs 701 bytes to have one; the rows of
    // 700 bytes are the longest archive without it.
    if (row.length) WriteFile(home / "preload.big", Archive(*row.length, row.before));

    const Ran ran = RunPort(row.arguments);

    EXPECT_EQ(ran.status, row.status);
    // Three dots at the end of out mean that only the text before them must match, as for the help
    // and version texts; the last 3 characters are cut off for that. This text is compared without
    // Expand, so it cannot use {home}.
    if (std::string(row.out).ends_with("...")) {
        EXPECT_TRUE(ran.out.starts_with(std::string(row.out, std::strlen(row.out) - 3))) << ran.out;
    } else {
        EXPECT_EQ(ran.out, Expand(row.out));
    }
    EXPECT_TRUE(ran.err.starts_with(Expand(row.err))) << ran.err;
    if (row.length) {
        // The whole contents are compared, so a changed length or a change to a byte other than
        // the marker fails the row too.
        EXPECT_EQ(ReadFile(home / "preload.big"), Archive(*row.length, row.after));
    } else {
        EXPECT_FALSE(fs::exists(home / "preload.big")) << "an archive was made";
    }
}

// Where no FOLDER was given and the binary's own folder holds no archive.

INSTANTIATE_TEST_SUITE_P(
    Runs, Port,
    ::testing::Values(
        Row{"Installed", "", 4096, 0x00, 0x64, 0, "Quorvane: Popups uninstalled\n", ""},
        Row{"Uninstalled", "", 4096, 0x64, 0x00, 0, "Quorvane: Popups restored\n", ""},
        Row{"OtherValue", "", 4096, 0x41, 0x41, 0, "Quorvane: marker byte 0x41 left alone (neither 0x00 nor 0x64)\n", ""},
        Row{"LowValue", "", 4096, 0x07, 0x07, 0, "Quorvane: marker byte 0x07 left alone (neither 0x00 nor 0x64)\n", ""},
        Row{"NoMarker", "", 700, 0, 0, 0, "Quorvane: no marker byte (archive of 700 bytes or fewer), left alone\n", ""},
        Row{"NoArchive", "", {}, 0, 0, 1, "", "quorvane: no preload.big in '{home}' " Hint},
        Row{"FolderGiven", "'{home}'", 4096, 0x00, 0x64, 0, "Quorvane: Popups uninstalled\n", ""},
        Row{"FolderGivenAfterOptionsEnd", "-- '{home}'", 4096, 0x64, 0x00, 0, "Quorvane: Popups restored\n", ""},
        Row{"FolderGivenWithoutArchive", "'{home}/..'", 4096, 0x00, 0x00, 1, "", "quorvane: no preload.big in '{home}/..'\n"},
        Row{"StatusOff", "--status", 4096, 0x64, 0x64, 0, "Quorvane: popups off (marker byte 0x64)\n", ""},
        Row{"StatusOn", "--status '{home}'", 4096, 0x00, 0x00, 0, "Quorvane: popups on (marker byte 0x00)\n", ""},
        Row{"StatusOther", "--status", 4096, 0xE4, 0xE4, 0, "Quorvane: marker byte 0xE4, neither on nor off\n", ""},
        Row{"StatusNoMarker", "--status", 701 - 1, 0, 0, 0, "Quorvane: no marker byte (archive of 700 bytes or fewer)\n", ""},
        Row{"StatusNoArchive", "--status", {}, 0, 0, 1, "", "quorvane: no preload.big in '{home}' " Hint},
        Row{"Help", "--help", 4096, 0x00, 0x00, 0, "Usage: quorvane [OPTION]... [FOLDER]\n...", ""},
        Row{"ShortHelp", "-h '{home}'", 4096, 0x00, 0x00, 0, "Usage: quorvane [OPTION]... [FOLDER]\n...", ""},
        Row{"HelpWithoutArchive", "--help", {}, 0, 0, 0, "Usage: quorvane [OPTION]... [FOLDER]\n...", ""},
        Row{"Version", "--version", 4096, 0x00, 0x00, 0,
            "quorvane (Quorvane) " QUORVANE_VERSION "\n" QUORVANE_COPYRIGHT ".\nLicense MIT: ...", ""},
        Row{"UnknownOption", "--restore", 4096, 0x00, 0x00, 2, "", "quorvane: unrecognized option '--restore'\nTry 'quorvane --help'"},
        Row{"OptionGivenAnArgument", "--status=x", 4096, 0x00, 0x00, 2, "",
            "quorvane: option '--status' doesn't allow an argument\nTry 'quorvane --help'"},
        Row{"HelpGivenAnArgument", "--help=x", 4096, 0x00, 0x00, 2, "",
            "quorvane: option '--help' doesn't allow an argument\nTry 'quorvane --help'"},
        Row{"UnknownShortOption", "-x", {}, 0, 0, 2, "", "quorvane: invalid option -- 'x'\nTry 'quorvane --help'"},
        // --status has no short form.
        Row{"ShortStatus", "-s", 4096, 0x00, 0x00, 2, "", "quorvane: invalid option -- 's'\nTry 'quorvane --help'"},
        Row{"TwoFolders", "'{home}' '{home}/..'", 4096, 0x00, 0x00, 2, "", "quorvane: extra operand '{home}/..'\nTry"},
        // "$host" with host unset: not the root folder.
        Row{"EmptyFolder", "''", 4096, 0x00, 0x00, 2, "", "quorvane: FOLDER is empty\nTry 'quorvane --help'"},
        Row{"StatusOfEmptyFolder", "--status ''", 4096, 0x00, 0x00, 2, "", "quorvane: FOLDER is empty\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first wrong option is named, and only it: getopt's message is what a second reading of
// the options from the start says, and nothing after it.
TEST_F(PortIn, NamesTheFirstWrongOptionAlone) {
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    // The first element names std::pair so that the type of the list can be deduced. In "-xs" both
    // letters are wrong and x comes first; in the third case --status is right, so -x is the first
    // wrong one.
    for (const auto& [arguments, named] : {std::pair{"-xs", "invalid option -- 'x'"}, {"-xy", "invalid option -- 'x'"},
                                           {"--status -x --bogus", "invalid option -- 'x'"},
                                           {"--bogus -x", "unrecognized option '--bogus'"}}) {
        const Ran ran = RunPort(arguments);
        EXPECT_EQ(ran.status, 2) << arguments;
        // Compared whole, so a second message after the first would fail.
        EXPECT_EQ(ran.err, "quorvane: " + std::string(named) + "\nTry 'quorvane --help' for more information.\n")
            << arguments;
    }
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x00));
}

// A FOLDER of any length, however its quoting grows it, ends standard error with a whole line
// that names the reason.
TEST_F(PortIn, LongestFolderIsNamedWhole) {
    // The shell makes the names at run time: 100000 letters, under the 131072 bytes that Linux
    // commonly allows one argument, then 30000 bytes of 0xFF, which are not valid UTF-8. Both are
    // far past the 4096 bytes of a path.
    for (const char* folder : {"\"$(printf '%*s' 100000 '' | tr ' ' a)\"", "\"$(printf '%*s' 30000 '' | tr ' ' '\\377')\""}) {
        const Ran ran = RunPort(folder);
        EXPECT_EQ(ran.status, 1) << folder;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << folder;
        EXPECT_TRUE(ran.err.starts_with("quorvane: cannot open '")) << ran.err.substr(0, 80);
        // min keeps the start of substr from going below 0 where err is shorter than 80
        // characters.
        EXPECT_TRUE(ran.err.ends_with("': File name too long\n")) << ran.err.substr(ran.err.size() - std::min<std::size_t>(80, ran.err.size()));
    }
}

// A folder whose name looks like an option, after "--".
TEST_F(PortIn, FolderNamedLikeAnOption) {
    // Made in elsewhere because RunPort starts the port from there, and -x is given as a relative
    // path. The archive lies one level down, so TearDown's check of elsewhere itself still holds.
    fs::create_directory(elsewhere / "-x");
    WriteFile(elsewhere / "-x" / "preload.big", Archive(4096, 0x00));

    const Ran ran = RunPort("-- -x");

    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Quorvane: Popups uninstalled\n");
    EXPECT_EQ(ReadFile(elsewhere / "-x" / "preload.big"), Archive(4096, 0x64));
}

}  // namespace
