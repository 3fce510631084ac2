/*
 * Runs ImgtoolMain on the standard streams and exits with its result.
 */
#include "tools/imgtool/imgtool.h"

int main(int argc, char **argv) { return ImgtoolMain(argc, argv, stdout, stderr); }
