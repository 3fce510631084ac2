// The routing of reports into the seat: results, boxes and the success mark.
#pragma once
#include "core/seat.h"

// One reported text, already logged: a box, a field, or the success mark.
void RouteReport(const char *text);
// What an upload that reported the success text shows at the end of its
// run (run.h: EndRun).
extern const char SuccessBoxText[];

// Seats the user side: reports are routed from now on, and shown through seat.
void UseSeat(const UserSeat *seat);
