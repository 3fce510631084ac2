/*
 * Tests the image tool on two levels: its functions on bytes in memory, and its command line, run
 * inside the test process on files in the working directory. Firmware from Raw goes through Pack
 * into an image, which the tests read by offset, damage on purpose or hand to CheckImage. The
 * command-line tests write their inputs, call Tool, then judge exit code, captured text and the
 * files left behind. SlowCrc works out checksums apart from the tool, so that an error in the
 * tool's routine can't confirm itself.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <filesystem>
#include <string>
#include <vector>
#include "tests/support/files.h"
#include "tools/imgtool/imgtool.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Bit by bit, independent of the tool's table.
uint16_t SlowCrc(const uint8_t *p, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++) {
        // Each byte enters at the low end and the register shifts right; the result is returned
        // without a final inversion.
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0x8408) : (uint16_t)(crc >> 1);
    }
    return crc;
}

// The value steps by 7 modulo 256, so the bytes run 3, 10, 17 and repeat only after 256. The same
// n gives the same bytes, so a test can build its firmware again for comparison.
Bytes Raw(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + 3);
    return b;
}

// An empty result means that PackImage returned 0, its answer to input it refuses. The buffer is
// shared by all calls, so the image is copied out before returning.
Bytes Pack(const Bytes &raw, const char *name = "Sonder main", uint8_t attribute = 0)
{
    static uint8_t out[IMG_MAX_FILE];
    PackInput in = {{1, 3, 0}, name, attribute, raw.data(), raw.size()};
    size_t n = PackImage(&in, out);
    return Bytes(out, out + n);
}

std::string Drain(FILE *f)
{
    std::string s;
    rewind(f);
    // An int keeps EOF apart from a byte of value 0xFF, which a char could not.
    int c;
    while ((c = fgetc(f)) != EOF)
        s += (char)c;
    fclose(f);
    return s;
}

struct ToolRun {
    int code;
    std::string out, err;
};

// Runs the tool's entry point with two temporary files as its output and error streams. args is a
// copy, because the program name goes in front and the tool gets writable pointers.
ToolRun Tool(std::vector<std::string> args)
{
    args.insert(args.begin(), "imgtool");
    std::vector<char *> argv;
    // The pointers lead into the strings of args, so args must not grow or change from here on.
    for (auto &a : args)
        argv.push_back(&a[0]);
    FILE *out = tmpfile(), *err = tmpfile();
    ToolRun r;
    r.code = ImgtoolMain((int)argv.size(), argv.data(), out, err);
    r.out = Drain(out);
    r.err = Drain(err);
    return r;
}

} // namespace

TEST(ImgCrc16, CheckValueAndBitwiseAgreement)
{
    const uint8_t check[] = "123456789";
    // 0x6F91 is the well-known check value of CRC-16/MCRF4XX for these nine digits. It pins down
    // polynomial, start value and bit order, which two routines that merely agree would not.
    EXPECT_EQ(0x6F91, ImgCrc16(0xFFFF, check, 9));
    Bytes b = Raw(1000);
    EXPECT_EQ(SlowCrc(b.data(), b.size()), ImgCrc16(0xFFFF, b.data(), b.size()));
    // Running on from a part gives the same as one pass.
    EXPECT_EQ(ImgCrc16(0xFFFF, b.data(), 1000), ImgCrc16(ImgCrc16(0xFFFF, b.data(), 333), b.data() + 333, 667));
}

// Accepted are exactly three decimal numbers from 0 to 255 with a dot between them; leading zeros
// do not matter, so 007 is 7. Signs, spaces and missing or extra parts are refused, and
// 99999999999 must not pass by wrapping around in a narrow integer.
TEST(ParseVersionText, Table)
{
    struct {
        const char *text;
        int ok;
        uint8_t a, b, c;
    } cases[] = {
        {"1.3.0", 1, 1, 3, 0},      {"0.0.0", 1, 0, 0, 0},  {"255.255.255", 1, 255, 255, 255},
        {"007.10.2", 1, 7, 10, 2},  {"", 0, 0, 0, 0},       {"1.3", 0, 0, 0, 0},
        {"1.3.0.1", 0, 0, 0, 0},    {"1..3", 0, 0, 0, 0},   {"256.0.0", 0, 0, 0, 0},
        {"1.3.0 ", 0, 0, 0, 0},     {" 1.3.0", 0, 0, 0, 0}, {"-1.2.3", 0, 0, 0, 0},
        {"+1.2.3", 0, 0, 0, 0},     {"1.3.", 0, 0, 0, 0},   {"a.b.c", 0, 0, 0, 0},
        {"1,3,0", 0, 0, 0, 0},      {"99999999999.0.0", 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        // No accepted case contains a 9, so a part left unwritten shows up. After a refusal the
        // contents are not checked.
        uint8_t v[3] = {9, 9, 9};
        EXPECT_EQ(c.ok, ParseVersionText(c.text, v)) << "\"" << c.text << "\"";
        if (c.ok) {
            EXPECT_EQ(c.a, v[0]) << c.text;
            EXPECT_EQ(c.b, v[1]) << c.text;
            EXPECT_EQ(c.c, v[2]) << c.text;
        }
    }
}

// The header takes 84 bytes: version at 0, name at 3, attribute at 79, length at 80. The offsets
// are plain numbers, so a changed layout fails here even if packing and checking change together.
TEST(PackImage, LayoutByteByByte)
{
    Bytes raw = Raw(600);
    Bytes f = Pack(raw, "Sonder main", 0x5A);
    const size_t image = 1024; // 84 + 600 = 684 bytes, two blocks
    ASSERT_EQ(image + 2, f.size());
    EXPECT_EQ(1, f[0]);
    EXPECT_EQ(3, f[1]);
    EXPECT_EQ(0, f[2]);
    EXPECT_EQ(0, memcmp(&f[3], "Sonder main", 11));
    for (size_t i = 3 + 11; i < 79; i++)
        ASSERT_EQ(0, f[i]) << "name padding at " << i;
    EXPECT_EQ(0x5A, f[79]);
    EXPECT_EQ(0x00, f[80]); // 1024, low byte first
    EXPECT_EQ(0x04, f[81]);
    EXPECT_EQ(0, f[82]);
    EXPECT_EQ(0, f[83]);
    EXPECT_EQ(0, memcmp(&f[84], raw.data(), raw.size()));
    for (size_t i = 84 + raw.size(); i < image; i++)
        ASSERT_EQ(0xFF, f[i]) << "padding at " << i;
    uint16_t crc = SlowCrc(f.data(), image);
    EXPECT_EQ(crc & 0xFF, f[image]);
    EXPECT_EQ(crc >> 8, f[image + 1]);
}

// The 84 header bytes count towards the first block: 428 firmware bytes make exactly 512 and one
// block, 429 make 513 and two. At the top, IMG_MAX_RAW still gives 127 blocks, and one byte more
// is refused rather than cut.
TEST(PackImage, BlockCountAtTheBoundaries)
{
    struct {
        size_t raw;
        size_t blocks; // 0: refused
    } cases[] = {
        {1, 1}, {512 - 84, 1}, {512 - 84 + 1, 2}, {IMG_MAX_RAW - 1, 127}, {IMG_MAX_RAW, 127}, {IMG_MAX_RAW + 1, 0},
    };
    for (auto &c : cases) {
        Bytes f = Pack(Raw(c.raw));
        EXPECT_EQ(c.blocks ? c.blocks * 512 + 2 : 0, f.size()) << c.raw << " raw bytes";
        if (c.blocks) {
            ImageCheck check;
            CheckImage(f.data(), f.size(), 0, &check);
            EXPECT_EQ(0, check.error) << c.raw << " " << check.reason;
            EXPECT_EQ(c.blocks * 512, check.length);
        }
    }
    std::string longest(75, 'n'), tooLong(76, 'n');
    EXPECT_FALSE(Pack(Raw(10), longest.c_str()).empty());
    EXPECT_TRUE(Pack(Raw(10), tooLong.c_str()).empty());
}

// The corrupted files the loader must refuse, with the error it reports.
TEST(CheckImage, CorruptedFilesNameTheLoadersError)
{
    Bytes good = Pack(Raw(300)); // one block
    ASSERT_EQ(514u, good.size());
    Bytes swapped = good;
    std::swap(swapped[512], swapped[513]);
    // Were the two CRC bytes equal, the swap would change nothing and the case would prove
    // nothing.
    ASSERT_NE(swapped[512], swapped[513]);
    Bytes extra = good;
    extra.push_back(0);
    Bytes shorter(good.begin(), good.end() - 1);
    Bytes two = {0x00, 0x02};
    Bytes header83(good.begin(), good.begin() + 83);
    Bytes len1000 = Pack(Raw(900)); // 1024 + 2 bytes, cut to 1002 with L = 1000
    // The size agrees with the length field, 1000 + 2 = 1002, so the refusal has to come from 1000
    // not being a multiple of 512.
    len1000.resize(1002);
    len1000[80] = 1000 & 0xFF;
    len1000[81] = 1000 >> 8;
    Bytes flipped = good;
    flipped[200] ^= 0x01;
    Bytes renamed = good;
    renamed[3] = 'T'; // the header is covered by the CRC too

    struct {
        const char *what;
        const Bytes *file;
        int error;
    } cases[] = {
        {"good", &good, 0},           {"CRC high byte first", &swapped, 3}, {"one extra byte", &extra, 2},
        {"one byte short", &shorter, 2}, {"2-byte file", &two, 2},          {"83-byte header", &header83, 2},
        {"length 1000", &len1000, 2}, {"flipped data bit", &flipped, 3},    {"changed name", &renamed, 3},
    };
    for (auto &c : cases) {
        ImageCheck check;
        CheckImage(c.file->data(), c.file->size(), 0, &check);
        EXPECT_EQ(c.error, check.error) << c.what << ": " << check.reason;
    }
    // A file longer than any image, seen only in part.
    ImageCheck check;
    // The same image passes above with 0 as the third argument; here the 1 alone leads to error 2.
    CheckImage(good.data(), good.size(), 1, &check);
    EXPECT_EQ(2, check.error);
}

// 84 + 700 = 784 bytes round up to 1024, hence the 2 blocks and the file of 1026 bytes.
TEST(ImgtoolCli, PackThenInspect)
{
    WriteAll("imgt_fw.bin", Raw(700));
    remove("imgt_fw.img");
    ToolRun r = Tool({"pack", "--version", "2.10.255", "--name", "Mino boot", "--attribute", "0x11", "imgt_fw.bin",
                  "imgt_fw.img"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("2 blocks")) << r.out;
    EXPECT_FALSE(Exists("imgt_fw.img.part"));
    Bytes f;
    ASSERT_TRUE(ReadAll("imgt_fw.img", &f));
    EXPECT_EQ(1026u, f.size());
    EXPECT_EQ(0x11, f[79]);

    r = Tool({"inspect", "imgt_fw.img"});
    EXPECT_EQ(0, r.code) << r.out << r.err;
    for (const char *s : {"version:   2.10.255", "\"Mino boot\"", "attribute: 17 (0x11)", "1024 bytes, 2 blocks",
                          "CRC good"})
        EXPECT_NE(std::string::npos, r.out.find(s)) << s << " in\n" << r.out;

    // Packing again replaces the image.
    r = Tool({"pack", "--name", "x", "--version", "0.0.1", "imgt_fw.bin", "imgt_fw.img"});
    ASSERT_EQ(0, r.code) << r.err;
    ASSERT_TRUE(ReadAll("imgt_fw.img", &f));
    EXPECT_EQ('x', f[3]);
    EXPECT_EQ(1, f[2]);
}

// A file that opens but fails the check is reported on the output stream, one that can't be opened
// on the error stream. Both give exit code 1.
TEST(ImgtoolCli, InspectNamesTheErrorAndFails)
{
    Bytes good = Pack(Raw(10));
    Bytes swapped = good;
    std::swap(swapped[512], swapped[513]);
    WriteAll("imgt_bad3.img", swapped);
    Bytes two = {0x00, 0x02};
    WriteAll("imgt_bad2.img", two);
    Bytes big(70000, 0); // far beyond any image
    WriteAll("imgt_big.img", big);

    ToolRun r = Tool({"inspect", "imgt_bad3.img"});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.out.find("Firmware file error (3)")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("CRC good"));
    r = Tool({"inspect", "imgt_bad2.img"});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.out.find("Firmware file error (2)")) << r.out;
    r = Tool({"inspect", "imgt_big.img"});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.out.find("Firmware file error (2)")) << r.out;
    r = Tool({"inspect", "imgt_missing.img"});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("cannot open imgt_missing.img")) << r.err;
}

// Exit code 2 stands for a command line with a missing, repeated or unknown option, or an option
// without its value; 1 stands for a value or a file that is refused. After either, neither a new
// image nor its .part file may exist.
TEST(ImgtoolCli, BadInputsFailCleanlyAndLeaveNoOutput)
{
    WriteAll("imgt_ok.bin", Raw(100));
    WriteAll("imgt_large.bin", Raw(IMG_MAX_RAW + 1));
    WriteAll("imgt_empty.bin", Bytes());
    const std::string n75(75, 'n'), n76(76, 'n');
    struct {
        std::vector<std::string> args; // pack's options and RAW; OUT is appended
        int code;
        const char *message;
    } cases[] = {
        {{"--version", "1.3.0", "--name", "N", "imgt_large.bin"}, 1, "too large"},
        {{"--version", "1.3.0", "--name", n76, "imgt_ok.bin"}, 1, "at most 75"},
        {{"--version", "1.3", "--name", "N", "imgt_ok.bin"}, 1, "bad version"},
        {{"--version", "1.3.0", "--name", "N", "imgt_nowhere.bin"}, 1, "cannot open imgt_nowhere.bin"},
        {{"--version", "1.3.0", "--name", "N", "imgt_empty.bin"}, 1, "empty"},
        {{"--version", "1.3.0", "--name", "", "imgt_ok.bin"}, 1, "name is empty"},
        {{"--version", "1.3.0", "--name", "N", "--attribute", "256", "imgt_ok.bin"}, 1, "bad attribute"},
        {{"--version", "1.3.0", "--name", "N", "--attribute", "0x", "imgt_ok.bin"}, 1, "bad attribute"},
        {{"--name", "N", "imgt_ok.bin"}, 2, "--version is required"},
        {{"--version", "1.3.0", "imgt_ok.bin"}, 2, "--name is required"},
        {{"--version", "1.3.0", "--version", "1.3.0", "--name", "N", "imgt_ok.bin"}, 2, "twice"},
        {{"--version", "1.3.0", "--name", "N", "--colour", "red", "imgt_ok.bin"}, 2, "unknown option"},
    };
    for (auto &c : cases) {
        // Removed before each case, so that a file found afterwards can only come from this call.
        remove("imgt_out.img");
        std::vector<std::string> args = {"pack"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("imgt_out.img");
        ToolRun r = Tool(args);
        EXPECT_EQ(c.code, r.code) << c.message;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.message << " in\n" << r.err;
        EXPECT_FALSE(Exists("imgt_out.img")) << c.message;
        EXPECT_FALSE(Exists("imgt_out.img.part")) << c.message;
    }
    ToolRun r = Tool({"pack", "imgt_ok.bin", "imgt_out.img", "--version", "1.3.0", "--name"});
    EXPECT_EQ(2, r.code);
    EXPECT_NE(std::string::npos, r.err.find("needs a value")) << r.err;
    EXPECT_FALSE(Exists("imgt_out.img"));

    // The boundary that does fit.
    r = Tool({"pack", "--version", "1.3.0", "--name", n75, "imgt_ok.bin", "imgt_out.img"});
    EXPECT_EQ(0, r.code) << r.err;

    // A failed pack leaves an existing image as it was.
    Bytes before, after;
    ASSERT_TRUE(ReadAll("imgt_out.img", &before));
    r = Tool({"pack", "--version", "1.3.0", "--name", "N", "imgt_large.bin", "imgt_out.img"});
    EXPECT_EQ(1, r.code);
    ASSERT_TRUE(ReadAll("imgt_out.img", &after));
    EXPECT_EQ(before, after);

    // An output folder that does not exist.
    r = Tool({"pack", "--version", "1.3.0", "--name", "N", "imgt_ok.bin", "imgt_no_dir/out.img"});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("cannot create")) << r.err;
    EXPECT_FALSE(Exists("imgt_no_dir/out.img.part"));
}

// An output that is the input, by any name, would overwrite the firmware
// with its own image: refused, and neither file is touched.
TEST(ImgtoolCli, OutputThatIsTheInputIsRefused)
{
    const Bytes raw = Raw(700);
    WriteAll("imgt_same.bin", raw);
    // create_hard_link throws if the name is taken, so a link from an earlier run goes first.
    std::filesystem::remove("imgt_same_link.bin");
    std::filesystem::create_hard_link("imgt_same.bin", "imgt_same_link.bin");
    // Comparing the names as text would catch only the first: the second is spelled differently
    // and the third is another directory entry for the same file.
    std::vector<std::string> outputs = {"imgt_same.bin", "./imgt_same.bin", "imgt_same_link.bin"};
#if defined(_WIN32)
    outputs.push_back("IMGT_SAME.BIN"); // file names ignore case here
#else
    std::filesystem::remove("imgt_same_symlink.bin");
    std::filesystem::create_symlink("imgt_same.bin", "imgt_same_symlink.bin");
    outputs.push_back("imgt_same_symlink.bin");
#endif
    for (const std::string &out : outputs) {
        SCOPED_TRACE(out);
        ToolRun r = Tool({"pack", "--version", "1.3.0", "--name", "N", "imgt_same.bin", out});
        EXPECT_EQ(1, r.code);
        EXPECT_NE(std::string::npos, r.err.find("are the same file")) << r.err;
        Bytes after;
        ASSERT_TRUE(ReadAll("imgt_same.bin", &after));
        EXPECT_EQ(raw, after);
        EXPECT_FALSE(Exists(out + ".part"));
    }
    // Another file with the same bytes is no reason to refuse.
    WriteAll("imgt_other.bin", raw);
    // The output exists and has equal contents, yet it is a separate file, so packing goes
    // through.
    EXPECT_EQ(0, Tool({"pack", "--version", "1.3.0", "--name", "N", "imgt_same.bin", "imgt_other.bin"}).code);
}
