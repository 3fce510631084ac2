// Whole runs through the simulated transceiver: the loader loads the
// FTD2XX.dll that lies beside this program, opens the device by its
// description and drives a check and a 3-block upload from InitComm to
// CloseLink with the real clock. The DLL writes what it received to a file,
// which must equal the image byte for byte. Last, the end of a run in its
// order, and the mark a check's end leaves.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/state.h"
#include "link/d2xx.h"
#include "link/link.h"
#include "platform/platform.h"
#include "protocol/image.h"
#include "protocol/machine.h"
#include "core/seat.h"
#include "tests/support/files.h"
#include "tests/support/image.h"
#include "tests/support/stopwatch.h"
#include "tests/support/divert_boxes.h"

namespace {

std::string Folder; // this program's folder, with the trailing "\"
std::string Tag;    // "-<process id>": ctest may run the variants of this program at once
std::string Log;
std::vector<std::string> Boxes;

void Tap(const char *text, size_t length) { Log.append(text, length); }
int Box(const char *text, const char *caption, unsigned)
{
    Boxes.push_back(std::string(caption) + ": " + text);
    return SEAT_IDOK;
}

class Run : public ::testing::Test {
protected:
    static bool untimed;

    static void SetUpTestSuite()
    {
        Folder = ProgramFolder();
        ASSERT_FALSE(Folder.empty());
        Tag = "-" + std::to_string(GetCurrentProcessId());
        // The DLL reads its settings at its first call, which comes below.
        untimed = getenv("PLINSOR_RUN_UNTIMED") != nullptr;
        WriteAll(File("run-sim.cfg"), "# whole runs of the link tests\n"
                                      "transcript = " + Name("run-transcript.txt") + "\n"
                                      "image = " + Name("run-received.bin") + "\n" +
                                      (untimed ? "timing = off\n" : ""));
        SetEnvironmentVariableA("PLINSOR_SIM_CONFIG", File("run-sim.cfg").c_str());
    }
    static void TearDownTestSuite()
    {
        if (::testing::UnitTest::GetInstance()->Passed())
            for (const char *name : {"run-sim.cfg", "run-transcript.txt", "run-received.bin", "run-image.bin"})
                remove(File(name).c_str());
    }
    // "run-x.bin" -> "run-x-1234.bin", and the same beside this program.
    static std::string Name(const std::string &name)
    {
        size_t dot = name.rfind('.');
        return name.substr(0, dot) + Tag + name.substr(dot);
    }
    static std::string File(const std::string &name) { return Folder + Name(name); }

    void SetUp() override
    {
        D2xx = D2xxApi{}; // the real search: beside this program
        Log.clear();
        Boxes.clear();
        LogTap = Tap;
        DivertBoxes(Box);
        TickSource = PlatTickCount;
        SleepSink = PlatSleep;
        SelectedLinkType = LINK_USB;
        CopyText(DeviceId, sizeof DeviceId, DefaultDeviceId);
        RunFlags = 0;
    }
    void TearDown() override
    {
        CloseLink();
        CloseFirmware();
        LogTap = nullptr;
        DivertBoxes(nullptr);
        LinkEventHook = nullptr;
        D2xx = D2xxApi{};
        SelectedLinkType = LINK_BT;
        RunFlags = 0;
    }

    // Drives one run as the main loop does; returns its milliseconds.
    uint32_t Drive(const FirmwareHeader *header)
    {
        double start = CounterMs();
        EXPECT_EQ(0, InitComm()) << Log;
        if (LinkHandle == LINK_NONE)
            return 0;
#if UINTPTR_MAX > 0xFFFFFFFFu
        EXPECT_GT((uint64_t)LinkHandle, 0xFFFFFFFFull); // the DLL's handles lie above 4 GB
#endif
        RunFlags = RUN_ACTIVE;
        StartUpdate(header);
        while (PollComm()) {
            if (CounterMs() - start > 20000) {
                ADD_FAILURE() << "the run did not end\n" << Log;
                break;
            }
            Sleep(1);
        }
        uint32_t elapsed = (uint32_t)(CounterMs() - start);
        CloseLink();
        return elapsed;
    }
};
bool Run::untimed;

TEST_F(Run, Check)
{
    Drive(nullptr);
    EXPECT_NE(std::string::npos, Log.find("Transceiver id:\n\tFTSIM001\n")) << Log;
    EXPECT_NE(std::string::npos, Log.find("Hardware:\n\tTavirelo Sonder+ S/N SN000042\n")) << Log;
    EXPECT_NE(std::string::npos, Log.find("Old firmware:\n")) << Log;
    EXPECT_EQ(std::vector<std::string>{}, Boxes) << Log;
    EXPECT_EQ(LINK_NONE, LinkHandle);

    const std::string transcript = ReadAll(File("run-transcript.txt"));
    EXPECT_NE(std::string::npos, transcript.find("FT_SetBaudRate(921600) -> 0")) << transcript;
    EXPECT_NE(std::string::npos, transcript.find("FT_Close (DTR down, RTS down) -> 0")) << transcript;
}

TEST_F(Run, UploadOfThreeBlocks)
{
    const uint8_t version[3] = {1, 3, 0};
    const std::vector<uint8_t> bytes = MakeImage(3, version, "Sonder");
    const std::string image(bytes.begin(), bytes.end());
    WriteAll(File("run-image.bin"), image);
    remove((File("run-received.bin")).c_str());
    CopyText(FirmwarePath, sizeof FirmwarePath, (File("run-image.bin")).c_str());
    ASSERT_EQ(0, OpenFirmware(Folder.c_str())) << Log;

    uint32_t elapsed = Drive(&ImageHeader);
    EXPECT_NE(std::string::npos, Log.find("New firmware:\n\tSonder ver. 1.3\n")) << Log;
    EXPECT_NE(std::string::npos, Log.find("Firmware updated successfully.\n")) << Log;
    EXPECT_TRUE(RunFlags & RUN_SUCCEEDED);
    EXPECT_EQ(std::vector<std::string>{}, Boxes) << Log;

    const std::string received = ReadAll(File("run-received.bin"));
    EXPECT_EQ(image.size() - 2, received.size());
    EXPECT_TRUE(received == image.substr(0, image.size() - 2)) << "the received image differs";

    // Nine replies, each held up to the 16 ms latency timer, three 10 ms
    // block writes and the 2000 ms boot wait: a realistic upload. Without
    // the line model no time goes to the line: each reply reaches the host
    // whole, in one read of the device, at the loader's first look. (The
    // clock says nothing there: a busy machine makes any run slower.)
    if (untimed) {
        const std::string transcript = ReadAll(File("run-transcript.txt"));
        size_t reads = 0;
        for (size_t at = 0; (at = transcript.find(" < ", at)) != std::string::npos; at += 3)
            reads++;
        EXPECT_EQ(9u, reads) << transcript;
    } else {
        EXPECT_GE(elapsed, 2000u + 9 * 16 + 3 * 10);
    }
}

// What the end of a run did, in order: the driver's close and the box, each
// with what was still open at that moment.
std::vector<std::string> Steps;
FT_STATUS(WINAPI *SimClose)(FT_HANDLE handle);
FT_STATUS WINAPI CloseSeen(FT_HANDLE handle)
{
    Steps.push_back(std::string("FT_Close, image ") + (FirmwareFile ? "open" : "closed"));
    return SimClose(handle);
}
int BoxSeen(const char *text, const char *caption, unsigned)
{
    const bool open = FirmwareFile || LinkHandle != LINK_NONE;
    Steps.push_back(std::string(caption) + ": " + text + (open ? " (something still open)" : ""));
    return SEAT_IDOK;
}

// A run ends as the window and the console loader end it: the link closed
// while the image is still open, then the image, and only then the box of
// a successful upload.
TEST_F(Run, EndClosesTheLinkThenTheImageThenShowsTheBox)
{
    const uint8_t version[3] = {1, 3, 0};
    const std::vector<uint8_t> bytes = MakeImage(1, version, "Sonder");
    WriteAll(File("run-image.bin"), std::string(bytes.begin(), bytes.end()));
    CopyText(FirmwarePath, sizeof FirmwarePath, (File("run-image.bin")).c_str());
    ASSERT_EQ(0, OpenFirmware(Folder.c_str())) << Log;
    ASSERT_EQ(0, InitComm()) << Log;
    SimClose = D2xx.FT_Close;
    D2xx.FT_Close = CloseSeen;
    Steps.clear();
    DivertBoxes(BoxSeen);
    RunFlags = RUN_SUCCEEDED; // as an upload that succeeded leaves them

    EndRun();
    EXPECT_EQ((std::vector<std::string>{"FT_Close, image open", "Info: Firmware updated succesfully."}), Steps);
    EXPECT_EQ(LINK_NONE, LinkHandle);
    EXPECT_EQ(nullptr, FirmwareFile);
}

// A check reports no success text: reaching its end is what marks it
// succeeded, with the mark both programs judge a run by, and its end shows
// no box.
TEST_F(Run, ACheckThatEndsIsMarkedSucceededAndShowsNoBox)
{
    ASSERT_EQ(RUN_STARTED, OpenRun(false)) << Log;
    const double start = CounterMs();
    while (PollRun()) {
        if (CounterMs() - start > 20000) {
            ADD_FAILURE() << "the run did not end\n" << Log;
            break;
        }
        Sleep(1);
    }
    EXPECT_EQ(RUN_SUCCEEDED | RUN_CHECK, RunFlags) << Log;
    EndRun();
    EXPECT_EQ(std::vector<std::string>{}, Boxes) << Log;
    EXPECT_EQ(0, RunFlags);
    EXPECT_EQ(LINK_NONE, LinkHandle);
}

} // namespace
