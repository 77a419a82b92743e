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
    // What a deployment tool's table of return codes may call it.
    const char* name;
    // How the run's log ends: "drvsetup.exe ended with status N: WORDS".
    const char* words;
};

// Every status above, once: the one table of them. README.md's "Exit
// statuses" has a row for each (tests/release/package_texts_test.py).
inline constexpr LaunchStatus LAUNCH_STATUSES[] = {
    {LAUNCH_COMPLETED, "Success", "the driver installer has run."},
    {LAUNCH_UNSUPPORTED, "Windows not supported", "not Windows 2000 or later, or its version is unknown."},
    {LAUNCH_NO_INSTALLER, "No installer for this system", "no driver installer suits this system."},
    {LAUNCH_LINE_TOO_LONG, "Command line too long", "the driver installer could not be started."},
    {LAUNCH_START_FAILED, "Installer not started", "the driver installer could not be started."},
    {LAUNCH_NO_INSTALLER_PATH, "Launcher folder or settings unusable",
     "the driver installer could not be started."},
    {LAUNCH_WAIT_FAILED, "Waiting failed", "the driver installer may still be running."},
    {LAUNCH_RESULT_UNREADABLE, "Installer result unreadable", "the driver installer's result could not be read."},
    {LAUNCH_WOULD_START_ITSELF, "Installer is a launcher",
     "nothing started: the installer is a build of drvsetup.exe."},
    // Such a launcher ends before it reads its settings, so no log ends
    // with these words.
    {LAUNCH_STARTED_BY_A_LAUNCHER, "Started by a launcher", "the driver installer could not be started."},
    {LAUNCH_INSTALL_FAILED, "Driver installation failed",
     "a driver package could not be installed, or the installer crashed."},
    {LAUNCH_RESTART_NEEDED, "Restart required", "installed: restart Windows to finish."},
};

// The row of `number`, or nullptr for a number the launcher never ends with.
inline const LaunchStatus* FindLaunchStatus(int number)
{
    for (const LaunchStatus& status : LAUNCH_STATUSES) {
        if (status.number == number) return &status;
    }
    return nullptr;
}
