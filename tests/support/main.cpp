// The main of every test program: the program's own report routing, shown
// through the window's seat under Wine and through the recording seat
// natively, as the loader itself would be seated.
#include <gtest/gtest.h>

#include "app/report.h"
#if defined(_WIN32)
#include "app/window/seat.h"
#else
#include "tests/support/recording_seat.h"
#endif

int main(int argc, char **argv)
{
#if defined(_WIN32)
    UseSeat(&WindowSeat);
#else
    UseSeat(&RecordingSeat);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
