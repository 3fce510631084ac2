#include "support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#if defined(_WIN32)
#include <windows.h>
#else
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

std::string Slurp(const std::string &path)
{
    std::ifstream in(HostPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spill(const std::string &path, const std::string &bytes)
{
    std::ofstream out(HostPath(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool Exists(const std::string &path)
{
    std::error_code ec;
    return fs::exists(fs::path(HostPath(path)), ec);
}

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
    return n && n < sizeof buf ? std::string(buf, n) : std::string();
#else
    const char *v = getenv(name);
    return v ? v : "";
#endif
}

ScratchDir::ScratchDir()
{
    static int serial;
#if defined(_WIN32)
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = (unsigned long)getpid();
#endif
    fs::path p = fs::temp_directory_path() / ("plinsor-" + std::to_string(pid) + "-" + std::to_string(++serial));
    fs::remove_all(p);
    fs::create_directories(p);
    path = p.string();
}

ScratchDir::~ScratchDir()
{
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

CurrentDir::CurrentDir(const std::string &path)
{
    saved = fs::current_path().string();
    fs::current_path(fs::path(HostPath(path)));
}

CurrentDir::~CurrentDir()
{
    std::error_code ec;
    fs::current_path(fs::path(saved), ec);
}

std::vector<Box> Boxes;
