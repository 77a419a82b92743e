// Functions that older releases lack are found by name at the moment of use,
// never linked, and nothing found is kept: the lookup rule lives here alone.
#pragma once

#include "platform/platform.h"

template <typename Function>
Function FindKernel32Function(const char* name)
{
    const os::HMODULE kernel32 = os::GetModuleHandleW(u"kernel32.dll");
    return reinterpret_cast<Function>(os::GetProcAddress(kernel32, name));
}

// ntdll.dll is mapped into every process before any of its code runs, so
// asking for its handle never loads anything.
template <typename Function>
Function FindNtdllFunction(const char* name)
{
    const os::HMODULE ntdll = os::GetModuleHandleW(u"ntdll.dll");
    if (ntdll == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(os::GetProcAddress(ntdll, name));
}

// user32.dll is loaded only on the path that needs it: importing it at load
// time would slow every start of the launcher for one release's sake.
template <typename Function>
Function FindUser32Function(const char* name)
{
    const os::HMODULE user32 = os::LoadLibraryW(u"user32.dll");
    if (user32 == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(os::GetProcAddress(user32, name));
}
