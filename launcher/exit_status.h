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
