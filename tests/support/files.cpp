/*
 * Gives the tests file access that takes the program's backslash paths: HostPath turns a path into
 * what the host opens, and reading, writing and existence checks pass through it first. The string
 * forms of ReadAll and WriteAll rest on byte-based ones. ScratchDir makes its folder when
 * constructed and deletes it when destroyed, so paths built with Sub are of use only while the
 * object lives.
 */
#include "tests/support/files.h"

#include <stdio.h>

#include <filesystem>

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

std::string HostPath(const std::string &path)
{
#if defined(_WIN32)
    return path;
#else
    std::string p = path;
    for (char &c : p)
        if (c == '\\')
            c = '/';
    return p;
#endif
}

std::string LoaderPath(const std::string &path)
{
    std::string p = path;
    for (char &c : p)
        if (c == '/')
            c = '\\';
    return p;
}

bool ReadAll(const std::string &path, std::vector<uint8_t> *bytes)
{
    FILE *f = fopen(HostPath(path).c_str(), "rb");
    if (!f)
        return false;
    // Cleared after the open succeeded, so a file that cannot be opened leaves the caller's bytes
    // as they were.
    bytes->clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes->insert(bytes->end(), buf, buf + n);
    fclose(f);
    return true;
}

std::string ReadAll(const std::string &path)
{
    std::vector<uint8_t> bytes;
    ReadAll(path, &bytes);
    return std::string(bytes.begin(), bytes.end());
}

static void Write(const std::string &path, const void *bytes, size_t n)
{
    FILE *f = fopen(HostPath(path).c_str(), "wb");
    // A fatal assertion returns from the function it stands in, which must be void; the test that
    // called WriteAll runs on with the failure recorded.
    ASSERT_NE(nullptr, f) << path;
    // An empty vector may hand over a null pointer; opening with "wb" has already made the file
    // empty.
    if (n)
        fwrite(bytes, 1, n, f);
    fclose(f);
}

void WriteAll(const std::string &path, const std::string &bytes) { Write(path, bytes.data(), bytes.size()); }
void WriteAll(const std::string &path, const std::vector<uint8_t> &bytes) { Write(path, bytes.data(), bytes.size()); }

bool Exists(const std::string &path)
{
    // With an error code the check answers false on trouble instead of throwing.
    std::error_code ec;
    return fs::exists(fs::path(HostPath(path)), ec);
}

ScratchDir::ScratchDir()
{
    // The process id keeps apart the test programs ctest runs at once.
    static int serial;
#if defined(_WIN32)
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = (unsigned long)getpid();
#endif
    // The counter keeps apart several folders of one process, as in "plinsor-4711-1" and
    // "plinsor-4711-2".
    fs::path p = fs::temp_directory_path() / ("plinsor-" + std::to_string(pid) + "-" + std::to_string(++serial));
    fs::remove_all(p);
    fs::create_directories(p);
    path = p.string();
}

ScratchDir::~ScratchDir()
{
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(fs::path(HostPath(path)), ec);
}

std::string ScratchDir::Sub(const std::string &name) const
{
#if defined(_WIN32)
    return path + "\\" + name;
#else
    return path + "/" + name;
#endif
}

std::string ProgramFolder(void)
{
#if defined(_WIN32)
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    const char separator = '\\';
#else
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    const char separator = '/';
#endif
    // A result that fills the buffer may be a cut path, so it counts as a failure too.
    if (n <= 0 || (size_t)n >= sizeof path)
        return "";
    std::string p(path, (size_t)n);
    return p.substr(0, p.rfind(separator) + 1);
}
