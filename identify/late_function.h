// Functions that older releases lack are found by name at the moment of use,
// never linked, and nothing found is kept: the lookup rule lives here alone.
#pragma once

#include "platform/platform.h"

// `name` in `module`, or nullptr where the module itself is missing.
template <typename Function>
Function FindExport(os::HMODULE module, const char* name)
{
    if (module == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(os::GetProcAddress(module, name));
}

template <typename Function>
Function FindKernel32Function(const char* name)
{
    return FindExport<Function>(os::GetModuleHandleW(u"kernel32.dll"), name);
}

// ntdll.dll is mapped into every process before any of its code runs, so
// asking for its handle never loads anything.
template <typename Function>
Function FindNtdllFunction(const char* name)
{
    return FindExport<Function>(os::GetModuleHandleW(u"ntdll.dll"), name);
}

// user32.dll is loaded only on the path that needs it: importing it at load
// time would slow every start of the launcher for one release's sake.
template <typename Function>
Function FindUser32Function(const char* name)
{
    return FindExport<Function>(os::LoadLibraryW(u"user32.dll"), name);
}
