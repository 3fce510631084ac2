#include <gtest/gtest.h>
#include "support.h"
#include "app/args.h"
#include "app/startup.h"
#include "core/state.h"
#include "core/paths.h"
#include "tests/support/divert_boxes.h"

#include <filesystem>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

static const char Program[] = "C:\\Tools\\plinsor.exe";

// Slot 0 holds the program path, so the copy starts at 1. Copying into strings makes the
// comparisons go by text, not by pointer.
static std::vector<std::string> Tokens(void)
{
    std::vector<std::string> tokens;
    for (int i = 1; i < ArgCount; i++)
        tokens.push_back(ArgVector[i]);
    return tokens;
}

// Every slot must stay readable: the unused ones hold an empty text.
static void ExpectUnusedSlotsEmpty(void)
{
    for (int i = ArgCount; i < ARG_SLOTS; i++)
        EXPECT_STREQ("", ArgVector[i]) << "slot " << i;
}

TEST(CommandLine, TokensAndQuotes)
{
    struct Case {
        const char *line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {}},
        {" \t \t", {}},
        {"fw.bin L=usb A=FT1234", {"fw.bin", "L=usb", "A=FT1234"}},
        {"  fw.bin\t\tL=usb  ", {"fw.bin", "L=usb"}},
        {"\"a b\" c", {"a b", "c"}},
        {"\"a b", {"a b"}},                 // an unclosed quote runs to the end
        {"a\"b c\"d", {"ab cd"}},
        {"x\\\"y z", {"x\"y", "z"}},        // the escaped quote does not switch quoting on
        {"\\\"", {"\""}},
        {"\"C:\\My Files\\fw.bin\"", {"C:\\My Files\\fw.bin"}},
        {"A=\"My Device\"", {"A=My Device"}},
        {"\"\"", {""}},                     // a token that unquotes to nothing still counts
        {"a\rb c\n", {"a\rb", "c\n"}},     // only blanks and tabs split the command line
        {"1 2 3 4 5 6", {"1", "2", "3", "4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        TokenizeCommandLine(Program, c.line);
        EXPECT_STREQ(Program, ArgVector[0]);
        // The program path is counted too: "1 2 3 4 5 6" fills the four slots after it, gives 5,
        // and drops the last two tokens.
        EXPECT_EQ(1 + (int)c.tokens.size(), ArgCount);
        EXPECT_EQ(c.tokens, Tokens());
        // The cases share the slots, so a line with fewer tokens than the one before it also
        // proves that the older ones were cleared.
        ExpectUnusedSlotsEmpty();
    }
}

TEST(CommandLine, TakenWhereverTheProgramLivesRefusedWholeWhenTooLong)
{
    // The deepest program path the start-up lets through (254 characters),
    // with the longest image path and device id the fields hold.
    const std::string program = "C:\\" + std::string(239, 'd') + "\\plinsor.exe";
    ASSERT_EQ(254u, program.size());
    const std::string image = "C:\\" + std::string(242, 'f') + "\\My fw.bin";
    ASSERT_EQ(255u, image.size());
    const std::string id(127, 'i');
    const std::string line = "\"" + image + "\" L=usb A=" + id;
    EXPECT_TRUE(TokenizeCommandLine(program.c_str(), line.c_str()));
    EXPECT_EQ(program, ArgVector[0]);
    EXPECT_EQ((std::vector<std::string>{image, "L=usb", "A=" + id}), Tokens());

    // The line alone counts, whatever the path: the longest taken, one more refused.
    const std::string fits = "first " + std::string(COMMAND_LINE_SIZE - 7, 'x');
    EXPECT_TRUE(TokenizeCommandLine(program.c_str(), fits.c_str()));
    EXPECT_EQ(3, ArgCount);
    EXPECT_EQ(std::string(COMMAND_LINE_SIZE - 7, 'x'), ArgVector[2]);

    EXPECT_FALSE(TokenizeCommandLine(program.c_str(), (fits + "y").c_str()));
    EXPECT_EQ(1, ArgCount);
    EXPECT_EQ(program, ArgVector[0]);
    ExpectUnusedSlotsEmpty();
}

TEST(NextToken, WithoutDelimitersTheRestIsOneToken)
{
    // A null text goes on where the previous call stopped, so these calls depend on their order.
    char text[] = "a b\tc";
    EXPECT_STREQ("a", NextToken(text, " "));
    EXPECT_STREQ("b\tc", NextToken(nullptr, ""));
    EXPECT_EQ(nullptr, NextToken(nullptr, " "));
    // A text of nothing but delimiters holds no token, so the first call already returns null.
    char blanks[] = "   ";
    EXPECT_EQ(nullptr, NextToken(blanks, " "));
    EXPECT_EQ(nullptr, NextToken(nullptr, " "));
}

TEST(PathBesideProgram, FolderOfTheProgram)
{
    const std::string folder245 = "C:\\" + std::string(241, 'd') + "\\"; // 245 characters
    struct Case {
        std::string program, name, result;
    } cases[] = {
        {"C:\\Tools\\prog.exe", "upgrade.cfg", "C:\\Tools\\upgrade.cfg"},
        {"D:prog.exe", "upgrade.cfg", "D:upgrade.cfg"},
        {"prog.exe", "upgrade.cfg", "upgrade.cfg"},
        {"", "upgrade.cfg", "upgrade.cfg"},
        {"C:\\a\\b:prog.exe", "x", "C:\\a\\b:x"}, // the later separator counts
        {folder245 + "p.exe", "upgrade.cf", folder245 + "upgrade.cf"},   // 255 characters
        {folder245 + "p.exe", "upgrade.cfg", "upgrade.cfg"},             // 256 would not fit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program + " + " + c.name);
        char result[256];
        // The filler makes a missing closing zero show up as extra characters in the comparison.
        memset(result, '#', sizeof result);
        PathBesideProgram(c.program.c_str(), c.name.c_str(), result);
        // When folder and name do not fit together, the bare name is expected, not a cut path: 245
        // + 11 characters leave no room for the zero.
        EXPECT_EQ(c.result, result);
    }
}

TEST(PathBesideProgram, ResultMayBeTheName)
{
    // The name moves up seven places within its own buffer, so writing the folder first would
    // destroy it.
    char buf[256] = "fw.bin";
    PathBesideProgram("C:\\app\\plinsor.exe", buf, buf);
    EXPECT_STREQ("C:\\app\\fw.bin", buf);
}

// Gives each test two empty folders, one as the current directory and one as the home of the
// program. The program itself is never created; only its path matters.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        cwd = scratch.Sub("cwd");
        app = scratch.Sub("app");
        std::filesystem::create_directories(HostPath(cwd));
        std::filesystem::create_directories(HostPath(app));
        program = app + "\\plinsor.exe";
        // Earlier tokens must not survive in slots the file leaves empty.
        TokenizeCommandLine(program.c_str(), "p q r s");
        inCwd.reset(new CurrentDir(cwd));
    }
    void TearDown() override { inCwd.reset(); }
    ScratchDir scratch;
    std::string cwd, app, program;
    std::unique_ptr<CurrentDir> inCwd;
};

TEST_F(SettingsFile, Contents)
{
    struct Case {
        std::string bytes;
        int result;
        std::vector<std::string> tokens;
    } cases[] = {
        {"fw.bin L=usb A=FT1234", 4, {"fw.bin", "L=usb", "A=FT1234"}},
        {"fw.bin\nL=usb\n", 3, {"fw.bin", "L=usb"}},
        {"fw.bin\r\nL=usb\r\n", 3, {"fw.bin", "L=usb"}},    // Notepad's line ends
        {"fw.bin L=usb A=FTSIM001\r\n", 4, {"fw.bin", "L=usb", "A=FTSIM001"}},
        {"a\rb\r", 3, {"a", "b"}},                         // a carriage return alone ends a token too
        {"\"a\rb\"", 2, {"a\rb"}},                       // but not inside quotes
        {"\r\n\r\n", 1, {}},
        {"\"C:\\My Files\\fw.bin\"\tA=\"My Device\"", 3, {"C:\\My Files\\fw.bin", "A=My Device"}},
        {" \t\n\n ", 1, {}},
        {"", 0, {}},
        {"1 2 3 4 5", 5, {"1", "2", "3", "4"}},
        {"a " + std::string(253, 'x'), 3, {"a", std::string(253, 'x')}},
        {"a " + std::string(260, 'x') + " b", 3, {"a", std::string(253, 'x')}}, // only 255 bytes count
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        WriteAll(cwd + "\\upgrade.cfg", c.bytes);
        int result = ReadConfig();
        EXPECT_EQ(c.result, result);
        if (result) {
            EXPECT_EQ(result, ArgCount);
            EXPECT_EQ(c.tokens, Tokens());
            ExpectUnusedSlotsEmpty();
        }
        EXPECT_EQ(program, ArgVector[0]); // the settings never touch the program path
    }
}

TEST_F(SettingsFile, CurrentDirectoryFirstThenBesideTheProgram)
{
    // The steps build on each other: no file at all, then one beside the program, then a second in
    // the current directory, which wins although the first is still there.
    EXPECT_EQ(0, ReadConfig());

    WriteAll(app + "\\upgrade.cfg", "beside");
    EXPECT_EQ(2, ReadConfig());
    EXPECT_STREQ("beside", ArgVector[1]);

    WriteAll(cwd + "\\upgrade.cfg", "current");
    EXPECT_EQ(2, ReadConfig());
    EXPECT_STREQ("current", ArgVector[1]);
    EXPECT_EQ(program, ArgVector[0]);
}

// What start-up takes: the command line, the settings file when the line
// held no token, and neither when the line was refused for its length.
TEST_F(SettingsFile, StartOptionsFromTheLineOrTheFile)
{
    WriteAll(cwd + "\\upgrade.cfg", "fw.bin\r\nL=usb\r\n");
    DivertBoxes(RecordBox);
    const std::string tooLong(COMMAND_LINE_SIZE, 'x');
    struct Case {
        const char *name;
        std::string line;
        const char *path;
        LinkType link;
        std::vector<std::string> boxes;
    } cases[] = {
        {"no token: the file", " ", "fw.bin", LINK_USB, {}},
        {"a token: the line", "line.bin", "line.bin", LINK_BT, {}},
        {"refused: neither", tooLong, "", LINK_BT, {"Command line too long.\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FirmwarePath[0] = 0;
        SelectedLinkType = LINK_BT;
        LinkFixed = 0;
        Boxes.clear();
        TakeStartOptions(TokenizeCommandLine(program.c_str(), c.line.c_str()));
        EXPECT_STREQ(c.path, FirmwarePath);
        EXPECT_EQ(c.link, SelectedLinkType);
        std::vector<std::string> boxes;
        for (const Box &b : Boxes)
            boxes.push_back(b.text);
        EXPECT_EQ(c.boxes, boxes);
    }
    DivertBoxes(nullptr);
    SelectedLinkType = LINK_BT;
    LinkFixed = 0;
    FirmwarePath[0] = 0;
}
