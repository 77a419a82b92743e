// What the driver installer's exit status means, in the numbers deployment
// tools read (launcher/exit_status.h). The status's bit layout and the table
// that reads it are in launcher/installer_result.cpp, the one place they are
// written.
#pragma once

#include <cstdint>

#include "console/console_print.h"

// The launcher's status for the installer's: 0, 3010 or 1603, or 8 where a
// launcher in the installer's place refused to start anything.
int TranslateInstallerStatus(std::uint32_t status);

// Prints the one line that names a status other than 0 and says what it
// means; prints nothing for 0. The line starts on a line of its own, after
// the announcement, which has no line end.
void ReportInstallerStatus(const Console& console, std::uint32_t status);
