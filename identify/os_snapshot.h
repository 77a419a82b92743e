// The platform facts that identification decides on, each at the width and
// signedness of its platform source.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct OsSnapshot {
    os::DWORD dwPlatformId;
    os::DWORD dwMajorVersion;
    os::DWORD dwMinorVersion;
    os::DWORD dwBuildNumber;
    const char16_t* szCSDVersion;
    std::uint16_t wSuiteMask;
    std::uint8_t wProductType;
    std::uint16_t wProcessorArchitecture;
    // GetSystemMetrics(SM_SERVERR2), asked on release 5.2 alone; 0 elsewhere.
    std::int32_t ServerR2;
};

inline bool IsWorkstation(const OsSnapshot& facts)
{
    return facts.wProductType == os::PRODUCT_TYPE_WORKSTATION;
}
