// System DLLs that the launcher needs on one rare path only: loaded at the
// moment of use, from the system folder alone, and nothing is kept.
#pragma once

#include "platform/platform.h"

// Loads `library` (such as u"shell32.dll") from the system folder by its
// full path. Returns the module, or nullptr with the error code of the step
// that failed in `error`.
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

// `name` in `module`, or nullptr with GetProcAddress's error in `error`.
template <typename Function>
Function FindFunction(os::HMODULE module, const char* name, os::DWORD& error)
{
    const os::ExportAddress function = os::GetProcAddress(module, name);
    if (function == nullptr) {
        error = os::GetLastError();
    }
    return reinterpret_cast<Function>(function);
}
