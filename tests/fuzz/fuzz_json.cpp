// The JSON lines of --json over any bytes: every line one object of plain
// printable ASCII, its string read back by a strict reader, and the text
// read back a prefix of what the rule makes of the input (RFC 3629's
// well-formed sequences as their characters, every other byte as the
// character of its Latin-1 value), cut only where the line is full.
//
// Input: byte 0 the length of the device text (the rest up to it), the
// rest the value; a zero byte ends either text, as it ends a C string.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/console/json.h"

namespace {

#define HARNESS __attribute__((no_sanitize("coverage")))

// The characters the rule makes of text: a well-formed UTF-8 sequence by
// the table of RFC 3629, section 4, else one byte as itself.
HARNESS std::vector<uint32_t> Expected(const std::string &text)
{
    struct Row {
        uint8_t first, last, second[2];
        int length;
    } rows[] = {
        {0xC2, 0xDF, {0x80, 0xBF}, 2}, {0xE0, 0xE0, {0xA0, 0xBF}, 3}, {0xE1, 0xEC, {0x80, 0xBF}, 3},
        {0xED, 0xED, {0x80, 0x9F}, 3}, {0xEE, 0xEF, {0x80, 0xBF}, 3}, {0xF0, 0xF0, {0x90, 0xBF}, 4},
        {0xF1, 0xF3, {0x80, 0xBF}, 4}, {0xF4, 0xF4, {0x80, 0x8F}, 4},
    };
    std::vector<uint32_t> out;
    const uint8_t *p = (const uint8_t *)text.data();
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        int take = 0;
        for (const Row &r : rows) {
            if (p[i] < r.first || p[i] > r.last || i + r.length > n)
                continue;
            bool ok = p[i + 1] >= r.second[0] && p[i + 1] <= r.second[1];
            for (int k = 2; k < r.length; k++)
                ok = ok && p[i + k] >= 0x80 && p[i + k] <= 0xBF;
            if (ok)
                take = r.length;
        }
        if (take == 0) {
            out.push_back(p[i++]);
            continue;
        }
        uint32_t c = p[i] & (take == 2 ? 0x1F : take == 3 ? 0x0F : 0x07);
        for (int k = 1; k < take; k++)
            c = c << 6 | (p[i + k] & 0x3F);
        out.push_back(c);
        i += (size_t)take;
    }
    return out;
}

HARNESS int Hex(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A JSON string at *p, its characters into out; false on anything JSON
// refuses (and on upper-case hex, which the writer never uses).
HARNESS bool ReadString(const char **p, std::vector<uint32_t> &out)
{
    const char *s = *p;
    if (*s++ != '"')
        return false;
    for (;;) {
        char c = *s++;
        if (c == '"')
            break;
        if (c != '\\') {
            if (c < 0x20 || c > 0x7E)
                return false;
            out.push_back((uint8_t)c);
            continue;
        }
        c = *s++;
        const char *simple = strchr("\"\\bfnrt", c);
        if (c && simple) {
            static const uint8_t values[] = {'"', '\\', '\b', '\f', '\n', '\r', '\t'};
            out.push_back(values[simple - "\"\\bfnrt"]);
            continue;
        }
        if (c != 'u')
            return false;
        uint32_t u = 0;
        for (int i = 0; i < 4; i++) {
            int d = Hex(*s++);
            if (d < 0)
                return false;
            u = u * 16 + (uint32_t)d;
        }
        if (u >= 0xDC00 && u <= 0xDFFF)
            return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (s[0] != '\\' || s[1] != 'u')
                return false;
            s += 2;
            uint32_t low = 0;
            for (int i = 0; i < 4; i++) {
                int d = Hex(*s++);
                if (d < 0)
                    return false;
                low = low * 16 + (uint32_t)d;
            }
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        }
        out.push_back(u);
    }
    *p = s;
    return true;
}

HARNESS bool Prefix(const std::vector<uint32_t> &got, const std::vector<uint32_t> &whole)
{
    return got.size() <= whole.size() && std::equal(got.begin(), got.end(), whole.begin());
}

} // namespace

extern "C" HARNESS int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string all((const char *)data + 1, size - 1);
    const size_t split = data[0] < all.size() ? data[0] : all.size();
    const std::string device = all.substr(0, split).c_str(), value = all.substr(split).c_str();
    // The value several times over, so that long inputs fill the line.
    std::string many;
    while (many.size() < 1500 && !value.empty())
        many += value;

    JsonLine line;
    JsonBegin(&line, "result", device.c_str());
    JsonString(&line, "value", many.c_str());
    JsonNumber(&line, "exit", 6);
    size_t length = 0;
    const char *text = JsonEnd(&line, &length);
    if (length != strlen(text) || length > JSON_LINE_SIZE - 1 || length < 5)
        __builtin_trap();
    if (strcmp(text + length - 3, "}\r\n") != 0)
        __builtin_trap();
    for (size_t i = 0; i + 2 < length; i++)
        if (text[i] < 0x20 || text[i] > 0x7E)
            __builtin_trap();

    const char *p = text;
    const char head[] = "{\"kind\":\"result\",\"device\":";
    if (strncmp(p, head, sizeof head - 1) != 0)
        __builtin_trap();
    p += sizeof head - 1;
    std::vector<uint32_t> gotDevice, gotValue;
    if (!ReadString(&p, gotDevice) || gotDevice != Expected(device))
        __builtin_trap(); // the device text is short: never cut
    if (strncmp(p, ",\"value\":", 9) == 0) {
        p += 9;
        if (!ReadString(&p, gotValue) || !Prefix(gotValue, Expected(many)))
            __builtin_trap();
        // Cut only when the line is full.
        if (gotValue.size() < Expected(many).size() && length < JSON_LINE_SIZE - 16)
            __builtin_trap();
    }
    if (strncmp(p, ",\"exit\":6", 9) == 0)
        p += 9;
    if (strcmp(p, "}\r\n") != 0)
        __builtin_trap();
    return 0;
}
