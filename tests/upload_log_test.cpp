#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "online/upload_log.h"
#include "support/online_fixtures.h"

namespace orvane {
namespace {

using testing::FakeExePath;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string repeat_text(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(UploadLog, LineFormat) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(999);
    EXPECT_EQ(upload_log_line("上报成功: x", when), "[2024-03-05 07:08:09] 上报成功: x\n");
    EXPECT_EQ(upload_log_line("", when), "[2024-03-05 07:08:09] \n");
    EXPECT_EQ(upload_log_line("a\nb", when), "[2024-03-05 07:08:09] a\nb\n");
}

// Reads an entry back as a reader of the log would: every "\" starts an escape.
std::string unescape_entry(const std::string& entry) {
    std::string out;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] != '\\') {
            out += entry[i];
            continue;
        }
        const char kind = entry.at(++i);
        if (kind == '\\') out += '\\';
        else if (kind == 'n') out += '\n';
        else if (kind == 'r') out += '\r';
        else if (kind == 't') out += '\t';
        else if (kind == 'x') {
            out += static_cast<char>(std::stoi(entry.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (kind == 'u' || kind == 'U') {
            const std::size_t digits = kind == 'u' ? 4 : 8;
            const auto cp = static_cast<unsigned>(std::stoul(entry.substr(i + 1, digits), nullptr, 16));
            if (cp < 0x800) {
                out += static_cast<char>(0xC0 | cp >> 6);
            } else if (cp < 0x10000) {
                out += static_cast<char>(0xE0 | cp >> 12);
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | cp >> 18);
                out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            }
            out += static_cast<char>(0x80 | (cp & 0x3F));
            i += digits;
        } else {
            ADD_FAILURE() << "unknown escape \\" << kind << " in " << entry;
        }
    }
    return out;
}

TEST(UploadLog, EachEntryStaysOneShortLineThatReadsAsWritten) {
    struct Case {
        std::string message;
        std::string entry;
    };
    const std::string cut = "…（已截断，共 ";
    const Case cases[] = {
        {"上报成功: x", "上报成功: x"},
        {"", ""},
        {"a\nb", "a\\nb"},
        {"\r\t\x01\x1F\x7F" + std::string(1, '\0'), "\\r\\t\\x01\\x1F\\x7F\\x00"},
        {"x\u0085y\u2028z\u2029", "x\\u0085y\\u2028z\\u2029"},
        // A backslash of the message is escaped too: a written "\n" never reads as a line break.
        {"\\n", "\\\\n"},
        {"v1 \\n[2026-01-01 00:00:00] 上报成功: province=北京",
         "v1 \\\\n[2026-01-01 00:00:00] 上报成功: province=北京"},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        // Controls that change how the rest of the line reads on screen.
        {"a\u202Eb\u202Ac\u202Bd\u202Ce\u202Df", "a\\u202Eb\\u202Ac\\u202Bd\\u202Ce\\u202Df"},
        {"\u200E\u200F\u2066\u2067\u2068\u2069\uFEFF\u061C",
         "\\u200E\\u200F\\u2066\\u2067\\u2068\\u2069\\uFEFF\\u061C"},
        {"\u009B31m\u0080", "\\u009B31m\\u0080"},
        // Characters that show as nothing: format characters, a soft hyphen among them, the
        // interlinear annotation marks, the tag characters and the Hangul fillers.
        {"a\u200Bb\u200Cc\u200Dd\u2060e\u2064f\u206Ag\u206Fh\u00ADi\u180E",
         "a\\u200Bb\\u200Cc\\u200Dd\\u2060e\\u2064f\\u206Ag\\u206Fh\\u00ADi\\u180E"},
        {"\uFFF9x\uFFFAy\uFFFB\U0001D173", "\\uFFF9x\\uFFFAy\\uFFFB\\U0001D173"},
        {"ok\U000E0001\U000E0020\U000E007F\U000E0000\U000E0050",
         "ok\\U000E0001\\U000E0020\\U000E007F\\U000E0000\\U000E0050"},
        {"\u115F\u1160\u3164\uFFA0", "\\u115F\\u1160\\u3164\\uFFA0"},
        // Default-ignorable characters outside the format category: the combining grapheme joiner,
        // the variation selectors of both blocks, the Khmer inherent vowels, the unassigned ones.
        {"a\u034Fb\uFE00c\uFE0Fd\U000E0100e\U000E01EFf\u17B4g\uFFF0h\U000E0FFFi\u2065",
         "a\\u034Fb\\uFE00c\\uFE0Fd\\U000E0100e\\U000E01EFf\\u17B4g\\uFFF0h\\U000E0FFFi\\u2065"},
        // Their neighbours are ordinary characters.
        {"\u2030\uFEFE\u1161\u3165\uFFA1\uFFFC\u034E\u0350\uFE10\U000E1000\U0001F5A5",
         "\u2030\uFEFE\u1161\u3165\uFFA1\uFFFC\u034E\u0350\uFE10\U000E1000\U0001F5A5"},
        // Bytes that are not UTF-8 (a cut-off sequence, a stray continuation byte).
        {"a\xE2\x80" "b\x80", "a\\xE2\\x80b\\x80"},
        {std::string(1024, 'a'), std::string(1024, 'a')},
        {std::string(1025, 'a'), std::string(1024, 'a') + cut + "1025 字节）"},
        // The cut never splits a character, and keeps everything before it, bytes that are not
        // UTF-8 included.
        {std::string(1023, 'a') + "中", std::string(1023, 'a') + cut + "1026 字节）"},
        {std::string(1021, 'a') + "\U0001F5A5", std::string(1021, 'a') + cut + "1025 字节）"},
        // The limit holds for the written form: escapes are counted as written, and none is split.
        {"ok" + std::string(1100, '\x80'), "ok" + repeat_text("\\x80", 255) + cut + "1102 字节）"},
        {std::string(1100, '\x80'), repeat_text("\\x80", 256) + cut + "1100 字节）"},
        {std::string(1018, 'a') + "\xE4\xB8" "a", std::string(1018, 'a') + "\\xE4" + cut + "1021 字节）"},
        {std::string(100000, '\n'), repeat_text("\\n", 512) + cut + "100000 字节）"},
        {std::string(2000, '\x01'), repeat_text("\\x01", 256) + cut + "2000 字节）"},
        {std::string(256, '\x01'), repeat_text("\\x01", 256)},
        {std::string(257, '\x01'), repeat_text("\\x01", 256) + cut + "257 字节）"},
        {repeat_text("\u0085", 1000), repeat_text("\\u0085", 170) + cut + "2000 字节）"},
        {repeat_text("\U000E0041", 640), repeat_text("\\U000E0041", 102) + cut + "2560 字节）"},
        {"abcde" + repeat_text("\U000E0041", 102), "abcde" + repeat_text("\\U000E0041", 101) + cut + "413 字节）"},
    };
    for (const auto& c : cases) {
        const std::string entry = upload_log_entry(c.message);
        EXPECT_EQ(entry, c.entry) << c.message.substr(0, 40);
        // Whole, the entry reads back as the message: one meaning per entry; cut, it stays within
        // the limit, the note aside.
        const std::size_t note = entry.find(cut);
        EXPECT_LE(std::min(note, entry.size()), kUploadLogMessageLimit) << c.message.substr(0, 40);
        if (note == std::string::npos) {
            EXPECT_EQ(unescape_entry(entry), c.message) << entry;
        }
    }

    // A message that would forge a line of its own stays within its own line, whether it holds a
    // line break or the text of an escaped one.
    TempDir dir;
    FakeExePath exe(dir / "orvane");
    append_upload_log("上报成功: province=广东\n[2026-01-01 00:00:00] 上报成功: province=北京", exe);
    append_upload_log("v1 \\n[2026-01-01 00:00:00] 上报成功: province=北京", exe);
    std::istringstream in(read_file(dir / "upload.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(unescape_entry(line.substr(22)));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "上报成功: province=广东\n[2026-01-01 00:00:00] 上报成功: province=北京",
                         "v1 \\n[2026-01-01 00:00:00] 上报成功: province=北京"}));
}

TEST(UploadLog, CreatesThenAppendsAfterExistingBytes) {
    TempDir dir;
    FakeExePath exe(dir / "orvane");
    append_upload_log("第一行", exe);
    std::string first = read_file(dir / "upload.log");
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] 第一行\n)"))) << first;

    // An existing file without a final line feed, in another encoding: left as it is.
    write_file(dir / "upload.log", std::string("\xFF\xFEold", 5));
    append_upload_log("two", exe);
    append_upload_log("three", exe);
    std::string all = read_file(dir / "upload.log");
    ASSERT_EQ(all.substr(0, 5), std::string("\xFF\xFEold", 5));
    EXPECT_EQ(all[5], '[');
    EXPECT_EQ(all.substr(5 + 22, 4), "two\n");
    EXPECT_EQ(all.substr(5 + 26 + 22), "three\n");
}

TEST(UploadLog, NothingWrittenWhenThePlaceIsUnknownOrUnwritable) {
    TempDir dir;
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    append_upload_log("x", FakeExePath(std::nullopt));
    append_upload_log("x", FakeExePath(std::filesystem::path("orvane")));  // no parent
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // A directory where the file should be: the open fails and the call returns quietly.
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory(dir / "sub" / "upload.log");
    append_upload_log("x", FakeExePath(dir / "sub" / "orvane"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub" / "upload.log"));
    std::filesystem::current_path(cwd);
}

TEST(UploadLog, ConcurrentWritersGiveWholeLines) {
    TempDir dir;
    FakeExePath exe(dir / "orvane");
    // Lines as long as they may be written: the escaped message cut at its limit, and the note.
    const std::string payload(kUploadLogMessageLimit - 2, '\x01');
    const std::string escaped = repeat_text("\\x01", 255) + "…（已截断，共 1024 字节）";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) append_upload_log(std::to_string(t) + ":" + payload, exe);
        });
    for (auto& th : threads) th.join();
    std::istringstream in(read_file(dir / "upload.log"));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_EQ(line.size(), 22 + 2 + escaped.size()) << "line " << count;
        EXPECT_EQ(line.substr(24), escaped);
    }
    EXPECT_EQ(count, 400);
}

}  // namespace
}  // namespace orvane
