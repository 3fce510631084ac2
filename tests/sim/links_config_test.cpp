// The link stand-ins' settings file: every key into its place, the defaults
// it starts from, and the reason given for each kind of mistake.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "sim/links_config.h"

namespace {

// These tests write a settings text to a scratch file, have LinksReadSettings parse it into a
// LinksSettings, and check either the parsed fields or the exact error text. The tests go through
// Read, which restores the defaults before parsing, so one settings object can serve several texts
// in a row. The accepted texts cover explicit values, defaults and device lists; the refused ones
// pin the message with its line number. The scratch file has one fixed name in the current folder,
// so two of these tests must not run at once in the same folder.
const char *const File = "links_config_test.cfg";

// Reads text as a settings file; the error text, "" when it was taken.
std::string Read(const std::string &text, LinksSettings *s)
{
    // The non-fatal EXPECT is followed by an explicit return because gtest's ASSERT macros cannot
    // be used in a function that returns a value.
    FILE *f = fopen(File, "w");
    EXPECT_NE(nullptr, f);
    if (!f)
        return "no file";
    fputs(text.c_str(), f);
    fclose(f);
    // Must come before the parse: a key missing from the text then shows its default, and nothing
    // is left over from an earlier call on the same s.
    LinksDefaults(s);
    char error[300] = "";
    bool ok = LinksReadSettings(File, s, error, sizeof error);
    remove(File);
    // Ties the two results together: success must leave the text empty and a refusal must give a
    // reason, so callers can judge by the returned string alone.
    EXPECT_EQ(ok, error[0] == 0) << error;
    return error;
}

TEST(LinksConfig, EveryKeyInItsPlace)
{
    // Static storage keeps the settings structure off the stack.
    static LinksSettings s;
    // Keys before the first section are the common ones. The text also shows that section names
    // ignore case and that a section may be opened twice: [BT] comes first and [bt] again at the
    // end, where no_devices = off must leave the two devices already listed.
    ASSERT_EQ("", Read("# common part\n"
                       "Model = Tavirelo Maxi\n"
                       "status = CMD_WRITE_FIRM 5\n"
                       "block_write_ms = 0\n"
                       "timing = off\n"
                       "transcript = links.txt\n"
                       "image = C:\\out\\image.bin\n"
                       "device_file = device.txt\n"
                       "chaos = 77 0.25\n"
                       "chaos_kinds = gone,notify_stop\n"
                       "chaos_only = send#3\n"
                       "[BT]\n"
                       "device = 00:1a:7d:da:71:13 Tavirelo  Sonder+ \n"
                       "device = 00:1A:7D:DA:71:14 Second\n"
                       "connect_fail = 00:1A:7D:DA:71:14 10060 after 2 times 1\n"
                       "connect_fail = 00:1A:7D:DA:71:13 10061\n"
                       "lost = send 10054 after 8\n"
                       "byte_rate = 4000\n"
                       "connect_ms = 0\n"
                       "[ir]\n"
                       "device = 0a0B0c0D ABCDEFGHIJKLMNOPQRSTUV\n"
                       "wires = 3\n"
                       "baud = 9600\n"
                       "lost = recv 10053 after 152\n"
                       "[ble]\n"
                       "device = 0A:1B:2C:3D:4E:60 Other\n"
                       "write_fail = after 3\n"
                       "notify_stop = after 7\n"
                       "interval_ms = 30\n"
                       "notifications_per_interval = 4\n"
                       "credit = 0\n"
                       "withhold_credit_ms = 2500\n"
                       "[bt]\n"
                       "no_devices = off\n",
                       &s));
    EXPECT_STREQ("Tavirelo Maxi", s.device.model);
    // The status list is indexed by command code, so CMD_WRITE_FIRM 5 puts 5 at index 18.
    EXPECT_EQ(5, s.device.status[18]);
    // The flag records that block_write_ms was given at all; its value here is 0, which alone
    // could not be told from a missing key.
    EXPECT_TRUE(s.blockTimeSet);
    EXPECT_FALSE(s.timing);
    EXPECT_STREQ("links.txt", s.transcript); // beside the file, which has no folder here
    // A path with a drive is kept exactly as written.
    EXPECT_STREQ("C:\\out\\image.bin", s.image);
    EXPECT_STREQ("device.txt", s.deviceFile);
    EXPECT_TRUE(s.chaos.on);
    EXPECT_EQ(77u, s.chaos.seed);
    // Exact comparison works because 0.25 has an exact binary form.
    EXPECT_EQ(0.25, s.chaos.rate);
    // The listed kinds replace the default set of all kinds; they are not added to it.
    EXPECT_EQ(CHAOS_BIT(CHAOS_GONE) | CHAOS_BIT(CHAOS_NOTIFY_STOP), s.chaos.kinds);
    ASSERT_EQ(1, s.chaos.onlyCount);
    EXPECT_STREQ("send", s.chaos.only[0].site);

    ASSERT_EQ(2, s.bt.deviceCount); // the default device replaced
    // The first octet written is the most significant: 00:1a:7d:da:71:13 becomes 0x001A7DDA7113,
    // in either letter case.
    EXPECT_EQ(0x001A7DDA7113ull, s.bt.devices[0].address);
    // The two spaces inside the name survive; the one at the end of the line is trimmed.
    EXPECT_STREQ("Tavirelo  Sonder+", s.bt.devices[0].name);
    EXPECT_STREQ("Second", s.bt.devices[1].name);
    ASSERT_EQ(2, s.bt.connectFailCount);
    // Entries keep the order of their lines, not that of the devices: the first one names the
    // second device.
    EXPECT_EQ(0x001A7DDA7114ull, s.bt.connectFail[0].address);
    EXPECT_EQ(10060u, s.bt.connectFail[0].error);
    EXPECT_EQ(2u, s.bt.connectFail[0].after);
    EXPECT_EQ(1u, s.bt.connectFail[0].times);
    // Without "after" and "times" both fields stay 0.
    EXPECT_EQ(0u, s.bt.connectFail[1].after);
    EXPECT_EQ(0u, s.bt.connectFail[1].times);
    EXPECT_TRUE(s.bt.lost.set && s.bt.lost.onSend);
    EXPECT_EQ(10054u, s.bt.lost.error);
    EXPECT_EQ(8u, s.bt.lost.after);
    EXPECT_EQ(4000u, s.bt.byteRate);
    EXPECT_EQ(0u, s.bt.connectMs);

    ASSERT_EQ(1, s.ir.deviceCount);
    const uint8_t id[4] = {0x0A, 0x0B, 0x0C, 0x0D};
    // The id is stored as bytes in the order written, so a memcmp is enough.
    EXPECT_EQ(0, memcmp(id, s.ir.devices[0].id, 4));
    EXPECT_STREQ("ABCDEFGHIJKLMNOPQRSTUV", s.ir.devices[0].name); // 22 bytes: the whole field
    EXPECT_EQ(3u, s.ir.wires);
    EXPECT_EQ(9600u, s.ir.baud);
    // With recv, onSend is false, so set is needed to tell this from a loss never configured.
    EXPECT_TRUE(s.ir.lost.set && !s.ir.lost.onSend);
    EXPECT_EQ(152u, s.ir.lost.after);

    ASSERT_EQ(1, s.ble.deviceCount);
    EXPECT_EQ(0x0A1B2C3D4E60ull, s.ble.devices[0].address);
    EXPECT_TRUE(s.ble.writeFailAfter.given);
    EXPECT_EQ(3u, s.ble.writeFailAfter.value);
    // The line gave no HRESULT, so the general failure code E_FAIL stands in.
    EXPECT_EQ(0x80004005u, s.ble.writeFailHresult);
    EXPECT_EQ(7u, s.ble.notifyStopAfter.value);
    EXPECT_EQ(30u, s.ble.intervalMs.value);
    EXPECT_EQ(4u, s.ble.notificationsPerInterval.value);
    // A credit of 0 is a real setting, told from an absent one by given.
    EXPECT_TRUE(s.ble.credit.given);
    EXPECT_EQ(0u, s.ble.credit.value);
    EXPECT_EQ(2500u, s.ble.withholdCreditMs.value);
}

TEST(LinksConfig, DefaultsAndEmptyLists)
{
    static LinksSettings s;
    ASSERT_EQ("", Read("", &s));
    EXPECT_FALSE(s.chaos.on);
    // Every kind is allowed by default, though chaos itself is off until its key is given.
    EXPECT_EQ((uint32_t)CHAOS_ALL, s.chaos.kinds);
    EXPECT_STREQ("", s.deviceFile);
    EXPECT_TRUE(s.timing);
    EXPECT_FALSE(s.blockTimeSet);
    EXPECT_STREQ("Tavirelo Sonder+", s.device.model);
    ASSERT_EQ(1, s.bt.deviceCount);
    EXPECT_EQ(0x001A7DDA7113ull, s.bt.devices[0].address);
    EXPECT_EQ(11520u, s.bt.byteRate);
    EXPECT_FALSE(s.bt.lost.set);
    EXPECT_EQ(1, s.ir.deviceCount);
    EXPECT_EQ(9u, s.ir.wires);
    EXPECT_EQ(115200u, s.ir.baud);
    EXPECT_EQ(1, s.ble.deviceCount);
    EXPECT_FALSE(s.ble.credit.given);

    // no_devices empties the list; a device line after it adds to the empty one.
    ASSERT_EQ("", Read("[bt]\nno_devices = on\n[ir]\nno_devices = yes\n[ble]\nno_devices = 1\n"
                       "[bt]\ndevice = 00:00:00:00:00:01 Only\n",
                       &s));
    EXPECT_EQ(1, s.bt.deviceCount);
    EXPECT_STREQ("Only", s.bt.devices[0].name);
    // The values yes and 1 count as on here, and no device line follows to refill these two lists.
    EXPECT_EQ(0, s.ir.deviceCount);
    EXPECT_EQ(0, s.ble.deviceCount);
}

TEST(LinksConfig, BusyMarksTheDeviceOfThatAddress)
{
    static LinksSettings s;
    ASSERT_EQ("", Read("[ble]\nbusy = 0a:1b:2c:3d:4e:5f\n", &s)); // the default device
    EXPECT_TRUE(s.ble.devices[0].busy);
    ASSERT_EQ("", Read("[ble]\ndevice = 00:00:00:00:00:01 A\ndevice = 00:00:00:00:00:02 B\nbusy = 00:00:00:00:00:02\n", &s));
    // Only the entry with the matching address is marked, not the first in the list.
    EXPECT_FALSE(s.ble.devices[0].busy);
    EXPECT_TRUE(s.ble.devices[1].busy);
}

TEST(LinksConfig, MistakesAreRefusedWithTheirLine)
{
    const struct {
        const char *text, *error;
    } rows[] = {
        {"bogus = 1\n", "line 1: unknown key 'bogus'"},
        {"state = 300\n", "line 1: bad state '300'"}, // the transceiver's device keys and texts
        {"timing = soon\n", "line 1: expected on or off: 'soon'"},
        {"chaos = 1 2\n", "line 1: bad rate (0 to 1) '2'"}, // the chaos keys and texts
        {"[bt]\nchaos = 1 0.5\n", "line 2: unknown key 'chaos' in [bt]"},
        {"# x\n[usb]\n", "line 2: unknown section 'usb'"},
        {"[bt\n", "line 1: expected [section]: '[bt'"},
        {"[bt]\nmodel = X\n", "line 2: unknown key 'model' in [bt]"}, // device keys come before the sections
        {"[ir]\nbyte_rate = 9\n", "line 2: unknown key 'byte_rate' in [ir]"},
        {"[bt]\ndevice = 00:1A:7D:DA:71 X\n", "line 2: expected an address like 00:1A:7D:DA:71:13: '00:1A:7D:DA:71'"},
        {"[bt]\ndevice = 001A7DDA7113 X\n", "line 2: expected an address like 00:1A:7D:DA:71:13: '001A7DDA7113'"},
        {"[bt]\ndevice = 00:1A:7D:DA:71:1G X\n", "line 2: expected an address like 00:1A:7D:DA:71:13: '00:1A:7D:DA:71:1G'"},
        {"[bt]\ndevice = 00:1A:7D:DA:71:13\n", "line 2: no name after '00:1A:7D:DA:71:13'"},
        {"[bt]\nconnect_fail = 00:1A:7D:DA:71:13 10061 twice\n",
         "line 2: expected 'after M' or 'times N' in '00:1A:7D:DA:71:13 10061 twice'"},
        {"[bt]\nconnect_fail = 00:1A:7D:DA:71:13 0\n", "line 2: bad error '0'"},
        {"[bt]\nlost = sent 10054 after 3\n", "line 2: expected send or recv: 'sent'"},
        {"[bt]\nlost = send 10054\n", "line 2: expected 'after N' in 'send 10054'"},
        {"[bt]\nbyte_rate = 0\n", "line 2: bad byte rate '0'"},
        {"[ir]\nwires = 5\n", "line 2: expected 9 or 3: '5'"},
        {"[ir]\nbaud = 1200\n", "line 2: baud must be 2400 to 16000000: '1200'"},
        {"[ir]\ndevice = A1B2C3 X\n", "line 2: expected a device id like A1B2C3D4: 'A1B2C3'"},
        {"[ir]\ndevice = A1B2C3D4 ABCDEFGHIJKLMNOPQRSTUVW\n",
         "line 2: name longer than 22 bytes: 'ABCDEFGHIJKLMNOPQRSTUVW'"},
        {"[ble]\nwrite_fail = after 2 0x1234\n", "line 2: expected a failure HRESULT like 0x80004005: '0x1234'"},
        {"[ble]\nnotify_stop = 7\n", "line 2: expected 'after N' in '7'"},
        {"[ble]\ncredit = -1\n", "line 2: bad number '-1'"},
        {"[ble]\ninterval_ms = 0\n", "line 2: interval must be 1 to 4000 ms: '0'"},
        {"[ble]\nnotifications_per_interval = 65\n", "line 2: expected 1 to 64 packets: '65'"},
        {"[ble]\ncredit = 65536\n", "line 2: credit must be 0 to 65535 bytes: '65536'"},
        {"[ble]\nwithhold_credit_ms = 60001\n", "line 2: expected 0 to 60000 ms: '60001'"},
        // busy names a device of the list as it stands: the default one is replaced by the first line.
        {"[ble]\ndevice = 0A:1B:2C:3D:4E:60 X\nbusy = 0A:1B:2C:3D:4E:5F\n",
         "line 3: not a device listed before: '0A:1B:2C:3D:4E:5F'"},
        {"[ble]\nbusy = 0A1B2C3D4E5F\n", "line 2: expected an address like 00:1A:7D:DA:71:13: '0A1B2C3D4E5F'"},
    };
    for (const auto &row : rows) {
        // One object serves all rows, each starting from the defaults that Read restores.
        static LinksSettings s;
        // Read returns a std::string, so this compares contents, not pointers. A mismatch prints
        // the row's text and the loop goes on to the next row.
        EXPECT_EQ(row.error, Read(row.text, &s)) << row.text;
    }
}

} // namespace
