// The platform's types on Windows: windows.h's own. Our code speaks UTF-16 as
// char16_t; WCHAR is the same 16-bit unit there, so converting between them
// changes only the C++ type.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// Only the record and its flags: ShellExecuteExW itself is found at run
// time, so that shell32.dll is no import (launcher/elevated_start.cpp).
#include <shellapi.h>

#define OS_API WINAPI

namespace os {

using ::BOOL;
using ::BY_HANDLE_FILE_INFORMATION;
using ::BYTE;
using ::DWORD;
using ::HANDLE;
using ::HGLOBAL;
using ::HMODULE;
using ::HRSRC;
using ::HRESULT;
using ::MEMORY_BASIC_INFORMATION;
using ::OSVERSIONINFOEXW;
using ::OVERLAPPED;
using ::PROCESS_INFORMATION;
using ::SECURITY_ATTRIBUTES;
using ::SHELLEXECUTEINFOW;
using ::SIZE_T;
using ::STARTUPINFOW;
using ::SYSTEM_INFO;
using ::SYSTEMTIME;
using ::UINT;
using ::WORD;

// What GetProcAddress gives, in the one function-pointer type that converts
// to any other without a warning.
using ExportAddress = void (*)();

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WCHAR must be a UTF-16 unit");

inline const char16_t* Units(const wchar_t* text)
{
    return reinterpret_cast<const char16_t*>(text);
}

// Our text as Windows' calls take it.
inline const wchar_t* WindowsText(const char16_t* text)
{
    return reinterpret_cast<const wchar_t*>(text);
}

inline wchar_t* WindowsText(char16_t* text)
{
    return reinterpret_cast<wchar_t*>(text);
}

// Our text as the text fields of Windows' records take it.
inline const wchar_t* RecordText(const char16_t* text)
{
    return WindowsText(text);
}

}  // namespace os
