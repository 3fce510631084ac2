// The routing of reports into the seat: results, boxes and the success mark.
#pragma once
#include "core/seat.h"

// One reported text, already logged: a box, a field, or the success mark.
void RouteReport(const char *text);
// Seats the user side: reports are routed from now on, and shown through seat.
void UseSeat(const UserSeat *seat);
