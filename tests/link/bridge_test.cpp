// The simulated transceiver on its own: its device list, handles, field
// texts, injected failures, settings errors and line timing. Each case loads
// its own copy of FTD2XX.dll under another name, which gives it a fresh
// instance that reads the settings file written for it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "link/d2xx.h"
#include "platform/library.h"
#include "tests/support/files.h"
#include "tests/support/stopwatch.h"

namespace {

// One instance of the DLL with its own settings.
struct Bridge {
    // base is unique to the process and the instance, so runs side by side don't share files; the
    // DLL copy, its settings and its transcript add their extensions to it.
    std::string base, dll, cfg, transcript;
    HMODULE module = nullptr;
    D2xxApi ft{};

    // The order matters: the settings file and the variable that names it have to be in place
    // before the DLL is loaded, since it may read them from then on.
    explicit Bridge(const std::string &settings)
    {
        static int instances;
        base = ProgramFolder() + "bridge-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++instances);
        dll = base + ".dll";
        cfg = base + ".cfg";
        transcript = base + ".txt";
        EXPECT_TRUE(CopyFileA((ProgramFolder() + "FTD2XX.dll").c_str(), dll.c_str(), FALSE));
        FILE *f = fopen(cfg.c_str(), "w");
        fprintf(f, "transcript = %s\n%s", transcript.c_str(), settings.c_str());
        fclose(f);
        SetEnvironmentVariableA("PLINSOR_SIM_CONFIG", cfg.c_str());
        module = LoadLibraryA(dll.c_str());
        EXPECT_NE(nullptr, module);
        if (!module)
            return;
        FillProcTable(module, D2xxNames, ft, MISS_GO_ON);
    }
    // The DLL goes first, because Windows won't delete one that is loaded. The transcript is kept
    // when the test has failed, to show what the DLL did.
    ~Bridge()
    {
        if (module)
            FreeLibrary(module);
        SetEnvironmentVariableA("PLINSOR_SIM_CONFIG", nullptr);
        DeleteFileA(dll.c_str());
        DeleteFileA(cfg.c_str());
        if (!::testing::Test::HasFailure())
            DeleteFileA(transcript.c_str());
    }
    // Drops the DLL before the object ends; the null module keeps the destructor from freeing it
    // twice. The pointers in ft lead nowhere afterwards, so no call may follow.
    void Unload()
    {
        FreeLibrary(module);
        module = nullptr;
    }
    // Writes bytes and answers the reply's bytes (timing off: at once).
    std::string Ask(FT_HANDLE h, const std::string &bytes)
    {
        // The queue is asked only once, so with timing on a reply could still be on its way and
        // come back short. A literal passed as bytes ends at its first zero byte; a command that
        // contains one needs a string built with an explicit length.
        DWORD written = 0, waiting = 0, got = 0;
        EXPECT_EQ(FT_OK, ft.FT_Write(h, (LPVOID)bytes.data(), (DWORD)bytes.size(), &written));
        EXPECT_EQ(FT_OK, ft.FT_GetQueueStatus(h, &waiting));
        std::string reply(waiting, 0);
        EXPECT_EQ(FT_OK, ft.FT_Read(h, &reply[0], waiting, &got));
        reply.resize(got);
        return reply;
    }
    std::string Transcript() const { return ReadAll(transcript); }
    // The caller closes the handle. The serial has to be one the settings list; FTSIM001 is there
    // when they list none.
    FT_HANDLE Open(const char *serial)
    {
        FT_HANDLE h = nullptr;
        EXPECT_EQ(FT_OK, ft.FT_OpenEx((PVOID)serial, FT_OPEN_BY_SERIAL_NUMBER, &h));
        EXPECT_EQ(FT_OK, ft.FT_SetBaudRate(h, 921600));
        return h;
    }
    // Milliseconds from start until at least n bytes wait (they stay in the
    // queue); -1 when they don't within limit.
    double WaitFor(FT_HANDLE h, DWORD n, double start, double limit = 500)
    {
        // The count is looked at before the limit, so bytes found on a late poll still give their
        // time, which can then exceed limit. Sleep(1) may last longer than 1 ms, so the time can
        // be a little late but not early.
        for (;;) {
            DWORD waiting = 0;
            EXPECT_EQ(FT_OK, ft.FT_GetQueueStatus(h, &waiting));
            double t = CounterMs() - start;
            if (waiting >= n)
                return t;
            if (t > limit)
                return -1;
            Sleep(1);
        }
    }
};

TEST(Bridge, DeviceListHandlesAndFields)
{
    // A line gives serial, flags and description. Flag 1 marks a device as already open, so
    // opening FTB00002 below is refused.
    Bridge b("device = FTA00001 0 Tavirelo Sonder*\n"
             "device = FTB00002 1 Tavirelo Sonder*\n"
             "device = ABCDEFGHIJKLMNOP 0 Other\n");
    ASSERT_NE(nullptr, b.ft.FT_Close);
    DWORD count = 0;
    ASSERT_EQ(FT_OK, b.ft.FT_CreateDeviceInfoList(&count));
    EXPECT_EQ(3u, count);

    // A 16-character serial fills the driver's field with no terminator.
    char serial[FT_SERIAL_BUFFER], description[FT_DESCRIPTION_BUFFER];
    // Filled with 0xEE to show how far the driver writes: serial[16] must still hold it after a
    // 16-character serial.
    memset(serial, 0xEE, sizeof serial);
    memset(description, 0xEE, sizeof description);
    DWORD flags = 9, type, id, loc;
    FT_HANDLE rowHandle = (FT_HANDLE)1;
    ASSERT_EQ(FT_OK, b.ft.FT_GetDeviceInfoDetail(2, &flags, &type, &id, &loc, serial, description, &rowHandle));
    EXPECT_EQ(0, memcmp(serial, "ABCDEFGHIJKLMNOP", 16));
    EXPECT_EQ((char)0xEE, serial[16]);
    EXPECT_STREQ("Other", description);
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(nullptr, rowHandle);
    EXPECT_EQ(FT_DEVICE_NOT_FOUND, b.ft.FT_GetDeviceInfoDetail(3, &flags, &type, &id, &loc, serial, description, &rowHandle));

    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_DEVICE_NOT_OPENED, b.ft.FT_OpenEx((PVOID) "FTB00002", FT_OPEN_BY_SERIAL_NUMBER, &h));
    EXPECT_EQ(FT_DEVICE_NOT_FOUND, b.ft.FT_OpenEx((PVOID) "FTX00009", FT_OPEN_BY_SERIAL_NUMBER, &h));
    ASSERT_EQ(FT_OK, b.ft.FT_OpenEx((PVOID) "FTA00001", FT_OPEN_BY_SERIAL_NUMBER, &h));
    ASSERT_NE(nullptr, h);
#if UINTPTR_MAX > 0xFFFFFFFFu
    // The handle lies above the 32-bit range, so code that squeezes it into 32 bits gets
    // FT_INVALID_HANDLE instead of working by luck.
    EXPECT_GT((uint64_t)(uintptr_t)h, 0xFFFFFFFFull);
    // A handle cut to 32 bits is refused.
    EXPECT_EQ(FT_INVALID_HANDLE, b.ft.FT_SetDtr((FT_HANDLE)(uintptr_t)(uint32_t)(uintptr_t)h));
#endif
    // One open at a time: while h is held, a second open is refused and the list shows the device
    // as opened, with h as its handle.
    FT_HANDLE again = nullptr;
    EXPECT_EQ(FT_DEVICE_NOT_OPENED, b.ft.FT_OpenEx((PVOID) "FTA00001", FT_OPEN_BY_SERIAL_NUMBER, &again));
    ASSERT_EQ(FT_OK, b.ft.FT_GetDeviceInfoDetail(0, &flags, &type, &id, &loc, serial, description, &rowHandle));
    EXPECT_EQ(FT_FLAGS_OPENED, flags);
    EXPECT_EQ(h, rowHandle);

    FT_DEVICE devType;
    // Refilled, so that text left from the list can't pass for this call's answer.
    memset(serial, 0xEE, sizeof serial);
    ASSERT_EQ(FT_OK, b.ft.FT_GetDeviceInfo(h, &devType, &id, serial, description, nullptr));
    EXPECT_STREQ("FTA00001", serial);
    EXPECT_EQ(FT_OK, b.ft.FT_Close(h));
    EXPECT_EQ(FT_INVALID_HANDLE, b.ft.FT_Close(h));
}

TEST(Bridge, InjectedFailures)
{
    // "after 2" lets two calls through and fails the ones that follow; without it the first call
    // fails already. Status 4 is FT_IO_ERROR. Open makes no FT_GetQueueStatus call, so the
    // counting starts with the first one below.
    Bridge b("timing = off\n"
             "fail = FT_GetQueueStatus 4 after 2\n"
             "fail = FT_ResetPort 4\n"
             "short_write = after 1\n");
    FT_HANDLE h = b.Open("FTSIM001");
    DWORD n;
    EXPECT_EQ(FT_OK, b.ft.FT_GetQueueStatus(h, &n));
    EXPECT_EQ(FT_OK, b.ft.FT_GetQueueStatus(h, &n));
    EXPECT_EQ(FT_IO_ERROR, b.ft.FT_GetQueueStatus(h, &n));
    EXPECT_EQ(FT_IO_ERROR, b.ft.FT_GetQueueStatus(h, &n));
    EXPECT_EQ(FT_IO_ERROR, b.ft.FT_ResetPort(h));
    DWORD written = 0;
    EXPECT_EQ(FT_OK, b.ft.FT_Write(h, (LPVOID) "\x01\x03", 2, &written));
    EXPECT_EQ(2u, written);
    // The cut write still returns FT_OK; only written, 1 instead of 2, tells of it.
    EXPECT_EQ(FT_OK, b.ft.FT_Write(h, (LPVOID) "\x01\x03", 2, &written));
    EXPECT_EQ(1u, written);
    EXPECT_EQ(FT_OK, b.ft.FT_Close(h));
}

TEST(Bridge, OpenStatusAndBrokenSettings)
{
    {
        Bridge b("open_status = 3\n");
        FT_HANDLE h = nullptr;
        EXPECT_EQ(FT_DEVICE_NOT_OPENED, b.ft.FT_OpenEx((PVOID) "FTSIM001", FT_OPEN_BY_SERIAL_NUMBER, &h));
    }
    {
        // Bad settings don't stop the DLL from loading. The first call fails with FT_OTHER_ERROR,
        // and the transcript names the line and the key.
        Bridge b("latency_ms = 16\nbogus = 1\n");
        DWORD count = 7;
        EXPECT_EQ(FT_OTHER_ERROR, b.ft.FT_CreateDeviceInfoList(&count));
        EXPECT_NE(std::string::npos, b.Transcript().find("line 3: unknown key 'bogus'")) << b.Transcript();
    }
    {
        Bridge b("device = FT1 0 x\nfail = FT_Nothing 4\n");
        DWORD count = 7;
        EXPECT_EQ(FT_OTHER_ERROR, b.ft.FT_CreateDeviceInfoList(&count));
        EXPECT_NE(std::string::npos, b.Transcript().find("unknown function 'FT_Nothing'")) << b.Transcript();
    }
}

TEST(Bridge, LatencyTimerHoldsShortRepliesBack)
{
    // The longest latency timer the driver allows, so that "at once" and
    // "with the timer" stay far apart even on a loaded machine.
    Bridge b("latency_ms = 255\n");
    FT_HANDLE h = b.Open("FTSIM001");
    DWORD written;
    // CMD_GET_DEV_STATE: a 4-byte reply waits for the 255 ms timer.
    double start = CounterMs();
    ASSERT_EQ(FT_OK, b.ft.FT_Write(h, (LPVOID) "\x01\x03", 2, &written));
    double t = b.WaitFor(h, 4, start, 5000);
    // Five milliseconds below the timer leave room for clock granularity. A -1 from WaitFor fails
    // here too.
    EXPECT_GE(t, 250.0);
    EXPECT_LT(t, 5000.0);
    uint8_t reply[4];
    DWORD got = 0;
    ASSERT_EQ(FT_OK, b.ft.FT_Read(h, reply, 4, &got));
    EXPECT_EQ(4u, got);
    EXPECT_EQ(0, memcmp(reply, "\x03\x83\x00\x01", 4));

    // CMD_GET_DEV_INFO: a reply longer than 62 bytes; a full packet comes at
    // once, the rest with the timer.
    start = CounterMs();
    ASSERT_EQ(FT_OK, b.ft.FT_Write(h, (LPVOID) "\x01\x00", 2, &written));
    double first = b.WaitFor(h, 62, start, 5000);
    // Both times count from the same write. 62 is a 64-byte USB packet less its 2 status bytes:
    // that much comes within 200 ms, while the bytes after it wait out the timer.
    double all = b.WaitFor(h, 70, start, 5000);
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 200.0);
    EXPECT_GE(all, 250.0);
    EXPECT_LT(all, 5000.0);
    EXPECT_EQ(FT_OK, b.ft.FT_Close(h));
}

TEST(Bridge, UntimedRepliesAreReadableAtOnce)
{
    Bridge b("timing = off\n");
    FT_HANDLE h = b.Open("FTSIM001");
    DWORD written, waiting = 0;
    ASSERT_EQ(FT_OK, b.ft.FT_Write(h, (LPVOID) "\x01\x03", 2, &written));
    // Asked once with no waiting: the reply must be there when FT_Write returns.
    ASSERT_EQ(FT_OK, b.ft.FT_GetQueueStatus(h, &waiting));
    EXPECT_EQ(4u, waiting);
    EXPECT_EQ(FT_OK, b.ft.FT_Close(h));
}

// The transcript's fault lines without their times.
std::vector<std::string> FaultLines(const std::string &transcript)
{
    std::vector<std::string> lines;
    // The leading blank is searched for but not kept. If no line end follows the last fault, the
    // length becomes huge and substr stops at the end of the text.
    for (size_t at = transcript.find(" FTD2XX chaos "); at != std::string::npos;
         at = transcript.find(" FTD2XX chaos ", at + 1))
        lines.push_back(transcript.substr(at + 1, transcript.find_first_of("\r\n", at) - at - 1));
    return lines;
}

TEST(Bridge, DeviceFileKeepsTheDeviceAcrossOpensAndProcesses)
{
    const std::string device = ProgramFolder() + "bridge-" + std::to_string(GetCurrentProcessId()) + "-device.txt";
    DeleteFileA(device.c_str());
    const std::string settings = "timing = off\ndevice_file = " + device + "\n";
    std::string block = "\x81\x04\x12" + std::string(512, '\x5A');
    {
        Bridge b(settings);
        FT_HANDLE h = b.Open("FTSIM001");
        EXPECT_EQ(std::string("\x02\x91\x00", 3), b.Ask(h, "\x01\x11"));
        EXPECT_EQ(std::string("\x02\x92\x00", 3), b.Ask(h, block));
        // Each change is in the file at once, as a flash keeps a block as it
        // is programmed: a process killed now leaves the device so.
        EXPECT_NE(std::string::npos, ReadAll(device).find("state = 17\nvalid = 0\n")) << ReadAll(device);
        EXPECT_NE(std::string::npos, ReadAll(device).find("length = 512\n")) << ReadAll(device);
        EXPECT_EQ(FT_OK, b.ft.FT_Close(h));
        EXPECT_NE(std::string::npos, ReadAll(device).find("state = 17\nvalid = 0\n")) << ReadAll(device);
        // The next open meets it in its bootloader with no firmware.
        h = b.Open("FTSIM001");
        EXPECT_EQ(std::string("\x03\x83\x00\x11", 4), b.Ask(h, "\x01\x03"));
        EXPECT_EQ(std::string("\x02\x81\x04", 3), b.Ask(h, "\x01\x01"));
        // Its first block erases what the cut upload left.
        EXPECT_EQ(std::string("\x02\x92\x00", 3), b.Ask(h, "\x81\x04\x12" + std::string(512, '\x5B')));
        // Unloaded with the transceiver open: the device is written all the same.
        b.Unload();
    }
    EXPECT_NE(std::string::npos, ReadAll(device).find("length = 512\nstarts = 0\nfirmware = 5b5b")) << ReadAll(device);
    {
        // Another instance, as another process would be.
        Bridge b(settings);
        FT_HANDLE h = b.Open("FTSIM001");
        EXPECT_EQ(std::string("\x02\x94\x06", 3), b.Ask(h, "\x01\x14")); // 512 bytes of a header saying 0x5B5B
        EXPECT_EQ(FT_OK, b.ft.FT_Close(h));
    }
    {
        WriteAll(device, std::string("state = 1\n"));
        Bridge b(settings);
        FT_HANDLE h = nullptr;
        EXPECT_EQ(FT_DEVICE_NOT_OPENED, b.ft.FT_OpenEx((PVOID) "FTSIM001", FT_OPEN_BY_SERIAL_NUMBER, &h));
        EXPECT_NE(std::string::npos, b.Transcript().find("device_file " + device + ": keys missing")) << b.Transcript();
    }
    DeleteFileA(device.c_str());
}

// The same calls under the same seed meet the same faults; the kinds and
// ids narrow them.
TEST(Bridge, ChaosFromASeed)
{
    // Runs one fixed series of calls: three opens, each with 40 rounds of write, queue and read.
    // Failed calls don't change the series, so a difference between two runs comes from the
    // settings. The transcript is read before b's destructor deletes it.
    auto run = [](const std::string &settings, std::vector<DWORD> *written) {
        Bridge b("timing = off\n" + settings);
        FT_HANDLE h = nullptr;
        std::string results;
        for (int open = 0; open < 3; open++) {
            results += std::to_string(b.ft.FT_OpenEx((PVOID) "FTSIM001", FT_OPEN_BY_SERIAL_NUMBER, &h));
            for (int i = 0; i < 40; i++) {
                DWORD n = 0, waiting = 0, got = 0;
                char reply[600];
                results += std::to_string(b.ft.FT_Write(h, (LPVOID) "\x01\x03", 2, &n));
                if (written)
                    written->push_back(n);
                results += std::to_string(b.ft.FT_GetQueueStatus(h, &waiting));
                results += std::to_string(b.ft.FT_Read(h, reply, sizeof reply, &got));
            }
            results += std::to_string(b.ft.FT_Close(h)) + " ";
        }
        return FaultLines(b.Transcript());
    };
    const auto faults = run("chaos = 7 0.05\n", nullptr);
    EXPECT_GE(faults.size(), 3u);
    EXPECT_EQ(faults, run("chaos = 7 0.05\n", nullptr));
    EXPECT_NE(faults, run("chaos = 8 0.05\n", nullptr));
    for (const auto &line : faults)
        EXPECT_EQ(0u, line.find("FTD2XX chaos ")) << line;

    ASSERT_FALSE(faults.empty());
    // "FTD2XX chaos " is 13 characters long, and the id runs from there to the next blank, such as
    // FT_Write#1. Kept alone by chaos_only, the middle fault comes back unchanged, so it doesn't
    // depend on the faults before it.
    const std::string id = faults[faults.size() / 2].substr(13, faults[faults.size() / 2].find(' ', 13) - 13);
    EXPECT_EQ(std::vector<std::string>{faults[faults.size() / 2]}, run("chaos = 7 0.05\nchaos_only = " + id + "\n", nullptr));

    std::vector<DWORD> written;
    const auto shorts = run("chaos = 7 0.2\nchaos_kinds = short_write\n", &written);
    EXPECT_FALSE(shorts.empty());
    // Each write asks for 2 bytes, so fewer than 2 is a cut one. As many cut writes as fault lines
    // means that none goes unrecorded.
    size_t cut = 0;
    for (DWORD n : written)
        cut += n < 2;
    EXPECT_EQ(shorts.size(), cut);
    for (const auto &line : shorts)
        EXPECT_NE(std::string::npos, line.find(" short_write 2->")) << line;

    // The line from the device: one byte of each reply doubled, or garbled.
    for (const char *kind : {"byte_dup", "byte_corrupt"}) {
        // A chance of 1 hits every reply, so 8 questions give 8 fault lines.
        Bridge line(std::string("timing = off\nchaos = 3 1\nchaos_kinds = ") + kind + "\n");
        FT_HANDLE h = line.Open("FTSIM001");
        for (int i = 0; i < 8; i++) {
            const std::string reply = line.Ask(h, "\x01\x03"), clean("\x03\x83\x00\x01", 4);
            int differ = 0;
            if (!strcmp(kind, "byte_dup")) {
                ASSERT_EQ(5u, reply.size());
                // For byte_dup, differ counts the places where taking a byte out restores the
                // reply. Doubling 83 gives 03 83 83 00 01, where either twin will do, so the count
                // can be 2.
                for (size_t k = 0; k < 4; k++) // taking one copy out leaves the reply
                    differ += reply.substr(0, k) + reply.substr(k + 1) == clean;
                EXPECT_GE(differ, 1);
            } else {
                ASSERT_EQ(4u, reply.size());
                for (size_t k = 0; k < 4; k++)
                    differ += reply[k] != clean[k];
                EXPECT_EQ(1, differ);
            }
        }
        EXPECT_EQ(FT_OK, line.ft.FT_Close(h));
        EXPECT_EQ(8u, FaultLines(line.Transcript()).size());
    }

    // Unplugged: every call fails until the handle is closed; the next open finds it.
    Bridge b("timing = off\nchaos = 1 1\nchaos_kinds = gone\n");
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_OK, b.ft.FT_OpenEx((PVOID) "FTSIM001", FT_OPEN_BY_SERIAL_NUMBER, &h));
    DWORD n = 0;
    EXPECT_EQ(FT_IO_ERROR, b.ft.FT_Write(h, (LPVOID) "\x01\x03", 2, &n));
    EXPECT_EQ(FT_IO_ERROR, b.ft.FT_GetQueueStatus(h, &n));
    DWORD count = 0;
    EXPECT_EQ(FT_IO_ERROR, b.ft.FT_CreateDeviceInfoList(&count));
    // FT_Close reports the failure too but still frees the device, which is why the open after it
    // succeeds. One fault line covers all four failed calls.
    EXPECT_EQ(FT_IO_ERROR, b.ft.FT_Close(h));
    EXPECT_EQ(FT_OK, b.ft.FT_OpenEx((PVOID) "FTSIM001", FT_OPEN_BY_SERIAL_NUMBER, &h));
    EXPECT_EQ((std::vector<std::string>{"FTD2XX chaos FT_Write#1 gone the transceiver unplugged: every call fails until FT_Close"}),
              FaultLines(b.Transcript()));
}

TEST(Bridge, SettingsBesideTheDll)
{
    // Without the variable the DLL reads ftd2xx-sim.cfg from its own folder.
    const std::string folder = ProgramFolder() + "bridge-" + std::to_string(GetCurrentProcessId()) + "-beside\\";
    const std::string dll = folder + "bridge.dll", cfg = folder + "ftd2xx-sim.cfg";
    CreateDirectoryA(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA((ProgramFolder() + "FTD2XX.dll").c_str(), dll.c_str(), FALSE));
    FILE *f = fopen(cfg.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("device = FTBESIDE 0 Beside\n", f);
    fclose(f);
    // Cleared so that a variable set from outside can't lead the DLL to other settings.
    SetEnvironmentVariableA("PLINSOR_SIM_CONFIG", nullptr);

    HMODULE m = LoadLibraryA(dll.c_str());
    ASSERT_NE(nullptr, m);
    D2xxApi ft{};
    FillProcTable(m, D2xxNames, ft, MISS_GO_ON);
    DWORD count = 0, flags, type, id, loc;
    char serial[FT_SERIAL_BUFFER] = {}, description[FT_DESCRIPTION_BUFFER] = {};
    FT_HANDLE h;
    EXPECT_EQ(FT_OK, ft.FT_CreateDeviceInfoList(&count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(FT_OK, ft.FT_GetDeviceInfoDetail(0, &flags, &type, &id, &loc, serial, description, &h));
    EXPECT_STREQ("FTBESIDE", serial);
    EXPECT_STREQ("Beside", description);
    // The order is needed: a loaded DLL can't be deleted, and RemoveDirectoryA takes only an empty
    // folder.
    FreeLibrary(m);
    DeleteFileA(dll.c_str());
    DeleteFileA(cfg.c_str());
    RemoveDirectoryA(folder.c_str());
}

} // namespace
