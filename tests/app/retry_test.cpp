// --retry and --verify without a device: the options on the command line,
// the table of what is tried again, the comparison of --verify, and the
// loop of tries over scripted runs that report through the console's seat.
#include <gtest/gtest.h>
#include "app/console/command_line.h"
#include "app/console/retry.h"
#include "app/console/seat.h"
#include "core/log.h"
#include "core/seat.h"
#include "core/state.h"
#include "protocol/machine.h"

#include <string.h>
#include <string>
#include <vector>

// Tests the retry logic in two layers. The first tests call single functions over tables of cases:
// parsing the options, handing them on, classifying how a try ended, comparing firmware texts. The
// TriesTest fixture then parses a whole line and calls RunTries with hooks that replay scripted
// runs. Their reports pass through ReportPrintf and the console seat into captured strings, which
// are checked together with the exit code and the run counters. Script, counters and captures are
// globals, so a second scenario within one test calls Fresh first and sets its flags and script
// after it.
TEST(RetryOptions, OnTheCommandLine)
{
    struct Case {
        const char *line;
        // -1 is a line without --retry, kept apart from an explicit 0; both accept the line.
        int retries;       // -2: refused
        bool verify;
        const char *error; // the start of the refusal
    } cases[] = {
        {"check L=usb", -1, false, ""},
        {"check --retry 2 L=usb", 2, false, ""},
        {"--retry 0 check", 0, false, ""},
        {"upload fw.bin --verify", -1, true, ""},
        {"upload fw.bin --all --retry 99 --verify --json", 99, true, ""},
        {"check --retry \"3\"", 3, false, ""},
        {"check --retry", -2, false, "--retry needs the number of tries after the first, 0 to 99"},
        {"check --retry 100", -2, false, "--retry needs"},
        {"check --retry -1", -2, false, "--retry needs"},
        {"check --retry 2x", -2, false, "--retry needs"},
        {"check --retry \"\"", -2, false, "--retry needs"},
        {"check --retry 007", 7, false, ""},
        {"check --retry 99999999999999999999", -2, false, "--retry needs"},
        {"list --retry 1", -2, false, "--retry goes with check and upload, not with list"},
        {"check --verify", -2, false, "--verify goes with upload"},
        {"list L=usb --verify", -2, false, "--verify goes with upload"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        char line[CONSOLE_LINE_SIZE];
        // The table's text is const, so the parser gets a writable copy.
        CopyText(line, sizeof line, c.line);
        ConsoleCommand command;
        const bool accepted = ParseConsoleLine(line, &command);
        // A mismatch ends the whole test, since the fields compared below mean something only for
        // an accepted line.
        ASSERT_EQ(c.retries != -2, accepted) << command.error;
        if (!accepted) {
            // Only the length of the expected text is compared, so "--retry needs" matches the
            // full message that the first refused row spells out.
            EXPECT_EQ(0, strncmp(command.error, c.error, strlen(c.error))) << command.error;
            continue;
        }
        EXPECT_EQ(c.retries, command.retries);
        EXPECT_EQ(c.verify, command.verify);
    }
}

// --all hands --retry and --verify on to each loader, which takes them back.
TEST(RetryOptions, PassedOnToEachLoaderOfABatch)
{
    // Both options, an explicit 0 and neither: the 0 must arrive as 0 and the absent option as -1.
    for (const char *given : {"upload fw.bin --all --retry 4 --verify", "check --all --retry 0", "check --all"}) {
        SCOPED_TRACE(given);
        char line[CONSOLE_LINE_SIZE];
        CopyText(line, sizeof line, given);
        ConsoleCommand batch;
        ASSERT_TRUE(ParseConsoleLine(line, &batch));
        // The child is an upload even for the check batches, because the parser refuses --verify
        // with anything else. The options are appended in place and the result is parsed again, so
        // the written form must be one the parser accepts.
        char child[CONSOLE_LINE_SIZE] = "upload fw.bin A=FT5X9A2B";
        ASSERT_TRUE(AppendTryOptions(child, sizeof child, &batch));
        ConsoleCommand loader;
        ASSERT_TRUE(ParseConsoleLine(child, &loader)) << loader.error;
        EXPECT_EQ(batch.retries, loader.retries);
        EXPECT_EQ(batch.verify, loader.verify);
    }
    // The text takes 16 characters and the terminator one, which leaves 3 of the 20 bytes.
    // "--retry 5" alone needs 9, so appending must report failure.
    char small[20] = "check A=FT5X9A2B";
    ConsoleCommand command;
    char line[32] = "check --retry 5";
    ASSERT_TRUE(ParseConsoleLine(line, &command));
    EXPECT_FALSE(AppendTryOptions(small, sizeof small, &command));
}

TEST(RetryTable, WhatIsTriedAgain)
{
    // The table is indexed by cause, so row i must hold cause i. A cause added to the enum without
    // its row at the same place would make lookups read a neighbour's row.
    for (int i = 0; i < TRY_CAUSE_COUNT; i++) {
        EXPECT_EQ(i, RetryTable[i].cause) << "row " << i;
        EXPECT_TRUE(RetryTable[i].what[0] && RetryTable[i].why[0]) << "row " << i;
    }
    const char *notResponding = "Device is not responding. Please check, if it's on.";
    struct Case {
        // Codes without an EXIT_ name, such as 1 and 0xC0000005, give TRY_UNKNOWN even beside
        // "Communication broken.", an error that is retried under EXIT_RUN_FAILED.
        int code;
        // The errors shown during the try, one per line. When there are several, a lasting one
        // outweighs a passing one: "Sending error." followed by "Unsupported device model." is
        // TRY_UNSUPPORTED.
        const char *errors;
        bool upload;
        // Together with upload this decides how a refusal is read: "Firmware CRC error" at
        // UPD_START is TRY_BLOCK_REFUSED in an upload but TRY_COMMAND_REFUSED in a check.
        unsigned state;
        // Turns the same "Cannot connect." from TRY_NOT_CONNECTED, which is retried, into
        // TRY_NO_LIBRARY, which is not.
        bool libraryMissing;
        TryCause cause;
    } cases[] = {
        {EXIT_OK, "", true, UPD_OK, false, TRY_SUCCEEDED},
        // The code alone decides these, whatever was shown.
        {EXIT_USAGE, "Unknown link type.", false, UPD_GET_DEV_INFO, false, TRY_USAGE},
        {EXIT_IMAGE_REFUSED, "Firmware file error (3).", true, UPD_GET_DEV_INFO, false, TRY_IMAGE},
        {EXIT_INTERRUPTED, "Communication broken.\nInterrupted.", true, UPD_WRITE, false, TRY_INTERRUPTED},
        {EXIT_NOT_VERIFIED, "Firmware not verified: ...", false, UPD_OK, false, TRY_NOT_VERIFIED},
        {1, "Communication broken.", true, UPD_WRITE, false, TRY_UNKNOWN},
        {(int)0xC0000005, "", true, UPD_WRITE, false, TRY_UNKNOWN},
        // Cannot connect: a device may come; a library does not.
        {EXIT_NO_CONNECTION, "Cannot connect.", true, UPD_GET_DEV_INFO, false, TRY_NOT_CONNECTED},
        {EXIT_NO_CONNECTION, "Cannot connect.", false, UPD_GET_DEV_INFO, true, TRY_NO_LIBRARY},
        {EXIT_NO_CONNECTION, "Cannot init communication library.", false, UPD_GET_DEV_INFO, false, TRY_NO_LIBRARY},
        // The link and the line.
        {EXIT_RUN_FAILED, "Communication broken.\nSending error.", true, UPD_WRITE, false, TRY_LINK_LOST},
        {EXIT_RUN_FAILED, "Receiving error.", false, UPD_GET_FIRM_INFO, false, TRY_LINK_LOST},
        {EXIT_RUN_FAILED, "Incorrect format of received message.", false, UPD_GET_DEV_INFO, false, TRY_GARBLED},
        {EXIT_RUN_FAILED, notResponding, true, UPD_ERR, false, TRY_NOT_RESPONDING},
        {EXIT_RUN_FAILED, "Device is not responding. Please check, if it's on and in wireless range.", false,
         UPD_ERR, false, TRY_NOT_RESPONDING},
        // The device's refusals: of a block or of the start after the
        // blocks, by status; of anything else, never.
        {EXIT_RUN_FAILED, "Tavirelo Sonder+: Firmware CRC error", true, UPD_START, false, TRY_BLOCK_REFUSED},
        {EXIT_RUN_FAILED, "Tavirelo Mino: Invalid parameter(s) of the command", true, UPD_WRITE, false, TRY_BLOCK_REFUSED},
        {EXIT_RUN_FAILED, "Tavirelo Sonder: The command cannot be executed in a current device state", true,
         UPD_WRITE, false, TRY_BLOCK_REFUSED},
        {EXIT_RUN_FAILED, "Tavirelo Sonder+: Invalid firmware length", true, UPD_START, false, TRY_BLOCK_REFUSED},
        {EXIT_RUN_FAILED, "Tavirelo Sonder+: Incompatible firmware", true, UPD_START, false, TRY_IMAGE_MISFIT},
        {EXIT_RUN_FAILED, "Tavirelo Sonder+: Required device resources are unavailable or insufficient", true,
         UPD_WRITE, false, TRY_IMAGE_MISFIT},
        {EXIT_RUN_FAILED, "Tavirelo Sonder+: Unknown return error.", true, UPD_WRITE, false, TRY_IMAGE_MISFIT},
        {EXIT_RUN_FAILED, "Tavirelo Sonder+: Firmware CRC error", false, UPD_START, false, TRY_COMMAND_REFUSED},
        {EXIT_RUN_FAILED, "Tavirelo Sonder+: The command cannot be executed in a current device state", true,
         UPD_GET_BOOT_INFO, false, TRY_COMMAND_REFUSED},
        {EXIT_RUN_FAILED, "Unknown (or not implemented) command", true, UPD_GET_DEV_INFO, false, TRY_COMMAND_REFUSED},
        // What the device is.
        {EXIT_RUN_FAILED, "Unsupported device model.", false, UPD_GET_DEV_INFO, false, TRY_UNSUPPORTED},
        {EXIT_RUN_FAILED, "Unsupported bootloader version.", true, UPD_GET_BOOT_INFO, false, TRY_UNSUPPORTED},
        {EXIT_RUN_FAILED, "Device is not ready. (Please finish measurement session.)", true, UPD_GET_DEV_STATE,
         false, TRY_NOT_READY},
        {EXIT_RUN_FAILED, "Firmware file error (2).", true, UPD_WRITE, false, TRY_IMAGE},
        // Several errors: one that cannot pass decides.
        {EXIT_RUN_FAILED, "Sending error.\nUnsupported device model.", false, UPD_GET_DEV_INFO, false, TRY_UNSUPPORTED},
        {EXIT_RUN_FAILED, "Sending error.\nDevice is not responding. Please check, if it's on.", true, UPD_ERR, false,
         TRY_LINK_LOST},
        {EXIT_RUN_FAILED, "Communication broken.\nSomething new.", true, UPD_WRITE, false, TRY_UNKNOWN},
        {EXIT_RUN_FAILED, "", true, UPD_WRITE, false, TRY_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.errors);
        // TryEnd is filled by position and orders its fields differently from Case: upload and
        // state come before the errors.
        const TryEnd end = {c.code, c.upload, c.state, c.errors, c.libraryMissing};
        EXPECT_EQ(c.cause, ClassifyTry(&end));
    }
    // The five named causes must be retried, and the count below must be five as well, so a sixth
    // row switched to retry fails the test even though no line names it.
    for (TryCause retried : {TRY_NOT_CONNECTED, TRY_LINK_LOST, TRY_GARBLED, TRY_NOT_RESPONDING, TRY_BLOCK_REFUSED})
        EXPECT_TRUE(RetryTable[retried].retry) << RetryTable[retried].what;
    int retriedRows = 0;
    for (const RetryRow &row : RetryTable)
        retriedRows += row.retry;
    EXPECT_EQ(5, retriedRows);
}

TEST(RetryTable, RefusalsKnownByTheirStatusText)
{
    struct Case {
        const char *text;
        // 0 means the text is no refusal. A model name may stand in front, but only with ": "
        // after it, and the rest must match a status text entirely: "Firmware CRC errors" gives 0.
        unsigned status;
    } cases[] = {
        {"Firmware CRC error", 7},
        {"Tavirelo Sonder+: Firmware CRC error", 7},
        {"Tavirelo Sonder+: Unknown (or not implemented) command", 1},
        {"Tavirelo Sonder+: Incompatible firmware", 8},
        {"Unknown return error.", 9},
        {"Tavirelo Sonder+Firmware CRC error", 0},
        {"Firmware CRC errors", 0},
        {": Firmware CRC error", 0}, // no model before the colon
        {"Communication broken.", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.status, RefusalStatus(c.text)) << c.text;
}

TEST(Verify, TheReportedFirmwareAgainstTheImage)
{
    struct Case {
        const char *sent, *reported;
        // Only an exact match verifies: a change of case or a longer version such as 1.3.1 against
        // 1.3 fails.
        bool verified;
        const char *text;
    } cases[] = {
        {"Sonder ver. 1.3", "Sonder ver. 1.3", true, "Firmware verified: Sonder ver. 1.3"},
        {"Sonder ver. 1.3", "Sonder ver. 1.2", false, "Firmware not verified: the device reports Sonder ver. 1.2, not Sonder ver. 1.3."},
        {"Sonder ver. 1.3", "sonder ver. 1.3", false, "Firmware not verified: the device reports sonder ver. 1.3, not Sonder ver. 1.3."},
        {"Sonder ver. 1.3", "Sonder ver. 1.3.1", false, "Firmware not verified: the device reports Sonder ver. 1.3.1, not Sonder ver. 1.3."},
        {"Sonder ver. 1.3", "", false, "Firmware not verified: the device reports no firmware, not Sonder ver. 1.3."},
    };
    for (const Case &c : cases) {
        char text[300];
        // The text is written for both outcomes, so the result and the message are checked for
        // each row.
        EXPECT_EQ(c.verified, FirmwareVerified(c.sent, c.reported, text, sizeof text)) << c.reported;
        EXPECT_STREQ(c.text, text);
    }
}

// ---- the loop of tries ------------------------------------------------------

namespace {

// One scripted run: what it is asked to be, what it reports, how it ends.
struct Step {
    bool upload;
    // A leading "!" marks an error: the console writes it to the error stream without the mark,
    // while the log keeps it. A label and value split by "\n\t" come out on one console line, as
    // in "Old firmware: Sonder ver. 1.2".
    std::vector<std::string> reports; // ReportPrintf texts, "\n" added
    int code;
    // Last, so that steps whose state does not matter can leave it out.
    unsigned state = UPD_ERR;
};

// Played in order, one step per run. Many tests script a successful run after the expected end, so
// that a wrong extra try shows up as a changed exit code and count.
std::vector<Step> script;
// Steps played so far; a call past the end of the script is added to asked but not counted here.
size_t ran;
std::vector<bool> asked; // upload or not, per run
// Makes Wait return false, as if the pause between two tries had been cut short.
bool interruptDuringWait;
int waits;
std::string out, err, logText;
uint16_t state; // the state machine's, as each run leaves it

// Installed as ConsoleIo.write; whatever is not for the error stream lands in out.
void Record(int stream, const char *text, size_t length) { (stream == CONSOLE_ERR ? err : out).append(text, length); }
void TapLog(const char *text, size_t length) { logText.append(text, length); }

// Stands in for a whole run. The reports go out first, so the seat has collected the error texts
// by the time the loop gets the code and reads the state.
int RunStep(bool upload)
{
    asked.push_back(upload);
    // A code that no step uses, so a run beyond the script cannot pass for a scripted result.
    if (ran >= script.size())
        return 99;
    const Step &s = script[ran++];
    for (const std::string &r : s.reports)
        ReportPrintf("%s\n", r.c_str());
    state = (uint16_t)s.state;
    return s.code;
}
// With the library present, a scripted "Cannot connect." counts as a device that may still come,
// and is tried again.
bool NoLibraryMissing(void) { return false; }
// Counts the pause instead of sleeping. True lets the next try start; false sends the loop to
// Interrupted.
bool Wait(unsigned ms)
{
    EXPECT_EQ((unsigned)RETRY_PAUSE_MS, ms);
    waits++;
    return !interruptDuringWait;
}
// Both reports the interruption and supplies the exit code that the whole command ends with.
int Interrupted(void)
{
    ReportPrintf("!Interrupted.\n");
    return EXIT_INTERRUPTED;
}
// The address of state is passed, not its value, because each run changes it before the loop
// classifies the end.
const TryHooks Hooks = {RunStep, NoLibraryMissing, Wait, Interrupted, &state};

// The pair that a broken link reports, classified as TRY_LINK_LOST and therefore retried.
const char *const Lost[] = {"!Communication broken.", "!Sending error."};
Step Upload(int code, std::vector<std::string> reports, unsigned state = UPD_ERR)
{
    return Step{true, reports, code, state};
}
// Reports 1.2 as old and 1.3 as new; the new one is what --verify later expects the device to
// report.
Step UploadOk(void)
{
    return Step{true, {"Old firmware:\n\tSonder ver. 1.2", "New firmware:\n\tSonder ver. 1.3", "Firmware updated successfully."},
                EXIT_OK, UPD_OK};
}
// A check whose device reports that firmware; "" none.
Step CheckReporting(const std::string &firmware)
{
    // The hardware line is always there and the code is EXIT_OK, so a check without firmware is
    // still a successful run and only the comparison can fail.
    Step s{false, {"Hardware:\n\tTavirelo Sonder+ S/N SN000042"}, EXIT_OK, UPD_OK};
    // A check reports the firmware now on the device under "Old firmware", the label an upload
    // uses for what it replaces.
    if (!firmware.empty())
        s.reports.push_back("Old firmware:\n\t" + firmware);
    return s;
}

class TriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before Fresh, which replaces Seat; otherwise TearDown would put back the
        // console seat.
        saved = Seat;
        Fresh();
    }
    // Nothing run, written or logged yet.
    void Fresh()
    {
        Seat = &ConsoleSeat;
        // Zeroes the whole structure, json and tryNumber included, so a test that wants JSON sets
        // the flag after Fresh. The write hook has to be installed again for the same reason.
        ConsoleIo = ConsoleStreams{};
        ConsoleIo.write = Record;
        ResetConsoleSeat();
        LogTap = TapLog;
        script.clear();
        asked.clear();
        ran = 0;
        waits = 0;
        interruptDuringWait = false;
        out.clear();
        err.clear();
        logText.clear();
        RunFlags = 0;
    }
    void TearDown() override
    {
        // Seat, LogTap, ConsoleIo and RunFlags are shared with the rest of the test program, so
        // none of the fixture's settings may outlast the test.
        Seat = saved;
        LogTap = nullptr;
        ConsoleIo = ConsoleStreams{};
        ResetConsoleSeat();
        RunFlags = 0;
    }
    int Run(const char *line)
    {
        // Static, so the text that the command was parsed from still exists after Run returns; the
        // next Run overwrites it.
        static char text[CONSOLE_LINE_SIZE];
        CopyText(text, sizeof text, line);
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_TRUE(ParseConsoleLine(text, &command)) << command.error;
        return RunTries(&command, &Hooks);
    }
    static size_t Count(const std::string &text, const std::string &part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            n++;
        return n;
    }
    ConsoleCommand command;
    const UserSeat *saved;
};

} // namespace

TEST_F(TriesTest, ATransientFailureTriedAgainThenPassing)
{
    script = {Upload(EXIT_RUN_FAILED, {Lost[0], Lost[1]}, UPD_WRITE), UploadOk()};
    // --retry counts the tries after the first, so 2 allows three in all. The second passes, which
    // leaves one wait and no third run.
    EXPECT_EQ(EXIT_OK, Run("upload fw.bin --retry 2"));
    EXPECT_EQ(2u, ran);
    EXPECT_EQ(1, waits);
    EXPECT_EQ("Communication broken.\r\nSending error.\r\nTry 2 of 3 (after: the link was lost).\r\n", err);
    // The outcome's error is the last try's: none.
    EXPECT_STREQ("", ConsoleErrorText());
    // Keeps the number of the last try made, not the number allowed.
    EXPECT_EQ(2, ConsoleIo.tryNumber);
    // The second try is a run of its own in the log, after its date line.
    const size_t at = logText.find("Try 2 of 3 (after: the link was lost).\n");
    ASSERT_NE(std::string::npos, at);
    // The character before at is the newline that ends the date line. Searching back from at - 2
    // skips it and finds the one before, so the substring is the date line itself, recognised by
    // the colon in its time.
    const size_t dateLine = logText.rfind('\n', at - 2);
    EXPECT_NE(std::string::npos, logText.substr(dateLine + 1, at - dateLine - 1).find(':')) << logText;
    // The first try's errors must already be logged when the second try is announced.
    EXPECT_LT(logText.find("!Sending error."), at);
}

TEST_F(TriesTest, WhatCannotPassIsNotTriedAgain)
{
    // The second step would succeed, so a wrong retry would give EXIT_OK and a count of 2.
    script = {Upload(EXIT_RUN_FAILED, {"!Unsupported device model."}, UPD_GET_DEV_INFO), UploadOk()};
    EXPECT_EQ(EXIT_RUN_FAILED, Run("upload fw.bin --retry 3"));
    EXPECT_EQ(1u, ran);
    EXPECT_EQ(0, waits);
    EXPECT_EQ("Unsupported device model.\r\nNot tried again (an unsupported model or bootloader): the device stays "
              "what it is.\r\n",
              err);
    EXPECT_EQ(1u, Count(logText, "Not tried again (an unsupported model or bootloader)"));

    // The image refused: exit 4, never tried again either.
    Fresh();
    script = {Upload(EXIT_IMAGE_REFUSED, {"!Firmware file error (3)."}), UploadOk()};
    EXPECT_EQ(EXIT_IMAGE_REFUSED, Run("upload fw.bin --retry 3"));
    EXPECT_EQ(1u, ran);
}

TEST_F(TriesTest, TriesUsedUpEndWithTheLastTrysCode)
{
    // The first text brings a newline of its own besides the one RunStep adds, yet the console
    // must show a single line end. The three steps fail in different ways, so the code and the
    // error text can be traced to the last one.
    script = {Step{false, {"!Cannot connect.\n"}, EXIT_NO_CONNECTION, UPD_GET_DEV_INFO},
              Step{false, {Lost[0], Lost[1]}, EXIT_RUN_FAILED},
              Step{false, {"!Device is not responding. Please check, if it's on."}, EXIT_RUN_FAILED}};
    ConsoleIo.json = true;
    EXPECT_EQ(EXIT_RUN_FAILED, Run("check --retry 2 --json"));
    EXPECT_EQ(3u, ran);
    EXPECT_EQ(2, waits);
    // Each announcement names the cause of the try before it. After the third failure there is
    // none, as no try is left, although a device not responding is a cause that is retried.
    EXPECT_EQ("Cannot connect.\r\nTry 2 of 3 (after: cannot connect).\r\nCommunication broken.\r\nSending error.\r\n"
              "Try 3 of 3 (after: the link was lost).\r\nDevice is not responding. Please check, if it's on.\r\n",
              err);
    // Errors of earlier tries must not pile up in the outcome's text.
    EXPECT_STREQ("Device is not responding. Please check, if it's on.", ConsoleErrorText());
    EXPECT_EQ(1u, Count(logText, "\nTry 3 of 3 (after: the link was lost).\n"));
}

TEST_F(TriesTest, CtrlCEndsTheWholeCommand)
{
    // Cut during a try: no other.
    script = {Upload(EXIT_INTERRUPTED, {Lost[0], "!Interrupted."}), UploadOk()};
    EXPECT_EQ(EXIT_INTERRUPTED, Run("upload fw.bin --retry 5"));
    EXPECT_EQ(1u, ran);
    // Between two tries.
    Fresh();
    // Set after Fresh, which clears it.
    interruptDuringWait = true;
    script = {Upload(EXIT_RUN_FAILED, {Lost[0], Lost[1]}), UploadOk()};
    EXPECT_EQ(EXIT_INTERRUPTED, Run("upload fw.bin --retry 5"));
    EXPECT_EQ(1u, ran);
    // The pause comes before the announcement, so an interrupted wait leaves no "Try 2 of 6" line.
    EXPECT_EQ("Communication broken.\r\nSending error.\r\nInterrupted.\r\n", err);
}

TEST_F(TriesTest, WithoutRetryOneTryAndNoTryFields)
{
    script = {Upload(EXIT_RUN_FAILED, {Lost[0], Lost[1]}), UploadOk()};
    ConsoleIo.json = true;
    EXPECT_EQ(EXIT_RUN_FAILED, Run("upload fw.bin --json"));
    EXPECT_EQ(1u, ran);
    // 0 means that tries are not numbered; with an explicit --retry 0 the single try is number 1.
    EXPECT_EQ(0, ConsoleIo.tryNumber);
    EXPECT_EQ(0u, Count(logText, "try "));
    // --retry 0: one try, but the objects name it.
    Fresh();
    ConsoleIo.json = true;
    script = {Step{true, {"Transceiver id:\n\tFTSIM001", Lost[0]}, EXIT_RUN_FAILED}, UploadOk()};
    EXPECT_EQ(EXIT_RUN_FAILED, Run("upload fw.bin --retry 0 --json"));
    EXPECT_EQ(1u, ran);
    // The transceiver id is already used as the device in the very object that reports it. The
    // error goes to the other stream, so this object is the whole output.
    EXPECT_EQ("{\"kind\":\"result\",\"device\":\"FTSIM001\",\"try\":1,\"label\":\"Transceiver id\",\"value\":\"FTSIM001\"}\r\n",
              out);
    EXPECT_EQ("Communication broken.\r\n", err);
}

TEST_F(TriesTest, VerifyConfirmsWhatTheDeviceReports)
{
    script = {UploadOk(), CheckReporting("Sonder ver. 1.3")};
    EXPECT_EQ(EXIT_OK, Run("upload fw.bin --verify"));
    // One try with --verify is two runs, the upload and then a check.
    EXPECT_EQ((std::vector<bool>{true, false}), asked);
    EXPECT_EQ("Old firmware: Sonder ver. 1.2\r\nNew firmware: Sonder ver. 1.3\r\nHardware: Tavirelo Sonder+ S/N "
              "SN000042\r\nOld firmware: Sonder ver. 1.3\r\nFirmware verified: Sonder ver. 1.3\r\n",
              out);
    // The announcement goes to the error stream, which keeps the standard output to results.
    EXPECT_EQ("Verifying the upload with a check of the device.\r\n", err);
    EXPECT_EQ(1u, Count(logText, "Firmware verified: Sonder ver. 1.3\n"));

    // Other firmware, and none: exit 8, said as an error, not tried again.
    for (const char *reported : {"Sonder ver. 1.2", ""}) {
        SCOPED_TRACE(reported);
        Fresh();
        ConsoleIo.json = true;
        // --retry 1 would allow the second pair, and that pair would verify. The count of 2 proves
        // that a mismatch is final.
        script = {UploadOk(), CheckReporting(reported), UploadOk(), CheckReporting("Sonder ver. 1.3")};
        EXPECT_EQ(EXIT_NOT_VERIFIED, Run("upload fw.bin --verify --retry 1 --json"));
        EXPECT_EQ(2u, ran);
        const std::string said = reported[0] ? std::string("the device reports ") + reported : "the device reports no firmware";
        EXPECT_EQ("Firmware not verified: " + said + ", not Sonder ver. 1.3.", ConsoleErrorText());
        // A device without firmware is reported as null, not as an empty string.
        EXPECT_NE(std::string::npos,
                  out.find(std::string("\"try\":1,\"expected\":\"Sonder ver. 1.3\",\"reported\":") +
                           (reported[0] ? "\"Sonder ver. 1.2\"" : "null") + ",\"verified\":false}\r\n"))
            << out;
        EXPECT_EQ(1u, Count(err, "Not tried again (the device reports other firmware)"));
        EXPECT_EQ(1u, Count(logText, "!Firmware not verified: "));
    }
}

TEST_F(TriesTest, VerifyNeverMakesAFailedUploadASuccess)
{
    // A failed upload is not checked at all.
    script = {Upload(EXIT_RUN_FAILED, {"Tavirelo Sonder+: Incompatible firmware"}, UPD_START),
              CheckReporting("Sonder ver. 1.3")};
    // Two more tries are allowed, but incompatible firmware is final; the single entry in asked
    // shows neither a check nor a second upload.
    EXPECT_EQ(EXIT_RUN_FAILED, Run("upload fw.bin --verify --retry 2"));
    EXPECT_EQ((std::vector<bool>{true}), asked);
    // A check that fails is the try's end, read by the table: a lost link
    // is tried again, upload and check.
    Fresh();
    script = {UploadOk(), Step{false, {Lost[0], Lost[1]}, EXIT_RUN_FAILED}, UploadOk(), CheckReporting("Sonder ver. 1.3")};
    EXPECT_EQ(EXIT_OK, Run("upload fw.bin --verify --retry 1"));
    // A retry repeats the pair, not just the failed check: four runs make two tries.
    EXPECT_EQ((std::vector<bool>{true, false, true, false}), asked);
    EXPECT_EQ(1u, Count(err, "Try 2 of 2 (after: the link was lost)."));
    // And a check refused by the device is not.
    Fresh();
    // From an upload in this state the same text would be a refused block and retried. The try's
    // end must therefore be classified as that of a check, and the third step stays unused.
    script = {UploadOk(), Step{false, {"Tavirelo Sonder+: Firmware CRC error"}, EXIT_RUN_FAILED, UPD_START}, UploadOk()};
    EXPECT_EQ(EXIT_RUN_FAILED, Run("upload fw.bin --verify --retry 1"));
    EXPECT_EQ(2u, ran);
}
