// The C runtime's rename() on Windows refuses an existing target, and a
// delete-then-rename would leave a window with no file at all.
#include <windows.h>
#include "tools/imgtool/imgtool.h"

int ReplaceFileWith(const char *from, const char *to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
