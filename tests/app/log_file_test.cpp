#include <gtest/gtest.h>
#include "support.h"
#include "core/log.h"
#include "core/state.h"
#include "platform/platform.h"
#include "core/seat.h"
#include "app/startup.h"
#include "tests/support/divert_boxes.h"

#include <ctype.h>
#include <string.h>
#include <filesystem>
#include <regex>
#include <string>

namespace fs = std::filesystem;

// Year, then month, day and hour without leading zeros, minute and second
// with two digits.
static const std::regex DateLine("[0-9]{4}-([1-9]|1[0-2])-([1-9]|[12][0-9]|3[01]) ([0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\n");

static bool IsDateLine(const std::string &line) { return std::regex_match(line, DateLine); }

class LogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        CloseLog();
        savedProfile = GetEnv("ALLUSERSPROFILE");
        profile = scratch.Sub("profile");
        app = scratch.Sub("app");
        fs::create_directories(HostPath(profile));
        fs::create_directories(HostPath(app));
        SetEnv("ALLUSERSPROFILE", profile.c_str());
        DivertBoxes([](const char *, const char *, unsigned) { return 1; });
        shared = profile + "\\Tavirelo\\upgrade.log";
        besideProgram = app + "\\upgrade.log";
        program = app + "\\plinsor.exe";
    }
    void TearDown() override
    {
        CloseLog();
        DivertBoxes(nullptr);
        SetEnv("ALLUSERSPROFILE", savedProfile.empty() ? nullptr : savedProfile.c_str());
    }
    // The log's text once the file is closed (it is only shared for reading).
    std::string Closed()
    {
        CloseLog();
        return ReadAll(shared);
    }
    ScratchDir scratch;
    std::string savedProfile, profile, app, shared, besideProgram, program;
};

TEST_F(LogFile, CreatedWithItsFolderAndAppendedTo)
{
    const std::string lines = "one\nHardware:\n\tX\n";
    OpenLog(program.c_str());
    EXPECT_EQ(shared, std::string(LogPath));
    EXPECT_EQ(4, LogPrintf("one\n"));
    EXPECT_EQ(13, ReportPrintf("Hardware:\n\t%s\n", "X"));
    std::string first = Closed();
    ASSERT_GT(first.size(), lines.size());
    EXPECT_EQ(lines, first.substr(first.size() - lines.size()));
    EXPECT_TRUE(IsDateLine(first.substr(0, first.size() - lines.size()))) << first;
    EXPECT_STREQ("", LogPath);

    OpenLog(program.c_str());
    EXPECT_EQ(4, LogPrintf("two\n"));
    std::string second = Closed();
    ASSERT_EQ(first, second.substr(0, first.size())); // kept, and appended behind
    std::string rest = second.substr(first.size());
    ASSERT_GT(rest.size(), 4u);
    EXPECT_TRUE(IsDateLine(rest.substr(0, rest.size() - 4))) << rest;
    EXPECT_EQ("two\n", rest.substr(rest.size() - 4));
}

TEST_F(LogFile, OldLogBesideTheProgramMovesOnce)
{
    WriteAll(besideProgram, "OLD\n");
    OpenLog(program.c_str());
    EXPECT_FALSE(Exists(besideProgram));
    std::string log = Closed();
    ASSERT_EQ("OLD\n", log.substr(0, 4));
    EXPECT_TRUE(IsDateLine(log.substr(4))) << log;

    // Once the shared log exists, a log beside the program is dropped.
    WriteAll(besideProgram, "STALE\n");
    OpenLog(program.c_str());
    EXPECT_FALSE(Exists(besideProgram));
    EXPECT_EQ(std::string::npos, Closed().find("STALE"));
}

TEST_F(LogFile, ProgramInTheLogFolderKeepsItsLog)
{
    fs::create_directories(HostPath(profile + "\\Tavirelo"));
    WriteAll(shared, "KEEP\n");
    std::vector<std::string> programs = {profile + "\\Tavirelo\\plinsor.exe"};
#if defined(_WIN32)
    // Another spelling of the same folder (file names ignore case here).
    std::string upper = programs[0];
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    programs.push_back(upper);
#endif
    for (const std::string &p : programs) {
        SCOPED_TRACE(p);
        OpenLog(p.c_str());
        EXPECT_EQ(shared, std::string(LogPath));
        EXPECT_EQ("KEEP\n", Closed().substr(0, 5));
    }
}

TEST_F(LogFile, UnknownProgramPathTouchesNoOtherLog)
{
    WriteAll(app + "\\upgrade.log", "CWD\n");
    CurrentDir inApp(app);
    OpenLog("");
    EXPECT_EQ(shared, std::string(LogPath));
    EXPECT_EQ("CWD\n", ReadAll(app + "\\upgrade.log"));
    EXPECT_TRUE(IsDateLine(Closed()));
}

TEST_F(LogFile, NoUsableProfileMeansNoLog)
{
    // The log path may have 255 characters: the folder at most 234.
    std::string longest = profile + "\\" + std::string(233 - profile.size(), 'p');
    std::string tooLong = longest + "q";
    ASSERT_EQ(234u, longest.size());
    fs::create_directories(HostPath(longest));
    fs::create_directories(HostPath(tooLong));

    struct Case {
        const char *name;
        const char *value;
    } cases[] = {{"unset", nullptr}, {"empty", ""}, {"235 characters", tooLong.c_str()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetEnv("ALLUSERSPROFILE", c.value);
        WriteAll(besideProgram, "OLD\n");
        OpenLog(program.c_str());
        EXPECT_STREQ("", LogPath);
        EXPECT_EQ(0, LogPrintf("lost\n"));
        EXPECT_EQ("OLD\n", ReadAll(besideProgram)); // no migration either
        EXPECT_FALSE(Exists(tooLong + "\\Tavirelo"));
        EXPECT_FALSE(Exists("\\Tavirelo")); // no folder at the root of the current drive
        CloseLog();
    }

    SetEnv("ALLUSERSPROFILE", longest.c_str());
    OpenLog(program.c_str());
    EXPECT_EQ(longest + "\\Tavirelo\\upgrade.log", std::string(LogPath));
    EXPECT_EQ(255u, strlen(LogPath));
    EXPECT_EQ(5, LogPrintf("kept\n"));
    CloseLog();
}

// A log whose last run was ended while it wrote a line (the process
// killed, the power lost) gets that half line ended before the next date
// line; a whole last line is appended to as it is.
TEST_F(LogFile, HalfLineAtTheEndIsEndedFirst)
{
    const std::string own = app + "\\own.log";
    struct Case {
        const char *before, *kept;
    } cases[] = {
        {"", ""},
        {"run\n", "run\n"},
        {"run\n< CMD_WRI", "run\n< CMD_WRI\n"},
        {"run\r", "run\r\n"},
        {"x", "x\n"},
    };
    for (const Case &c : cases)
        for (bool inShared : {true, false}) {
            SCOPED_TRACE(std::string(inShared ? "shared: " : "own: ") + c.before);
            const std::string path = inShared ? shared : own;
            fs::create_directories(HostPath(profile + "\\Tavirelo"));
            WriteAll(path, c.before);
            ASSERT_EQ(LOG_OPENED, inShared ? OpenLog(program.c_str()) : OpenLogAt(path.c_str()));
            EXPECT_EQ(5, LogPrintf("next\n"));
            CloseLog();
            const std::string log = ReadAll(path);
            const std::string kept = c.kept;
            ASSERT_EQ(kept, log.substr(0, kept.size())) << log;
            const std::string rest = log.substr(kept.size());
            ASSERT_GT(rest.size(), 5u) << log;
            EXPECT_TRUE(IsDateLine(rest.substr(0, rest.size() - 5))) << log;
            EXPECT_EQ("next\n", rest.substr(rest.size() - 5));
        }
}

TEST_F(LogFile, TextsAreCutAtTheBuffer)
{
    OpenLog(program.c_str());
    EXPECT_EQ(LOG_FORMAT_SIZE - 1, LogPrintf("%s", std::string(5000, 'z').c_str()));
}

#if defined(_WIN32)
// The real location under Wine's default profile.
TEST_F(LogFile, SharedDataFolderOfTheSystem)
{
    SetEnv("ALLUSERSPROFILE", savedProfile.c_str());
    ASSERT_EQ("C:\\ProgramData", savedProfile);
    OpenLog("");
    EXPECT_STREQ("C:\\ProgramData\\Tavirelo\\upgrade.log", LogPath);
    CloseLog();
    EXPECT_TRUE(Exists("C:\\ProgramData\\Tavirelo\\upgrade.log"));
}
#endif

// What a caller learns when there is no log: the console loader says which.
TEST_F(LogFile, OpenSaysWhyThereIsNone)
{
    EXPECT_EQ(LOG_OPENED, OpenLog(program.c_str()));
    CloseLog();
#if defined(_WIN32)
    // Held by another loader: writers are shut out while it is open.
    PlatFile other = PlatOpenAppend(shared.c_str());
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(LOG_IN_USE, OpenLog(program.c_str()));
    EXPECT_EQ(profile + "\\Tavirelo\\upgrade-2.log", std::string(LogPath)); // its own log instead
    EXPECT_EQ(5, LogPrintf("kept\n"));
    const std::string own = app + "\\own.log";
    EXPECT_EQ(LOG_OPENED, OpenLogAt(own.c_str())); // a log elsewhere is still had
    EXPECT_EQ(own, std::string(LogPath));
    EXPECT_EQ(LOG_IN_USE, OpenLogAt(shared.c_str()));
    PlatClose(other);
#endif
    EXPECT_EQ(LOG_NOT_OPENED, OpenLogAt((app + "\\missing\\x.log").c_str()));
    EXPECT_STREQ("", LogPath);
    SetEnv("ALLUSERSPROFILE", nullptr);
    EXPECT_EQ(LOG_NO_FOLDER, OpenLog(program.c_str()));

    // A log of one's own is appended to, each time after a date line.
    const std::string again = app + "\\again.log";
    ASSERT_EQ(LOG_OPENED, OpenLogAt(again.c_str()));
    LogPrintf("one\n");
    CloseLog();
    ASSERT_EQ(LOG_OPENED, OpenLogAt(again.c_str()));
    LogPrintf("two\n");
    CloseLog();
    std::string text = ReadAll(again);
    ASSERT_GT(text.size(), 8u);
    EXPECT_EQ("one\n", text.substr(text.find('\n') + 1, 4)); // after its date line
    EXPECT_EQ("two\n", text.substr(text.size() - 4));
}

// A shared log that cannot be had: the process keeps its own beside it, and
// the window says where, once, in a box that its own log holds too.
TEST_F(LogFile, OwnLogBesideTheSharedOneAndTheWindowSaysWhere)
{
    const std::string folder = profile + "\\Tavirelo";
    const std::string second = folder + "\\upgrade-2.log", third = folder + "\\upgrade-3.log";
    DivertBoxes(RecordBox);
    struct Step {
        const char *name;
        std::string blocker; // a folder where a log would be: it cannot be opened
        int opened;
        std::string own, box;
    } steps[] = {
        {"shared log refused", shared, LOG_NOT_OPENED, second,
         "The shared log cannot be opened. This window's log is " + second + ".\n"},
        {"its own refused too", second, LOG_NOT_OPENED, "", "The shared log cannot be opened. This window keeps no log.\n"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        fs::remove(HostPath(s.blocker)); // the log an earlier step made
        fs::create_directories(HostPath(s.blocker));
        Boxes.clear();
        EXPECT_EQ(s.opened, OpenLog(program.c_str()));
        EXPECT_EQ(s.own, std::string(LogPath));
        ReportWindowLog(s.opened);
        ASSERT_EQ(1u, Boxes.size());
        EXPECT_EQ(s.box, Boxes[0].text);
        EXPECT_EQ(s.own.empty() ? 0 : 5, LogPrintf("kept\n"));
        CloseLog();
        if (!s.own.empty()) {
            const std::string text = ReadAll(s.own);
            const size_t dateEnd = text.find('\n') + 1;
            EXPECT_TRUE(IsDateLine(text.substr(0, dateEnd))) << text;
            EXPECT_EQ(s.box + "kept\n", text.substr(dateEnd));
        }
    }
    fs::remove(HostPath(second));
    fs::remove(HostPath(shared));

    // The shared log had, or no folder for any log: nothing is said.
    Boxes.clear();
    ReportWindowLog(LOG_OPENED);
    ReportWindowLog(LOG_NO_FOLDER);
    EXPECT_TRUE(Boxes.empty());

#if defined(_WIN32)
    // Held by other processes: the first name nobody holds.
    PlatFile holders[2] = {PlatOpenAppend(shared.c_str()), PlatOpenAppend(second.c_str())};
    ASSERT_NE(nullptr, holders[0]);
    ASSERT_NE(nullptr, holders[1]);
    EXPECT_EQ(LOG_IN_USE, OpenLog(program.c_str()));
    EXPECT_EQ(third, std::string(LogPath));
    ReportWindowLog(LOG_IN_USE);
    ASSERT_EQ(1u, Boxes.size());
    EXPECT_EQ("The shared log is in use by another program. This window's log is " + third + ".\n", Boxes[0].text);
    CloseLog();
    for (PlatFile h : holders)
        PlatClose(h);
    EXPECT_EQ(LOG_OPENED, OpenLog(program.c_str())); // free again: the shared log
    EXPECT_EQ(shared, std::string(LogPath));
#endif
}
