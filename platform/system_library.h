// The system's DLLs that the launcher does not import, and the functions in
// them that older releases lack: the one place the rule for finding them is
// written. Each is found at the moment of use, and nothing found is kept.
#pragma once

#include "platform/platform.h"

// Loads `library` (such as u"user32.dll") from the system folder by its full
// path. Returns the module, or nullptr with the error code of the step that
// failed in `error`.
//
// The full path is what makes it the system's copy on every release. A bare
// name is searched for, the launcher's own folder first (where anything may
// lie beside a downloaded package), unless the system lists it among its
// known DLLs: a list that is the system's, not ours, to keep.
// LoadLibraryExW's LOAD_LIBRARY_SEARCH_SYSTEM32 would say "system folder
// only", but Vista and 7 know that flag only with update KB2533623; without
// it the call fails with ERROR_INVALID_PARAMETER. GetSystemDirectoryW and a
// full path work alike from Windows 2000 on (for a 32-bit process on 64-bit
// Windows the system folder is redirected to its 32-bit twin, as it must be).
os::HMODULE LoadSystemLibrary(const char16_t* library, os::DWORD& error);

// kernel32.dll or ntdll.dll. They are not loaded but found: every process
// has both mapped before its first instruction, and GetModuleHandleW looks
// among the modules mapped, loading nothing and searching no folder.
inline os::HMODULE MappedSystemLibrary(const char16_t* library)
{
    return os::GetModuleHandleW(library);
}

// `name` in `module`, or nullptr where the module or the function is
// missing. A caller that reports why asks GetLastError at once.
template <typename Function>
Function FindExport(os::HMODULE module, const char* name)
{
    if (module == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(os::GetProcAddress(module, name));
}
