// The texts that name Windows releases and editions, as tables. They are
// ASCII, kept a byte a unit like the messages' formats (console/console_print.h),
// and widened as the display line is composed; the installers' names are
// handed to process creation as they are, in UTF-16.
#pragma once

#include <cstdint>

constexpr const char16_t* INSTALLER_32_BIT = u"dpinst.exe";
constexpr const char16_t* INSTALLER_64_BIT = u"dpinst64.exe";

// Release 6 family text for a minor version, or nullptr.
const char* Release6FamilyText(std::uint32_t minorVersion, bool workstation);

// Release 10.0 family text, which the build tells apart, or nullptr.
const char* Release10FamilyText(std::uint32_t buildNumber, bool workstation);

// Edition text for what GetProductInfo reported, or nullptr. Types above 48
// are named only where `windows8Types`: releases before 6.2 keep the texts
// they always had.
const char* ProductEditionText(std::uint32_t productType, bool windows8Types);

// Release 5.2 server edition text, or nullptr.
const char* Release52EditionText(std::uint16_t architecture, std::uint16_t suiteMask);

struct WordSizeChoice {
    std::uint16_t architecture;
    const char* suffix;
    const char16_t* installer;
};

// Word-size suffix and installer for an architecture, or nullptr when no
// installer suits it.
const WordSizeChoice* FindWordSize(std::uint16_t architecture);
