// What the driver installer's exit status means, in the numbers deployment
// tools read (launcher/exit_status.h).
#pragma once

#include <cstdint>

// The installer's exit status is a bit field, 0xWWXXYYZZ:
//
//   WW  flags: 0x80 a driver package could not be installed,
//              0x40 a restart is needed to finish
//   XX  packages that could not be installed
//   YY  packages copied to the driver store, not installed on a device
//       (no such device is present)
//   ZZ  packages installed on a device
//
// It translates to the launcher's status by the two flags alone:
//
//   0x80000000  0x40000000  launcher's status
//   set         either      1603  ERROR_INSTALL_FAILURE
//   clear       set         3010  ERROR_SUCCESS_REBOOT_REQUIRED
//   clear       clear          0
//
// A crashed installer's status (0xC0000005 and the like) has the failure
// bit, and so reads as a failure, as it should.
int TranslateInstallerStatus(std::uint32_t status);

// Prints the one line that names a status other than 0 and says what it
// means; prints nothing for 0. The line starts on a line of its own, after
// the announcement, which has no line end.
void ReportInstallerStatus(std::uint32_t status);
