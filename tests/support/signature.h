// A function pointer type as the stack sees it: the calling convention and
// the size of the result and of each argument. For the tests that hold two
// declarations of one system ABI side by side.
#pragma once
#include <gtest/gtest.h>
#include <stddef.h>
#include <string>
#include <vector>

struct Signature {
    bool stdcall;
    std::vector<size_t> sizes; // result first (0 for void)
};

template <class T> constexpr size_t SizeOf() { return sizeof(T); }
template <> constexpr size_t SizeOf<void>() { return 0; }

template <class F> struct Sig;
template <class R, class... A> struct Sig<R (*)(A...)> {
    static Signature Get() { return {false, {SizeOf<R>(), sizeof(A)...}}; }
};
#if defined(__i386__)
// Only i686 tells the two apart; on x86_64 there is one convention.
template <class R, class... A> struct Sig<R(__attribute__((stdcall)) *)(A...)> {
    static Signature Get() { return {true, {SizeOf<R>(), sizeof(A)...}}; }
};
#endif

// "stdcall(4) 4, 8": the convention, the result's size, the arguments' sizes.
inline std::string SignatureText(const Signature &s)
{
    std::string t = s.stdcall ? "stdcall(" : "cdecl(";
    for (size_t i = 0; i < s.sizes.size(); i++)
        t += (i ? i == 1 ? ") " : ", " : "") + std::to_string(s.sizes[i]);
    return t;
}

// One entry point as the system (or its driver) declares it and as the
// loader calls it.
struct EntryRow {
    const char *name;
    Signature system, loader;
};

// Every row: the loader's signature is the system's, and on i686 each of
// the system's entry points is stdcall.
template <size_t N> void ExpectSameSignatures(const EntryRow (&rows)[N])
{
    for (const EntryRow &r : rows) {
        EXPECT_EQ(SignatureText(r.loader), SignatureText(r.system)) << r.name;
#if defined(__i386__)
        EXPECT_TRUE(r.system.stdcall) << r.name << ": every system entry point is stdcall";
#endif
    }
}
