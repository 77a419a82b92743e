// The launcher's exit statuses. Deployment tools (Configuration Manager,
// Intune, setup scripts) read a result by the Windows Installer's
// conventions: 0 success, 3010 success with a restart needed, anything else
// failure. The installer's own result is translated into those three
// (launcher/installer_result.h); the launcher's own failures keep small
// numbers of their own, which such a tool also reads as failures.
#pragma once

constexpr int LAUNCH_COMPLETED = 0;          // the installer ran and reported no failure and no restart
constexpr int LAUNCH_UNSUPPORTED = 1;        // refused platform, or version unknown
constexpr int LAUNCH_NO_INSTALLER = 2;       // no installer suits this machine
constexpr int LAUNCH_LINE_TOO_LONG = 3;      // the installer's command line does not fit
constexpr int LAUNCH_START_FAILED = 4;       // the installer could not be started
constexpr int LAUNCH_NO_INSTALLER_PATH = 5;  // the launcher's own folder or file is unknown, or too long
constexpr int LAUNCH_WAIT_FAILED = 6;        // started, but its end could not be awaited
constexpr int LAUNCH_RESULT_UNREADABLE = 7;  // it ran, but its exit status could not be read
constexpr int LAUNCH_WOULD_START_ITSELF = 8; // the installer's file is the launcher: nothing started
// A launcher started by a launcher (in the installer's place) starts
// nothing. Its status is one no installer gives (the bit 0x20000000, which
// neither the installer's bit field nor Windows' own statuses set), so that
// the launcher that started it never reads it as an installer's result.
constexpr int LAUNCH_STARTED_BY_A_LAUNCHER = 0x20000008;
constexpr int LAUNCH_INSTALL_FAILED = 1603;  // ERROR_INSTALL_FAILURE: a driver package was not installed
constexpr int LAUNCH_RESTART_NEEDED = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED: installed, restart to finish

struct LaunchStatus {
    int number;
    // How the run's log ends, "drvsetup.exe ended with status N: WORDS", and,
    // without the full stop, the name a deployment tool's table of return
    // codes gives it after "drvsetup: " (README.md, "Return codes in the
    // deployment tools").
    const char* words;
};

// Every status above, once: the one table of them. README.md's "Exit
// statuses" has a row for each (tests/release/package_texts_test.py).
inline constexpr LaunchStatus LAUNCH_STATUSES[] = {
    {LAUNCH_COMPLETED, "the driver installer has run."},
    {LAUNCH_UNSUPPORTED, "not Windows 2000 or later, or its version is unknown."},
    {LAUNCH_NO_INSTALLER, "no driver installer suits this system."},
    {LAUNCH_LINE_TOO_LONG, "the installer's command line is too long."},
    {LAUNCH_START_FAILED, "the driver installer could not be started."},
    {LAUNCH_NO_INSTALLER_PATH, "its folder, its file or drvsetup.ini cannot be used."},
    {LAUNCH_WAIT_FAILED, "the driver installer may still be running."},
    {LAUNCH_RESULT_UNREADABLE, "the driver installer's result could not be read."},
    {LAUNCH_WOULD_START_ITSELF, "nothing started: the installer is a build of drvsetup.exe."},
    // Such a launcher ends before it reads its settings, so no log ends
    // with these words; the launcher that started it ends with 8.
    {LAUNCH_STARTED_BY_A_LAUNCHER, "started as the installer by drvsetup.exe, started nothing."},
    {LAUNCH_INSTALL_FAILED, "a driver package could not be installed, or the installer crashed."},
    // An install and an uninstall (/u) alike.
    {LAUNCH_RESTART_NEEDED, "the driver installer has run: restart Windows to finish."},
};

// How a log viewer marks the run's last line: CMTrace shows a line that
// holds "error" in red and one that holds "warning" in yellow. Only 0 is a
// run that needs nothing more; 3010 asks for a restart.
// What follows the number: nothing, " (warning)" or " (error)".
inline const char* StatusSeverity(int number)
{
    if (number == LAUNCH_COMPLETED) return "";
    return number == LAUNCH_RESTART_NEEDED ? " (warning)" : " (error)";
}

// The row of `number`, or nullptr for a number the launcher never ends with.
inline const LaunchStatus* FindLaunchStatus(int number)
{
    for (const LaunchStatus& status : LAUNCH_STATUSES) {
        if (status.number == number) return &status;
    }
    return nullptr;
}
