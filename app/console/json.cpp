#include "app/console/json.h"

#include <stdio.h>
#include <string.h>

// The length of the valid UTF-8 sequence at p and its character, or 0 when
// the byte at p starts none: no overlong forms, no surrogates, nothing above
// U+10FFFF.
static int Utf8Sequence(const unsigned char *p, unsigned long *character)
{
    unsigned char b = p[0];
    int length;
    unsigned long c;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        c = b & 0x0F;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        c = b & 0x07;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (int i = 1; i < length; i++) {
        unsigned char next = p[i]; // a zero ends the text and fails the check
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
        c = c << 6 | (next & 0x3F);
    }
    *character = c;
    return length;
}

size_t JsonEscape(char *out, size_t size, const char *text)
{
    if (size == 0)
        return 0;
    const unsigned char *p = (const unsigned char *)(text ? text : "");
    size_t n = 0, taken = 0;
    while (p[taken]) {
        char unit[16];
        int unitLength;
        int take = 1;
        unsigned char b = p[taken];
        unsigned long c = 0;
        if (b == '"' || b == '\\') {
            unit[0] = '\\';
            unit[1] = (char)b;
            unitLength = 2;
        } else if (b >= 0x20 && b < 0x7F) {
            unit[0] = (char)b;
            unitLength = 1;
        } else if (b < 0x80) {
            const char *shortForm = b == '\b' ? "\\b" : b == '\f' ? "\\f" : b == '\n' ? "\\n" : b == '\r' ? "\\r" : b == '\t' ? "\\t" : nullptr;
            unitLength = shortForm ? snprintf(unit, sizeof unit, "%s", shortForm) : snprintf(unit, sizeof unit, "\\u%04x", b);
        } else if ((take = Utf8Sequence(p + taken, &c)) > 0) {
            if (c > 0xFFFF) {
                c -= 0x10000;
                unitLength = snprintf(unit, sizeof unit, "\\u%04lx\\u%04lx", 0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF));
            } else {
                unitLength = snprintf(unit, sizeof unit, "\\u%04lx", c);
            }
        } else {
            take = 1;
            unitLength = snprintf(unit, sizeof unit, "\\u%04x", b); // its Latin-1 value
        }
        if (n + (size_t)unitLength > size - 1)
            break;
        memcpy(out + n, unit, (size_t)unitLength);
        n += (size_t)unitLength;
        taken += (size_t)take;
    }
    out[n] = 0;
    return taken;
}

// Room kept for what every line ends with: the closing brace and CR LF.
enum { CLOSING_ROOM = 4 };

// The room a field may still take.
static size_t Room(const JsonLine *line)
{
    size_t used = line->length + CLOSING_ROOM;
    return used < sizeof line->text ? sizeof line->text - used : 0;
}

// ,"key":value as a whole, or nothing when it does not fit: a line that is
// full drops the fields that would not fit, and stays valid.
static void Field(JsonLine *line, const char *key, const char *value, size_t valueLength)
{
    const size_t keyLength = strlen(key);
    const size_t length = (line->fields ? 1 : 0) + keyLength + 3 + valueLength;
    if (length > Room(line))
        return;
    char *out = line->text + line->length;
    if (line->fields)
        *out++ = ',';
    *out++ = '"';
    memcpy(out, key, keyLength);
    out += keyLength;
    *out++ = '"';
    *out++ = ':';
    memcpy(out, value, valueLength);
    line->length += length;
    line->text[line->length] = 0;
    line->fields = true;
}

void JsonBegin(JsonLine *line, const char *kind, const char *device)
{
    line->text[0] = '{';
    line->text[1] = 0;
    line->length = 1;
    line->fields = false;
    JsonString(line, "kind", kind);
    JsonString(line, "device", device);
}

void JsonString(JsonLine *line, const char *key, const char *value)
{
    if (!value) {
        Field(line, key, "null", 4);
        return;
    }
    // The value's room: what the line has left, less the comma, the key,
    // its quotes and colon, and the value's quotes.
    const size_t overhead = 1 + strlen(key) + 3 + 2;
    const size_t room = Room(line) > overhead ? Room(line) - overhead : 0;
    char quoted[JSON_LINE_SIZE];
    quoted[0] = '"';
    JsonEscape(quoted + 1, room + 1 < sizeof quoted - 2 ? room + 1 : sizeof quoted - 2, value);
    size_t n = strlen(quoted);
    quoted[n++] = '"';
    Field(line, key, quoted, n);
}

void JsonNumber(JsonLine *line, const char *key, long value)
{
    char number[24];
    int n = snprintf(number, sizeof number, "%ld", value);
    if (n > 0)
        Field(line, key, number, (size_t)n);
}

void JsonBool(JsonLine *line, const char *key, bool value)
{
    Field(line, key, value ? "true" : "false", value ? 4 : 5);
}

const char *JsonEnd(JsonLine *line, size_t *length)
{
    // The closing room is always kept.
    memcpy(line->text + line->length, "}\r\n", 4);
    line->length += 3;
    if (length)
        *length = line->length;
    return line->text;
}
