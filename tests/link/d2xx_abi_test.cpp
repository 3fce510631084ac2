// The loader's D2XX declarations (link/d2xx.h) against the driver's ABI as
// the stand-in FTD2XX.dll has it from the driver's documentation
// (sim/ftd2xx_decl.h): the types, the values the loader sends and compares,
// the field sizes it cuts texts at, and every function of its table with
// the same argument sizes and calling convention. Both Windows targets
// build and run it.
#include <gtest/gtest.h>
#include <windows.h>
#include <stddef.h>

#include "link/d2xx.h"
#include "tests/support/signature.h"

// Both headers use the driver's own names: the stand-in's go into a
// namespace of their own here (its system header is already included).
namespace driver {
#include "sim/ftd2xx_decl.h"
}

namespace {

TEST(D2xxAbi, TypesAndValues)
{
    const struct {
        const char *name;
        long long driver, loader;
    } rows[] = {
        {"sizeof FT_HANDLE", sizeof(driver::FT_HANDLE), sizeof(FT_HANDLE)},
        {"sizeof FT_STATUS", sizeof(driver::FT_STATUS), sizeof(FT_STATUS)},
        {"sizeof FT_DEVICE", sizeof(driver::FT_DEVICE), sizeof(FT_DEVICE)},
        {"FT_OK", driver::FT_OK, FT_OK},
        {"FT_INVALID_HANDLE", driver::FT_INVALID_HANDLE, FT_INVALID_HANDLE},
        {"FT_DEVICE_NOT_FOUND", driver::FT_DEVICE_NOT_FOUND, FT_DEVICE_NOT_FOUND},
        {"FT_DEVICE_NOT_OPENED", driver::FT_DEVICE_NOT_OPENED, FT_DEVICE_NOT_OPENED},
        {"FT_IO_ERROR", driver::FT_IO_ERROR, FT_IO_ERROR},
        {"FT_INVALID_PARAMETER", driver::FT_INVALID_PARAMETER, FT_INVALID_PARAMETER},
        {"FT_OTHER_ERROR", driver::FT_OTHER_ERROR, FT_OTHER_ERROR},
        {"FT_OPEN_BY_SERIAL_NUMBER", driver::FT_OPEN_BY_SERIAL_NUMBER, FT_OPEN_BY_SERIAL_NUMBER},
        {"FT_FLAGS_OPENED", driver::FT_FLAGS_OPENED, FT_FLAGS_OPENED},
        {"FT_FLOW_RTS_CTS", driver::FT_FLOW_RTS_CTS, FT_FLOW_RTS_CTS},
        {"FT_BITS_8", driver::FT_BITS_8, FT_BITS_8},
        {"FT_STOP_BITS_1", driver::FT_STOP_BITS_1, FT_STOP_BITS_1},
        {"FT_PARITY_NONE", driver::FT_PARITY_NONE, FT_PARITY_NONE},
        {"FT_MODEM_CTS", driver::FT_MODEM_CTS, FT_MODEM_CTS},
        {"FT_MODEM_DSR", driver::FT_MODEM_DSR, FT_MODEM_DSR},
        // The loader cuts the serial and the description at the driver's fields.
        {"serial field", sizeof(driver::FT_DEVICE_LIST_INFO_NODE::SerialNumber), FT_SERIAL_CHARS},
        {"description field", sizeof(driver::FT_DEVICE_LIST_INFO_NODE::Description), FT_DESCRIPTION_CHARS},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.loader, r.driver) << r.name;
    // The loader's larger buffers hold a whole field and a terminator.
    EXPECT_GT((int)FT_SERIAL_BUFFER, (int)FT_SERIAL_CHARS);
    EXPECT_GT((int)FT_DESCRIPTION_BUFFER, (int)FT_DESCRIPTION_CHARS);
}

TEST(D2xxAbi, EveryFunctionOfTheTableTakesTheDriversArguments)
{
    // A slot the driver's declarations lack does not compile.
#define ENTRY(fn) {#fn, Sig<decltype(&driver::fn)>::Get(), Sig<decltype(D2xxApi::fn)>::Get()},
    const EntryRow rows[] = {D2XX_SLOTS(ENTRY)};
#undef ENTRY
    EXPECT_EQ((size_t)D2XX_PROC_COUNT, sizeof rows / sizeof rows[0]);
    ExpectSameSignatures(rows);
}

} // namespace
