// Libraries loaded at run time, and the tables of their functions. Windows
// only (platform/win32_library.cpp).
//
// Every table has one shape: a struct of typed function-pointer slots, each
// named exactly like the function it holds, and beside it one list of those
// names in slot order, SLOTS(X) with X(name) per slot. The list gives the
// names array (X = PROC_NAME); the table's own file checks the struct against
// it, in size and in slot order, so that slot i is always the function
// names[i] and a whole table is filled by one FillProcTable. The functions
// are called through their slots as they are; no call needs a cast.
//
// A system library is only ever loaded by full path from the system folder.
// Only the known DLLs come from there whatever the name; for any other bare
// name the search order looks in the program's folder first, and in the
// current folder too, where users keep downloads, images and the settings
// file.
#pragma once
#include <stddef.h>
#include <string.h>

#include <initializer_list>

#include <windows.h>

typedef void (*PlatProc)(void); // a slot, whatever its type

#define PROC_NAME(slot) #slot,

// True when offsets, one per name of a table's list, are the table's slots
// in order: offsets[i] is slot i.
constexpr bool ProcSlotsInOrder(std::initializer_list<size_t> offsets)
{
    size_t i = 0;
    for (size_t offset : offsets)
        if (offset != i++ * sizeof(PlatProc))
            return false;
    return true;
}

// The checks of a table against its list, written once in the table's own
// file after its names array: the struct has one slot per name of names, and
// SLOTS lists the slots in the struct's order.
#define PROC_TABLE_CHECKS(Table, SLOTS, names)                                                          \
    namespace Table##Checks {                                                                           \
    typedef Table ProcTable;                                                                            \
    static_assert(sizeof(Table) == sizeof(names) / sizeof(names)[0] * sizeof(PlatProc),                \
                  "one slot per name in " #names);                                                      \
    static_assert(ProcSlotsInOrder({SLOTS(PROC_OFFSET)}), #SLOTS " in the order of " #Table);           \
    }
#define PROC_OFFSET(slot) offsetof(ProcTable, slot),

// Slot i of a table of function pointers. Copied as bytes: the slots have
// types of their own, the same size as PlatProc.
inline PlatProc ProcSlot(const void *table, size_t i)
{
    PlatProc proc;
    memcpy(&proc, (const char *)table + i * sizeof proc, sizeof proc);
    return proc;
}

// Whether the first count slots of table are all set.
bool ProcSlotsFull(const void *table, size_t count);
template <typename Table> bool ProcTableFull(const Table &table)
{
    static_assert(sizeof(Table) % sizeof(PlatProc) == 0, "a table holds function pointers only");
    return ProcSlotsFull(&table, sizeof(Table) / sizeof(PlatProc));
}

// What FillProcTable does after a name the module lacks: go on with the
// next empty slot, or stop there.
enum ProcMiss { MISS_GO_ON, MISS_STOP };

// Looks up names[i] in module for each empty slot i of table (count slots in
// the order of names), slot by slot, and sets the slot to the result. Slots
// already set are kept and not looked up; a null module looks up nothing.
// True when none of the count slots is left empty.
bool FillProcSlots(HMODULE module, const char *const names[], size_t count, void *table, ProcMiss miss);
template <typename Table, size_t N>
bool FillProcTable(HMODULE module, const char *const (&names)[N], Table &table, ProcMiss miss)
{
    static_assert(sizeof(Table) == N * sizeof(PlatProc), "one name per slot");
    return FillProcSlots(module, names, N, &table, miss);
}

// folder (folderLength bytes, no terminator needed) + "\" + name into out.
// False when the folder is empty, which would leave a bare or root-relative
// name, or when the result and its terminator would not fit in size: a cut
// path names some other file.
bool JoinLibraryPath(const char *folder, size_t folderLength, const char *name, char *out, size_t size);

// name from the system folder, by full path; null when the folder is unknown,
// the path would not fit in MAX_PATH, or the load fails.
HMODULE LoadSystemLibrary(const char *name);
// name from the program's own folder, by full path; null when that folder is
// unknown (a cut module path counts as unknown), the path would not fit in
// MAX_PATH, or the load fails.
HMODULE LoadLibraryBesideProgram(const char *name);

// Start-up, before any library is loaded at run time: takes the current
// folder out of the DLL search order where the system allows it.
void HardenDllSearch(void);
