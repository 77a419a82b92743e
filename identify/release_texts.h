// The texts that name Windows releases and editions, as tables.
#pragma once

#include <cstdint>

// VER_SUITE_* bits of wSuiteMask that choose a text.
constexpr std::uint16_t SUITE_ENTERPRISE = 0x0002;
constexpr std::uint16_t SUITE_DATACENTER = 0x0080;
constexpr std::uint16_t SUITE_PERSONAL = 0x0200;
constexpr std::uint16_t SUITE_BLADE = 0x0400;
constexpr std::uint16_t SUITE_STORAGE_SERVER = 0x2000;
constexpr std::uint16_t SUITE_COMPUTE_SERVER = 0x4000;
constexpr std::uint16_t SUITE_WH_SERVER = 0x8000;

// PROCESSOR_ARCHITECTURE_* values.
constexpr std::uint16_t ARCHITECTURE_INTEL = 0;
constexpr std::uint16_t ARCHITECTURE_IA64 = 6;
constexpr std::uint16_t ARCHITECTURE_AMD64 = 9;

constexpr std::uint8_t PRODUCT_TYPE_WORKSTATION = 1;  // VER_NT_WORKSTATION

constexpr const char16_t* INSTALLER_32_BIT = u"dpinst.exe";
constexpr const char16_t* INSTALLER_64_BIT = u"dpinst64.exe";

// Release 6 family text for a minor version, or nullptr.
const char16_t* Release6FamilyText(std::uint32_t minorVersion, bool workstation);

// Edition text for what GetProductInfo reported, or nullptr.
const char16_t* ProductEditionText(std::uint32_t productType);

// Release 5.2 server edition text, or nullptr.
const char16_t* Release52EditionText(std::uint16_t architecture, std::uint16_t suiteMask);

struct WordSizeChoice {
    std::uint16_t architecture;
    const char16_t* suffix;
    const char16_t* installer;
};

// Word-size suffix and installer for an architecture, or nullptr when no
// installer suits it.
const WordSizeChoice* FindWordSize(std::uint16_t architecture);
