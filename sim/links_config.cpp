// The link stand-ins' settings file. Each section is a table of keys; a key
// of another section, or one of no section, is an error in this one. Adding
// a key is adding a row (and its line in sim/README.md).
#include "sim/links_config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The state of one pass through the file. LinksReadSettings makes it, and the reader hands it back
// as the context of OnSection and OnKey. OnSection picks the table, OnKey finds the row in it, and
// the row's function checks the value and writes it into s.
struct Parse {
    LinksSettings *s;
    char whole[200]; // the value as written, for messages: splitting it into words cuts it
    const char *folder;
    // Starts at 0, the common keys, because the struct is zeroed before reading.
    int section; // index into Sections
    bool btListGiven, irListGiven, bleListGiven; // the first "device" line replaces the default list
    char *reason;
    size_t size;

    // Writes to the buffer OnKey stored for the current line, so it is for use by functions
    // running under OnKey. Callers return its result as their own failure.
    bool Fail(const char *what, const char *detail) { return SimReason(reason, size, what, detail); }
};

typedef bool (*KeyFn)(Parse &p, char *value);

struct KeyRow {
    const char *name;
    KeyFn apply;
};

// ---- values ----------------------------------------------------------------

bool Hex(const char *text, size_t digits, uint64_t *value)
{
    // The exact length keeps the value in range: the callers ask for 8 or 12 digits, at most 48
    // bits. *value is written on success alone.
    if (strlen(text) != digits)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < digits; i++) {
        char c = text[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        // Earlier digits move up four bits: for "A1", v is 0xA, then 0xA0 | 1 = 0xA1.
        v = v << 4 | (uint64_t)d;
    }
    *value = v;
    return true;
}

// "send ERROR after N" or "recv ERROR after N".
bool Lost(Parse &p, char *value, LinksLost *lost)
{
    char *rest = value;
    char *kind = SimWord(&rest);
    char *error = SimWord(&rest);
    char *afterWord = SimWord(&rest);
    char *count = SimWord(&rest);
    // Filled as a local and copied at the end, so a bad line leaves the old setting whole. onSend
    // starts false, which stands for recv.
    LinksLost l{true, false, 0, 0};
    if (!strcmp(kind, "send"))
        l.onSend = true;
    else if (strcmp(kind, "recv"))
        return p.Fail("expected send or recv:", kind);
    if (!SimNumber(error, &l.error) || l.error == 0)
        return p.Fail("bad error", error);
    // Text left in rest means a word too many. It is refused rather than ignored.
    if (strcmp(afterWord, "after") || !SimNumber(count, &l.after) || *rest)
        return p.Fail("expected 'after N' in", p.whole);
    *lost = l;
    return true;
}

// "after N" as a whole value.
bool After(Parse &p, char *value, LinksValue *v)
{
    char *rest = value;
    char *afterWord = SimWord(&rest);
    char *count = SimWord(&rest);
    uint32_t n;
    if (strcmp(afterWord, "after") || !SimNumber(count, &n) || *rest)
        return p.Fail("expected 'after N' in", p.whole);
    *v = LinksValue{true, n};
    return true;
}

// ADDRESS NAME: the address, then the name as the rest of the line.
bool AddressAndName(Parse &p, char *value, uint64_t *address, char *name, size_t room)
{
    char *rest = value;
    char *text = SimWord(&rest);
    // The name is taken as the rest of the line, not with SimWord, because it may contain spaces.
    // Therefore the blanks before it have to be skipped here.
    while (*rest == ' ' || *rest == '\t')
        rest++;
    // Writes straight into the caller's entry, which may be left half filled if the name is then
    // refused. The callers raise their device count after success, so such an entry is not
    // counted.
    if (!LinksParseAddress(text, address))
        return p.Fail("expected an address like 00:1A:7D:DA:71:13:", text);
    if (!*rest)
        return p.Fail("no name after", text);
    if (!SimText(name, room, rest))
        return p.Fail("name too long:", rest);
    return true;
}

// ---- the common part ---------------------------------------------------------

bool Timing(Parse &p, char *value)
{
    return SimFlag(value, &p.s->timing) ? true : p.Fail("expected on or off:", value);
}

// Takes effect as soon as its line is read. LinksStart relies on that: after an error further down
// it keeps this path, so the reason can be written there.
bool Transcript(Parse &p, char *value)
{
    return SimPathValue(p.folder, p.s->transcript, value) ? true : p.Fail("path too long:", value);
}

bool Image(Parse &p, char *value)
{
    return SimPathValue(p.folder, p.s->image, value) ? true : p.Fail("path too long:", value);
}

// Follows the same folder rule as transcript and image.
bool DeviceFile(Parse &p, char *value)
{
    return SimPathValue(p.folder, p.s->deviceFile, value) ? true : p.Fail("path too long:", value);
}

const KeyRow CommonKeys[] = {
    {"timing", Timing},
    {"transcript", Transcript},
    {"image", Image},
    {"device_file", DeviceFile},
    // and the device keys, through SimDeviceKey, and the chaos keys, through ChaosKey
};

// ---- [bt] ------------------------------------------------------------------

bool BtDevice(Parse &p, char *value)
{
    LinksBt &bt = p.s->bt;
    // Later device lines append. The flag lasts for the whole file, so a second [bt] header does
    // not empty the list again.
    if (!p.btListGiven) {
        bt.deviceCount = 0;
        p.btListGiven = true;
    }
    if (bt.deviceCount >= LINKS_BT_DEVICES)
        return p.Fail("too many devices at", value);
    LinksBtDevice &d = bt.devices[bt.deviceCount];
    if (!AddressAndName(p, value, &d.address, d.name, sizeof d.name))
        return false;
    bt.deviceCount++;
    return true;
}

// "on" also drops devices listed above it, and device lines below it fill the list anew. "off" is
// accepted and changes nothing.
bool BtNoDevices(Parse &p, char *value)
{
    bool on;
    if (!SimFlag(value, &on))
        return p.Fail("expected on or off:", value);
    if (on) {
        p.s->bt.deviceCount = 0;
        p.btListGiven = true;
    }
    return true;
}

// connect_fail = ADDRESS ERROR [after M] [times N]
bool BtConnectFail(Parse &p, char *value)
{
    LinksBt &bt = p.s->bt;
    if (bt.connectFailCount >= LINKS_CONNECT_FAILS)
        return p.Fail("too many connect failures at", p.whole);
    // With neither option given, after and times stay 0: the first attempt fails and so do all
    // later ones. With "after 2 times 1", attempts 1 and 2 go through, the third fails, and the
    // fourth goes through.
    LinksConnectFail f{0, 0, 0, 0};
    char *rest = value;
    char *address = SimWord(&rest);
    char *error = SimWord(&rest);
    if (!LinksParseAddress(address, &f.address))
        return p.Fail("expected an address like 00:1A:7D:DA:71:13:", address);
    if (!SimNumber(error, &f.error) || f.error == 0)
        return p.Fail("bad error", error);
    // Reads pairs of words until SimWord gives an empty one. The pairs may come in either order,
    // and a repeated option overwrites the earlier number.
    for (char *word = SimWord(&rest); *word; word = SimWord(&rest)) {
        char *count = SimWord(&rest);
        uint32_t *slot = !strcmp(word, "after") ? &f.after : !strcmp(word, "times") ? &f.times : nullptr;
        // The slot is tested first, so an unknown word never passes a null pointer to SimNumber.
        if (!slot || !SimNumber(count, slot))
            return p.Fail("expected 'after M' or 'times N' in", p.whole);
    }
    // The entry joins the list once the whole line has been accepted.
    bt.connectFail[bt.connectFailCount++] = f;
    return true;
}

bool BtLost(Parse &p, char *value) { return Lost(p, value, &p.s->bt.lost); }

bool BtByteRate(Parse &p, char *value)
{
    uint32_t n;
    // A link moving 0 bytes per second would never deliver anything, so 0 is refused.
    if (!SimNumber(value, &n) || n == 0)
        return p.Fail("bad byte rate", value);
    p.s->bt.byteRate = n;
    return true;
}

bool BtConnectMs(Parse &p, char *value)
{
    return SimNumber(value, &p.s->bt.connectMs) ? true : p.Fail("bad time", value);
}

// The same key name may stand in several tables, as "device" does, because OnKey searches just the
// current section's table.
const KeyRow BtKeys[] = {
    {"device", BtDevice},
    {"no_devices", BtNoDevices},
    {"connect_fail", BtConnectFail},
    {"lost", BtLost},
    {"byte_rate", BtByteRate},
    {"connect_ms", BtConnectMs},
};

// ---- [ir] ------------------------------------------------------------------

bool IrDevice(Parse &p, char *value)
{
    LinksIr &ir = p.s->ir;
    if (!p.irListGiven) {
        ir.deviceCount = 0;
        p.irListGiven = true;
    }
    if (ir.deviceCount >= LINKS_IR_DEVICES)
        return p.Fail("too many devices at", value);
    LinksIrDevice &d = ir.devices[ir.deviceCount];
    char *rest = value;
    char *id = SimWord(&rest);
    while (*rest == ' ' || *rest == '\t')
        rest++;
    uint64_t v;
    // Eight digits are exactly the four bytes of an id.
    if (!Hex(id, 8, &v))
        return p.Fail("expected a device id like A1B2C3D4:", id);
    // Takes the bytes from the top down: 0xA1B2C3D4 shifted by 24 gives A1, by 16 B2, by 8 C3 and
    // by 0 D4. The result does not depend on the machine's byte order.
    for (int i = 0; i < 4; i++)
        d.id[i] = (uint8_t)(v >> (24 - 8 * i));
    if (!*rest)
        return p.Fail("no name after", id);
    // The field has 23 bytes, so a name of 22 still gets its terminator here.
    if (!SimText(d.name, sizeof d.name, rest))
        return p.Fail("name longer than 22 bytes:", rest);
    ir.deviceCount++;
    return true;
}

bool IrNoDevices(Parse &p, char *value)
{
    bool on;
    if (!SimFlag(value, &on))
        return p.Fail("expected on or off:", value);
    if (on) {
        p.s->ir.deviceCount = 0;
        p.irListGiven = true;
    }
    return true;
}

bool IrWires(Parse &p, char *value)
{
    uint32_t n;
    if (!SimNumber(value, &n) || (n != 9 && n != 3))
        return p.Fail("expected 9 or 3:", value);
    p.s->ir.wires = n;
    return true;
}

bool IrBaud(Parse &p, char *value)
{
    uint32_t n;
    // Both limits are allowed values. n is compared only after SimNumber has filled it.
    if (!SimNumber(value, &n) || n < 2400 || n > 16000000)
        return p.Fail("baud must be 2400 to 16000000:", value);
    p.s->ir.baud = n;
    return true;
}

bool IrLost(Parse &p, char *value) { return Lost(p, value, &p.s->ir.lost); }

const KeyRow IrKeys[] = {
    {"device", IrDevice},
    {"no_devices", IrNoDevices},
    {"wires", IrWires},
    {"baud", IrBaud},
    {"lost", IrLost},
};

// ---- [ble] -----------------------------------------------------------------

bool BleDevice(Parse &p, char *value)
{
    LinksBle &ble = p.s->ble;
    if (!p.bleListGiven) {
        ble.deviceCount = 0;
        p.bleListGiven = true;
    }
    if (ble.deviceCount >= LINKS_BLE_DEVICES)
        return p.Fail("too many devices at", value);
    LinksBleDevice &d = ble.devices[ble.deviceCount];
    if (!AddressAndName(p, value, &d.address, d.name, sizeof d.name))
        return false;
    ble.deviceCount++;
    return true;
}

bool BleNoDevices(Parse &p, char *value)
{
    bool on;
    if (!SimFlag(value, &on))
        return p.Fail("expected on or off:", value);
    if (on) {
        p.s->ble.deviceCount = 0;
        p.bleListGiven = true;
    }
    return true;
}

// write_fail = after N [HRESULT]
bool BleWriteFail(Parse &p, char *value)
{
    char *rest = value;
    char *afterWord = SimWord(&rest);
    char *count = SimWord(&rest);
    char *hresult = SimWord(&rest);
    // h keeps this value when the line has no third word, so a later write_fail line without an
    // HRESULT puts E_FAIL back.
    uint32_t n, h = 0x80004005u; // E_FAIL
    if (strcmp(afterWord, "after") || !SimNumber(count, &n) || *rest)
        return p.Fail("expected 'after N [HRESULT]' in", p.whole);
    // Failure HRESULTs have the top bit set. A smaller number would read as success to the caller
    // of the failing write.
    if (*hresult && (!SimNumber(hresult, &h) || h < 0x80000000u))
        return p.Fail("expected a failure HRESULT like 0x80004005:", hresult);
    p.s->ble.writeFailAfter = LinksValue{true, n};
    p.s->ble.writeFailHresult = h;
    return true;
}

// busy = ADDRESS, of a device listed before.
bool BleBusy(Parse &p, char *value)
{
    uint64_t address;
    if (!LinksParseAddress(value, &address))
        return p.Fail("expected an address like 00:1A:7D:DA:71:13:", value);
    LinksBle &ble = p.s->ble;
    // Searches the list as it stands at this line, so the device line has to come first. The
    // default device is found too while no device line has replaced it. If an address is listed
    // twice, the first entry is marked.
    for (int i = 0; i < ble.deviceCount; i++)
        if (ble.devices[i].address == address) {
            ble.devices[i].busy = true;
            return true;
        }
    return p.Fail("not a device listed before:", value);
}

// A number within what the link can be: the connection interval of the
// radio (7.5 ms to 4 s, and shorter for quick tests), the packets of one
// event, the device's buffer (16-bit in the flow-control messages).
bool Range(Parse &p, char *value, LinksValue *v, uint32_t low, uint32_t high, const char *what)
{
    uint32_t n;
    if (!SimNumber(value, &n))
        return p.Fail("bad number", value);
    // Both limits are allowed. The text in what is the message for a number outside them.
    if (n < low || n > high)
        return p.Fail(what, value);
    *v = LinksValue{true, n};
    return true;
}

bool BleNotifyStop(Parse &p, char *value) { return After(p, value, &p.s->ble.notifyStopAfter); }
bool BleIntervalMs(Parse &p, char *value)
{
    return Range(p, value, &p.s->ble.intervalMs, 1, 4000, "interval must be 1 to 4000 ms:");
}
bool BlePerInterval(Parse &p, char *value)
{
    return Range(p, value, &p.s->ble.notificationsPerInterval, 1, 64, "expected 1 to 64 packets:");
}
bool BleCredit(Parse &p, char *value)
{
    // 0 is a real setting here: it is stored with given true, which tells it apart from a key left
    // out.
    return Range(p, value, &p.s->ble.credit, 0, 65535, "credit must be 0 to 65535 bytes:");
}
bool BleWithhold(Parse &p, char *value)
{
    return Range(p, value, &p.s->ble.withholdCreditMs, 0, 60000, "expected 0 to 60000 ms:");
}

const KeyRow BleKeys[] = {
    {"device", BleDevice},
    {"no_devices", BleNoDevices},
    {"busy", BleBusy},
    {"write_fail", BleWriteFail},
    {"notify_stop", BleNotifyStop},
    {"interval_ms", BleIntervalMs},
    {"notifications_per_interval", BlePerInterval},
    {"credit", BleCredit},
    {"withhold_credit_ms", BleWithhold},
};

// ---- sections ----------------------------------------------------------------

struct SectionRow {
    const char *name; // "" for the keys before the first header
    const KeyRow *keys;
    size_t count;
};

// keys must be the array itself, not a pointer, for the division to give the row count. A new row
// in a table is then counted without further change.
#define SECTION(name, keys) {name, keys, sizeof keys / sizeof keys[0]}
// Parse::section indexes this table. The common keys must stay first, as OnSection starts its
// search at 1 and OnKey treats 0 as the common part.
const SectionRow Sections[] = {
    SECTION("", CommonKeys),
    SECTION("bt", BtKeys),
    SECTION("ir", IrKeys),
    SECTION("ble", BleKeys),
};
#undef SECTION

bool OnSection(void *context, const char *name, char *reason, size_t size)
{
    Parse &p = *(Parse *)context;
    // Starting at 1 keeps an empty header name from matching the common row. Once a header has
    // been read, there is no way back to the common keys.
    for (size_t i = 1; i < sizeof Sections / sizeof Sections[0]; i++)
        if (!strcmp(name, Sections[i].name)) {
            p.section = (int)i;
            return true;
        }
    return SimReason(reason, size, "unknown section", name);
}

bool OnKey(void *context, const char *key, char *value, char *reason, size_t size)
{
    Parse &p = *(Parse *)context;
    // Set anew for every key, before any row function can call Fail.
    p.reason = reason;
    p.size = size;
    // The copy has to be made before apply runs. A value over 199 characters is cut in messages,
    // while apply still gets all of it.
    snprintf(p.whole, sizeof p.whole, "%s", value);
    const SectionRow &section = Sections[p.section];
    for (size_t i = 0; i < section.count; i++)
        if (!strcmp(key, section.keys[i].name))
            return section.keys[i].apply(p, value);
    if (p.section == 0) {
        // 1 means the key was taken and 0 that it is not a device key, so the chaos keys are tried
        // next. Any other result ends the line as a failure, with no further reason written here.
        int taken = SimDeviceKey(&p.s->device, key, value, reason, size);
        // Tells LinksStart to leave the given time alone instead of setting 10 or 0 ms by the
        // timing switch.
        if (taken == 1 && !strcmp(key, "block_write_ms"))
            p.s->blockTimeSet = true;
        if (taken == 0)
            taken = ChaosKey(&p.s->chaos, key, value, reason, size);
        if (taken != 0)
            return taken == 1;
        return SimReason(reason, size, "unknown key", key);
    }
    snprintf(reason, size, "unknown key '%s' in [%s]", key, section.name);
    return false;
}

} // namespace

bool LinksParseAddress(const char *text, uint64_t *address)
{
    // Six pairs of hex digits, colons between them.
    if (strlen(text) != 17)
        return false;
    // Twelve digits and the terminator.
    char digits[13];
    for (int i = 0; i < 6; i++) {
        // The colon before pair i is at 3i - 1: index 2 for the second pair, 14 for the last. The
        // length check above keeps these indexes inside the text.
        if (i > 0 && text[3 * i - 1] != ':')
            return false;
        digits[2 * i] = text[3 * i];
        digits[2 * i + 1] = text[3 * i + 1];
    }
    digits[12] = 0;
    // Hex refuses anything but digits in the pairs, and leaves *address alone if it does.
    return Hex(digits, 12, address);
}

void LinksDefaults(LinksSettings *s)
{
    // Must come first, as it would wipe the defaults set below. It also turns off what is not
    // named here: failure lists, given flags, blockTimeSet and the three paths. LinksStart depends
    // on this full reset when it discards a broken file.
    memset(s, 0, sizeof *s);
    SimDefaultConfig(&s->device);
    ChaosDefaults(&s->chaos);
    s->timing = true;

    s->bt.devices[0].address = 0x001A7DDA7113ull;
    strcpy(s->bt.devices[0].name, "Tavirelo Sonder+");
    s->bt.deviceCount = 1;
    // Ten bits on the wire for each byte, with start and stop bit: 115200 / 10 = 11520.
    s->bt.byteRate = 11520; // what a module with a 115200-baud serial side moves
    s->bt.connectMs = 300;

    static const uint8_t irId[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    memcpy(s->ir.devices[0].id, irId, sizeof irId);
    strcpy(s->ir.devices[0].name, "Tavirelo Sonder+");
    s->ir.deviceCount = 1;
    s->ir.wires = 9;
    s->ir.baud = 115200;

    s->ble.devices[0].address = 0x0A1B2C3D4E5Full;
    strcpy(s->ble.devices[0].name, "Tavirelo Sonder+");
    s->ble.deviceCount = 1;
    // Has no effect by itself, since writeFailAfter.given is still false.
    s->ble.writeFailHresult = 0x80004005u;
}

// Does not set the defaults itself: the caller runs LinksDefaults first, and keys missing from the
// file keep what *s already holds.
bool LinksReadSettings(const char *path, LinksSettings *s, char *error, size_t size)
{
    // p.folder points at this local buffer, which outlives the parse because the reading finishes
    // before the return.
    char folder[SIM_PATH_SIZE];
    SimSettingsFolder(path, folder, sizeof folder);
    Parse p{};
    p.s = s;
    p.folder = folder;
    SimSettingsReader reader{&p, OnSection, OnKey};
    return SimReadSettings(path, &reader, error, size);
}
