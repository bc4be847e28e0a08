/*
 * Tests the registry-read checker against an in-memory registry that answers value queries the way
 * the system does. The fake also counts open keys, records every sub-key opened and logs every
 * buffer size queried. Each case builds a fresh FakeRegistry, runs one check and compares the
 * whole CheckResult. A failure to open or read still comes back as an info result whose message
 * carries the error text; only a missing registry_key gives an error result. A separate table
 * drives decode_registry_string directly over UTF-16LE byte strings made by utf16le.
 */
#include <gtest/gtest.h>

#include <map>

#include "checkers/registry_read.h"
#include "util/os_error.h"
#include "support/print_check_result.h"

namespace orvane {
namespace {

// Literals keep their inner NULs: the whole array but its terminator.
template <std::size_t N>
std::string utf16le(const char16_t (&lit)[N]);

// Writes each UTF-16 unit low byte first, so u"A" becomes the two bytes 0x41, 0x00. No terminator
// is added beyond what the view itself holds.
std::string utf16le(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

template <std::size_t N>
std::string utf16le(const char16_t (&lit)[N]) {
    // N - 1 drops only the literal's own terminator, so u"a\0b\0" keeps all four units. A view
    // built from the bare pointer would stop at the first NUL.
    return utf16le(std::u16string_view(lit, N - 1));
}

// Keys by (root, sub-key); values answer like the system: too small a buffer gets the size needed.
class FakeRegistry final : public Registry {
public:
    struct Value {
        std::uint32_t type;
        std::string data;
    };
    // Value maps are found by exact (root, sub-key) match; a pair that is absent makes open fail
    // with code 2.
    std::map<std::pair<RegistryRoot, std::string>, std::map<std::string, Value>> keys;
    // These members are mutable because open and query are const overrides. buffer_sizes logs
    // every size passed to query, open_keys counts live Key objects, and opened logs each sub-key
    // passed to open, whether found or not.
    mutable std::vector<std::size_t> buffer_sizes;
    mutable int open_keys = 0;
    mutable std::vector<std::string> opened;

    class Key final : public RegistryKey {
    public:
        // Holds references to the registry and to one key's value map, so the FakeRegistry must
        // outlive every Key it hands out. Construction and destruction keep open_keys balanced.
        Key(const FakeRegistry& r, const std::map<std::string, Value>& values) : r_(r), values_(values) {
            ++r_.open_keys;
        }
        ~Key() override { --r_.open_keys; }
        RegistryQueryAnswer query(std::string_view name, std::size_t size) const override {
            r_.buffer_sizes.push_back(size);
            auto it = values_.find(std::string(name));
            if (it == values_.end()) return RegistryErrorCode{2};
            // Asks for more room only when the data is strictly longer than the buffer. For
            // example, 6000 bytes against 2048 answers RegistryMoreData{6000}, while an exact fit
            // is returned whole.
            if (it->second.data.size() > size) return RegistryMoreData{it->second.data.size()};
            return RegistryValue{it->second.type, it->second.data};
        }

    private:
        const FakeRegistry& r_;
        const std::map<std::string, Value>& values_;
    };

    std::variant<std::unique_ptr<RegistryKey>, RegistryErrorCode> open(RegistryRoot root,
                                                                       std::string_view sub) const override {
        // Recorded before the lookup, so failed opens show up in opened too.
        opened.push_back(std::string(sub));
        auto it = keys.find({root, std::string(sub)});
        if (it == keys.end()) return RegistryErrorCode{2};
        return std::unique_ptr<RegistryKey>(std::make_unique<Key>(*this, it->second));
    }
    std::string error_text(std::uint32_t code) const override { return "text " + std::to_string(code); }
};

// Builds a registry_read item with severity info; key and value pass through as given, so either
// can be absent.
CheckItemConfig item(std::optional<std::string> key, std::optional<std::string> value) {
    CheckItemConfig i;
    i.id = "reg";
    i.category = "软件";
    i.name = "版本";
    i.type = "registry_read";
    i.severity = "info";
    i.registry_key = std::move(key);
    i.registry_value = std::move(value);
    return i;
}

const std::string kSub = "SOFTWARE\\Orvane";

FakeRegistry sample_registry() {
    FakeRegistry r;
    // The default value is stored under the empty name, which a check without registry_value
    // reads. Count holds four raw bytes of type 4 rather than a string type. Long needs 6000
    // bytes, more than the first buffer offered.
    auto& lm = r.keys[{RegistryRoot::local_machine, kSub}];
    lm["Version"] = {kRegSz, utf16le(u"1.2.3\0")};
    lm[""] = {kRegSz, utf16le(u"默认\0")};
    lm["Path"] = {kRegExpandSz, utf16le(u"%ProgramFiles%\\x\0")};
    lm["List"] = {kRegMultiSz, utf16le(u"a\0b\0\0")};
    lm["Count"] = {4, std::string("\x01\0\0\0", 4)};
    lm["Empty"] = {kRegSz, utf16le(u"\0")};
    lm["Long"] = {kRegSz, utf16le(std::u16string(3000, u'长'))};
    // The current-user value carries no terminating NUL, unlike the machine values above.
    r.keys[{RegistryRoot::current_user, kSub}]["Version"] = {kRegSz, utf16le(u"user")};
    r.keys[{RegistryRoot::classes_root, ".txt"}][""] = {kRegSz, utf16le(u"txtfile")};
    return r;
}

TEST(RegistryRead, Outcomes) {
    // Shorthand for an absent value name in the table below.
    const std::nullopt_t _ = std::nullopt;
    struct Case {
        std::optional<std::string> key, value;
        std::string message;
        std::string details;
    };
    // In every case, details is the key text, a backslash and the value name, with the name empty
    // when it is absent. Prefixes match case-sensitively and need their backslash. Of the long
    // forms, HKEY_CLASSES_ROOT is accepted, while the short HKCR and HKEY_USERS are not.
    const Case cases[] = {
        {"HKLM\\" + kSub, "Version", "注册表值: 1.2.3", "HKLM\\" + kSub + "\\Version"},
        {"HKEY_LOCAL_MACHINE\\" + kSub, "Version", "注册表值: 1.2.3", "HKEY_LOCAL_MACHINE\\" + kSub + "\\Version"},
        {"HKCU\\" + kSub, "Version", "注册表值: user", "HKCU\\" + kSub + "\\Version"},
        {"HKEY_CURRENT_USER\\" + kSub, "Version", "注册表值: user", "HKEY_CURRENT_USER\\" + kSub + "\\Version"},
        {"HKEY_CLASSES_ROOT\\.txt", _, "注册表值: txtfile", "HKEY_CLASSES_ROOT\\.txt\\"},
        {"HKLM\\" + kSub, _, "注册表值: 默认", "HKLM\\" + kSub + "\\"},
        {"HKLM\\" + kSub, "Path", "注册表值: %ProgramFiles%\\x", "HKLM\\" + kSub + "\\Path"},
        {"HKLM\\" + kSub, "List", "注册表值: a\nb", "HKLM\\" + kSub + "\\List"},
        {"HKLM\\" + kSub, "Empty", "注册表值: ", "HKLM\\" + kSub + "\\Empty"},
        {"HKLM\\" + kSub, "Count", "读取注册表: 读取注册表值失败: text 222", "HKLM\\" + kSub + "\\Count"},
        {"HKLM\\" + kSub, "Missing", "读取注册表: 读取注册表值失败: text 2", "HKLM\\" + kSub + "\\Missing"},
        {"HKLM\\SOFTWARE\\Nope", "V", "读取注册表: 打开注册表键失败: text 2", "HKLM\\SOFTWARE\\Nope\\V"},
        {"hklm\\" + kSub, "Version", "读取注册表: 注册表路径必须以 HKLM\\ 或 HKCU\\ 开头: hklm\\" + kSub,
         "hklm\\" + kSub + "\\Version"},
        {"HKLM" + kSub, "Version", "读取注册表: 注册表路径必须以 HKLM\\ 或 HKCU\\ 开头: HKLM" + kSub,
         "HKLM" + kSub + "\\Version"},
        {"HKCR\\.txt", _, "读取注册表: 注册表路径必须以 HKLM\\ 或 HKCU\\ 开头: HKCR\\.txt", "HKCR\\.txt\\"},
        {"HKEY_USERS\\S-1-5-18", _, "读取注册表: 注册表路径必须以 HKLM\\ 或 HKCU\\ 开头: HKEY_USERS\\S-1-5-18",
         "HKEY_USERS\\S-1-5-18\\"},
    };
    for (const auto& c : cases) {
        // A fresh registry per case keeps the counters and logs from carrying over between cases.
        auto reg = sample_registry();
        RegistryReadChecker checker(reg);
        auto i = item(c.key, c.value);
        EXPECT_EQ(checker.check(i), CheckResult::info(i, c.message, c.details)) << *c.key;
        // Zero open keys after every case, failures included, shows that each key the checker
        // opened was released.
        EXPECT_EQ(reg.open_keys, 0) << "key left open: " << *c.key;
    }

    auto reg = sample_registry();
    RegistryReadChecker checker(reg);
    // Without a key the result is an error result, not an info one.
    EXPECT_EQ(checker.check(item(_, "V")), CheckResult::error(item(_, "V"), "缺少 registry_key 参数"));
}

TEST(RegistryRead, TheSubKeyIsTheRestAfterThePrefix) {
    auto reg = sample_registry();
    RegistryReadChecker checker(reg);
    (void)checker.check(item("HKLM\\", "V"));
    (void)checker.check(item("HKEY_CURRENT_USER\\A\\B\\", "V"));
    EXPECT_EQ(reg.opened, (std::vector<std::string>{"", "A\\B\\"}));
}

TEST(RegistryRead, ALongValueGrowsTheBufferToTheSizeAsked) {
    auto reg = sample_registry();
    RegistryReadChecker checker(reg);
    auto i = item("HKLM\\" + kSub, "Long");
    std::string expected;
    for (int k = 0; k < 3000; ++k) expected += "长";
    EXPECT_EQ(checker.check(i).message, "注册表值: " + expected);
    // 3000 characters of two bytes each make 6000. The first query offers 2048, the fake answers
    // that 6000 are needed, and the second query uses exactly that size.
    EXPECT_EQ(reg.buffer_sizes, (std::vector<std::size_t>{2048, 6000}));
}

TEST(RegistryRead, DecodesUtf16) {
    struct Case {
        std::uint32_t type;
        std::string data;
        std::string text;
    };
    // REG_SZ drops every trailing NUL. REG_MULTI_SZ drops the empty strings at the end, so "\0\0"
    // decodes to nothing. Each unpaired surrogate becomes the UTF-8 replacement character. The
    // literal is split after \xD800 so the hex escape does not swallow the b.
    const Case cases[] = {
        {kRegSz, utf16le(u"ab\0\0\0"), "ab"},
        {kRegSz, utf16le(u"a\0b\0"), std::string("a\0b", 3)},  // only REG_MULTI_SZ turns inner NULs into lines
        {kRegMultiSz, utf16le(u"one\0two\0three\0\0"), "one\ntwo\nthree"},
        {kRegMultiSz, utf16le(u"\0\0"), ""},
        {kRegSz, utf16le(u"x") + "\x41", "x"},                          // odd last byte ignored
        {kRegSz, utf16le(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80"},          // a surrogate pair
        {kRegSz, utf16le(u"a\xD800" u"b\xDC00"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},  // unpaired halves
        {kRegSz, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_registry_string(c.type, c.data), c.text);
}

#ifndef _WIN32
// Linux keeps no registry; the Windows one has its own tests.
TEST(RegistryRead, ThisSystemHasNoRegistry) {
    // Outside Windows, opening a key in the system registry fails with the ENOSYS text, which
    // still reaches the caller as an info result.
    RegistryReadChecker checker(system_registry());
    auto i = item("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName");
    EXPECT_EQ(checker.check(i),
              CheckResult::info(i, "读取注册表: 打开注册表键失败: " + os_error_text(ENOSYS),
                                "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProductName"));
}
#endif

}  // namespace
}  // namespace orvane
