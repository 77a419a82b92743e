#include "identify/release_texts.h"

#include "platform/platform_constants.h"

namespace {

// Indexed by dwMinorVersion; columns: workstation, server.
const char* const RELEASE_6_FAMILIES[4][2] = {
    {"Windows Vista ", "Windows Server 2008 "},
    {"Windows 7 ", "Windows Server 2008 R2 "},
    {"Windows 8 ", "Windows Server 2012 "},
    {"Windows 8.1 ", "Windows Server 2012 R2 "},
};

// Release 10.0 workstations from this build on are Windows 11.
constexpr std::uint32_t WINDOWS_11_FIRST_BUILD = 22000;

struct ServerBuild {
    std::uint32_t build;
    const char* text;
};

// Release 10.0 servers with a year in their name, by their exact build; the
// semi-annual servers between them had none.
const ServerBuild RELEASE_10_SERVERS[] = {
    {14393, "Windows Server 2016 "},
    {17763, "Windows Server 2019 "},
    {20348, "Windows Server 2022 "},
    {26100, "Windows Server 2025 "},
};
const char* const RELEASE_10_OTHER_SERVER = "Windows Server ";

struct ProductEdition {
    std::uint32_t productType;
    const char* text;
};

// Edition texts by the PRODUCT_* value GetProductInfo stores; every type not
// listed has none.
const ProductEdition PRODUCT_EDITIONS[] = {
    {1, "Ultimate Edition"},                               // PRODUCT_ULTIMATE
    {2, "Home Basic Edition"},                             // PRODUCT_HOME_BASIC
    {3, "Home Premium Edition"},                           // PRODUCT_HOME_PREMIUM
    {4, "Enterprise Edition"},                             // PRODUCT_ENTERPRISE
    {6, "Business Edition"},                               // PRODUCT_BUSINESS
    {7, "Standard Edition"},                               // PRODUCT_STANDARD_SERVER
    {8, "Datacenter Edition"},                             // PRODUCT_DATACENTER_SERVER
    {9, "Small Business Server"},                          // PRODUCT_SMALLBUSINESS_SERVER
    {10, "Enterprise Edition"},                            // PRODUCT_ENTERPRISE_SERVER
    {11, "Starter Edition"},                               // PRODUCT_STARTER
    {12, "Datacenter Edition (core installation)"},        // PRODUCT_DATACENTER_SERVER_CORE
    {13, "Standard Edition (core installation)"},          // PRODUCT_STANDARD_SERVER_CORE
    {14, "Enterprise Edition (core installation)"},        // PRODUCT_ENTERPRISE_SERVER_CORE
    {15, "Enterprise Edition for Itanium-based Systems"},  // PRODUCT_ENTERPRISE_SERVER_IA64
    {17, "Web Server Edition"},                            // PRODUCT_WEB_SERVER
    {18, "Cluster Server Edition"},                        // PRODUCT_CLUSTER_SERVER
    {25, "Small Business Server Premium Edition"},         // PRODUCT_SMALLBUSINESS_SERVER_PREMIUM
    {48, "Professional"},                                  // PRODUCT_PROFESSIONAL
    // Types only Windows 8 and later report.
    {49, "Professional N"},         // PRODUCT_PROFESSIONAL_N
    {98, "Home N"},                 // PRODUCT_CORE_N
    {99, "Home China"},             // PRODUCT_CORE_COUNTRYSPECIFIC
    {100, "Home Single Language"},  // PRODUCT_CORE_SINGLELANGUAGE
    {101, "Home"},                  // PRODUCT_CORE
    {121, "Education"},             // PRODUCT_EDUCATION
    {122, "Education N"},           // PRODUCT_EDUCATION_N
    {125, "Enterprise LTSC"},       // PRODUCT_ENTERPRISE_S
    {161, "Pro for Workstations"},  // PRODUCT_PRO_WORKSTATION
    {164, "Pro Education"},         // PRODUCT_PRO_FOR_EDUCATION
};
constexpr std::uint32_t LAST_TYPE_BEFORE_WINDOWS_8 = 48;

struct SuiteTest {
    std::uint16_t bit;
    const char* text;
};

struct Release52EditionRow {
    std::uint16_t architecture;
    bool anyOtherArchitecture;
    SuiteTest tests[4];  // tried in order; the first set bit chooses
    const char* fallback;
};

const Release52EditionRow RELEASE_52_EDITIONS[] = {
    {os::ARCHITECTURE_IA64,
     false,
     {{os::SUITE_DATACENTER, "Datacenter Edition for Itanium-based Systems"},
      {os::SUITE_ENTERPRISE, "Enterprise Edition for Itanium-based Systems"}},
     nullptr},
    {os::ARCHITECTURE_AMD64,
     false,
     {{os::SUITE_DATACENTER, "Datacenter x64 Edition"}, {os::SUITE_ENTERPRISE, "Enterprise x64 Edition"}},
     "Standard x64 Edition"},
    {0,
     true,
     {{os::SUITE_COMPUTE_SERVER, "Compute Cluster Edition"},
      {os::SUITE_DATACENTER, "Datacenter Edition"},
      {os::SUITE_ENTERPRISE, "Enterprise Edition"},
      {os::SUITE_BLADE, "Web Edition"}},
     "Standard Edition"},
};

const WordSizeChoice WORD_SIZES[] = {
    {os::ARCHITECTURE_AMD64, ", 64-bit", INSTALLER_64_BIT},
    {os::ARCHITECTURE_INTEL, ", 32-bit", INSTALLER_32_BIT},
};

}  // namespace

const char* Release6FamilyText(std::uint32_t minorVersion, bool workstation)
{
    if (minorVersion >= sizeof RELEASE_6_FAMILIES / sizeof RELEASE_6_FAMILIES[0]) {
        return nullptr;
    }
    return RELEASE_6_FAMILIES[minorVersion][workstation ? 0 : 1];
}

const char* Release10FamilyText(std::uint32_t buildNumber, bool workstation)
{
    if (workstation) {
        return buildNumber >= WINDOWS_11_FIRST_BUILD ? "Windows 11 " : "Windows 10 ";
    }
    for (const ServerBuild& server : RELEASE_10_SERVERS) {
        if (server.build == buildNumber) {
            return server.text;
        }
    }
    return RELEASE_10_OTHER_SERVER;
}

const char* ProductEditionText(std::uint32_t productType, bool windows8Types)
{
    if (productType > LAST_TYPE_BEFORE_WINDOWS_8 && !windows8Types) {
        return nullptr;
    }
    for (const ProductEdition& edition : PRODUCT_EDITIONS) {
        if (edition.productType == productType) {
            return edition.text;
        }
    }
    return nullptr;
}

const char* Release52EditionText(std::uint16_t architecture, std::uint16_t suiteMask)
{
    for (const Release52EditionRow& row : RELEASE_52_EDITIONS) {
        if (!row.anyOtherArchitecture && row.architecture != architecture) {
            continue;
        }
        for (const SuiteTest& test : row.tests) {
            if (test.text != nullptr && (suiteMask & test.bit) != 0) {
                return test.text;
            }
        }
        return row.fallback;
    }
    return nullptr;
}

const WordSizeChoice* FindWordSize(std::uint16_t architecture)
{
    for (const WordSizeChoice& choice : WORD_SIZES) {
        if (choice.architecture == architecture) {
            return &choice;
        }
    }
    return nullptr;
}
