// The JSON lines of --json: every line a valid object, plain ASCII, whatever
// bytes the texts hold. The lines are read back by a strict reader here
// (RFC 8259's grammar for the objects the loader writes: strings, integers,
// true, false, null; and printable ASCII only, so a raw DEL is refused too).
#include <gtest/gtest.h>
#include "app/console/json.h"

#include <stdint.h>
#include <string.h>
#include <map>
#include <string>

namespace {

// A strict reader of one flat object. Values come back as text: strings
// decoded to UTF-8, the rest as written. false on anything JSON refuses.
struct Reader {
    // The next byte to read, in a text that must end in a NUL. The checks below fail on that NUL
    // and the reading stops there, so nothing behind it is read.
    const char *p;
    std::string error;

    bool Fail(const char *why)
    {
        error = why;
        return false;
    }
    // Shifts bind tighter than & and |, so c >> 6 & 0x3F takes the six bits above the lowest six.
    // U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    static void PutUtf8(std::string &out, uint32_t c)
    {
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | c >> 6);
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | c >> 12);
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | c >> 18);
            out += (char)(0x80 | (c >> 12 & 0x3F));
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    // Reads four hex digits of either case, the highest first: 00e9 gives 14 * 16 + 9 = 233. A bad
    // digit, the final NUL included, stops it at once, so it cannot run past a text that ends
    // early.
    bool Hex4(uint32_t *v)
    {
        *v = 0;
        for (int i = 0; i < 4; i++) {
            char c = *p++;
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0)
                return false;
            *v = *v * 16 + (uint32_t)d;
        }
        return true;
    }
    bool String(std::string &out)
    {
        if (*p++ != '"')
            return Fail("no string");
        for (;;) {
            // Unsigned, because a plain char may be signed: a byte such as 0xE9 would then be
            // negative and count as a control byte instead of non-ASCII.
            unsigned char c = (unsigned char)*p++;
            if (c == '"')
                return true;
            if (c < 0x20 || c == 0x7F) // JSON takes a raw DEL; the loader escapes it
                return Fail("raw control byte");
            if (c >= 0x80)
                return Fail("not ASCII");
            if (c != '\\') {
                out += (char)c;
                continue;
            }
            char e = *p++;
            // strchr also finds the terminating NUL, so e is tested as well; otherwise a text
            // ending after a backslash would pass as an escape. The position found picks the byte
            // in values, which keeps the same order: n is at 5 in both.
            const char *simple = strchr("\"\\/bfnrt", e);
            if (e && simple) {
                static const char values[] = "\"\\/\b\f\n\r\t";
                out += values[simple - "\"\\/bfnrt"];
                continue;
            }
            uint32_t u;
            if (e != 'u' || !Hex4(&u))
                return Fail("bad escape");
            // A low half counts only behind a high one, where the next check reads it itself, so
            // one met here stands alone.
            if (u >= 0xDC00 && u <= 0xDFFF)
                return Fail("lone low surrogate");
            if (u >= 0xD800 && u <= 0xDBFF) {
                uint32_t low;
                if (p[0] != '\\' || p[1] != 'u' || (p += 2, !Hex4(&low)) || low < 0xDC00 || low > 0xDFFF)
                    return Fail("lone high surrogate");
                // The halves carry ten bits each: d83d and de00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600, which PutUtf8 writes as F0 9F 98 80.
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            }
            PutUtf8(out, u);
        }
    }
    bool Object(std::map<std::string, std::string> &fields, std::string &order)
    {
        if (*p++ != '{')
            return Fail("no object");
        if (*p == '}')
            return ++p, true;
        for (;;) {
            std::string key, value;
            if (!String(key))
                return false;
            if (*p++ != ':')
                return Fail("no colon");
            if (*p == '"') {
                if (!String(value))
                    return false;
            } else if (!strncmp(p, "null", 4) || !strncmp(p, "true", 4)) {
                value.assign(p, 4), p += 4;
            } else if (!strncmp(p, "false", 5)) {
                value.assign(p, 5), p += 5;
            } else {
                // Only whole numbers are taken. Nothing may follow a leading 0, so 012 stops at
                // the 1 and fails as "no comma", as 1.5 does at its point; a lone minus is a bad
                // value.
                const char *start = p;
                if (*p == '-')
                    p++;
                if (*p == '0')
                    p++;
                else if (*p >= '1' && *p <= '9')
                    while (*p >= '0' && *p <= '9')
                        p++;
                else
                    return Fail("bad value");
                value.assign(start, p);
            }
            // Checked before storing, since the map would keep just the last of two equal keys.
            if (fields.count(key))
                return Fail("key twice");
            fields[key] = value;
            order += key + " ";
            if (*p == '}')
                return ++p, true;
            if (*p++ != ',')
                return Fail("no comma");
        }
    }
};

// One line read back: its fields, their order, and whether it parsed.
struct Parsed {
    bool ok;
    std::map<std::string, std::string> fields;
    std::string order, error;
};

Parsed Parse(const char *text, size_t length)
{
    Parsed r;
    std::string line(text, length);
    // The size test comes first: for a shorter line, size() - 2 would wrap round to a huge
    // position and compare would throw.
    r.ok = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0;
    if (!r.ok) {
        r.error = "no CR LF at the end";
        return r;
    }
    line.resize(line.size() - 2);
    if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) {
        r.ok = false;
        r.error = "more than one line";
        return r;
    }
    Reader reader{line.c_str(), ""};
    // Object stops right behind the closing brace, so the byte there must be the end of the text.
    // If it is not, no reason was recorded and the next line supplies one.
    r.ok = reader.Object(r.fields, r.order) && *reader.p == 0;
    r.error = reader.error.empty() && r.ok == false ? "text after the object" : reader.error;
    return r;
}

} // namespace

// Each text comes back as the rule says: UTF-8 as its characters, every
// other byte as the character of its Latin-1 value.
TEST(JsonLine, EveryTextComesBackAsTheRuleSays)
{
    // text goes in, back is the UTF-8 expected out. Bytes that form no valid sequence turn into
    // characters one by one: E2 82 without its third byte becomes U+00E2 and U+0082, written C3 A2
    // C2 82.
    struct Case {
        const char *what, *text, *back;
    } cases[] = {
        {"plain", "Tavirelo Sonder+ S/N SN000042", "Tavirelo Sonder+ S/N SN000042"},
        {"empty", "", ""},
        {"quote and backslash", "say \"hi\" C:\\dir\\", "say \"hi\" C:\\dir\\"},
        {"short escapes", "\b\f\n\r\t", "\b\f\n\r\t"},
        {"other control bytes and DEL", "\x01\x1f\x7f", "\x01\x1f\x7f"},
        {"UTF-8 of two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"a Latin-1 byte", "Caf\xe9", "Caf\xc3\xa9"},
        {"a lone continuation byte", "\x80x", "\xc2\x80x"},
        {"a cut sequence at the end", "a\xe2\x82", "a\xc3\xa2\xc2\x82"},
        {"a cut sequence before ASCII", "\xc3(", "\xc3\x83("},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "\xc3\x80\xc2\xaf\xc3\xa0\xc2\x80\xc2\xaf"},
        {"a surrogate in UTF-8", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        {"the last character and the bytes that are never UTF-8", "\xf4\x8f\xbf\xbf\xfe\xff",
         "\xf4\x8f\xbf\xbf\xc3\xbe\xc3\xbf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        JsonLine line;
        JsonBegin(&line, "result", c.text);
        JsonString(&line, "value", c.text);
        size_t length = 0;
        const char *text = JsonEnd(&line, &length);
        Parsed r = Parse(text, length);
        ASSERT_TRUE(r.ok) << r.error << ": " << text;
        EXPECT_EQ("result", r.fields["kind"]);
        EXPECT_EQ(c.back, r.fields["device"]);
        EXPECT_EQ(c.back, r.fields["value"]);
    }
}

TEST(JsonLine, FieldsInOrderOfEveryKind)
{
    // Compared as raw text, not through Parse, so that field order, spacing and the bare null for
    // a null pointer are all pinned.
    JsonLine line;
    JsonBegin(&line, "device", nullptr);
    JsonString(&line, "name", nullptr);
    JsonNumber(&line, "exit", 0);
    JsonNumber(&line, "low", -7);
    JsonNumber(&line, "blocks", 127);
    JsonBool(&line, "in_use", true);
    JsonBool(&line, "other", false);
    size_t length = 0;
    const char *text = JsonEnd(&line, &length);
    EXPECT_STREQ("{\"kind\":\"device\",\"device\":null,\"name\":null,\"exit\":0,\"low\":-7,\"blocks\":127,"
                 "\"in_use\":true,\"other\":false}\r\n",
                 text);
    EXPECT_EQ(strlen(text), length);
}

// A line that fills up stays one valid object: a long text is cut, never
// inside an escape, and a field that no longer fits is left out.
TEST(JsonLine, AFullLineStaysValid)
{
    const std::string quotes(3000, '"');   // 6000 bytes escaped
    const std::string bytes(1500, '\xff'); // 9000 bytes escaped
    std::string bytesBack;
    for (int i = 0; i < 1500; i++)
        bytesBack += "\xc3\xbf";
    struct Case {
        const std::string &text, &back;
    } cases[] = {{quotes, quotes}, {bytes, bytesBack}};
    for (const Case &c : cases) {
        for (size_t shift = 0; shift < 7; shift++) {
            JsonLine line;
            JsonBegin(&line, "result", std::string(shift, 'x').c_str());
            JsonString(&line, "value", c.text.c_str());
            JsonString(&line, "after", c.text.c_str());
            JsonNumber(&line, "exit", 6);
            size_t length = 0;
            const char *out = JsonEnd(&line, &length);
            EXPECT_LE(length, (size_t)JSON_LINE_SIZE - 1);
            Parsed r = Parse(out, length);
            ASSERT_TRUE(r.ok) << r.error;
            const std::string &value = r.fields["value"];
            // Without a lower bound, a line that dropped the long value altogether would pass as
            // valid.
            EXPECT_GT(length, (size_t)JSON_LINE_SIZE - 16) << "the line was not filled";
            EXPECT_EQ(0, c.back.compare(0, value.size(), value)) << "cut inside a character";
        }
    }
    // The escape alone, with too little room for a whole one.
    char out[16];
    EXPECT_EQ(1u, JsonEscape(out, 6, "a\x01"));
    EXPECT_STREQ("a", out);
    EXPECT_EQ(2u, JsonEscape(out, 7 + 1, "a\x01"));
    EXPECT_EQ(0u, JsonEscape(out, 1, "abc"));
    EXPECT_STREQ("", out);
}
