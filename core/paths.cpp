// Files the program keeps beside itself: the help page, the old log, the
// settings file.
#include "core/paths.h"
#include "core/state.h"

#include <string.h>

void PathBesideProgram(const char *programPath, const char *name, char *result)
{
    enum { RESULT_SIZE = 256 };
    // Composed apart, so that result may be the same buffer as name.
    char path[RESULT_SIZE];
    const char *separator = nullptr;
    for (const char *p = programPath; p && *p; p++)
        if (*p == '\\' || *p == ':')
            separator = p;
    size_t nameLength = strlen(name);
    size_t folderLength = separator ? (size_t)(separator - programPath) + 1 : 0;
    if (!separator || folderLength + nameLength >= RESULT_SIZE) {
        CopyText(path, sizeof path, name); // looked for in the current directory
    } else {
        memcpy(path, programPath, folderLength);
        memcpy(path + folderLength, name, nameLength + 1);
    }
    memcpy(result, path, strlen(path) + 1);
}
