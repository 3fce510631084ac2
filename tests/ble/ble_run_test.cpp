// A whole upload over Bluetooth LE, from InitComm to CloseLink, against the
// simulated device behind the fake stack. As on Windows, the device's
// notifications arrive on a thread of their own: a device thread feeds the
// loader's writes to the simulated device, sends its replies as data
// notifications within the credit the loader announced, and gives credit back
// for what it consumed. The main thread polls as the main loop does.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/state.h"
#include "platform/platform.h"
#include "protocol/image.h"
#include "protocol/machine.h"
#include "sim/device.h"
#include "tests/ble/fake_ble.h"
#include "tests/support/files.h"
#include "tests/support/image.h"
#include "core/seat.h"
#include "tests/support/divert_boxes.h"

namespace {

std::string Log;
std::vector<std::string> Boxes;

// What the loader wrote for the device, handed over between the threads.
CRITICAL_SECTION lock;
std::vector<uint8_t> toDevice;
volatile LONG deviceCredit; // what the device may send; set and raised by the loader's messages
volatile LONG stopDevice;
volatile LONG creditReturned; // BUF_BYTES_FREED messages the loader sent

void OnLoaderWrite(const FakeWrite &w)
{
    if (w.handle == FAKE_HANDLE_OUT) {
        EnterCriticalSection(&lock);
        toDevice.insert(toDevice.end(), w.bytes.begin(), w.bytes.end());
        LeaveCriticalSection(&lock);
    } else if (w.handle == FAKE_HANDLE_IN && w.bytes.size() == 3) {
        LONG value = w.bytes[1] | w.bytes[2] << 8;
        if (w.bytes[0] == INITIAL_BUF_SIZE_MSG) {
            InterlockedExchange(&deviceCredit, value);
        } else if (w.bytes[0] == BUF_BYTES_FREED_MSG) {
            InterlockedExchangeAdd(&deviceCredit, value);
            InterlockedIncrement(&creditReturned);
        }
    }
}

DWORD WINAPI DeviceThread(void *)
{
    std::vector<uint8_t> taken;
    uint8_t reply[244];
    while (!stopDevice) {
        EnterCriticalSection(&lock);
        taken.swap(toDevice);
        LeaveCriticalSection(&lock);
        bool busy = !taken.empty();
        if (busy) {
            SimFromHost(taken.data(), taken.size(), PlatTickCount());
            // Consumed at once: the credit goes back in one message.
            for (size_t left = taken.size(); left;) {
                uint16_t part = left > 2000 ? 2000 : (uint16_t)left;
                Fake->Notify(FAKE_HANDLE_OUT, {BUF_BYTES_FREED_MSG, (uint8_t)part, (uint8_t)(part >> 8)});
                left -= part;
            }
            taken.clear();
        }
        size_t n = SimToHostAvailable(PlatTickCount());
        if (n > sizeof reply)
            n = sizeof reply;
        if ((LONG)n > deviceCredit)
            n = (size_t)deviceCredit;
        if (n) {
            n = SimToHostRead(reply, n, PlatTickCount());
            InterlockedExchangeAdd(&deviceCredit, -(LONG)n);
            Fake->Notify(FAKE_HANDLE_IN, std::vector<uint8_t>(reply, reply + n));
            busy = true;
        }
        if (!busy)
            Sleep(1);
    }
    return 0;
}

TEST(BleRun, UploadFromInitCommToCloseLink)
{
    InitializeCriticalSection(&lock);
    LogTap = [](const char *text, size_t n) { Log.append(text, n); };
    DivertBoxes([](const char *text, const char *, unsigned) -> int {
        Boxes.push_back(text);
        return SEAT_IDOK;
    });

    // The image file, as the Upload command opens it before the link.
    ScratchDir dir;
    const unsigned blocks = 24; // 24 blocks of 515 wire bytes: the credit must come back several times
    const uint8_t version[3] = {1, 3, 0};
    std::vector<uint8_t> image = MakeImage(blocks, version, "ble");
    std::string path = dir.Sub("fw.bin");
    WriteAll(path, image);
    CopyText(FirmwarePath, sizeof FirmwarePath, path.c_str());
    ASSERT_EQ(OpenFirmware(dir.Sub("plinsor.exe").c_str()), 0) << Log;

    // The stack: one module; the GATT library counts as loaded with a real
    // module reference, which CloseLink gives back.
    SimReset(nullptr);
    char system[MAX_PATH];
    UINT sn = GetSystemDirectoryA(system, MAX_PATH);
    ASSERT_GT(sn, 0u);
    BleApi.module = LoadLibraryA((std::string(system, sn) + "\\kernel32.dll").c_str());
    ASSERT_NE(BleApi.module, nullptr);
    FakeBle fake;
    fake.interfaces.push_back(FakeInterface());
    fake.interfaces[0].path = FakePath("0a1b2c3d4e5f", 0);
    fake.interfaces[0].name = L"Tavirelo Sonder";
    HANDLE device = nullptr;
    fake.onWrite = OnLoaderWrite;
    fake.onRegister = [&device] { device = CreateThread(nullptr, 0, DeviceThread, nullptr, 0, nullptr); };
    InstallFake(&fake);
    TickSource = PlatTickCount; // the real clock: the device thread runs in real time
    SleepSink = PlatSleep;
    ResetClockBase();

    SelectedLinkType = LINK_BLE;
    CopyText(DeviceId, sizeof DeviceId, "Tavirelo Sonder");
    ASSERT_EQ(InitComm(), 0) << Log;
    ASSERT_NE(device, nullptr);
    RunFlags = RUN_ACTIVE;
    StartUpdate(&ImageHeader);
    uint32_t start = PlatTickCount();
    while (PollComm()) {
        Sleep(1);
        if (PlatTickCount() - start > 30000) {
            ADD_FAILURE() << "the run did not end";
            break;
        }
    }
    InterlockedExchange(&stopDevice, 1);
    WaitForSingleObject(device, INFINITE);
    CloseHandle(device);
    CloseLink();
    CloseFirmware();

    EXPECT_TRUE(RunFlags & RUN_SUCCEEDED) << Log;
    EXPECT_EQ(SimBlocksWritten(), blocks);
    uint32_t stored = 0;
    const uint8_t *written = SimImage(&stored);
    ASSERT_EQ(stored, blocks * 512);
    EXPECT_EQ(memcmp(written, image.data(), stored), 0);
    EXPECT_NE(Log.find("Link type: ble\nDevice identifier: Tavirelo Sonder\nBLE Xpress devices checked:\n"
                       "0: 0a:1b:2c:3d:4e:5f\nTransceiver id:\n\t0a:1b:2c:3d:4e:5f\n"),
              std::string::npos)
        << Log;
    EXPECT_EQ(Log.find("CloseBle warning"), std::string::npos);
    EXPECT_EQ(Log.find("!"), std::string::npos) << Log; // no error on the way
    EXPECT_TRUE(Boxes.empty());

    // Everything given back.
    EXPECT_EQ(LinkHandle, LINK_NONE);
    EXPECT_EQ(BleApi.module, nullptr);
    EXPECT_EQ(fake.registered, 0);
    EXPECT_EQ(fake.openHandles, 0);
    EXPECT_EQ(WinsockStarted, 0);

    RemoveFake();
    LogTap = nullptr;
    DivertBoxes(nullptr);
    DeleteCriticalSection(&lock);
}

} // namespace
