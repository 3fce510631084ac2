// The message boxes a test has seen, recorded instead of shown.
#pragma once
#include <string>
#include <vector>

struct Box {
    std::string text, caption;
    unsigned type; // the SEAT_MB_ style bits
};
extern std::vector<Box> Boxes; // every box RecordBox took, oldest first

// A box of the seat's: appends the box to Boxes and answers OK.
int RecordBox(const char *text, const char *caption, unsigned type);

