// The Bluetooth LE link over a fake stack (tests/ble/fake_ble.h): the device
// search, the open steps and their failures, notifications, and the data
// path through the stack's callback. Windows builds, under Wine.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "link/listing.h"
#include "tests/ble/fake_ble.h"
#include "tests/support/hex.h"

namespace {

// Exercises the BLE link's GUIDs, open, device search, listing and data transfer against a
// scripted stack, and looks up the real enumeration entries once without it. A test shapes the
// fixture's stack object, calls the link code, then compares return values, what the stack
// recorded and the captured log text. The log, DeviceId, LastBlePath, LinkHandle and the API
// tables are globals, so state carries over unless a test or the fixture resets it. The
// table-driven tests therefore call Reset at the start of a row, then set up the row's stack, and
// only then act. Closing a link has to happen while the fake is still installed, because the close
// itself goes through it.
std::string Log;
void Tap(const char *text, size_t n) { Log.append(text, n); }

// OpenBleLink prints this before the candidates it tries. Tests that call OpenBle directly do not
// get it, so their expected logs start with the error itself.
const char *const CHECKED = "BLE Xpress devices checked:\n";
const char *const UNEXPECTED_ORDER =
    "!Unexpected order in characteristic array or missing characteristic(s). \t\t\tSource code may require adjustment.\n";

// Name and address are independent here: a search by name and a search by address can be given
// devices where only one of the two matches.
FakeInterface Device(const char *address, const wchar_t *name, int instance)
{
    FakeInterface f;
    f.path = FakePath(address, instance);
    f.name = name;
    return f;
}

struct BleTest : ::testing::Test {
    // InstallFake gets the address of this member and Reset assigns over it in place, so changes a
    // test makes after Reset are still seen by the link code.
    FakeBle fake;

    void SetUp() override
    {
        // Reset covers the stack and the log only. DeviceId, LastBlePath and LinkHandle are set
        // here once, and a test that changes them between rows has to set them again itself.
        Reset();
        LogTap = Tap;
        CopyText(DeviceId, sizeof DeviceId, "Tavirelo Sonder");
        LastBlePath[0] = '\0';
        LinkHandle = LINK_NONE;
    }
    void TearDown() override
    {
        // Closes a link the test left open, so that the counts checked below can reach zero. A
        // test that closes its own link must set LinkHandle to LINK_NONE, or it would be closed a
        // second time here.
        if (LinkHandle != LINK_NONE)
            CloseBle(LinkHandle);
        LinkHandle = LINK_NONE;
        CheckNothingHeld();
        RemoveFake();
        LogTap = nullptr;
    }
    // A fresh stack with one module, "Tavirelo Sonder" at 0a:1b:2c:3d:4e:5f.
    void Reset()
    {
        // Drops the scripted results and the recorded calls together, including the counts of open
        // handles and registrations. A link still open at this point would no longer be accounted
        // for, so rows close theirs first.
        fake = FakeBle();
        fake.interfaces.push_back(Device("0a1b2c3d4e5f", L"Tavirelo Sonder", 0));
        InstallFake(&fake);
        Log.clear();
    }
    void CheckNothingHeld()
    {
        // The three things an open or a search can leak: device handles, event registrations and
        // device information sets.
        EXPECT_EQ(fake.openHandles, 0);
        EXPECT_EQ(fake.registered, 0);
        EXPECT_EQ(fake.classDevsOpen, 0);
    }
    BleLink *Open()
    {
        BleLink *link = nullptr;
        EXPECT_EQ(OpenBle(fake.interfaces[0].path.c_str(), &link), 0) << Log;
        return link;
    }
};

// The UUIDs as GUID values: Data1 to Data3 little-endian in memory. Worked
// out by hand from the text forms.
TEST(BleUuids, GuidByteOrder)
{
    // Only the first eight bytes differ in order from the text form. Data4 is a byte array, so the
    // last eight stand in memory as they are written.
    struct Case {
        const BleGuid *guid;
        const char *bytes;
    } cases[] = {
        {&BleServiceUuid, "F5 36 1A 33 59 24 EA 45 9D 95 61 42 F0 C4 B3 07"},
        {&BleCharacteristicUuids[0], "40 60 DA A9 23 08 95 49 94 EC 9C E4 1C A2 88 33"},
        {&BleCharacteristicUuids[1], "10 9A 3E A7 8F 62 94 44 A0 99 12 EF AF 72 25 8F"},
        {&BleCharacteristicUuids[2], "22 F0 A9 75 03 AF 41 4E B4 BC 9D E9 0A 47 D5 0B"},
    };
    for (const Case &c : cases) {
        // Looks at the GUID as 16 raw bytes, since the memory layout is what has to match, not the
        // field values.
        const uint8_t *p = (const uint8_t *)c.guid;
        EXPECT_EQ(HexBytes(std::vector<uint8_t>(p, p + 16)), c.bytes);
    }
}

// ---- open -------------------------------------------------------------------------

TEST_F(BleTest, OpenSubscribesAndAnnouncesTheRing)
{
    // Starts empty so that the comparison below shows the open filled it in.
    char id[TRANSCEIVER_ID_SIZE] = "";
    ASSERT_TRUE(OpenBleLink(id)) << Log;
    EXPECT_STREQ(id, "0a:1b:2c:3d:4e:5f");
    EXPECT_EQ(Log, std::string(CHECKED) + "0: 0a:1b:2c:3d:4e:5f\n");
    ASSERT_NE(LinkHandle, LINK_NONE);
    EXPECT_STREQ(LastBlePath, fake.interfaces[0].path.c_str());

    // Registration: two characteristics, data from the device first.
    ASSERT_EQ(fake.registration.size(), 76u);
    // 76 bytes are a 4-byte head and two characteristic records of 36 bytes, at offsets 4 and 40.
    // The count is the little-endian 16-bit value at the start of the head.
    EXPECT_EQ(fake.registration[0] | fake.registration[1] << 8, 2);
    EXPECT_EQ(memcmp(&fake.registration[4], &fake.characteristics[1], 36), 0);
    EXPECT_EQ(memcmp(&fake.registration[40], &fake.characteristics[0], 36), 0);
    EXPECT_EQ(fake.eventType, BLE_EVENT_CHARACTERISTIC_VALUE_CHANGED);
    EXPECT_EQ(fake.registerFlags, 0u);
    // The handle is the link pointer as a number, and the same pointer is what the stack passes
    // back to the callback. That is how a notification finds its link.
    EXPECT_EQ(fake.context, (void *)LinkHandle);

    // Notifications (not indications), data-from-device characteristic first.
    ASSERT_EQ(fake.descriptorWrites.size(), 2u);
    // The fake numbers a configuration descriptor two above the handle its characteristic is
    // written through, so these handles tell which characteristic was switched on first.
    EXPECT_EQ(fake.descriptorWrites[0].descriptorHandle, FAKE_HANDLE_IN + 2);
    EXPECT_EQ(fake.descriptorWrites[1].descriptorHandle, FAKE_HANDLE_OUT + 2);
    for (const FakeDescriptorWrite &d : fake.descriptorWrites) {
        EXPECT_EQ(d.type, BLE_DESC_CLIENT_CHARACTERISTIC_CONFIGURATION);
        EXPECT_EQ(d.notify, 1);
        EXPECT_EQ(d.indicate, 0);
        EXPECT_EQ(d.flags, 0u);
    }

    // The ring's capacity, written without response, reliable-write context 0.
    ASSERT_EQ(fake.writes.size(), 1u);
    EXPECT_EQ(fake.writes[0].handle, FAKE_HANDLE_IN);
    // Message type 0, then the size in two bytes, low byte first: 0x09C3 is 2499. The device may
    // send this many bytes before the loader has to give credit back.
    EXPECT_EQ(HexBytes(fake.writes[0].bytes), "00 C3 09");
    EXPECT_EQ(fake.writes[0].flags, 0x20u);
    EXPECT_EQ(fake.writes[0].context, 0u);

    // Closed here rather than in TearDown, so that the released handles and the unchanged log can
    // be checked within the test.
    EXPECT_EQ(CloseBle(LinkHandle), 0);
    LinkHandle = LINK_NONE;
    CheckNothingHeld();
    EXPECT_EQ(Log, std::string(CHECKED) + "0: 0a:1b:2c:3d:4e:5f\n"); // nothing unread: no warning
}

// Every failing step leaves nothing open, forgets the path if it was the
// last one used, and says why.
TEST_F(BleTest, OpenFailures)
{
    struct Row {
        const char *what;
        // A plain function pointer, so the lambdas can capture nothing. They reach the stack
        // through the argument, and a callback nested in one goes through the global Fake.
        void (*setup)(FakeBle &);
        // Stack errors appear with the low 16 bits of the result only: 0x80070490 is logged as
        // 0x490 and 0x80004005 as 0x4005. A 0x0 belongs to a call that succeeded where that is no
        // use, such as a service count of zero or a first characteristics call that does not ask
        // for a buffer.
        const char *log;
        // Shows how far the open got. Data-in comes first, so a data-out characteristic that
        // cannot notify fails after 1 write. Two aborts also give 2 writes, both to the first
        // descriptor, as an aborted write is repeated once.
        size_t descriptorWrites;
    } rows[] = {
        {"path does not open", [](FakeBle &f) { f.interfaces[0].openError = 5; }, "!CreateFile: 5\n", 0},
        {"services, first answer", [](FakeBle &f) { f.servicesFirst = (BleHresult)0x80070490u; },
         "!BluetoothGATTGetServices: 0x490\n", 0},
        {"services, second call", [](FakeBle &f) { f.servicesSecond = (BleHresult)0x80004005u; },
         "!BluetoothGATTGetServices: 0x4005\n", 0},
        {"no service", [](FakeBle &f) { f.services = 0; }, "!BluetoothGATTGetServices: 0x0\n", 0},
        {"characteristics, first answer", [](FakeBle &f) { f.characteristicsFirst = BLE_HR_OK; },
         "!BluetoothGATTGetCharacteristics: 0x0\n", 0},
        {"characteristics, second call", [](FakeBle &f) { f.characteristicsSecond = (BleHresult)0x80070490u; },
         "!BluetoothGATTGetCharacteristics: 0x490\n", 0},
        {"no characteristic", [](FakeBle &f) { f.characteristics.clear(); }, "!No characteristics found\n", 0},
        {"two characteristics", [](FakeBle &f) { f.characteristics.pop_back(); },
         "!Too few service characteristics\n", 0},
        {"unexpected order", [](FakeBle &f) { std::swap(f.characteristics[0], f.characteristics[1]); },
         UNEXPECTED_ORDER, 0},
        {"third one missing",
         [](FakeBle &f) { f.characteristics[2].CharacteristicUuid.Value.LongUuid.Data1 ^= 1; },
         UNEXPECTED_ORDER, 0},
        {"registration", [](FakeBle &f) { f.registerResult = (BleHresult)0x80070005u; },
         "!BluetoothGATTRegisterEvent: 0x5\n", 0},
        {"data in not notifiable", [](FakeBle &f) { f.characteristics[1].IsNotifiable = 0; },
         "!Setting descriptor values failed: 0x57\n", 0},
        {"data out not notifiable", [](FakeBle &f) { f.characteristics[0].IsNotifiable = 0; },
         "!Setting descriptor values failed: 0x57\n", 1},
        {"descriptors unreadable", [](FakeBle &f) { f.descriptorsFirst = (BleHresult)0x80070490u; },
         "!Setting descriptor values failed: 0x490\n", 0},
        {"descriptor write fails", [](FakeBle &f) { f.descriptorResults = {BLE_HR_OK, (BleHresult)0x80004005u}; },
         "!Setting descriptor values failed: 0x4005\n", 2},
        {"descriptor time-out after 2500 ms",
         [](FakeBle &f) {
             // The results and durations are used up in step with the descriptor writes. A
             // time-out after 2500 ms ends the open, while the next test shows that one after 1999
             // ms does not.
             f.descriptorResults = {BLE_HR_SEM_TIMEOUT};
             f.descriptorMs = {2500};
         },
         "!BluetoothGATTSetDescriptorValue TIMEOUT after 2500 ms\n!Setting descriptor values failed: 0x79\n", 1},
        {"aborted twice", [](FakeBle &f) { f.descriptorResults = {BLE_HR_ABORT, BLE_HR_ABORT}; },
         "!Setting descriptor values failed: 0x4004\n", 2},
        // Bytes that arrived once the callback was registered are counted
        // when the failed link is taken down.
        {"announcement fails, data already in",
         [](FakeBle &f) {
             // The announcement is the first characteristic write of an open, so this result hits
             // it. The five bytes arrive during registration, before that write, and are already
             // in the receive buffer when the open gives up.
             f.writeResults = {BLE_HR_SEM_TIMEOUT};
             f.onRegister = [] { Fake->Notify(FAKE_HANDLE_IN, {1, 2, 3, 4, 5}); };
         },
         "!sendFlowControlMsg(.., INITIAL_BUF_SIZE_MSG, ..): 0x79\nCloseBle warning: 5 bytes remained in rec buf\n", 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Reset();
        row.setup(fake);
        const char *path = fake.interfaces[0].path.c_str();
        // The path has to be in place beforehand, or its removal by the failed open could not be
        // seen.
        CopyText(LastBlePath, BLE_PATH_SIZE, path);
        // A non-null value that is no link: only an OpenBle that stores null on failure passes the
        // check below.
        BleLink *link = (BleLink *)1;
        EXPECT_EQ(OpenBle(path, &link), -1);
        EXPECT_EQ(link, nullptr);
        EXPECT_EQ(Log, row.log);
        EXPECT_EQ(fake.descriptorWrites.size(), row.descriptorWrites);
        EXPECT_STREQ(LastBlePath, "");
        CheckNothingHeld();
    }
}

// Deviations the open tolerates. Two descriptor writes are the normal count, one per subscribed
// characteristic, and the rows differ from that where a write is repeated, added or left out.
TEST_F(BleTest, DescriptorRulesThatLetTheOpenGoOn)
{
    struct Row {
        const char *what;
        void (*setup)(FakeBle &);
        const char *log;
        size_t descriptorWrites;
        // The waits the link code asked for, in ms. They are recorded by the fake, and an empty
        // list for the aborted write means it is repeated without a pause.
        std::vector<uint32_t> sleeps;
    } rows[] = {
        // A quick time-out: logged, 10 s to settle, not written again.
        {"time-out after 1500 ms",
         [](FakeBle &f) {
             f.descriptorResults = {BLE_HR_SEM_TIMEOUT};
             f.descriptorMs = {1500};
         },
         "!BluetoothGATTSetDescriptorValue TIMEOUT after 1500 ms\n", 2, {10000}},
        {"time-out after 1999 ms",
         [](FakeBle &f) {
             // The time-out falls on the second write here, so the same rule is seen to hold for
             // the data-out characteristic. The count stays at 2 because the timed-out write is
             // not repeated.
             f.descriptorResults = {BLE_HR_OK, BLE_HR_SEM_TIMEOUT};
             f.descriptorMs = {0, 1999};
         },
         "!BluetoothGATTSetDescriptorValue TIMEOUT after 1999 ms\n", 2, {10000}},
        {"aborted once, written again", [](FakeBle &f) { f.descriptorResults = {BLE_HR_ABORT}; }, "", 3, {}},
        {"other descriptors skipped",
         [](FakeBle &f) {
             // Two of these four descriptors are client configurations and both are written. With
             // the one of the other characteristic that makes 3 writes.
             f.descriptors[1] = {BLE_DESC_CHARACTERISTIC_USER_DESCRIPTION, BLE_DESC_CLIENT_CHARACTERISTIC_CONFIGURATION,
                                 BLE_DESC_CHARACTERISTIC_FORMAT, BLE_DESC_CLIENT_CHARACTERISTIC_CONFIGURATION};
         },
         "", 3, {}},
        {"no descriptor at all", [](FakeBle &f) { f.descriptors[1].clear(); }, "", 1, {}},
        {"two services",
         [](FakeBle &f) { f.services = 2; },
         "Warning: multiple device services. Only the 1st one will be considered further.\n", 2, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Reset();
        row.setup(fake);
        BleLink *link = nullptr;
        EXPECT_EQ(OpenBle(fake.interfaces[0].path.c_str(), &link), 0);
        EXPECT_EQ(Log, row.log);
        EXPECT_EQ(fake.descriptorWrites.size(), row.descriptorWrites);
        EXPECT_EQ(fake.sleeps, row.sleeps);
        ASSERT_NE(link, nullptr);
        // Each row closes its link before the next Reset wipes the counts that would show a leak.
        EXPECT_EQ(CloseBle((LinkHandleValue)link), 0);
        CheckNothingHeld();
    }
}

// ---- search -----------------------------------------------------------------------

struct SearchRow {
    const char *what;
    const char *id;
    std::vector<FakeInterface> interfaces;
    // Which path the search should find remembered. A remembered path is moved forward only if it
    // is among the candidates collected.
    int lastUsed; // index of the interface in LastBlePath, -1 none
    // Indexes into interfaces, in the order the search should return them. The order matters,
    // because the open loop tries candidates from the front.
    std::vector<int> expected;
};

std::vector<FakeInterface> Named(const std::vector<const wchar_t *> &names)
{
    std::vector<FakeInterface> out;
    // Twelve hex digits and the terminator. The last two digits are the index, so 18 gives
    // 0a1b2c3d4e12, and two digits are enough for up to 256 names.
    char address[13];
    for (size_t i = 0; i < names.size(); i++) {
        snprintf(address, sizeof address, "0a1b2c3d4e%02x", (unsigned)i);
        out.push_back(Device(address, names[i], (int)i));
    }
    return out;
}

std::vector<FakeInterface> Many(int n)
{
    // Equal names throughout, so only the paths tell the devices apart.
    return Named(std::vector<const wchar_t *>(n, L"Tavirelo Sonder"));
}

std::vector<int> Range(int from, int to)
{
    // Half open: Range(0, 16) is 0 to 15.
    std::vector<int> v;
    for (int i = from; i < to; i++)
        v.push_back(i);
    return v;
}

// Takes the path as it stands, for paths that are malformed or end right after the address.
FakeInterface Raw(const char *path)
{
    FakeInterface f;
    f.path = path;
    f.name = L"Tavirelo Sonder";
    return f;
}

FakeInterface Unterminated(const wchar_t *name, long bytes)
{
    FakeInterface f = Device("0a1b2c3d4e5f", name, 0);
    f.noTerminator = true;
    // The length the name query reports, in bytes and not characters. With two bytes per code
    // unit, 30 covers the 15 units of "Tavirelo Sonder" and 16 covers just "Tavirelo".
    f.nameBytes = bytes;
    return f;
}

TEST_F(BleTest, SearchByName)
{
    // Long enough to fill the name buffer. The row reports 600 bytes, which would be 300 units, so
    // the reader has to stop at its own limit of 260 rather than trust the count.
    std::wstring longName(BLE_PATH_SIZE, L'T');
    // Carries the name searched for, so that its property type is the only reason to leave it out.
    // It does not end the search, unlike a name that cannot be read.
    FakeInterface notText = Device("0a1b2c3d4e01", L"Tavirelo Sonder", 1);
    notText.nameType = 0x11; // not DEVPROP_TYPE_STRING
    // The last used device changes places with the first one, and the others do not move up: with
    // 5 remembered, 5 comes first and 0 takes its place. The same swap turns candidates 1, 2 into
    // 2, 1.
    std::vector<int> firstSixteenWithFifthFirst = {5, 1, 2, 3, 4, 0};
    for (int i = 6; i < 16; i++)
        firstSixteenWithFifthFirst.push_back(i);

    // Names are compared over their whole length after each unit is cut to its low byte. U+0154
    // becomes 0x54, a "T", and matches. U+0100 becomes a zero byte inside the name, which must not
    // make "Tavirelo" match what continues behind it.
    const SearchRow rows[] = {
        {"exact, case counts, no wildcards", "Tavirelo Sonder",
         Named({L"Tavirelo Sonder", L"tavirelo sonder", L"Tavirelo Sonder*", L"Tavirelo Sonder ", L"Tavirelo Sonder"}),
         -1, {0, 4}},
        {"an asterisk is a character", "Tavirelo Sonder*",
         Named({L"Tavirelo Sonder", L"Tavirelo Sonder+", L"Tavirelo Sonder*"}), -1, {2}},
        {"last used goes first", "Tavirelo Sonder", Named({L"A", L"Tavirelo Sonder", L"Tavirelo Sonder"}), 2, {2, 1}},
        {"last used alone", "Tavirelo Sonder", Many(1), 0, {0}},
        {"more than 16", "Tavirelo Sonder", Many(20), -1, Range(0, 16)},
        {"more than 16, last used among them", "Tavirelo Sonder", Many(20), 5, firstSixteenWithFifthFirst},
        {"more than 16, last used beyond them", "Tavirelo Sonder", Many(20), 18, Range(0, 16)},
        // The name ends at the byte count returned and at 260 code units,
        // terminator or not; each unit keeps its low byte.
        {"no terminator", "Tavirelo Sonder", {Unterminated(L"Tavirelo Sonder", 30)}, -1, {0}},
        {"count shorter than the name", "Tavirelo", {Unterminated(L"Tavirelo Sonder", 16)}, -1, {0}},
        {"count beyond the buffer", "Tavirelo Sonder", {Unterminated(longName.c_str(), 600)}, -1, {}},
        {"low byte of each unit", "Tavirelo Sonder", Named({L"\u0154avirelo Sonder"}), -1, {0}},
        {"a unit with low byte zero is no end", "Tavirelo", Named({L"Tavirelo\u0100Sonder"}), -1, {}},
        {"a name that is no text", "Tavirelo Sonder", {Device("0a1b2c3d4e00", L"Tavirelo Sonder", 0), notText}, -1, {0}},
        {"short identifier is a name", "0A1B2C3D4E", Named({L"0A1B2C3D4E"}), -1, {0}},
        {"address and more is a name", "0A:1B:2C:3D:4E:5F x", Named({L"0A:1B:2C:3D:4E:5F x"}), -1, {0}},
    };
    for (const SearchRow &row : rows) {
        SCOPED_TRACE(row.what);
        Reset();
        // Replaces the module Reset put in. The remembered path below is taken from this list, so
        // the list has to be set first.
        fake.interfaces = row.interfaces;
        CopyText(DeviceId, sizeof DeviceId, row.id);
        LastBlePath[0] = '\0';
        if (row.lastUsed >= 0)
            CopyText(LastBlePath, BLE_PATH_SIZE, fake.interfaces[row.lastUsed].path.c_str());
        char list[BLE_MAX_CANDIDATES][BLE_PATH_SIZE];
        int n = FindBleDevices(list);
        // Turns the returned paths back into indexes. This relies on the paths in a row being
        // distinct, and a returned path that belongs to no interface leaves the result short, so
        // the comparison fails.
        std::vector<int> got;
        for (int i = 0; i < n; i++)
            for (size_t j = 0; j < fake.interfaces.size(); j++)
                if (fake.interfaces[j].path == list[i])
                    got.push_back((int)j);
        EXPECT_EQ(got, row.expected);
        EXPECT_EQ(fake.classDevsOpen, 0);
    }
}

TEST_F(BleTest, SearchByAddress)
{
    // The wanted device, placed behind a malformed path. Finding nothing then proves that the
    // search stopped at the malformed one instead of skipping it.
    const std::string match = FakePath("0a1b2c3d4e5f", 1);
    // The address needs 14 characters from "}_" on: those two and 12 digits. Eleven digits make 13
    // and end the search. After the digits the path must end or go on with "#".
    const SearchRow rows[] = {
        {"colon form", "0A:1B:2C:3D:4E:5F", {Device("0a1b2c3d4e00", L"x", 0), Device("0a1b2c3d4e5f", L"y", 1)}, -1, {1}},
        {"digits only, case ignored", "0a1b2c3d4e5f", {Device("0A1B2C3D4E5F", L"y", 0)}, -1, {0}},
        {"braces", "{0A:1B:2C:3D:4E:5F}", {Device("0a1b2c3d4e5f", L"y", 0)}, -1, {0}},
        {"the first of two with it", "0A:1B:2C:3D:4E:5F",
         {Device("0a1b2c3d4e5f", L"y", 0), Device("0a1b2c3d4e5f", L"y", 1)}, -1, {0}},
        {"address at the end of the path", "0A:1B:2C:3D:4E:5F", {Raw("\\\\?\\x#{1}_0a1b2c3d4e5f")}, -1, {0}},
        {"empty identifier is all zero", "", {Device("0a1b2c3d4e5f", L"", 0), Device("000000000000", L"", 1)}, -1, {1}},
        {"no name is looked at", "0A:1B:2C:3D:4E:5F", {Device("0a1b2c3d4e5f", L"Tavirelo Sonder", 0)}, -1, {0}},
        // The first path that holds no address ends the search, even when
        // the device comes later.
        {"no }_ in a path", "0A:1B:2C:3D:4E:5F", {Raw("\\\\?\\x#{1}-0a1b2c3d4e5f#2"), Raw(match.c_str())}, -1, {}},
        {"fewer than 14 from }_", "0A:1B:2C:3D:4E:5F", {Raw("\\\\?\\x#{1}_0a1b2c3d4e5"), Raw(match.c_str())}, -1, {}},
        {"address not followed by # or end", "0A:1B:2C:3D:4E:5F",
         {Raw("\\\\?\\x#{1}_0a1b2c3d4e5fX"), Raw(match.c_str())}, -1, {}},
        {"no such address", "0A:1B:2C:3D:4E:5E", {Device("0a1b2c3d4e5f", L"y", 0)}, -1, {}},
    };
    for (const SearchRow &row : rows) {
        SCOPED_TRACE(row.what);
        Reset();
        fake.interfaces = row.interfaces;
        // A name query would now fail and end the search empty-handed, so the rows that find a
        // device prove that none was made.
        fake.parentFails = true; // address mode never asks for a name
        CopyText(DeviceId, sizeof DeviceId, row.id);
        char list[BLE_MAX_CANDIDATES][BLE_PATH_SIZE];
        int n = FindBleDevices(list);
        ASSERT_EQ(n, (int)row.expected.size());
        // With no match expected there is no index to look up, and list[0] was not filled.
        if (n) {
            EXPECT_EQ(std::string(list[0]), fake.interfaces[row.expected[0]].path);
        }
        EXPECT_EQ(fake.classDevsOpen, 0);
    }
}

TEST_F(BleTest, SearchEndsWhereANameCannotBeRead)
{
    // All three match by name, so an empty result can only come from the failed lookup of the
    // parent device.
    fake.interfaces = Many(3);
    fake.parentFails = true;
    char list[BLE_MAX_CANDIDATES][BLE_PATH_SIZE];
    EXPECT_EQ(FindBleDevices(list), 0);
    EXPECT_EQ(fake.classDevsOpen, 0);
}

// The list: every interface in the search's order with the address of its
// path and its device's name (none when the name is no text); a path
// without an address is left out, a name that cannot be read ends the list,
// and nothing stays open.
TEST_F(BleTest, ListInTheOrderOfTheSearch)
{
    // A name that is no text keeps a device out of the search by name, but the listing still shows
    // it, with an empty name.
    FakeInterface notText = Device("0a1b2c3d4e02", L"Hidden", 2);
    notText.nameType = 0x11; // not DEVPROP_TYPE_STRING
    fake.interfaces = {Device("0a1b2c3d4e5f", L"Tavirelo \"Q\"", 0), Raw("\\\\?\\x#{1}-0a1b2c3d4e5f#2"),
                       Device("0A1B2C3D4E01", L"Second", 1), notText};
    CopyText(DeviceId, sizeof DeviceId, "Somebody else"); // the list asks for no name
    std::string got;
    // Captures nothing, so it can be passed as a plain callback. The string it appends to travels
    // through the context pointer.
    auto take = [](void *context, const LinkListing *d) {
        *(std::string *)context += std::string(LinkShortNames[d->link]) + " " + d->id + " [" + d->name + "]\n";
    };
    EXPECT_EQ(LIST_OK, ListBleDevices(take, &got));
    EXPECT_EQ("ble 0a:1b:2c:3d:4e:5f [Tavirelo \"Q\"]\nble 0a:1b:2c:3d:4e:01 [Second]\nble 0a:1b:2c:3d:4e:02 []\n", got);
    EXPECT_EQ(fake.classDevsOpen, 0);

    got.clear();
    // Failing at the first name leaves the list empty, yet the result is still LIST_OK: callers
    // cannot tell this from having no devices.
    fake.parentFails = true;
    EXPECT_EQ(LIST_OK, ListBleDevices(take, &got));
    EXPECT_EQ("", got);
    EXPECT_EQ(fake.classDevsOpen, 0);
}

// A path longer than 259 characters is cut, and the cut path is the one
// opened.
TEST_F(BleTest, LongPathIsCut)
{
    // The search goes by name, so the longer path does not affect the match. 259 characters and
    // the terminator fill a list entry.
    fake.interfaces[0].path += std::string(300, 'p');
    char list[BLE_MAX_CANDIDATES][BLE_PATH_SIZE];
    ASSERT_EQ(FindBleDevices(list), 1);
    EXPECT_EQ(strlen(list[0]), 259u);
    EXPECT_EQ(fake.interfaces[0].path.compare(0, 259, list[0]), 0);
}

// ---- the open loop ----------------------------------------------------------------

TEST_F(BleTest, CandidatesTriedLastUsedFirstUntilOneOpens)
{
    fake.interfaces = {Device("0a0000000001", L"Tavirelo Sonder", 0), Device("0a0000000002", L"Tavirelo Sonder", 1),
                       Device("0a0000000003", L"Tavirelo Sonder", 2)};
    // The remembered second device is tried first and fails, then the first one opens. The third
    // matches too but is never opened. The numbers in the log count attempts, so the first device
    // appears as 1.
    fake.interfaces[1].openError = 2; // B, last used, is gone
    CopyText(LastBlePath, BLE_PATH_SIZE, fake.interfaces[1].path.c_str());
    char id[TRANSCEIVER_ID_SIZE] = "";
    ASSERT_TRUE(OpenBleLink(id));
    EXPECT_EQ(Log, std::string(CHECKED) + "0: 0a:00:00:00:00:02\n!CreateFile: 2\n1: 0a:00:00:00:00:01\n");
    EXPECT_EQ(fake.opened, (std::vector<std::string>{fake.interfaces[1].path, fake.interfaces[0].path}));
    EXPECT_STREQ(id, "0a:00:00:00:00:01");
    // The failed attempt and the successful one both touch this path: what remains is the device
    // that opened, which the next search will put first.
    EXPECT_STREQ(LastBlePath, fake.interfaces[0].path.c_str());
}

TEST_F(BleTest, OpenLoopFailures)
{
    char id[TRANSCEIVER_ID_SIZE] = "";
    // With no candidate the heading is not logged either, only the error.
    CopyText(DeviceId, sizeof DeviceId, "Tavirelo Mino");
    EXPECT_FALSE(OpenBleLink(id));
    EXPECT_EQ(Log, "!Matching BLE device has not been found\n");
    EXPECT_EQ(LinkHandle, LINK_NONE);

    Reset();
    // Reset leaves DeviceId alone, and the name above would again match nothing.
    CopyText(DeviceId, sizeof DeviceId, "Tavirelo Sonder");
    // A search by name accepts a path without an address. The open loop then logs the address as
    // zeros and still tries the path.
    fake.interfaces.push_back(Raw("\\\\?\\no-address-here"));
    fake.interfaces[0].openError = 2;
    fake.interfaces[1].openError = 5;
    EXPECT_FALSE(OpenBleLink(id));
    EXPECT_EQ(Log, std::string(CHECKED) + "0: 0a:1b:2c:3d:4e:5f\n!CreateFile: 2\n1: 00:00:00:00:00:00\n!CreateFile: 5\n");
    EXPECT_EQ(LinkHandle, LINK_NONE);
    // The id is filled only by an open that succeeds, so it is still empty after two failed
    // candidates.
    EXPECT_STREQ(id, "");

    Reset();
    // Without the library both opens fail before a path is touched and without logging anything.
    // OpenBle still sets the caller's pointer to null.
    BleApi.module = nullptr;
    EXPECT_FALSE(OpenBleLink(id));
    BleLink *link = (BleLink *)1;
    EXPECT_EQ(OpenBle(fake.interfaces[0].path.c_str(), &link), -1);
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(Log, "");
    EXPECT_TRUE(fake.opened.empty());
}

// ---- data path --------------------------------------------------------------------

TEST_F(BleTest, DataPathThroughTheStackCallback)
{
    char id[TRANSCEIVER_ID_SIZE];
    ASSERT_TRUE(OpenBleLink(id));
    // Drops the heading and the ring announcement of the open, so that the counts below start at
    // zero.
    Log.clear();
    fake.writes.clear();

    // Before the device's first message the credit is 2047.
    std::vector<uint8_t> data(2048);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 3);
    // A write is all or nothing: one byte more than the credit is refused whole, with no chunk
    // sent and no credit used.
    EXPECT_EQ(WriteBle(2048, data.data()), -1);
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_EQ(WriteBle(2047, data.data()), 2047);
    std::vector<FakeWrite> out = fake.WritesTo(FAKE_HANDLE_OUT);
    ASSERT_EQ(out.size(), 9u);
    std::vector<uint8_t> sent;
    for (size_t i = 0; i < out.size(); i++) {
        // Chunks hold up to 243 bytes: 8 x 243 is 1944, and the ninth carries the remaining 103 of
        // 2047.
        EXPECT_EQ(out[i].bytes.size(), i < 8 ? 243u : 103u);
        EXPECT_EQ(out[i].flags, 0x20u);
        EXPECT_EQ(out[i].context, 0u);
        sent.insert(sent.end(), out[i].bytes.begin(), out[i].bytes.end());
    }
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), data.begin()));
    EXPECT_EQ(WriteBle(1, data.data()), -1); // credit spent

    // The device sets and raises the credit on the data-out characteristic.
    fake.Notify(FAKE_HANDLE_OUT, {0x00, 0xD0, 0x07});
    fake.Notify(FAKE_HANDLE_OUT, {0x01, 0x64, 0x00});
    EXPECT_EQ(WriteBle(2101, data.data()), -1);
    fake.writes.clear();
    EXPECT_EQ(WriteBle(2, data.data()), 2);
    EXPECT_EQ(fake.writes.size(), 1u);

    // Its data arrives on the data-in characteristic; credit goes back per
    // 210 bytes read.
    std::vector<uint8_t> reply(300);
    // Falling values, unlike the rising ones sent above, so that a lost or swapped byte shows up
    // at its position.
    for (size_t i = 0; i < reply.size(); i++)
        reply[i] = (uint8_t)(255 - i);
    fake.Notify(FAKE_HANDLE_IN, reply);
    fake.writes.clear();
    uint8_t b;
    for (size_t i = 0; i < reply.size(); i++) {
        ASSERT_EQ(ReadBle(&b), 1);
        ASSERT_EQ(b, reply[i]);
    }
    EXPECT_EQ(ReadBle(&b), 0);
    // 300 bytes read give one message, sent at the 210th (0xD2). The other 90 stay counted and go
    // towards the next one.
    ASSERT_EQ(fake.writes.size(), 1u);
    EXPECT_EQ(fake.writes[0].handle, FAKE_HANDLE_IN);
    EXPECT_EQ(HexBytes(fake.writes[0].bytes), "01 D2 00");

    // The freed message fails at the 210th byte; the 211th sends 211.
    fake.Notify(FAKE_HANDLE_IN, reply);
    fake.writes.clear();
    for (int i = 0; i < 119; i++) // 90 + 119 = 209 read since the last message
        ReadBle(&b);
    // One scripted failure, used up by the message due at the next read. The byte is delivered all
    // the same, and the count is kept rather than cleared, so the read after it reports 211 (0xD3)
    // and the device loses no credit.
    fake.writeResults = {(BleHresult)0x80070079u};
    EXPECT_EQ(ReadBle(&b), 1);
    EXPECT_EQ(ReadBle(&b), 1);
    ASSERT_EQ(fake.writes.size(), 2u);
    EXPECT_EQ(HexBytes(fake.writes[0].bytes), "01 D2 00");
    EXPECT_EQ(HexBytes(fake.writes[1].bytes), "01 D3 00");
    EXPECT_EQ(Log, "!sendFlowControlMsg(.., BUF_BYTES_FREED_MSG, ..): 0x79\n");

    // Closing with unread bytes says how many.
    while (ReadBle(&b) == 1) {
    }
    // The rest of the second reply, 300 - 119 - 2 = 179 bytes, has been read out first, so the
    // warning counts just these five.
    fake.Notify(FAKE_HANDLE_IN, {1, 2, 3, 4, 5});
    Log.clear();
    EXPECT_EQ(CloseBle(LinkHandle), 0);
    LinkHandle = LINK_NONE;
    EXPECT_EQ(Log, "CloseBle warning: 5 bytes remained in rec buf\n");
}

// Through the link layer: a failed chunk write or a failed read ends with -1
// like any failure, but never as a lost link (the reply timer notices).
TEST_F(BleTest, FailuresThroughTheLinkLayerAreNeverALostLink)
{
    // Static, because the hook is a plain function pointer and its lambda cannot capture a local.
    // It is set back to 0 separately, as a static keeps its value if the test runs again.
    static int events;
    events = 0;
    LinkEventHook = [](int) -> int { return ++events, 1; };
    ASSERT_TRUE(OpenBleLink(nullptr));
    // OpenBleLink was called directly, below the link layer, so the test itself tells WriteLink
    // and ReadLink which link is open.
    OpenLinkType = LINK_BLE;
    uint8_t data[10] = {1, 2, 3};
    fake.writeResults = {(BleHresult)0x80070079u};
    EXPECT_EQ(WriteLink(sizeof data, data), -1);
    fake.Notify(FAKE_HANDLE_IN, {7});
    EXPECT_EQ(ReadLink(nullptr), -1); // a byte waits, but there is nowhere to put it
    EXPECT_EQ(events, 0);
    // The hook is global and would otherwise stay in place for later tests.
    LinkEventHook = nullptr;
}

TEST_F(BleTest, NothingWithoutLinkOrLibrary)
{
    uint8_t b;
    EXPECT_EQ(ReadBle(&b), -1);
    EXPECT_EQ(WriteBle(1, &b), -1);
    EXPECT_EQ(CloseBle(LINK_NONE), -1);

    ASSERT_TRUE(OpenBleLink(nullptr)); // no transceiver id asked for
    // LinkHandle keeps its value through the refused close, and TearDown closes the link for real.
    // That needs the library, which is why the module is put back at the end.
    LinkHandleValue open = LinkHandle;
    void *module = BleApi.module;
    BleApi.module = nullptr;
    EXPECT_EQ(ReadBle(&b), -1);
    EXPECT_EQ(WriteBle(1, &b), -1);
    EXPECT_EQ(CloseBle(open), -1);
    EXPECT_EQ(fake.registered, 1); // nothing was taken down
    BleApi.module = module;
}

} // namespace

namespace {

// The real enumeration table, as the program fills it: every entry from
// setupapi.dll and cfgmgr32.dll of the system folder. Wine has no Bluetooth
// LE devices, so the search itself finds nothing.
TEST(BleEnumSystem, LooksUpEveryEntryFromTheSystemFolder)
{
    // Starts from an empty table, so that the entries checked below can only come from
    // LoadBleEnum.
    BleEnum = BleEnumApi{};
    Log.clear();
    LogTap = Tap;
    ASSERT_TRUE(LoadBleEnum()) << Log;
    char system[MAX_PATH], module[MAX_PATH];
    UINT n = GetSystemDirectoryA(system, MAX_PATH);
    void *entries[] = {(void *)BleEnum.SetupDiGetClassDevsA, (void *)BleEnum.SetupDiEnumDeviceInterfaces,
                       (void *)BleEnum.SetupDiGetDeviceInterfaceDetailA, (void *)BleEnum.SetupDiDestroyDeviceInfoList,
                       (void *)BleEnum.CM_Get_Parent, (void *)BleEnum.CM_Get_DevNode_PropertyW};
    for (void *entry : entries) {
        HMODULE owner = nullptr;
        // The entry's address is passed in place of a module name, which finds the DLL containing
        // it. The reference count is left unchanged, so there is nothing to free.
        ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                       (LPCSTR)entry, &owner));
        GetModuleFileNameA(owner, module, MAX_PATH);
        // Compares just the n characters of the system folder, ignoring case as Windows paths do.
        // An entry from a DLL in another folder fails here and is named in the message.
        EXPECT_EQ(_strnicmp(module, system, n), 0) << module;
    }
    // One search by name and one by address, since the two take different ways through the
    // enumeration. Finding nothing is no error in either and logs nothing.
    CopyText(DeviceId, sizeof DeviceId, "Tavirelo Sonder");
    char list[BLE_MAX_CANDIDATES][BLE_PATH_SIZE];
    EXPECT_EQ(FindBleDevices(list), 0);
    CopyText(DeviceId, sizeof DeviceId, "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(FindBleDevices(list), 0);
    EXPECT_EQ(Log, "");
    LogTap = nullptr;
    // Empties the global table again, so that no later test reaches the system's entries by
    // accident.
    BleEnum = BleEnumApi{};
}

} // namespace
