/*
 * Copies each box's text and answers OK without waiting.
 */
#include "tests/support/box.h"

#include "core/seat.h"

std::vector<Box> Boxes;

int RecordBox(const char *text, const char *caption, unsigned type)
{
    Boxes.push_back({text, caption, type});
    return SEAT_IDOK;
}
