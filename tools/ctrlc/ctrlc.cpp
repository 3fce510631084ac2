// ctrlc WATCH TEXT COUNT -- COMMAND LINE
//
// Presses Ctrl+C in the middle of a console program's run, for the console
// loader's tests. Starts COMMAND LINE on this console, with this program's
// standard handles, waits until the file WATCH holds TEXT at least COUNT
// times (a log line per block, say), then sends Ctrl+C to every process of
// the console, as a key press would, and ends with the command's exit code.
//
// It needs a console to send through: under Wine, one that runs on a
// terminal (for example inside script(1)). Exit codes of its own: 100 the
// command ended before the text appeared, 101 no console or the event could
// not be sent, 102 a usage or start failure, 103 the command outlived the
// 60 s limit after the Ctrl+C.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int Fail(int code, const char *what)
{
    fprintf(stderr, "ctrlc: %s (error %lu)\n", what, (unsigned long)GetLastError());
    return code;
}

// How often text occurs in the file at path; 0 when it cannot be read. The
// file may be open for writing by the command: it is shared both ways.
static long CountIn(const char *path, const char *text)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    DWORD size = GetFileSize(h, nullptr);
    long count = 0;
    if (size != INVALID_FILE_SIZE && size > 0) {
        char *buffer = (char *)malloc(size + 1);
        DWORD got = 0;
        if (buffer && ReadFile(h, buffer, size, &got, nullptr)) {
            buffer[got] = 0;
            const size_t n = strlen(text);
            // A zero inside the file ends the search there; logs hold none.
            for (const char *at = strstr(buffer, text); at && n; at = strstr(at + n, text))
                count++;
        }
        free(buffer);
    }
    CloseHandle(h);
    return count;
}

int main(int argc, char **argv)
{
    if (argc < 6 || strcmp(argv[4], "--") != 0)
        return Fail(102, "usage: ctrlc WATCH TEXT COUNT -- COMMAND LINE");
    const char *watch = argv[1], *text = argv[2];
    const long count = atol(argv[3]);
    // The command line as given after " -- ", untouched by any splitting.
    const char *raw = strstr(GetCommandLineA(), " -- ");
    if (!raw)
        return Fail(102, "no \" -- \" on the command line");
    char *command = _strdup(raw + 4);

    DWORD mode;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) && !GetConsoleWindow())
        return Fail(101, "no console to send Ctrl+C through");

    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // The same console and process group, so that the event reaches it.
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return Fail(102, "cannot start the command");
    // Only now: a child inherits the ignoring of Ctrl+C from its parent.
    SetConsoleCtrlHandler(nullptr, TRUE);

    while (CountIn(watch, text) < count) {
        if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) {
            fprintf(stderr, "ctrlc: the command ended before %s held \"%s\" %ld times\n", watch, text, count);
            return 100;
        }
    }
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return Fail(101, "GenerateConsoleCtrlEvent");
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 103);
        return Fail(103, "the command did not end after Ctrl+C");
    }
    DWORD code = 102;
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
}
