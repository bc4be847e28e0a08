// The rules of Windows paths that need no system: what a failed open says about existence, and the
// long form of a full path.
#include <gtest/gtest.h>

#include "platform/windows_paths.h"

namespace orvane {
namespace {

TEST(WindowsPaths, WhatAFailedOpenSaysAboutExistence) {
    using M = OpenFailureMeaning;
    const struct {
        unsigned long code;
        M meaning;
    } cases[] = {
        {2, M::missing},     // no such file
        {3, M::missing},     // no such folder
        {15, M::missing},    // no such drive
        {53, M::missing},    // no such network server
        {67, M::missing},    // no such share
        {32, M::exists},     // held without sharing: the paging file
        {1920, M::exists},   // an app execution alias under WindowsApps
        {5, M::failed},      // access denied
        {123, M::failed},    // an invalid name
        {1921, M::failed},   // a loop of links
        {21, M::failed},     // the device is not ready (an empty card reader)
        {0, M::failed},
    };
    for (const auto& c : cases) EXPECT_EQ(open_failure_meaning(c.code), c.meaning) << c.code;
}

TEST(WindowsPaths, TheLongFormOfAFullPath) {
    const struct {
        const wchar_t* path;
        const wchar_t* long_form;
    } cases[] = {
        {L"C:\\Users\\a\\file.txt", L"\\\\?\\C:\\Users\\a\\file.txt"},
        {L"d:\\", L"\\\\?\\d:\\"},
        {L"\\\\server\\share\\dir", L"\\\\?\\UNC\\server\\share\\dir"},
        // Already a device path: unchanged.
        {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
        {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\.\\NUL", L"\\\\.\\NUL"},
        {L"\\??\\C:\\x", L"\\??\\C:\\x"},
        // Not a full path: unchanged.
        {L"relative\\x", L"relative\\x"},
        {L"C:relative", L"C:relative"},
        {L"\\rooted", L"\\rooted"},
        {L"", L""},
        {L"NUL", L"NUL"},
    };
    for (const auto& c : cases) EXPECT_EQ(long_path_form(c.path), c.long_form);
}

}  // namespace
}  // namespace orvane
