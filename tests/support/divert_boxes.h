// Boxes taken from the seat in use, for tests that answer them.
#pragma once

// From now on every box, the success box among them, goes to box instead
// of the seat's own message box; everything else still reaches the seat in
// use, which this swaps for a copy of itself. Null: the seat's own boxes
// again. A seat installed meanwhile (UseSeat) ends the diversion.
void DivertBoxes(int (*box)(const char *text, const char *caption, unsigned type));
