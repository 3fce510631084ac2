// JSON lines for --json: one object per line, built field by field. Every
// string is escaped so that the line is plain ASCII and valid JSON whatever
// bytes it is given (device texts are outside input):
//   - " and \ as \" and \\; control bytes (0 to 31) and DEL as \b \f \n \r
//     \t or \u00XX;
//   - a valid UTF-8 sequence as the \uXXXX of its character (a surrogate
//     pair above U+FFFF);
//   - every other byte of 128 and up, one at a time, as the \u00XX of its
//     Latin-1 value (byte 0xE9 reads back as U+00E9).
// A value that would not fit the line is cut, never inside an escape; the
// line stays valid.
#pragma once
#include <stddef.h>

enum { JSON_LINE_SIZE = 4096 };

struct JsonLine {
    char text[JSON_LINE_SIZE];
    size_t length;
    bool fields; // a field is written: the next one needs a comma
};

// Starts the object: {"kind":KIND,"device":DEVICE (null when device is null).
void JsonBegin(JsonLine *line, const char *kind, const char *device);
void JsonString(JsonLine *line, const char *key, const char *value); // null: JSON null
void JsonNumber(JsonLine *line, const char *key, long value);
void JsonBool(JsonLine *line, const char *key, bool value);
// Closes the object and the line (CR LF); the text and its length.
const char *JsonEnd(JsonLine *line, size_t *length);

// text escaped as a JSON string's content, without the quotes, into out
// (size bytes, terminated): at most size - 1 bytes, never cut inside an
// escape. The bytes of text it took.
size_t JsonEscape(char *out, size_t size, const char *text);
