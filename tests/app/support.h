// Helpers for the shell tests: scratch folders, files, the environment, and
// a view of what the user was shown (recorded natively, real controls under
// Wine).
#pragma once
#include <string>
#include <vector>

// Converts the program's "\" paths to what the host's file API takes.
std::string HostPath(const std::string &path);
std::string Slurp(const std::string &path); // whole file, "" when missing
void Spill(const std::string &path, const std::string &bytes);
bool Exists(const std::string &path);
void SetEnv(const char *name, const char *value); // null unsets
std::string GetEnv(const char *name);             // "" when unset

// A fresh folder under the temporary folder, removed with everything in it.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    std::string Sub(const std::string &name) const; // path + separator + name
    std::string path;                                // the program's own form ("\" on Windows)
};

// Keeps the current directory for the test and restores it afterwards.
struct CurrentDir {
    explicit CurrentDir(const std::string &path);
    ~CurrentDir();
    std::string saved;
};

struct Box {
    std::string text, caption;
    unsigned type;
};
extern std::vector<Box> Boxes; // every message box since UiOpen

// A main window holding every control of the table, MainWindow set, the
// message box hook recording into Boxes.
void UiOpen(void);
void UiClose(void);
std::string UiField(int id);
void UiSetField(int id, const char *text);
int UiProgress(void);
void UiShowNotice(void);   // a search notice is shown (SearchNotice set)
bool UiNoticeShown(void);  // SearchNotice set and, where real, the window still there
