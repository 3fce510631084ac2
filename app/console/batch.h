// --all: a check or upload of every device that the link's list shows, all
// at once, one loader process of its own per device. Windows only.
#pragma once
#include "app/console/command_line.h"

// Lists the devices of SelectedLinkType, starts "plinsorc check|upload ...
// L=link A=id --log LOG" for each (LOG beside the parent's log, named by
// the id; --json passed on), passes their lines through as whole lines
// (prefixed by "ID: ", except the JSON objects on standard output, which
// name their device), then writes one summary each. Returns the worst of
// their exit codes (ExitCodeRank), EXIT_USAGE for IrDA, whose devices have
// no id, EXIT_NO_CONNECTION when the list cannot be read or is empty.
// Ctrl+C reaches the children through the console they share; interrupted
// tells when the parent got it, and the batch then waits for them to end.
int RunBatch(const ConsoleCommand *command, bool (*interrupted)(void));
