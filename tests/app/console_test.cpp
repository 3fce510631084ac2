// The console loader's command line and its seat, without a console: the
// seat writes into strings here.
#include <gtest/gtest.h>
#include "app/console/command_line.h"
#include "app/console/control.h"
#include "app/report.h"
#include "app/console/seat.h"
#include "core/log.h"
#include "core/seat.h"
#include "core/state.h"
#include "link/link.h"

#include <ctype.h>
#include <string.h>
#include <string>
#include <vector>

TEST(ConsoleLine, ProgramNameSkippedAsTheRuntimeDoes)
{
    struct Case {
        const char *line, *rest;
    } cases[] = {
        {"plinsorc.exe check L=usb", "check L=usb"},
        {"\"C:\\My Tools\\plinsorc.exe\"  \t upload fw.bin", "upload fw.bin"},
        {"\"C:\\My Tools\\plinsorc.exe\"upload", "upload"}, // the quote ends the name
        {"\"unclosed name", ""},
        {"plinsorc", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_STREQ(c.rest, SkipProgramName(c.line));
    }
    EXPECT_STREQ("", SkipProgramName(nullptr));
}

TEST(ConsoleLine, CommandsOptionsAndSlots)
{
    // The longest path the loader holds, and one character more.
    const std::string longest(FIRMWARE_PATH_SIZE - 1, 'f'), longer(FIRMWARE_PATH_SIZE, 'f');
    const std::string folder = "C:\\My Files\\";
    const std::string longestQuoted = folder + std::string(FIRMWARE_PATH_SIZE - 1 - folder.size(), 'f');
    const std::string uploadLongest = "upload " + longest, uploadLonger = "upload " + longer;
    const std::string uploadQuoted = "upload \"" + longestQuoted + "\"";
    const std::string logLongest = "--log " + longest + " check", logLonger = "--log " + longer + " check";
    struct Case {
        const char *line;
        int kind;                       // -1: refused
        const char *log;                // null: the shared log
        std::vector<std::string> slots; // the options, as plinsor.exe takes its slots 1 to 4
        const char *error;              // the start of the refusal
        const char *flags = "";         // "j": --json, "a": --all, "p": --progress-lines
    } cases[] = {
        {"check", CONSOLE_CHECK, nullptr, {""}, ""},
        {"CHECK L=usb A=FT1234", CONSOLE_CHECK, nullptr, {"", "L=usb", "A=FT1234"}, ""},
        // A path given to a check stands where plinsor.exe refuses it.
        {"check fw.bin", CONSOLE_CHECK, nullptr, {"", "fw.bin"}, ""},
        {"upload fw.bin L=usb", CONSOLE_UPLOAD, nullptr, {"fw.bin", "L=usb"}, ""},
        {"upload", -1, nullptr, {}, "Upload needs an IMAGE."},
        {"upload L=usb", -1, nullptr, {}, "Upload needs an IMAGE."}, // an option is never the image
        {"upload a=x fw.bin", -1, nullptr, {}, "Upload needs an IMAGE."},
        {"upload \"\" L=usb", -1, nullptr, {}, "Upload needs an IMAGE."},
        {"upload --json", -1, nullptr, {}, "Upload needs an IMAGE."},
        {"list", CONSOLE_LIST, nullptr, {""}, ""},
        {"LIST l=usb --json", CONSOLE_LIST, nullptr, {"", "l=usb"}, "", "j"},
        {"--json list L=ble --log l.log", CONSOLE_LIST, "l.log", {"", "L=ble"}, "", "j"},
        {"list L=usb L=bt", CONSOLE_LIST, nullptr, {"", "L=usb", "L=bt"}, ""}, // the last one wins, as ever
        {"list A=FT1234", -1, nullptr, {}, "List takes no argument but L=: A=FT1234."},
        {"list fw.bin", -1, nullptr, {}, "List takes no argument but L=: fw.bin."},
        {"list L=usb --all", -1, nullptr, {}, "--all goes with check and upload"},
        {"check --json L=usb", CONSOLE_CHECK, nullptr, {"", "L=usb"}, "", "j"},
        {"upload fw.bin L=usb --all --json", CONSOLE_UPLOAD, nullptr, {"fw.bin", "L=usb"}, "", "ja"},
        {"upload fw.bin L=usb A=FT5X9A2B --progress-lines", CONSOLE_UPLOAD, nullptr, {"fw.bin", "L=usb", "A=FT5X9A2B"}, "", "p"},
        {"--all check L=bt --log b.log", CONSOLE_CHECK, "b.log", {"", "L=bt"}, "", "a"},
        {"upload fw.bin --all L=usb A=FT1234", -1, nullptr, {}, "--all picks the devices itself and takes no A=: A=FT1234."},
        {"check --all a=x", -1, nullptr, {}, "--all picks the devices itself"},
        {"check --jsonl", -1, nullptr, {}, "Unknown option: --jsonl."},
        {"--all", -1, nullptr, {}, "No command given."},
        {"--json --help", CONSOLE_HELP, nullptr, {}, "", "j"},
        {"upload \"C:\\My Files\\fw.bin\" \"A=My Device\"", CONSOLE_UPLOAD, nullptr,
         {"C:\\My Files\\fw.bin", "A=My Device"}, ""},
        {"upload fw.bin L=bt A=x D=1", CONSOLE_UPLOAD, nullptr, {"fw.bin", "L=bt", "A=x", "D=1"}, ""},
        {"--log \"C:\\logs\\one.log\" check L=usb", CONSOLE_CHECK, "C:\\logs\\one.log", {"", "L=usb"}, ""},
        {"check --log a.log L=usb --log b.log", CONSOLE_CHECK, "b.log", {"", "L=usb"}, ""},
        {"--help", CONSOLE_HELP, nullptr, {}, ""},
        {"upload fw.bin /?", CONSOLE_HELP, nullptr, {}, ""},
        {"check -h", CONSOLE_HELP, nullptr, {}, ""},
        {"", -1, nullptr, {}, "No command given."},
        {"--log a.log", -1, nullptr, {}, "No command given."},
        {"flash fw.bin", -1, nullptr, {}, "Unknown command: flash."},
        {"L=usb check", -1, nullptr, {}, "Unknown command: L=usb."},
        {"--port 3 check", -1, nullptr, {}, "Unknown option: --port."},
        {"check --port", -1, nullptr, {}, "Unknown option: --port."},
        {"check L=usb --log", -1, nullptr, {}, "--log needs a file name"},
        {"check --log \"\"", -1, nullptr, {}, "--log needs a file name"},
        {"check L=usb A=x D=1 y", -1, nullptr, {}, "Too many arguments: y."},
        {"upload fw.bin L=usb A=x D=1 y", -1, nullptr, {}, "Too many arguments: y."},
        {uploadLongest.c_str(), CONSOLE_UPLOAD, nullptr, {longest}, ""},
        {uploadQuoted.c_str(), CONSOLE_UPLOAD, nullptr, {longestQuoted}, ""}, // measured without its quotes
        {uploadLonger.c_str(), -1, nullptr, {}, "An argument is longer than 255 characters."},
        {logLongest.c_str(), CONSOLE_CHECK, longest.c_str(), {""}, ""},
        {logLonger.c_str(), -1, nullptr, {}, "--log needs a file name of at most 255 characters."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        char line[CONSOLE_LINE_SIZE];
        CopyText(line, sizeof line, c.line);
        ConsoleCommand command;
        const bool accepted = ParseConsoleLine(line, &command);
        EXPECT_EQ(c.kind >= 0, accepted);
        if (!accepted) {
            EXPECT_EQ(0, strncmp(command.error, c.error, strlen(c.error))) << command.error;
            // One style for the loader's own messages: a sentence.
            const size_t n = strlen(command.error);
            EXPECT_TRUE(n > 1 && (isupper((unsigned char)command.error[0]) || command.error[0] == '-') &&
                        command.error[n - 1] == '.')
                << command.error;
            continue;
        }
        EXPECT_STREQ("", command.error);
        EXPECT_EQ(c.kind, command.kind);
        EXPECT_EQ(strchr(c.flags, 'j') != nullptr, command.json);
        EXPECT_EQ(strchr(c.flags, 'a') != nullptr, command.all);
        EXPECT_EQ(strchr(c.flags, 'p') != nullptr, command.progressLines);
        EXPECT_EQ(std::string(c.log ? c.log : "(shared)"), std::string(command.logPath ? command.logPath : "(shared)"));
        if (c.kind == CONSOLE_HELP)
            continue;
        std::vector<std::string> slots;
        for (int i = 0; i < command.optionCount; i++)
            slots.push_back(command.options[i]);
        EXPECT_EQ(c.slots, slots);
        for (int i = command.optionCount; i < ARG_SLOTS - 1; i++)
            EXPECT_STREQ("", command.options[i]) << "slot " << i + 1;
    }
    // A refused line still tells whether it asked for JSON, before the
    // refusal or after it, so that the refusal's outcome is a JSON line too.
    for (const char *refused : {"check --port 3 --json", "--json flash", "upload --json", "list A=x \"--json\""}) {
        SCOPED_TRACE(refused);
        char line[CONSOLE_LINE_SIZE];
        CopyText(line, sizeof line, refused);
        ConsoleCommand command;
        EXPECT_FALSE(ParseConsoleLine(line, &command));
        EXPECT_TRUE(command.json);
    }
    // An image path the loader could not hold is refused, not cut.
    std::string tooLong = "upload " + std::string(256, 'f');
    char line[CONSOLE_LINE_SIZE];
    CopyText(line, sizeof line, tooLong.c_str());
    ConsoleCommand command;
    EXPECT_FALSE(ParseConsoleLine(line, &command));
    EXPECT_STRNE("", command.error);
}

// The seat writes into Written: each stretch of one stream after its tag,
// and each stream on its own into Out and Err.
static std::string Written, Out, Err;
static int lastStream;
static void Record(int stream, const char *text, size_t length)
{
    if (stream != lastStream)
        Written += stream == CONSOLE_ERR ? "[err]" : "[out]";
    lastStream = stream;
    Written.append(text, length);
    (stream == CONSOLE_ERR ? Err : Out).append(text, length);
}

// The run's blocks as the seat learns them.
static unsigned blocksWritten, blocksTotal;

static void ClearWritten(void)
{
    Written.clear();
    Out.clear();
    Err.clear();
    lastStream = 0;
}

class ConsoleSeatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = Seat;
        Seat = &ConsoleSeat;
        ConsoleIo.write = Record;
        ConsoleIo.outIsConsole = false;
        ConsoleIo.json = false;
        ResetConsoleSeat();
        ClearWritten();
        RunFlags = 0;
    }
    void TearDown() override
    {
        Seat = saved;
        ConsoleIo = ConsoleStreams{};
        ResetConsoleSeat();
        RunFlags = 0;
    }
    const UserSeat *saved;
};

TEST_F(ConsoleSeatTest, BoxesAndFieldsAsLines)
{
    struct Case {
        const char *what;
        void (*show)(void);
        const char *written;
        int errors;
    } cases[] = {
        {"error box", [] { SeatMessageBox("Cannot connect.\n\n", "Error", SEAT_MB_OK | SEAT_MB_ICONERROR); },
         "[err]Cannot connect.\r\n", 1},
        {"warning box", [] { SeatMessageBox("Firmware file should be specified.", "Warning", SEAT_MB_ICONWARNING); },
         "[err]Firmware file should be specified.\r\n", 0},
        // The device's refusal, an information box in the window, is an
        // error here; only the success box is a result.
        {"information box", [] { SeatMessageBox("Tavirelo Sonder+: Firmware CRC error\n", "Info", SEAT_MB_ICONINFORMATION); },
         "[err]Tavirelo Sonder+: Firmware CRC error\r\n", 0},
        {"success box", [] { SeatShowSuccess(SuccessBoxText); },
         "[out]Firmware updated succesfully.\r\n", 0},
        {"success text with more", [] { SeatMessageBox("Firmware updated succesfully. Or not", "Info", SEAT_MB_ICONINFORMATION); },
         "[err]Firmware updated succesfully. Or not\r\n", 0},
        // Line breaks and tabs fold into one blank; plain blanks stay.
        {"folded", [] { SeatMessageBox("\t a\r\n\tb  c \n", "Info", SEAT_MB_OK); }, "[err]a b  c\r\n", 0},
        {"empty", [] { SeatMessageBox("\n", "Info", SEAT_MB_OK); }, "[err]\r\n", 0},
        // A listed name's DEL folds as its control bytes do.
        {"DEL", [] { ConsoleLine(CONSOLE_OUT, "\x7fusb FT5X9A2B \"Tav\x7fSonder \x01\x7f*\"\x7f"); },
         "[out]usb FT5X9A2B \"Tav Sonder *\"\r\n", 0},
        {"result field", [] { SeatShowResult("Hardware:", "Tavirelo Sonder+ S/N SN000042"); },
         "[out]Hardware: Tavirelo Sonder+ S/N SN000042\r\n", 0},
        {"field of a marked label", [] { SeatShowResult("Device &id:", "My Device"); },
         "[out]Device id: My Device\r\n", 0},
        {"empty field", [] { SeatShowResult("Transceiver id:", ""); }, "[out]Transceiver id:\r\n", 0},
        {"the loader's own line", [] { ConsoleLine(CONSOLE_ERR, "Bluetooth device search in progress..."); },
         "[err]Bluetooth device search in progress...\r\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearWritten();
        ResetConsoleSeat();
        c.show();
        EXPECT_EQ(c.written, Written);
        EXPECT_EQ(c.errors, ConsoleErrorsShown);
    }
}

// The routing stays the program's own: a reported result reaches its field,
// and so its label, an error its box, the success text nothing at all.
TEST_F(ConsoleSeatTest, ReportsRoutedThroughTheSeat)
{
    ReportPrintf("Hardware:\n\t%s S/N %s\n", "Tavirelo Sonder+", "SN000042");
    ReportPrintf("%s\n", "!Communication broken.");
    ReportPrintf("%s\n", "Firmware updated successfully.");
    EXPECT_EQ("Hardware: Tavirelo Sonder+ S/N SN000042\r\n", Out);
    EXPECT_EQ("Communication broken.\r\n", Err);
    EXPECT_EQ(RUN_SUCCEEDED, RunFlags & RUN_SUCCEEDED);
}

TEST_F(ConsoleSeatTest, ProgressInPlaceOnAConsoleOnlyItsLastStateElsewhere)
{
    blocksTotal = 127;
    auto blocks = [](unsigned done, int percent) {
        blocksWritten = done;
        SeatSetProgress(percent, blocksWritten, blocksTotal);
    };

    ConsoleIo.outIsConsole = true;
    blocks(9, 7);
    blocks(37, 29);
    EXPECT_EQ("[out]\rWriting block 9 of 127 (7%)\rWriting block 37 of 127 (29%)", Written);
    // A line that follows starts on a line of its own; the progress stays.
    ClearWritten();
    SeatMessageBox("Communication broken.\n", "Error", SEAT_MB_ICONERROR);
    EXPECT_EQ("[out]\r\n[err]Communication broken.\r\n", Written);
    ClearWritten();
    ConsoleEndProgress();
    EXPECT_EQ("", Written); // nothing open any more

    // A shorter text blanks what the longer one left behind.
    blocks(100, 79);
    ClearWritten();
    blocksTotal = 5;
    blocks(5, 100);
    EXPECT_EQ("[out]\rWriting block 5 of 5 (100%)   ", Written);

    // Off a console: nothing until the next line or the end, then the last
    // state once.
    ResetConsoleSeat();
    ConsoleIo.outIsConsole = false;
    ClearWritten();
    blocksTotal = 127;
    for (unsigned k = 1; k <= 127; k++)
        blocks(k, (int)((k * 100 + 63) / 127));
    EXPECT_EQ("", Written);
    SeatShowSuccess(SuccessBoxText);
    EXPECT_EQ("[out]Writing block 127 of 127 (100%)\r\nFirmware updated succesfully.\r\n", Written);
    ClearWritten();
    blocks(3, 2);
    ConsoleEndProgress();
    ConsoleEndProgress();
    EXPECT_EQ("[out]Writing block 3 of 127 (2%)\r\n", Written);
}

// --json: results and progress as objects that name the device, the
// transceiver id from the moment the link reports it; errors stay lines on
// standard error and are kept for the outcome; the success box is left to
// the outcome.
TEST_F(ConsoleSeatTest, JsonObjectsNameTheirDevice)
{
    ConsoleIo.json = true;
    ConsoleSetDevice("Tavirelo Sonder*");
    blocksTotal = 3;
    ReportPrintf("Transceiver id:\n\t%s\n", "FTSIM001");
    ReportPrintf("Hardware:\n\t%s S/N %s\n", "Tavirelo \"Q\"\\", "SN\x01\xe9");
    for (unsigned k = 1; k <= 3; k++) {
        blocksWritten = k;
        SeatSetProgress((int)(k * 100 / 3), blocksWritten, blocksTotal);
        SeatSetProgress((int)(k * 100 / 3), blocksWritten, blocksTotal); // the same block again: no second object
    }
    SeatMessageBox("Tavirelo Sonder+: Firmware CRC error\n", "Info", SEAT_MB_ICONINFORMATION);
    SeatShowSuccess(SuccessBoxText);
    ReportPrintf("%s\n", "!Communication broken.");
    ConsoleEndProgress();
    EXPECT_EQ("{\"kind\":\"result\",\"device\":\"FTSIM001\",\"label\":\"Transceiver id\",\"value\":\"FTSIM001\"}\r\n"
              "{\"kind\":\"result\",\"device\":\"FTSIM001\",\"label\":\"Hardware\","
              "\"value\":\"Tavirelo \\\"Q\\\"\\\\ S/N SN \\u00e9\"}\r\n"
              "{\"kind\":\"progress\",\"device\":\"FTSIM001\",\"block\":1,\"blocks\":3,\"percent\":33}\r\n"
              "{\"kind\":\"progress\",\"device\":\"FTSIM001\",\"block\":2,\"blocks\":3,\"percent\":66}\r\n"
              "{\"kind\":\"progress\",\"device\":\"FTSIM001\",\"block\":3,\"blocks\":3,\"percent\":100}\r\n",
              Out);
    EXPECT_EQ("Tavirelo Sonder+: Firmware CRC error\r\nCommunication broken.\r\n", Err);
    EXPECT_STREQ("Tavirelo Sonder+: Firmware CRC error\nCommunication broken.", ConsoleErrorText());
    EXPECT_STREQ("FTSIM001", ConsoleDevice());
}

// A transceiver id with control bytes names the device as list gives it,
// escaped and not folded, so that a script can match the two; the result
// line itself stays folded.
TEST_F(ConsoleSeatTest, JsonNamesTheTransceiverAsTheLinkGaveIt)
{
    ConsoleIo.json = true;
    CopyText(ReportedTransceiverId, sizeof ReportedTransceiverId, "TV\x01\t0123");
    ReportPrintf("Transceiver id:\n\t%s\n", ReportedTransceiverId);
    ReportedTransceiverId[0] = 0;
    EXPECT_STREQ("TV\x01\t0123", ConsoleDevice());
    EXPECT_EQ("{\"kind\":\"result\",\"device\":\"TV\\u0001\\t0123\",\"label\":\"Transceiver id\",\"value\":\"TV 0123\"}\r\n",
              Out);
}

// --all's loaders, when the batch shows their progress live: every state a
// line of its own, wherever the lines go.
TEST_F(ConsoleSeatTest, ProgressLinesForTheBatch)
{
    ConsoleIo.progressLines = true;
    for (bool console : {false, true}) {
        ConsoleIo.outIsConsole = console;
        ClearWritten();
        ResetConsoleSeat();
        SeatSetProgress(0, 0, 3);
        SeatSetProgress(33, 1, 3);
        SeatSetProgress(67, 2, 3);
        ConsoleEndProgress();
        EXPECT_EQ("[out]Writing block 1 of 3 (33%)\r\nWriting block 2 of 3 (67%)\r\n", Written);
    }
}

// The batch's live line: each loader's percent, those without progress left
// out, cut whole.
TEST(ConsoleLine, TheBatchsLiveLine)
{
    const char *ids[] = {"FT5X9A2B", "FT5X9A2C", "00:1a:7d:da:71:13"};
    const char *states[] = {"Writing block 37 of 127 (29%)", "", "Writing block 3 of 3 (100%)"};
    char line[64];
    LiveProgressLine(line, sizeof line, ids, states, 3);
    EXPECT_STREQ("FT5X9A2B 29% | 00:1a:7d:da:71:13 100%", line);
    LiveProgressLine(line, 20, ids, states, 3);
    EXPECT_STREQ("FT5X9A2B 29%", line);
    LiveProgressLine(line, sizeof line, ids, states + 1, 1);
    EXPECT_STREQ("", line);
}

// A refused command line: why, kept for the outcome, then the forms.
TEST_F(ConsoleSeatTest, UsageErrorThenTheForms)
{
    EXPECT_EQ(EXIT_USAGE, ConsoleUsageError("Unknown option: --port."));
    EXPECT_EQ("[err]Unknown option: --port.\r\n" + std::string(ConsoleUsage), Written);
    EXPECT_STREQ("Unknown option: --port.", ConsoleErrorText());
}

// As writing starts the device has taken none of the blocks: with --json
// an object says so; the text line only begins with the first block taken.
TEST_F(ConsoleSeatTest, WritingStartsAtBlockZero)
{
    ConsoleIo.json = true;
    ConsoleSetDevice("FTSIM001");
    SeatSetProgress(0, 0, 3);
    SeatSetProgress(33, 1, 3);
    EXPECT_EQ("{\"kind\":\"progress\",\"device\":\"FTSIM001\",\"block\":0,\"blocks\":3,\"percent\":0}\r\n"
              "{\"kind\":\"progress\",\"device\":\"FTSIM001\",\"block\":1,\"blocks\":3,\"percent\":33}\r\n",
              Out);

    ConsoleIo.json = false;
    ResetConsoleSeat();
    ClearWritten();
    ConsoleIo.outIsConsole = true;
    SeatSetProgress(0, 0, 3);
    EXPECT_EQ("", Written);
    SeatSetProgress(33, 1, 3);
    EXPECT_EQ("[out]\rWriting block 1 of 3 (33%)", Written);
    ClearWritten();
    ConsoleIo.outIsConsole = false;
    ResetConsoleSeat();
    SeatSetProgress(0, 0, 3);
    ConsoleEndProgress();
    EXPECT_EQ("", Written);
}

// --all hands each loader its device on a command line: what AppendArgument
// writes, ParseConsoleLine takes back as it was, or it is refused.
TEST(ConsoleLine, ArgumentsOfTheBatchComeBackAsTheyWere)
{
    struct Case {
        const char *value;
        bool taken;
    } cases[] = {
        {"FT5X9A2B", true},
        {"00:1a:7d:da:71:13", true},
        {"My Device", true},
        {"say \"hi\"", true},
        {"\"", true},
        {"C:\\dir\\", true}, // unquoted: the backslash at the end is plain
        {"a\tb", true},
        {"", true},
        {"a b\\", false},  // quoted, the backslash would take the closing quote
        {"a\\\"b", false}, // a backslash before a quote
        {"FT\x01\x7f\r\n9A2", true}, // control bytes: an 8-character serial gets its loader
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        char line[CONSOLE_LINE_SIZE] = "check";
        const bool taken = AppendArgument(line, sizeof line, "A=", c.value);
        EXPECT_EQ(c.taken, taken) << line;
        if (!taken) {
            EXPECT_STREQ("check", line);
            continue;
        }
        ASSERT_TRUE(AppendArgument(line, sizeof line, "", "--json"));
        ConsoleCommand command;
        ASSERT_TRUE(ParseConsoleLine(line, &command)) << command.error;
        EXPECT_TRUE(command.json);
        ASSERT_EQ(2, command.optionCount);
        EXPECT_EQ(std::string("A=") + c.value, command.options[1]);
    }
    // A line without room keeps what it had.
    char small[13] = "check"; // room for "check A=FT5X" exactly
    EXPECT_FALSE(AppendArgument(small, sizeof small, "A=", "FT5X9A2B"));
    EXPECT_STREQ("check", small);
    EXPECT_TRUE(AppendArgument(small, sizeof small, "A=", "FT5X"));
    EXPECT_STREQ("check A=FT5X", small);
}

TEST(ConsoleLine, TheBatchsLogsAndItsWorstCode)
{
    struct Case {
        const char *base, *id, *path;
    } cases[] = {
        {"C:\\ProgramData\\Tavirelo\\upgrade.log", "FT5X9A2B", "C:\\ProgramData\\Tavirelo\\upgrade-FT5X9A2B.log"},
        {"batch.log", "00:1a:7d:da:71:13", "batch-00_1a_7d_da_71_13.log"},
        {"C:\\logs.d\\batch", "FT5X9A2B", "C:\\logs.d\\batch-FT5X9A2B.log"}, // the folder's dot is no extension
        {"run.txt", "a/b\\c*?\"<>|\x01", "run-a_b_c_______.txt"},
    };
    for (const Case &c : cases) {
        char path[260];
        DeviceLogPath(path, sizeof path, c.base, c.id);
        EXPECT_STREQ(c.path, path);
    }
    // Worst first: a code the loader does not document, then 7 down to 0.
    const unsigned long order[] = {0xC0000005ul, 1, 7, 6, 5, 4, 2, 0};
    for (size_t i = 0; i + 1 < sizeof order / sizeof order[0]; i++)
        EXPECT_GE(ExitCodeRank(order[i]), ExitCodeRank(order[i + 1])) << order[i];
    EXPECT_GT(ExitCodeRank(1), ExitCodeRank(7));
    EXPECT_GT(ExitCodeRank(7), ExitCodeRank(6));
    EXPECT_GT(ExitCodeRank(6), ExitCodeRank(5));
    EXPECT_GT(ExitCodeRank(2), ExitCodeRank(0));
}

// What --all makes of its loaders: which get started, how their exit status
// counts, and the worst of them, which is the batch's.
TEST(ConsoleLine, TheBatchsLoadersAndTheirCodes)
{
    // A= names a transceiver by its serial number only at 8 characters.
    EXPECT_TRUE(BatchCanName(LINK_USB, "FT5X9A2B"));
    EXPECT_FALSE(BatchCanName(LINK_USB, "FT5X9A2"));
    EXPECT_FALSE(BatchCanName(LINK_USB, "FT5X9A2BC"));
    EXPECT_FALSE(BatchCanName(LINK_USB, ""));
    EXPECT_TRUE(BatchCanName(LINK_BT, "00:1a:7d:da:71:13"));
    EXPECT_TRUE(BatchCanName(LINK_BLE, "0a:1b:2c:3d:4e:5f"));

    // A Ctrl+C that met a loader before its handler is an interruption.
    EXPECT_EQ(7ul, ChildExitCode(0xC000013Aul));
    for (unsigned long status : {0ul, 1ul, 5ul, 6ul, 7ul, 0xC0000005ul})
        EXPECT_EQ(status, ChildExitCode(status));

    // A loader that failed itself (1, a crash) is worse than any device's code.
    struct Case {
        std::vector<unsigned long> codes;
        unsigned long worst;
    } cases[] = {
        {{0, 0}, 0},
        {{0, 2, 0}, 2},
        {{6, 5, 4}, 6},
        {{1, 6}, 1},
        {{7, 1, 2}, 1},
        {{5, 0xC0000005ul, 7}, 0xC0000005ul},
        {{0, 7, 6}, 7},
    };
    for (const Case &c : cases) {
        unsigned long worst = 0;
        for (unsigned long code : c.codes)
            worst = WorseExitCode(worst, code);
        EXPECT_EQ(c.worst, worst) << ::testing::PrintToString(c.codes);
    }
}

// A device's outcome: the loader's own codes in decimal, a Windows status
// (a crash) in hex, as Windows writes it.
TEST(ConsoleLine, TheBatchsOutcomeOfADevice)
{
    struct Case {
        unsigned long code;
        const char *what, *line;
    } cases[] = {
        {0, "success", "FT5X9A2B: success (exit 0)"},
        {6, "Communication broken.", "FT5X9A2B: Communication broken. (exit 6)"},
        {255, "the loader failed", "FT5X9A2B: the loader failed (exit 255)"},
        {256, "the loader failed", "FT5X9A2B: the loader failed (exit 0x00000100)"},
        {0xC0000005ul, "the loader failed", "FT5X9A2B: the loader failed (exit 0xC0000005)"},
    };
    for (const Case &c : cases) {
        char line[80];
        DeviceOutcome(line, sizeof line, "FT5X9A2B", c.what, c.code);
        EXPECT_STREQ(c.line, line);
    }
}

// Each loader's lines come through whole, named by its device: all of them
// in text, and with --json all but the objects on standard output.
TEST(ConsoleLine, TheBatchPassesLinesOnPrefixed)
{
    struct Case {
        bool json;
        int stream;
        const char *text, *line;
    } cases[] = {
        {false, CONSOLE_OUT, "Firmware updated succesfully.\r\n", "FT5X9A2B: Firmware updated succesfully.\r\n"},
        {false, CONSOLE_ERR, "Communication broken.\r\n", "FT5X9A2B: Communication broken.\r\n"},
        {true, CONSOLE_ERR, "Communication broken.\r\n", "FT5X9A2B: Communication broken.\r\n"},
        {true, CONSOLE_OUT, "{\"type\":\"result\"}\r\n", "{\"type\":\"result\"}\r\n"},
        {false, CONSOLE_ERR, "cut short", "FT5X9A2B: cut short\r\n"}, // the loader ended mid-line
        {false, CONSOLE_OUT, "", "FT5X9A2B: \r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char line[128];
        size_t n = BatchLine(line, sizeof line, "FT5X9A2B", c.json, c.stream, c.text, strlen(c.text));
        EXPECT_EQ(c.line, std::string(line, n));
    }
    // A line longer than the room is cut, and still ends.
    char small[16];
    size_t n = BatchLine(small, sizeof small, "FT5X9A2B", false, CONSOLE_OUT, "0123456789\r\n", 12);
    EXPECT_EQ("FT5X9A2B: 0123\r\n", std::string(small, n));
}

// Every control event asks the run to stop; after those that end the
// process when the handler returns, the handler holds until the loader has
// closed the link and the log.
TEST(ConsoleControl, EveryEventStopsTheRunAndTheEndingOnesHold)
{
    static int holds;
    struct Case {
        unsigned long event;
        bool holds;
    } cases[] = {
        {CONSOLE_CTRL_C, false},     {CONSOLE_CTRL_BREAK, false},   {CONSOLE_CTRL_CLOSE, true},
        {CONSOLE_CTRL_LOGOFF, true}, {CONSOLE_CTRL_SHUTDOWN, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        ResetConsoleInterrupt();
        holds = 0;
        EXPECT_FALSE(ConsoleInterrupted());
        EXPECT_TRUE(OnConsoleEvent(c.event, [] { holds++; }));
        EXPECT_TRUE(ConsoleInterrupted());
        EXPECT_EQ(c.holds ? 1 : 0, holds);
    }
    ResetConsoleInterrupt();
}
