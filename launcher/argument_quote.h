// Writing an argument so that the installer's runtime reads it back unchanged.
#pragma once

#include <cstdint>

#include "text/fixed_wide_text.h"

// Appends `argument` to the text in `destination`, quoted only where the
// command-line splitting rules need it:
//
//   argument      written as
//   x             x              nothing to protect
//   (empty)       ""             an empty argument must still be seen
//   a b           "a b"          space or tab: quote the whole argument
//   a"b           "a\"b"         a double quote is escaped...
//   a\"b          "a\\\"b"       ...and the backslashes before it doubled
//   a b\          "a b\\"        backslashes before the closing quote doubled
//   a\b           a\b            other backslashes are ordinary
//
// Returns TEXT_OK, or the status of a cut or refused append, as TextAppend.
TextStatus AppendQuotedArgument(LauncherText& destination, const char16_t* argument);
