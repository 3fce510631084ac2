// The window and start-up rules that need no window: version classes, the
// options of the command line, layout, addresses, paths, texts, colours.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "app/controls.h"
#include "app/window/layout.h"
#include "core/log.h"
#include "app/startup.h"
#include "core/state.h"
#include "platform/platform.h"
#include "core/seat.h"
#include "tests/support/divert_boxes.h"

// Checks rules that can be decided without a window, mostly by running tables of inputs through
// one function at a time and comparing the results. The version, layout, address, path and text
// checks pass their input as arguments. The option tests work through global program state
// instead: the fixture resets it, lays the tokens out as an argument vector, lets ApplyOptions
// parse them, then compares the globals with the recorded boxes and log lines. Because that state
// is shared, the fixture also has to detach its hooks and its argument pointers when a test ends.
TEST(OsVersion, EveryRowOfTheTable)
{
    // The service pack text decides only between codes 3 and 4, both for 1/4.10: " A " gives 4,
    // while " B", an empty text and null give 3. The unqueried row expects 0 although its numbers
    // give 11 once queried.
    struct Row {
        bool queried;
        unsigned platform, major, minor;
        const char *csd;
        int code;
    } rows[] = {
        {false, 2, 6, 1, "", 0},   {true, 0, 3, 10, "", 1},    {true, 1, 4, 0, "", 2},
        {true, 1, 4, 10, "", 3},   {true, 1, 4, 10, " B", 3},  {true, 1, 4, 10, " A ", 4},
        {true, 1, 4, 90, "", 5},   {true, 2, 3, 51, "", 6},    {true, 2, 4, 0, "Service Pack 6", 6},
        {true, 2, 5, 0, "", 7},    {true, 2, 5, 1, "Service Pack 3", 8}, {true, 2, 5, 2, "", 9},
        {true, 2, 6, 0, "", 10},   {true, 2, 6, 1, "", 11},    {true, 2, 6, 2, "", 12},
        {true, 2, 10, 0, "", 13},
        // Everything else is a newer system and accepted.
        {true, 1, 5, 0, "", 14},   {true, 1, 4, 20, "", 14},   {true, 2, 5, 3, "", 14},
        {true, 2, 6, 3, "", 14},   {true, 2, 10, 1, "", 14},   {true, 2, 7, 0, "", 14},
        {true, 2, 11, 0, "", 14},  {true, 3, 6, 1, "", 14},    {true, 1, 4, 10, nullptr, 3},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.code, ClassifyOsVersion(r.queried, r.platform, r.major, r.minor, r.csd))
            << r.platform << " " << r.major << "." << r.minor << " '" << (r.csd ? r.csd : "null") << "'";
    // The border lies between 5.0 (code 7, refused) and 5.1 (code 8, accepted). Code 0, the failed
    // query, counts as refused too.
    for (int code = 0; code <= 14; code++)
        EXPECT_EQ(code <= 7, OsVersionRefused(code)) << code;
}

// Start-up options against a fresh program state; boxes and log lines recorded.
struct Options : ::testing::Test {
    // Static because the two hooks are plain functions with no fixture object to reach; the
    // contents therefore outlive a test until SetUp clears them.
    static std::vector<std::string> log, boxes;
    static void Tap(const char *text, size_t n) { log.emplace_back(text, n); }
    static int Box(const char *text, const char *caption, unsigned)
    {
        boxes.push_back(std::string(caption) + "|" + text);
        return SEAT_IDOK;
    }
    // One row for the program name and four for tokens, so a case may have at most four. ArgVector
    // points into these rows while a test runs. At 300 bytes a row, the 290 character path arrives
    // uncut, and any shortening is the work of the parser.
    char storage[5][300];
    void SetUp() override
    {
        log.clear();
        boxes.clear();
        LogTap = Tap;
        DivertBoxes(Box);
        // Cases without "A=" expect this default to survive, so it has to be put back each time.
        CopyText(DeviceId, sizeof DeviceId, DefaultDeviceId);
        FirmwarePath[0] = 0;
        SelectedLinkType = LINK_BT;
        LinkFixed = 0;
        OsVersionCode = 11;
        RunFlags = 0;
    }
    void TearDown() override
    {
        LogTap = nullptr;
        DivertBoxes(nullptr);
        // Static, so that it outlives the fixture: the slots would otherwise keep pointing into
        // storage after the test object is gone.
        static char empty[1];
        ArgCount = 1;
        for (int i = 0; i < ARG_SLOTS; i++)
            ArgVector[i] = empty;
    }
    void Apply(std::vector<std::string> tokens)
    {
        strcpy(storage[0], "C:\\app\\plinsor.exe");
        ArgVector[0] = storage[0];
        ArgCount = 1 + (int)tokens.size();
        for (size_t i = 0; i < tokens.size(); i++) {
            // Copied through "%s" so that a token such as "A=%s%n%x" is taken as text and not as a
            // format.
            snprintf(storage[i + 1], sizeof storage[i + 1], "%s", tokens[i].c_str());
            ArgVector[i + 1] = storage[i + 1];
        }
        // Skips the program name, so the parser's first slot is the first token. That slot alone
        // takes a bare path: "fw.bin" after "L=usb" is an unknown argument.
        ApplyOptions(ArgVector + 1, ArgCount - 1);
    }
};
std::vector<std::string> Options::log, Options::boxes;

TEST_F(Options, TableOfTokens)
{
    struct Case {
        std::vector<std::string> tokens;
        int os;
        const char *path, *id;
        LinkType link;
        int fixed;
        std::vector<std::string> boxes;
    } cases[] = {
        {{"fw.bin", "L=usb", "A=FT1234"}, 11, "fw.bin", "FT1234", LINK_USB, 1, {}},
        {{"L=USB"}, 11, "", "Tavirelo Sonder*", LINK_USB, 1, {}},
        {{"l=Usb"}, 11, "", "Tavirelo Sonder*", LINK_USB, 1, {}},
        {{"L=serial"}, 11, "", "Tavirelo Sonder*", LINK_BT, 0, {"Error|Unknown link type.\n"}},
        {{"L=usb", "fw.bin"}, 11, "", "Tavirelo Sonder*", LINK_USB, 1, {"Error|Unknown argument: fw.bin.\n"}},
        {{"L=ir", "A=x"}, 11, "", "", LINK_IRDA, 1, {}},
        {{"A=x", "L=ir"}, 11, "", "", LINK_IRDA, 1, {}},
        {{"a=x"}, 11, "", "x", LINK_BT, 0, {}},
        {{"L=ble"}, 12, "", "Tavirelo Sonder*", LINK_BLE, 1, {}},
        {{"L=ble"}, 11, "", "Tavirelo Sonder*", LINK_BLE, 1,
         {"Error|Bluetooth Low Energy (BLE) is not supported below Windows 8.1.\n"}},
        // The last valid link wins; a refused one changes nothing.
        {{"L=bt", "L=usb", "L=x"}, 11, "", "Tavirelo Sonder*", LINK_USB, 1, {"Error|Unknown link type.\n"}},
        // "D=" is accepted silently in any slot, the first included.
        {{"D=1", "d=2", "A=y"}, 11, "", "y", LINK_BT, 0, {}},
        {{"A=%s%n%x", "x%sy"}, 11, "", "%s%n%x", LINK_BT, 0, {"Error|Unknown argument: x%sy.\n"}},
    };
    for (const Case &c : cases) {
        // The framework calls SetUp once per test, not per row, so each case resets the state
        // itself. The system code must follow, since SetUp sets it to 11.
        SetUp();
        OsVersionCode = c.os;
        Apply(c.tokens);
        std::string what = c.tokens[0] + (c.tokens.size() > 1 ? " " + c.tokens[1] : "");
        EXPECT_STREQ(c.path, FirmwarePath) << what;
        EXPECT_STREQ(c.id, DeviceId) << what;
        EXPECT_EQ(c.link, SelectedLinkType) << what;
        EXPECT_EQ(c.fixed, LinkFixed) << what;
        EXPECT_EQ(c.boxes, boxes) << what;
        // Every box is also a log line, "!" and all.
        ASSERT_EQ(c.boxes.size(), log.size()) << what;
        // Drops the six characters of "Error|", so "Error|Unknown link type.\n" must match the log
        // line "!Unknown link type.\n".
        for (size_t i = 0; i < log.size(); i++)
            EXPECT_EQ("!" + c.boxes[i].substr(6), log[i]) << what;
    }
}

TEST_F(Options, LongValuesAreBounded)
{
    // 200 characters must come out as 127 and 290 as 255, both still terminated.
    std::string id = "A=" + std::string(200, 'i'), path(290, 'p');
    Apply({path, id});
    EXPECT_EQ(std::string(127, 'i'), DeviceId);
    EXPECT_EQ(std::string(255, 'p'), FirmwarePath);
}

TEST(Layout, UnitsRectanglesAndWindow)
{
    int w, h;
    // 15 exceeds two widths (2 * 7 = 14), so it stands.
    LayoutUnits(414, 16, &w, &h);
    EXPECT_EQ(7, w);
    EXPECT_EQ(15, h);
    LayoutUnits(414, 14, &w, &h); // too flat: two widths
    EXPECT_EQ(14, h);
    LayoutUnits(0, 0, &w, &h); // nothing measured: still usable units
    EXPECT_EQ(1, w);
    EXPECT_EQ(2, h);

    struct Want {
        int id, left, top, width, height;
    } want[] = {{102, 21, 31, 105, 15}, {103, 133, 30, 266, 18}, {104, 133, 60, 56, 22},
                {119, 14, 420, 392, 18}, {126, 133, 157, 126, 112}, {101, 7, 7, 406, 120}};
    for (const Want &x : want) {
        const ControlRow *row = ControlTable;
        // The table ends with id 0; a missing control stops there and fails the assertion before
        // its row is used.
        while (row->id && row->id != x.id)
            row++;
        ASSERT_EQ(x.id, row->id);
        PixelRect r = ControlRect(row, 7, 15);
        EXPECT_EQ(x.left, r.left) << x.id;
        EXPECT_EQ(x.top, r.top) << x.id;
        EXPECT_EQ(x.width, r.width) << x.id;
        EXPECT_EQ(x.height, r.height) << x.id;
    }

    int width, height, left, top;
    // 62 * 7 = 434, and 71 * 15 / 2 = 532.5, cut to 532.
    MainWindowSize(7, 15, &width, &height);
    EXPECT_EQ(434, width);
    EXPECT_EQ(532, height);
    // (1024 - 434) / 2 = 295 and (768 - 532) / 2 = 118.
    CentreOn(0, 0, 1024, 768, width, height, &left, &top);
    EXPECT_EQ(295, left);
    EXPECT_EQ(118, top);
    // The arguments are edges, not sizes. (-1280 + 0 - 435) / 2 is -857.5, cut towards zero to
    // -857; halving the free width first would give -858.
    CentreOn(-1280, 0, 0, 1024, 435, 533, &left, &top); // a monitor left of the primary one
    EXPECT_EQ(-857, left);
    EXPECT_EQ(245, top);
}

TEST(Layout, FullBluetoothAddress)
{
    // One leading "(", one trailing ":" and one trailing ")" are each optional, and the closing
    // bracket needs no opening one. Doubling any of them, or adding a space, is refused.
    struct {
        const char *id;
        bool full;
    } cases[] = {
        {"00:1A:7D:DA:71:13", true},   {"(00:1A:7D:DA:71:13)", true}, {"00:1a:7d:da:71:13", true},
        {"00:1A:7D:DA:71:13:", true},  {"(00:1A:7D:DA:71:13:)", true}, {"00:1A:7D:DA:71:13)", true},
        {"00-1A-7D-DA-71-13", false},  {"001A7DDA7113", false},       {"00:1A:7D:DA:71", false},
        {"00:1A:7D:DA:71:13 ", false}, {"00:1A:7D:DA:71:1G", false},  {"00:1A:7D:DA:71:13::", false},
        {"00:1A:7D:DA:71:13))", false}, {"((00:1A:7D:DA:71:13)", false}, {"", false},
        {"(", false},                  {"Tavirelo Sonder*", false},    {"0:01A:7D:DA:71:13", false},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.full, IsFullBtAddressText(c.id)) << c.id;
}

TEST(Layout, PathRelativeToCurrentDirectory)
{
    // The directory must match whole components, ignoring case: "C:\\Work" is no prefix of
    // "C:\\Workshop". A root already ends in its backslash, so nothing more is skipped there.
    struct {
        const char *dir, *path, *result;
    } cases[] = {
        {"C:\\Work", "C:\\Work\\fw\\a.bin", "fw\\a.bin"},
        {"C:\\Work", "c:\\work\\a.bin", "a.bin"},
        {"C:\\Work", "C:\\Workshop\\a.bin", "C:\\Workshop\\a.bin"},
        {"C:\\", "C:\\a.bin", "a.bin"},
        {"C:\\", "D:\\a.bin", "D:\\a.bin"},
        {"", "C:\\a.bin", "C:\\a.bin"}, // the current directory did not fit
        {"C:\\Work\\deep", "C:\\Work\\a.bin", "C:\\Work\\a.bin"},
        {"\\\\srv\\share", "\\\\srv\\share\\x\\a.bin", "x\\a.bin"},
    };
    for (auto &c : cases) {
        // The path is rewritten in place, so each row needs a writable copy.
        char path[256];
        snprintf(path, sizeof path, "%s", c.path);
        MakeRelativePath(path, c.dir);
        EXPECT_STREQ(c.result, path) << c.dir << " " << c.path;
    }
}

TEST(Layout, HelpTextsAndLabelBackground)
{
    // 26 and 32 sit just outside 27 and 31 and must fall back to the general text.
    EXPECT_STREQ("Help file not found.", HelpErrorText(2));
    EXPECT_STREQ("Help path not found.", HelpErrorText(3));
    EXPECT_STREQ("HTM extension not associated with any application.", HelpErrorText(27));
    EXPECT_STREQ("HTM extension not associated with any application.", HelpErrorText(31));
    EXPECT_STREQ("Cannot open help file.", HelpErrorText(0));
    EXPECT_STREQ("Cannot open help file.", HelpErrorText(26));
    EXPECT_STREQ("Cannot open help file.", HelpErrorText(32));

    EXPECT_TRUE(StaticBackgroundIsWhite(0x00FFFFFF));
    EXPECT_TRUE(StaticBackgroundIsWhite(0x00F9F9FC)); // 252+249+249 = 750
    EXPECT_FALSE(StaticBackgroundIsWhite(0x00F9F8FC)); // 749
    EXPECT_FALSE(StaticBackgroundIsWhite(0x00F0F0F0)); // the light grey of 720
    // The low three bytes alone would sum to 765 and pass the limit of 750, so this value has to
    // be told apart by its top byte.
    EXPECT_FALSE(StaticBackgroundIsWhite(0xFFFFFFFF)); // no pixel read: not white
}
