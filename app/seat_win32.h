// The seat of the Windows program: its main window.
#pragma once
#include "core/seat.h"

extern const UserSeat WindowSeat;
