// rename() replaces the target in one step on POSIX file systems.
#include <stdio.h>
#include "tools/imgtool/imgtool.h"

int ReplaceFileWith(const char *from, const char *to) { return rename(from, to) == 0; }
