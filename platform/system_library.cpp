#include "platform/system_library.h"

#include "platform/platform_constants.h"
#include "text/fixed_wide_text.h"

os::HMODULE LoadSystemLibrary(const char16_t* library, os::DWORD& error)
{
    FixedWideText<os::PATH_UNITS> path;
    const os::UINT length = os::GetSystemDirectoryW(path, os::PATH_UNITS);
    if (length == 0) {
        error = os::GetLastError();
        return nullptr;
    }
    // A folder that does not fit is reported by its size; a cut path would
    // name another file.
    if (length >= os::PATH_UNITS || TextAppend(path, u"\\") != TEXT_OK ||
        TextAppend(path, library) != TEXT_OK) {
        error = os::ERROR_CODE_FILENAME_TOO_LONG;
        return nullptr;
    }
    const os::HMODULE module = os::LoadLibraryW(path);
    if (module == nullptr) {
        error = os::GetLastError();
    }
    return module;
}
