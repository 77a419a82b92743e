#include "launcher/elevated_start.h"

#include <cstring>

#include "launcher/installer_path.h"
#include "platform/system_library.h"

namespace {

using ShellExecuteExFunction = os::BOOL(OS_API*)(os::SHELLEXECUTEINFOW*);
using CoInitializeExFunction = os::HRESULT(OS_API*)(void*, os::DWORD);
using CoUninitializeFunction = void(OS_API*)();

}  // namespace

ElevatedStart StartElevated(const char16_t* installerPath, const char16_t* parameters)
{
    ElevatedStart result{nullptr, false, 0};
    // shell32.dll only here, and never imported: every other run of the
    // launcher would pay for loading it.
    const os::HMODULE shell32 = LoadSystemLibrary(u"shell32.dll", result.error);
    if (shell32 == nullptr) {
        return result;
    }
    const auto shellExecuteEx = FindExport<ShellExecuteExFunction>(shell32, "ShellExecuteExW");
    if (shellExecuteEx == nullptr) {
        result.error = os::GetLastError();
        return result;
    }

    // Microsoft asks for COM in a single-threaded apartment with OLE1 DDE
    // off before ShellExecuteEx, since the call may hand the work to shell
    // extensions. An executable started with a verb needs none, so the
    // attempt goes on without COM where ole32 cannot give it; a successful
    // CoInitializeEx (S_OK or S_FALSE) is balanced by CoUninitialize.
    os::DWORD comError = 0;  // not reported: the attempt goes on without COM
    const os::HMODULE ole32 = LoadSystemLibrary(u"ole32.dll", comError);
    const auto coInitializeEx = FindExport<CoInitializeExFunction>(ole32, "CoInitializeEx");
    const auto coUninitialize = FindExport<CoUninitializeFunction>(ole32, "CoUninitialize");
    const bool comStarted =
        coInitializeEx != nullptr && coUninitialize != nullptr &&
        coInitializeEx(nullptr, os::COM_APARTMENT_THREADED | os::COM_DISABLE_OLE1_DDE) >= 0;

    os::SHELLEXECUTEINFOW execute;
    std::memset(&execute, 0, sizeof execute);
    execute.cbSize = sizeof execute;
    // NOCLOSEPROCESS: a process handle comes back, to wait for and read.
    // NOASYNC: the launcher has no message loop and ends soon after; Windows
    //   asks such callers to have the call finish its work before it returns.
    // FLAG_NO_UI: no error message box; the launcher reports a failure on its
    //   own output, and a box would stall an unattended setup. The consent
    //   prompt of "runas" is no error box and still shows.
    // hwnd none: a console program owns no window. lpDirectory: the
    // installer's folder, as for CreateProcessW. nShow: as a program started
    // with an empty STARTUPINFOW is shown.
    execute.fMask = os::EXECUTE_NO_CLOSE_PROCESS | os::EXECUTE_NO_ASYNC | os::EXECUTE_NO_ERROR_UI;
    execute.lpVerb = os::RecordText(u"runas");
    execute.lpFile = os::RecordText(installerPath);
    execute.lpParameters = os::RecordText(parameters);
    InstallerPathText folder;
    InstallerFolder(installerPath, folder);
    execute.lpDirectory = os::RecordText(folder);
    execute.nShow = os::SHOW_NORMAL;
    result.executed = shellExecuteEx(&execute) != 0;
    if (result.executed) {
        // May be none even so, and then nothing can be waited for.
        result.process = execute.hProcess;
    } else {
        // Asked at once, before anything else can change it.
        result.error = os::GetLastError();
    }
    if (comStarted) {
        coUninitialize();
    }
    return result;
}
