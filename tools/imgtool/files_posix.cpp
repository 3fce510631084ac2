// rename() replaces the target in one step on POSIX file systems; a file's
// identity is its device and inode.
#include <stdio.h>
#include <sys/stat.h>
#include "tools/imgtool/imgtool.h"

int ReplaceFileWith(const char *from, const char *to) { return rename(from, to) == 0; }

int SameFile(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
