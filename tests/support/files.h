// Files and folders for the tests. The program writes its paths with "\"
// on every platform; natively the host's file API wants "/", so every helper
// here takes the program's form and converts it for the host.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

std::string HostPath(const std::string &path);   // "\" -> "/" natively, unchanged on Windows
std::string LoaderPath(const std::string &path); // "/" -> "\": the form the loader's own paths take

std::string ReadAll(const std::string &path); // whole file, "" when it cannot be opened
bool ReadAll(const std::string &path, std::vector<uint8_t> *bytes); // false when it cannot be opened
// Creates or replaces the file; a file that cannot be created fails the test.
void WriteAll(const std::string &path, const std::string &bytes);
void WriteAll(const std::string &path, const std::vector<uint8_t> &bytes);
bool Exists(const std::string &path); // a file or a folder

// A fresh folder under the temporary folder, removed with everything in it.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string Sub(const std::string &name) const; // path + separator + name
    std::string path; // the host's separators ("\" on Windows, "/" natively)
};

// The folder this program was started from, with its trailing separator;
// "" when the system does not say.
std::string ProgramFolder(void);
