/*
 * Changes and reads environment variables and holds the current directory for the length of a
 * scope, through Win32 calls on Windows and the C library elsewhere.
 */
#include "support.h"

#include <filesystem>
#include <stdlib.h>
#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;

void SetEnv(const char *name, const char *value)
{
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value);
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

std::string GetEnv(const char *name)
{
#if defined(_WIN32)
    char buf[1024];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    // For a value that does not fit, the call returns the size needed, so 1024 characters or more
    // read as empty.
    return n && n < sizeof buf ? std::string(buf, n) : std::string();
#else
    const char *v = getenv(name);
    return v ? v : "";
#endif
}

CurrentDir::CurrentDir(const std::string &path)
{
    saved = fs::current_path().string();
    fs::current_path(fs::path(HostPath(path)));
}

CurrentDir::~CurrentDir()
{
    // With an error code a failed restore does not throw out of the destructor.
    std::error_code ec;
    fs::current_path(fs::path(saved), ec);
}
