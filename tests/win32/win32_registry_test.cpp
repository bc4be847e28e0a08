// The Win32 registry reads, against keys this test creates under HKCU and deletes again.
#include <windows.h>

#include <gtest/gtest.h>

#include "checkers/registry_read.h"
#include "platform/registry.h"
#include "platform/win32/wide.h"
#include "support/print_check_result.h"

namespace orvane {
namespace {

// Each test gets its own key under HKCU, named with the process id so that runs in other processes
// never share it. SetUp fills it with a default, plain, expandable, multi-string, long and DWORD
// value. TearDown removes the whole per-process key.
class Win32Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // The last part of the path is not ASCII, so every key name has to pass through to_wide
        // intact.
        sub_ = "Software\\OrvaneTest-" + std::to_string(GetCurrentProcessId()) + "\\键";
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(sub_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        set(L"", REG_SZ, L"默认值");
        set(L"Plain", REG_SZ, L"1.2.3");
        set(L"Expand", REG_EXPAND_SZ, L"%SystemRoot%\\system32");
        set(L"Multi", REG_MULTI_SZ, std::wstring(L"one\0two\0", 8));
        // 3000 wide characters, which is 6002 bytes with the terminating zero. That is far more
        // than the 16-byte buffer the query test offers.
        long_value_.assign(3000, L'长');
        set(L"Long", REG_SZ, long_value_);
        DWORD number = 7;
        // The DWORD is the one non-string value: the query test checks its type, and the checker
        // turns it into the system's error 222.
        RegSetValueExW(key_, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    }
    void TearDown() override {
        if (key_) RegCloseKey(key_);
        // The parent "OrvaneTest-<pid>" key goes, not only the 键 key below it, so nothing is left
        // under Software. key_ is closed first.
        RegDeleteTreeW(HKEY_CURRENT_USER, to_wide("Software\\OrvaneTest-" + std::to_string(GetCurrentProcessId())).c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, to_wide("Software\\OrvaneTest-" + std::to_string(GetCurrentProcessId())).c_str());
    }
    // The size counts the terminating zero. For "Multi" the 8 characters plus c_str's zero give 18
    // bytes, ending in the two zeros a multi-string needs.
    void set(const wchar_t* name, DWORD type, const std::wstring& text) {
        // Strings are stored with their terminating zero.
        ASSERT_EQ(RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // A registry_read item for `key`. A nullopt value asks for the key's default value.
    CheckItemConfig item(const std::string& key, std::optional<std::string> value) {
        CheckItemConfig i;
        i.id = "reg";
        i.category = "注册表";
        i.name = "读取";
        i.type = "registry_read";
        i.severity = "info";
        i.registry_key = key;
        i.registry_value = std::move(value);
        return i;
    }

    std::string sub_;
    HKEY key_ = nullptr;
    std::wstring long_value_;
};

TEST_F(Win32Registry, ReadsValuesThroughTheChecker) {
    RegistryReadChecker checker(system_registry());
    std::string long_text;
    // The same 3000 characters as long_value_, in UTF-8, as the checker's message holds them.
    for (int k = 0; k < 3000; ++k) long_text += "长";
    struct Case {
        std::string key;
        std::optional<std::string> value;
        std::string message;
    };
    // The short root name; one case also uses the long form HKEY_CURRENT_USER.
    const std::string hkcu = "HKCU\\" + sub_;
    const Case cases[] = {
        {hkcu, std::nullopt, "注册表值: 默认值"},
        {hkcu, "Plain", "注册表值: 1.2.3"},
        {"HKEY_CURRENT_USER\\" + sub_, "Plain", "注册表值: 1.2.3"},
        {hkcu, "Expand", "注册表值: %SystemRoot%\\system32"},  // not expanded
        {hkcu, "Multi", "注册表值: one\ntwo"},
        {hkcu, "Long", "注册表值: " + long_text},           // more than the first buffer holds
    };
    for (const auto& c : cases) {
        auto r = checker.check(item(c.key, c.value));
        EXPECT_EQ(r.status, CheckStatus::info) << c.key;
        EXPECT_EQ(r.message, c.message) << c.key << " " << c.value.value_or("(default)");
    }
}

TEST_F(Win32Registry, SystemKeysOfAllThreeRootsOpen) {
    const Registry& reg = system_registry();
    // For classes_root the empty subkey opens the root itself.
    for (auto [root, sub] : {std::pair{RegistryRoot::local_machine, "Software\\Microsoft\\Windows NT\\CurrentVersion"},
                             std::pair{RegistryRoot::current_user, "Software"},
                             std::pair{RegistryRoot::classes_root, ""}}) {
        auto opened = reg.open(root, sub);
        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<RegistryKey>>(opened)) << sub;
    }
}

TEST_F(Win32Registry, AnswersTheSystemsCodes) {
    const Registry& reg = system_registry();
    auto missing = reg.open(RegistryRoot::current_user, sub_ + "\\missing");
    ASSERT_TRUE(std::holds_alternative<RegistryErrorCode>(missing));
    EXPECT_EQ(std::get<RegistryErrorCode>(missing).code, 2u);

    auto opened = reg.open(RegistryRoot::current_user, sub_);
    auto& key = *std::get<std::unique_ptr<RegistryKey>>(opened);
    // A 16-byte buffer is too small, so the answer is RegistryMoreData with the full size: (3000 +
    // 1) * 2 = 6002 bytes.
    auto small = key.query("Long", 16);
    ASSERT_TRUE(std::holds_alternative<RegistryMoreData>(small));
    EXPECT_EQ(std::get<RegistryMoreData>(small).needed, (long_value_.size() + 1) * 2);
    auto none = key.query("NoSuchValue", 64);
    ASSERT_TRUE(std::holds_alternative<RegistryErrorCode>(none));
    EXPECT_EQ(std::get<RegistryErrorCode>(none).code, 2u);
    auto number = key.query("Number", 64);
    ASSERT_TRUE(std::holds_alternative<RegistryValue>(number));
    EXPECT_EQ(std::get<RegistryValue>(number).type, static_cast<std::uint32_t>(REG_DWORD));

    // The checker turns a missing value and a non-string value into the system's texts; the
    // texts themselves are the system's (Wine's differ from Windows'), so only their form is fixed.
    RegistryReadChecker checker(reg);
    auto r = checker.check(item("HKCU\\" + sub_, "NoSuchValue"));
    EXPECT_EQ(r.status, CheckStatus::info);
    EXPECT_TRUE(r.message.ends_with(" (os error 2)")) << r.message;
    auto t = checker.check(item("HKCU\\" + sub_, "Number"));
    EXPECT_TRUE(t.message.ends_with(" (os error 222)")) << t.message;
    // error_text puts the system's message before " (os error N)". The size check shows the
    // message part is not empty.
    std::string text = reg.error_text(5);
    EXPECT_TRUE(text.ends_with(" (os error 5)")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 5)").size());
}

}  // namespace
}  // namespace orvane
