/*
 * Sends texts through ReportPrintf and LogPrintf and checks where they end up: an edit field, a
 * message box, the success flag or the log. The fixture opens the window and puts TapLog on
 * LogTap, so logged text gathers in Logged, while boxes are read from Boxes. These and RunFlags
 * are globals: a test that sends several reports must clear them in between or count on what has
 * gathered. RunFlags is set before a report, because an active run changes what an error does to
 * the fields.
 */
#include <gtest/gtest.h>
#include "support.h"
#include "app/controls.h"
#include "core/log.h"
#include "core/state.h"
#include "platform/platform.h"
#include "core/seat.h"
#include "tests/support/divert_boxes.h"

#include <string.h>
#include <string>

static std::string Logged;
static void TapLog(const char *text, size_t length) { Logged.append(text, length); }

class Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        CloseLog();
        Logged.clear();
        LogTap = TapLog;
        RunFlags = 0;
        UiOpen();
        // A fatal assertion inside a helper ends just that helper, so a failed UiOpen has to be
        // asked for here.
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override
    {
        UiClose();
        LogTap = nullptr;
        RunFlags = 0;
    }
};

// What a run reports about the device. An error during a run empties these and keeps the user's
// inputs.
static const int ResultFields[] = {ID_HARDWARE, ID_TRANSCEIVER, ID_BOOTLOADER, ID_OLD_FIRMWARE, ID_NEW_FIRMWARE};

TEST_F(Report, RoutingByTheFormOfTheText)
{
    // Shows that the cut comes before the folding: the first 127 characters are the a, 100 blanks
    // and 26 b, which fold to "a " and 26 b. Folding first would leave 101 characters, and all 99
    // b would fit.
    const std::string run200 = "a" + std::string(100, ' ') + std::string(99, 'b'); // 200 characters
    // A leading ! decides before any caption is looked for, so "!Hardware:" becomes an error box.
    // A caption needs its colon, and the success sentence must match whole, with exactly one line
    // end; other texts end in an Info box.
    struct Case {
        std::string text;
        int field;          // 0: no field filled
        std::string value;  // the field's text
        const char *caption; // null: no box
        std::string boxText;
        bool succeeded;
    } cases[] = {
        {"Hardware:\n\tTavirelo Sonder S/N 123\n", ID_HARDWARE, "Tavirelo Sonder S/N 123", nullptr, "", false},
        {"Transceiver id:\n\tFT5X2K9Q\n", ID_TRANSCEIVER, "FT5X2K9Q", nullptr, "", false},
        {"Bootloader:\n\tBOOT ver. 2.1\n", ID_BOOTLOADER, "BOOT ver. 2.1", nullptr, "", false},
        {"Old firmware:\n\tSONDER ver. 1.2\n", ID_OLD_FIRMWARE, "SONDER ver. 1.2", nullptr, "", false},
        {"New firmware:\n\tSONDER ver. 1.3\n", ID_NEW_FIRMWARE, "SONDER ver. 1.3", nullptr, "", false},
        // Input fields take part in the same search; the list is no edit field.
        {"&Firmware file:x.bin", ID_FIRMWARE_PATH, "x.bin", nullptr, "", false},
        {"Device &id: My  Device ", ID_DEVICE_ID, "My Device", nullptr, "", false},
        {"&Link type:usb\n", 0, "", "Info", "&Link type:usb\n", false},
        // Captions compare exactly, case included.
        {"hardware:\n\tX\n", 0, "", "Info", "hardware:\n\tX\n", false},
        {"Hardware", 0, "", "Info", "Hardware", false},
        // Folding: ends dropped, inner runs one blank, bytes of 128 and up kept.
        {"Hardware:\x01\x1f a\t\t b \xe9\xa0  c \r\n", ID_HARDWARE, "a b \xe9\xa0 c", nullptr, "", false},
        {"Hardware:\xa0\n", ID_HARDWARE, "\xa0", nullptr, "", false},
        {"Hardware:\n\t \r\n", ID_HARDWARE, "", nullptr, "", false},
        {"Hardware:", ID_HARDWARE, "", nullptr, "", false},
        // At most 127 characters of the value are taken, then folded.
        {"Hardware:" + std::string(200, 'v'), ID_HARDWARE, std::string(127, 'v'), nullptr, "", false},
        {"Hardware:" + run200, ID_HARDWARE, "a " + std::string(26, 'b'), nullptr, "", false},
        {"Firmware updated successfully.\n", 0, "", nullptr, "", true},
        {"Firmware updated successfully.", 0, "", "Info", "Firmware updated successfully.", false},
        {"Firmware updated successfully.\n\n", 0, "", "Info", "Firmware updated successfully.\n\n", false},
        {"!Cannot connect.\n", 0, "", "Error", "Cannot connect.\n", false},
        {"!", 0, "", "Error", "", false},
        {"!Hardware:\n\tX\n", 0, "", "Error", "Hardware:\n\tX\n", false},
        {"Device not found.\n", 0, "", "Info", "Device not found.\n", false},
        {"", 0, "", "Info", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // The table ends at a row whose id is 0. Values left by the case before are emptied, or
        // they could pass for this one's.
        for (const ControlRow *row = ControlTable; row->id; row++) {
            if (!strcmp(row->className, "EDIT"))
                UiSetField(row->id, "");
        }
        Boxes.clear();
        Logged.clear();
        RunFlags = 0;

        ReportPrintf("%s", c.text.c_str());

        EXPECT_EQ(c.text, Logged); // the log gets the text as it is, whatever the route
        EXPECT_EQ(c.succeeded ? RUN_SUCCEEDED : 0, RunFlags);
        // Field 0 matches no row, so such a case demands that every edit field stayed empty; the
        // others also prove that no second field was filled.
        for (const ControlRow *row = ControlTable; row->id; row++) {
            if (!strcmp(row->className, "EDIT")) {
                EXPECT_EQ(row->id == c.field ? c.value : "", UiField(row->id)) << "field " << row->id;
            }
        }
        if (c.caption) {
            ASSERT_EQ(1u, Boxes.size());
            EXPECT_EQ(c.caption, Boxes[0].caption);
            EXPECT_EQ(c.boxText, Boxes[0].text);
            unsigned icon = !strcmp(c.caption, "Error") ? SEAT_MB_ICONERROR : SEAT_MB_ICONINFORMATION;
            EXPECT_EQ(icon, Boxes[0].type);
        } else {
            EXPECT_TRUE(Boxes.empty());
        }
    }
}

TEST_F(Report, ErrorsClearTheResultsOnlyDuringARun)
{
    for (int active = 0; active < 2; active++) {
        SCOPED_TRACE(active ? "run active" : "no run");
        for (int id : ResultFields)
            UiSetField(id, "value");
        UiSetField(ID_FIRMWARE_PATH, "fw.bin");
        UiSetField(ID_DEVICE_ID, "Tavirelo Sonder*");
        SeatSetProgress(40, 0, 0);
        ASSERT_EQ(40, UiProgress());
        RunFlags = active ? RUN_ACTIVE : 0;

        ReportPrintf("!Sending error (%i).\n", 5);

        for (int id : ResultFields)
            EXPECT_EQ(active ? "" : "value", UiField(id)) << "field " << id;
        EXPECT_EQ(active ? 0 : 40, UiProgress());
        EXPECT_EQ("fw.bin", UiField(ID_FIRMWARE_PATH)); // the user's inputs stay
        EXPECT_EQ("Tavirelo Sonder*", UiField(ID_DEVICE_ID));
        EXPECT_EQ("!Sending error (5).\n", Logged);
        Logged.clear();
    }
    // Boxes is not cleared between the passes: one box each, so the error is shown with or without
    // a run.
    ASSERT_EQ(2u, Boxes.size());
    EXPECT_EQ("Sending error (5).\n", Boxes[1].text);
}

TEST_F(Report, EveryKindOfReportClosesTheSearchNotice)
{
    RunFlags = RUN_ACTIVE;
    // One text for each route: error box, field, success flag, Info box.
    for (const char *text : {"!Cannot connect.\n", "Hardware:\n\tX\n", "Firmware updated successfully.\n", "Note\n"}) {
        SCOPED_TRACE(text);
        UiShowNotice();
        ASSERT_TRUE(UiNoticeShown());
        ReportPrintf("%s", text);
        EXPECT_FALSE(UiNoticeShown());
        EXPECT_EQ(nullptr, SearchNotice);
    }
}

TEST_F(Report, BeforeTheWindowExistsOnlyBoxesAppear)
{
    // Undoes the window that SetUp opened. TearDown calls UiClose again, so it must bear being
    // called with no window.
    UiClose();
    Boxes.clear();
    DivertBoxes(RecordBox);
    // With a run active, an error also has results to clear, here without any fields.
    RunFlags = RUN_ACTIVE;
    ReportPrintf("Hardware:\n\tX\n"); // no field to fill: dropped quietly
    ClearResults();
    ReportPrintf("!Unknown link type.\n");
    ASSERT_EQ(1u, Boxes.size());
    EXPECT_EQ("Unknown link type.\n", Boxes[0].text);
    EXPECT_EQ("Hardware:\n\tX\n!Unknown link type.\n", Logged);
}

// Outside text longer than a classic line buffer: a 253-character argument
// must reach the log and the box whole, line end included.
TEST_F(Report, LongTextsStayWhole)
{
    const std::string token(253, 'x');
    ReportPrintf("!Unknown argument: %s.\n", token.c_str());
    EXPECT_EQ("!Unknown argument: " + token + ".\n", Logged);
    ASSERT_EQ(1u, Boxes.size());
    EXPECT_EQ("Unknown argument: " + token + ".\n", Boxes[0].text);

    const std::string path(255, 'p');
    Logged.clear();
    LogPrintf("!Can't open firmware file %s.\n", path.c_str());
    EXPECT_EQ("!Can't open firmware file " + path + ".\n", Logged);
}

TEST_F(Report, TextsBeyondTheBufferAreCutNotOverrun)
{
    const std::string huge(3000, 'h');
    LogPrintf("%s\n", huge.c_str());
    // The last byte of the buffer holds the NUL, and the line end is lost with the rest of the
    // text.
    EXPECT_EQ(huge.substr(0, LOG_FORMAT_SIZE - 1), Logged);
    Logged.clear();
    ReportPrintf("!%s", huge.c_str());
    EXPECT_EQ(LOG_FORMAT_SIZE - 1, (int)Logged.size());
    ASSERT_EQ(1u, Boxes.size());
    // One less than the log: the ! takes a place in the buffer but is not shown in the box.
    EXPECT_EQ(huge.substr(0, LOG_FORMAT_SIZE - 2), Boxes[0].text);
}

TEST_F(Report, FormatDirectivesInArgumentsStayText)
{
    // The finished text must not serve as a format again: %s and %n would then look for arguments
    // that were never passed.
    ReportPrintf("Device identifier: %s\n", "%s%n%x");
    EXPECT_EQ("Device identifier: %s%n%x\n", Logged);
    ASSERT_EQ(1u, Boxes.size());
    EXPECT_EQ("Device identifier: %s%n%x\n", Boxes[0].text);
}
