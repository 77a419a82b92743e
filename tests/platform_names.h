// Short names for the platform's values in the tests' tables, so that each
// row reads like the documented table it comes from.
#pragma once

#include "platform/platform.h"

// wProductType
constexpr os::BYTE WORKSTATION = os::PRODUCT_TYPE_WORKSTATION;
constexpr os::BYTE DOMAIN_CONTROLLER = os::PRODUCT_TYPE_DOMAIN_CONTROLLER;
constexpr os::BYTE SERVER = os::PRODUCT_TYPE_SERVER;

// wSuiteMask bits, combined with |
constexpr os::WORD NO_SUITE = 0;
constexpr os::WORD ENTERPRISE = os::SUITE_ENTERPRISE;
constexpr os::WORD DATACENTER = os::SUITE_DATACENTER;
constexpr os::WORD PERSONAL = os::SUITE_PERSONAL;
constexpr os::WORD BLADE = os::SUITE_BLADE;
constexpr os::WORD STORAGE_SERVER = os::SUITE_STORAGE_SERVER;
constexpr os::WORD COMPUTE_SERVER = os::SUITE_COMPUTE_SERVER;
constexpr os::WORD WH_SERVER = os::SUITE_WH_SERVER;

// wProcessorArchitecture of the machine
constexpr os::WORD X86 = os::ARCHITECTURE_INTEL;
constexpr os::WORD ARM = 5;  // PROCESSOR_ARCHITECTURE_ARM
constexpr os::WORD IA64 = os::ARCHITECTURE_IA64;
constexpr os::WORD X64 = os::ARCHITECTURE_AMD64;
constexpr os::WORD ARM64 = os::ARCHITECTURE_ARM64;
