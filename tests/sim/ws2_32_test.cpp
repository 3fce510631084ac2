// The stand-in ws2_32.dll on its own, for what the loader's runs do not show:
// the last error around successful and failed calls, the lookup's buffer
// protocol and flags, and a non-blocking connect's outcome in select. Each
// case loads its own copy of the DLL under another name, a fresh instance
// that reads the settings file written for it.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2bth.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The folder of the running test program with a trailing backslash, or an empty string when its
// path cannot be had. Stand looks for ws2sim.dll there and puts its own files beside it.
std::string Here(void)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that does not fit comes back cut, with the buffer's size as the count, so n equal to
    // sizeof path is a failure too. What passes leaves room for the zero at path[n].
    if (n == 0 || n >= sizeof path)
        return "";
    path[n] = 0;
    *strrchr(path, '\\') = 0;
    return std::string(path) + "\\";
}

// T comes from the slot, so the field's declaration alone fixes the signature a function is called
// with. The cast is unchecked: a wrong parameter list in Stand would still compile. A name the DLL
// does not export leaves the slot null.
template <typename T> void Lookup(HMODULE m, const char *name, T &slot)
{
    // The step through a plain function pointer keeps compilers from warning about a cast between
    // unrelated function types.
    slot = reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(GetProcAddress(m, name)));
}

// One copy of the DLL with its settings and transcript. The function fields bear the names of the
// exports for two reasons: LOOK makes the export's name from the field's, and inside the members a
// plain socket or connect then means this copy's function and not the one winsock2.h declares.
struct Stand {
    std::string base, dll, cfg;
    HMODULE module = nullptr;
    int(WSAAPI *WSAStartup)(WORD, LPWSADATA) = nullptr;
    int(WSAAPI *WSACleanup)(void) = nullptr;
    int(WSAAPI *WSAGetLastError)(void) = nullptr;
    void(WSAAPI *WSASetLastError)(int) = nullptr;
    SOCKET(WSAAPI *socket)(int, int, int) = nullptr;
    int(WSAAPI *closesocket)(SOCKET) = nullptr;
    int(WSAAPI *connect)(SOCKET, const sockaddr *, int) = nullptr;
    int(WSAAPI *send)(SOCKET, const char *, int, int) = nullptr;
    int(WSAAPI *recv)(SOCKET, char *, int, int) = nullptr;
    int(WSAAPI *ioctlsocket)(SOCKET, __LONG32, u_long *) = nullptr;
    int(WSAAPI *select)(int, fd_set *, fd_set *, fd_set *, const PTIMEVAL) = nullptr;
    int(WSAAPI *getsockopt)(SOCKET, int, int, char *, int *) = nullptr;
    INT(WSAAPI *WSAStringToAddressA)(LPSTR, INT, LPWSAPROTOCOL_INFOA, LPSOCKADDR, LPINT) = nullptr;
    INT(WSAAPI *WSAAddressToStringA)(LPSOCKADDR, DWORD, LPWSAPROTOCOL_INFOA, LPSTR, LPDWORD) = nullptr;
    INT(WSAAPI *WSALookupServiceBeginA)(LPWSAQUERYSETA, DWORD, LPHANDLE) = nullptr;
    INT(WSAAPI *WSALookupServiceNextA)(HANDLE, DWORD, LPDWORD, LPWSAQUERYSETA) = nullptr;
    INT(WSAAPI *WSALookupServiceEnd)(HANDLE) = nullptr;

    // Copies the DLL, writes the settings, points the environment at them and then loads the copy.
    // A constructor cannot use the ASSERT macros, so a failed load leaves the function fields null
    // and the tests that care check WSALookupServiceEnd, the last one looked up.
    explicit Stand(const std::string &settings)
    {
        // The process ID keeps parallel test programs apart and the counter the instances within
        // one, as in ws2sim-4711-2.dll. A path already loaded would give back the same module with
        // its old state.
        static int instances;
        base = Here() + "ws2sim-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++instances);
        dll = base + ".dll";
        cfg = base + ".cfg";
        EXPECT_TRUE(CopyFileA((Here() + "ws2sim.dll").c_str(), dll.c_str(), FALSE));
        FILE *f = fopen(cfg.c_str(), "w");
        // The transcript line goes first because the settings may open a section such as [bt], and
        // a key written after that would belong to the section.
        fprintf(f, "transcript = %s.txt\n%s", base.c_str(), settings.c_str());
        fclose(f);
        // The variable is process-wide and the settings are read as late as the first call, so a
        // test must not have two Stands alive at once.
        SetEnvironmentVariableA("PLINSOR_LINKS_CONFIG", cfg.c_str());
        module = LoadLibraryA(dll.c_str());
        EXPECT_NE(nullptr, module);
        if (!module)
            return;
// The field's name serves as both the export to find and the slot to fill.
#define LOOK(slot) Lookup(module, #slot, slot);
        LOOK(WSAStartup) LOOK(WSACleanup) LOOK(WSAGetLastError) LOOK(WSASetLastError) LOOK(socket)
        LOOK(closesocket) LOOK(connect) LOOK(send) LOOK(recv) LOOK(ioctlsocket) LOOK(select) LOOK(getsockopt) LOOK(WSAStringToAddressA)
        LOOK(WSAAddressToStringA) LOOK(WSALookupServiceBeginA) LOOK(WSALookupServiceNextA) LOOK(WSALookupServiceEnd)
#undef LOOK
    }
    // The DLL is unloaded before the deletes, since Windows does not delete the file of a loaded
    // module.
    ~Stand()
    {
        if (module)
            FreeLibrary(module);
        SetEnvironmentVariableA("PLINSOR_LINKS_CONFIG", nullptr);
        DeleteFileA(dll.c_str());
        DeleteFileA(cfg.c_str());
        // HasFailure looks at the whole current test, so after a failure in one Stand the
        // transcripts of later ones in that test are kept as well.
        if (!::testing::Test::HasFailure())
            DeleteFileA((base + ".txt").c_str());
    }
    // Reads the file afresh on each call, in binary so that line ends stay as written. It is used
    // while the DLL is still loaded, because the destructor deletes the file of a passing test. A
    // file that does not open reads as empty.
    std::string Transcript() const
    {
        std::string text;
        FILE *f = fopen((base + ".txt").c_str(), "rb");
        if (!f)
            return text;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        fclose(f);
        return text;
    }
    // A blocking RFCOMM connection to the default device; INVALID_SOCKET when refused.
    SOCKET Connect()
    {
        SOCKET s = socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
        SOCKADDR_BTH sa;
        memset(&sa, 0, sizeof sa);
        sa.addressFamily = AF_BTH;
        sa.btAddr = 0x001A7DDA7113ull;
        // A port other than zero names the RFCOMM channel directly, so the service class can stay
        // zero.
        sa.port = 1;
        if (connect(s, (const sockaddr *)&sa, sizeof sa) != 0) {
            closesocket(s);
            return INVALID_SOCKET;
        }
        return s;
    }
    // Sends a frame and takes the reply (timing off: at once); "" when either failed.
    std::string Ask(SOCKET s, const std::string &frame, size_t replyLength)
    {
        // A frame given as a plain literal ends at its first zero byte. One that contains a zero
        // needs the std::string constructor with a length.
        if (send(s, frame.data(), (int)frame.size(), 0) != (int)frame.size())
            return "";
        std::string reply(replyLength, 0);
        // A single recv, so replyLength is an upper limit: a shorter reply is returned short, and
        // an end of stream or an error becomes the empty string.
        int n = recv(s, &reply[0], (int)replyLength, 0);
        return n > 0 ? reply.substr(0, (size_t)n) : "";
    }
    // ASSERT_EQ returns from the function it stands in, which therefore has to return void. A
    // failed startup marks the test as failed but does not stop the caller.
    void Start()
    {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
        EXPECT_EQ(MAKEWORD(2, 2), data.wVersion);
    }
};

double NowMs(void)
{
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    // The product is taken in double, where a large counter times 1000 cannot overflow as a 64-bit
    // integer could, and fractions of a millisecond survive.
    return (double)c.QuadPart * 1000.0 / (double)f.QuadPart;
}

TEST(Ws2Sim, LastErrorIsTheCallersUntilACallFails)
{
    Stand w("");
    ASSERT_NE(nullptr, w.WSALookupServiceEnd);
    // Nothing has called WSAStartup yet, so even a valid request is turned down.
    EXPECT_EQ(INVALID_SOCKET, w.socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM));
    EXPECT_EQ(WSANOTINITIALISED, w.WSAGetLastError());

    // The first call reads the settings and opens the transcript; none of
    // that shows in the last error.
    w.WSASetLastError(1234);
    w.Start();
    // 1234 is a marker that no call here would set by itself; finding it again shows that success
    // left the last error alone.
    EXPECT_EQ(1234, w.WSAGetLastError());

    SOCKADDR_BTH sa;
    INT length = sizeof sa;
    // Parentheses and lower-case digits are both accepted on input, while the text made further
    // down has capitals only.
    char text[] = "(00:1a:7D:DA:71:13)";
    ASSERT_EQ(0, w.WSAStringToAddressA(text, AF_BTH, nullptr, (LPSOCKADDR)&sa, &length));
    EXPECT_EQ(1234, w.WSAGetLastError());
    EXPECT_EQ(0x001A7DDA7113ull, sa.btAddr);
    EXPECT_EQ((INT)sizeof sa, length);
    char name[] = "Tavirelo Sonder+";
    EXPECT_EQ(SOCKET_ERROR, w.WSAStringToAddressA(name, AF_BTH, nullptr, (LPSOCKADDR)&sa, &length));
    EXPECT_EQ(WSAEINVAL, w.WSAGetLastError());
    char bare[] = "00:1A:7D:DA:71:13";
    // Four bytes cannot hold the address: the call must fail and put the size it needs into
    // length.
    length = 4;
    EXPECT_EQ(SOCKET_ERROR, w.WSAStringToAddressA(bare, AF_BTH, nullptr, (LPSOCKADDR)&sa, &length));
    EXPECT_EQ(WSAEFAULT, w.WSAGetLastError());
    EXPECT_EQ((INT)sizeof sa, length);

    // The platform's text: in parentheses, with room for the terminator.
    char out[20];
    // Seventeen characters of address and two parentheses make 19, and the terminator makes 20, so
    // this room is one short. The failed call raises it to 20, which the second call then uses.
    DWORD room = 19;
    EXPECT_EQ(SOCKET_ERROR, w.WSAAddressToStringA((LPSOCKADDR)&sa, sizeof sa, nullptr, out, &room));
    EXPECT_EQ(20u, room);
    w.WSASetLastError(0);
    // sa still has to hold the address from the first parse; the two failed parses in between must
    // not have touched it, or the text below would differ.
    ASSERT_EQ(0, w.WSAAddressToStringA((LPSOCKADDR)&sa, sizeof sa, nullptr, out, &room));
    EXPECT_STREQ("(00:1A:7D:DA:71:13)", out);
    EXPECT_EQ(0, w.WSAGetLastError());

    EXPECT_EQ(0, w.WSACleanup());
    // One startup allows one cleanup; the second finds nothing left to end.
    EXPECT_EQ(SOCKET_ERROR, w.WSACleanup());
    EXPECT_EQ(WSANOTINITIALISED, w.WSAGetLastError());
}

TEST(Ws2Sim, LookupAsksForRoomAndReturnsWhatTheFlagsAskFor)
{
    Stand w("[bt]\ndevice = 00:1A:7D:DA:71:13 First\ndevice = 00:1A:7D:DA:71:14 Second one\n");
    ASSERT_NE(nullptr, w.WSALookupServiceEnd);
    w.Start();
    WSAQUERYSETA q;
    memset(&q, 0, sizeof q);
    q.dwSize = sizeof q;
    q.dwNameSpace = NS_BTH;
    HANDLE h = nullptr;
    EXPECT_EQ(SOCKET_ERROR, w.WSALookupServiceBeginA(&q, LUP_RETURN_NAME | LUP_RETURN_ADDR, &h));
    EXPECT_EQ(WSAEINVAL, w.WSAGetLastError()); // a service search, not a device list
    q.dwNameSpace = NS_DNS;
    EXPECT_EQ(SOCKET_ERROR, w.WSALookupServiceBeginA(&q, LUP_CONTAINERS, &h));
    EXPECT_EQ(WSASERVICE_NOT_FOUND, w.WSAGetLastError());
    q.dwNameSpace = NS_BTH;
    const DWORD flags = LUP_CONTAINERS | LUP_RETURN_NAME | LUP_RETURN_ADDR;
    ASSERT_EQ(0, w.WSALookupServiceBeginA(&q, flags, &h));

    // Too small: the length needed, and the same device next time.
    static char buffer[1024];
    // Room for the bare record only, with none for the name or the addresses it points to.
    DWORD length = sizeof(WSAQUERYSETA);
    EXPECT_EQ(SOCKET_ERROR, w.WSALookupServiceNextA(h, flags, &length, (LPWSAQUERYSETA)buffer));
    EXPECT_EQ(WSAEFAULT, w.WSAGetLastError());
    ASSERT_GT(length, (DWORD)sizeof(WSAQUERYSETA));
    ASSERT_LT(length, (DWORD)sizeof buffer);
    // Kept apart because length is passed by pointer and may change in the next call, while the
    // bounds check needs the size first asked for.
    const DWORD needed = length;
    // Passes exactly the size the DLL asked for although the buffer is larger, so a size reported
    // too small would show here.
    ASSERT_EQ(0, w.WSALookupServiceNextA(h, flags, &length, (LPWSAQUERYSETA)buffer));
    const WSAQUERYSETA *r = (const WSAQUERYSETA *)buffer;
    // True when the n bytes at p lie within the first needed bytes of the buffer. The pointers in
    // the record are checked with it before they are followed.
    auto inside = [&](const void *p, size_t n) {
        return (const char *)p >= buffer && (const char *)p + n <= buffer + needed;
    };
    // Five letters and the terminator.
    ASSERT_TRUE(inside(r->lpszServiceInstanceName, 6));
    EXPECT_STREQ("First", r->lpszServiceInstanceName);
    ASSERT_EQ(1u, r->dwNumberOfCsAddrs);
    ASSERT_TRUE(inside(r->lpcsaBuffer, sizeof(CSADDR_INFO)));
    const SOCKET_ADDRESS &remote = r->lpcsaBuffer->RemoteAddr;
    ASSERT_EQ((INT)sizeof(SOCKADDR_BTH), remote.iSockaddrLength);
    ASSERT_TRUE(inside(remote.lpSockaddr, sizeof(SOCKADDR_BTH)));
    EXPECT_EQ(0x001A7DDA7113ull, ((const SOCKADDR_BTH *)remote.lpSockaddr)->btAddr);
    EXPECT_EQ(AF_BTH, ((const SOCKADDR_BTH *)remote.lpSockaddr)->addressFamily);

    // The flags of each call decide what comes back.
    length = sizeof buffer;
    // Getting the second device shows that the call that failed for room did not move on and the
    // one that succeeded did. r still points at the same buffer and sees the new record.
    ASSERT_EQ(0, w.WSALookupServiceNextA(h, LUP_CONTAINERS | LUP_RETURN_NAME, &length, (LPWSAQUERYSETA)buffer));
    EXPECT_STREQ("Second one", r->lpszServiceInstanceName);
    EXPECT_EQ(nullptr, r->lpcsaBuffer);
    EXPECT_EQ(0u, r->dwNumberOfCsAddrs);
    // The length is both input and output, so the full size is set again before each call.
    length = sizeof buffer;
    EXPECT_EQ(SOCKET_ERROR, w.WSALookupServiceNextA(h, flags, &length, (LPWSAQUERYSETA)buffer));
    EXPECT_EQ(WSA_E_NO_MORE, w.WSAGetLastError());
    EXPECT_EQ(0, w.WSALookupServiceEnd(h));
    // The handle is spent after the first end, and a second one must be reported instead of
    // ignored.
    EXPECT_EQ(SOCKET_ERROR, w.WSALookupServiceEnd(h));
    EXPECT_EQ(WSA_INVALID_HANDLE, w.WSAGetLastError());
}

TEST(Ws2Sim, NonBlockingConnectEndsInSelect)
{
    // The first device accepts after 150 ms; the second fails with 10061, which is
    // WSAECONNREFUSED, the value SO_ERROR has to give below.
    Stand w("[bt]\nconnect_ms = 150\n"
            "device = 00:1A:7D:DA:71:13 Good\n"
            "device = 00:1A:7D:DA:71:14 Refusing\n"
            "connect_fail = 00:1A:7D:DA:71:14 10061\n");
    ASSERT_NE(nullptr, w.WSALookupServiceEnd);
    w.Start();
    struct Row {
        uint64_t address;
        bool connects;
    } rows[] = {{0x001A7DDA7113ull, true}, {0x001A7DDA7114ull, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.connects ? "connects" : "refused");
        SOCKET s = w.socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
        ASSERT_NE(INVALID_SOCKET, s);
#if UINTPTR_MAX > 0xFFFFFFFFu
        // The handle must use its upper half, or cutting it to 32 bits would change nothing and go
        // unnoticed.
        EXPECT_GT((uint64_t)s, 0xFFFFFFFFull);
        EXPECT_EQ(SOCKET_ERROR, w.closesocket((SOCKET)(uint32_t)s)); // a socket cut to 32 bits
        EXPECT_EQ(WSAENOTSOCK, w.WSAGetLastError());
#endif
        u_long on = 1;
        ASSERT_EQ(0, w.ioctlsocket(s, (__LONG32)FIONBIO, &on));
        SOCKADDR_BTH sa;
        memset(&sa, 0, sizeof sa);
        sa.addressFamily = AF_BTH;
        sa.btAddr = row.address;
        // The port stays zero, so here the service class says what to connect to, unlike in
        // Stand::Connect.
        sa.serviceClassId = {0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
        // Taken before the connect, so the time measured below cannot come out shorter than the
        // connection's own.
        double t0 = NowMs();
        EXPECT_EQ(SOCKET_ERROR, w.connect(s, (const sockaddr *)&sa, sizeof sa));
        EXPECT_EQ(WSAEWOULDBLOCK, w.WSAGetLastError());
        // The first attempt is still running, and a second connect must report that instead of
        // starting over.
        EXPECT_EQ(SOCKET_ERROR, w.connect(s, (const sockaddr *)&sa, sizeof sa));
        EXPECT_EQ(WSAEALREADY, w.WSAGetLastError());

        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        TIMEVAL now = {0, 0};
        EXPECT_EQ(0, w.select(0, nullptr, &writable, &failed, &now)); // not yet
        EXPECT_EQ(0u, writable.fd_count + failed.fd_count);
        // select leaves only the ready sockets in the sets. The poll above emptied both, so they
        // are filled again.
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        TIMEVAL second = {1, 0};
        ASSERT_EQ(1, w.select(0, nullptr, &writable, &failed, &second));
        // The connection is set to take 150 ms; the 10 ms less allow for timers of coarse
        // resolution.
        EXPECT_GE(NowMs() - t0, 140.0);
        // Success shows in the write set and failure in the exception set, never in both, which is
        // why select counts 1 either way.
        EXPECT_EQ(row.connects ? 1u : 0u, writable.fd_count);
        EXPECT_EQ(row.connects ? 0u : 1u, failed.fd_count);
        // Starts at -1, which neither row expects, so a call that returns 0 without storing a
        // value is caught.
        int error = -1, size = sizeof error;
        ASSERT_EQ(0, w.getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&error, &size));
        EXPECT_EQ(row.connects ? 0 : WSAECONNREFUSED, error);
        ASSERT_EQ(0, w.getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&error, &size));
        EXPECT_EQ(0, error); // read once
        EXPECT_EQ(0, w.closesocket(s));
    }
    EXPECT_EQ(0, w.WSACleanup());
}

// The device's memory across connections and instances, and faults from a
// seed: the same seed, the same faults; a lost connection fails every call.
TEST(Ws2Sim, DeviceFileAndChaos)
{
    const std::string device = Here() + "ws2sim-" + std::to_string(GetCurrentProcessId()) + "-device.txt";
    // The device file belongs to the test and not to a Stand. One left by an earlier process with
    // the same ID would change the first replies.
    DeleteFileA(device.c_str());
    {
        Stand w("timing = off\ndevice_file = " + device + "\n");
        w.Start();
        SOCKET s = w.Connect();
        ASSERT_NE(INVALID_SOCKET, s);
        // The length is given because the reply contains a zero byte, at which a plain literal
        // would end.
        EXPECT_EQ(std::string("\x02\x91\x00", 3), w.Ask(s, "\x01\x11", 3));
        EXPECT_EQ(0, w.closesocket(s));
        s = w.Connect();
        EXPECT_EQ(std::string("\x03\x83\x00\x11", 4), w.Ask(s, "\x01\x03", 4));
        EXPECT_EQ(0, w.WSACleanup()); // closes it, and writes the device
    }
    {
        // A new copy of the DLL shares no memory with the first, so what it knows of the device
        // can only come from the file.
        Stand w("timing = off\ndevice_file = " + device + "\n");
        w.Start();
        SOCKET s = w.Connect();
        ASSERT_NE(INVALID_SOCKET, s);
        EXPECT_EQ(std::string("\x03\x83\x00\x11", 4), w.Ask(s, "\x01\x03", 4)); // still in its bootloader
    }
    DeleteFileA(device.c_str());

    // Runs four connections of up to 30 exchanges on a fresh instance and returns the chaos lines
    // of its transcript in order. The replies are dropped, since the faults may spoil them.
    auto faults = [](const std::string &settings) {
        Stand w("timing = off\n" + settings);
        w.Start();
        for (int c = 0; c < 4; c++) {
            SOCKET s = w.Connect();
            // The connect can be hit by a fault as well; that is part of the run and not a failure
            // of the test.
            if (s == INVALID_SOCKET)
                continue;
            u_long on = 1; // recv answers at once: a reply lost or late is never waited for
            w.ioctlsocket(s, FIONBIO, &on);
            for (int i = 0; i < 30; i++)
                w.Ask(s, "\x01\x03", 4);
            w.closesocket(s);
        }
        std::vector<std::string> lines;
        const std::string t = w.Transcript();
        for (size_t at = t.find(" ws2_32 chaos "); at != std::string::npos; at = t.find(" ws2_32 chaos ", at + 1))
            lines.push_back(t.substr(at + 1, t.find_first_of("\r\n", at) - at - 1));
        return lines;
    };
    const auto a = faults("chaos = 3 0.05\n");
    // Without a minimum, two runs with no faults at all would also compare equal.
    EXPECT_GE(a.size(), 3u);
    EXPECT_EQ(a, faults("chaos = 3 0.05\n"));
    // No byte faults below the socket.
    for (const char *kind : {" byte_lost ", " byte_corrupt ", " byte_dup "})
        for (const auto &line : a)
            EXPECT_EQ(std::string::npos, line.find(kind)) << line;

    Stand w("timing = off\nchaos = 1 1\nchaos_kinds = gone\n");
    w.Start();
    SOCKET s = w.Connect();
    ASSERT_NE(INVALID_SOCKET, s);
    // The connect above succeeded, so the loss falls on the first send. Any of three codes will
    // do, but recv and the transcript must then give the same one.
    EXPECT_EQ(SOCKET_ERROR, w.send(s, "\x01\x03", 2, 0));
    const int lost = w.WSAGetLastError();
    EXPECT_TRUE(lost == WSAECONNRESET || lost == WSAECONNABORTED || lost == WSAETIMEDOUT) << lost;
    char byte;
    EXPECT_EQ(SOCKET_ERROR, w.recv(s, &byte, 1, 0));
    EXPECT_EQ(lost, w.WSAGetLastError());
    EXPECT_NE(std::string::npos, w.Transcript().find("ws2_32 chaos send#1 gone connection lost: " + std::to_string(lost)))
        << w.Transcript();
}

} // namespace
