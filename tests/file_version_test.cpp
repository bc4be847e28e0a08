/*
 * Tests the check that reports a file's version. First, a streaming scanner that finds the first
 * non-blank line of UTF-8 text must give the same line and validity however its input is split
 * across feed calls. Then, on non-Windows systems only, the whole check runs against real files,
 * links, devices and FIFOs, and each result's status, message, details, id and severity are
 * compared. Last, the formatting of the four version numbers is checked. The scanner is always
 * driven as feed (any number of times), then finish, then valid and line.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>

#include "checkers/file_version.h"
#include "support/pe_fixture.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// --- The first non-blank line, fed in pieces -------------------------------------------------

struct LineCase {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* what;
    std::string text;
    // Whether the scanner must accept the bytes it examines as well-formed UTF-8.
    bool valid;
    // The expected first non-blank line with its surrounding blanks trimmed, or nullopt when every
    // line is blank; it is only compared when valid is true.
    std::optional<std::string> line;
};

// The cases after the middle comment fix where checking stops: a bad or cut sequence after the
// first non-blank line's line feed is never seen, while one inside that line, in a blank line
// before it, or cut at the very end makes the text invalid.
const LineCase kLineCases[] = {
    {"empty", "", true, std::nullopt},
    {"blank lines only", " \n\t\r\n\xE3\x80\x80\n", true, std::nullopt},
    {"version after blank lines", "\n   \n  1.2.3  \r\nnext\n", true, "1.2.3"},
    {"no final line feed", "  last", true, "last"},
    {"inner blanks kept", "\t\xE3\x80\x80版本 2.0\xE3\x80\x80\r\n", true, "版本 2.0"},
    {"other White_Space trimmed", "\xC2\x85\xC2\xA0\xE2\x80\xA8x\xE2\x80\x89\n", true, "x"},
    {"NEL and LS do not end a line", "a\xC2\x85" "b\xE2\x80\xA8" "c\nd", true, "a\xC2\x85" "b\xE2\x80\xA8" "c"},
    {"byte order mark is not blank", "\xEF\xBB\xBF" "1.0\n", true, "\xEF\xBB\xBF" "1.0"},
    {"NUL is not blank", std::string("\n\0\n", 3), true, std::string("\0", 1)},
    {"four-byte characters", "\n\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\n", true, "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
    // Nothing after the first non-blank line is looked at.
    {"bad byte after the line", "ok\n\xFF", true, "ok"},
    {"sequence cut after the line", "ok\n\xE4\xB8", true, "ok"},
    {"bad byte inside the line", "o\xFFk\n", false, std::nullopt},
    {"bad byte in a blank line before it", " \xFF\nok\n", false, std::nullopt},
    {"sequence cut at the end", "ok\xE4\xB8", false, std::nullopt},
    {"lone continuation byte", "\x80", false, std::nullopt},
    {"surrogate", "\xED\xA0\x80", false, std::nullopt},
    {"overlong", "\xC0\xAF", false, std::nullopt},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, std::nullopt},
    {"lead byte followed by ASCII", "\xE4" "ab", false, std::nullopt},
};

// Runs one split of a case on a fresh scanner. finish is called before any result is read, so a
// sequence still open at the end counts as cut. The how label names the split in the failure
// message.
void expect_scan(const LineCase& c, const std::function<void(FirstNonBlankLine&)>& feed, const std::string& how) {
    FirstNonBlankLine s;
    feed(s);
    s.finish();
    EXPECT_EQ(s.valid(), c.valid) << how;
    if (c.valid) {
        // Only checked for valid cases, because an invalid text has no line to compare.
        EXPECT_EQ(s.line(), c.line) << how;
    }
}

// Every case must give the same answer whole, byte by byte, and split into three pieces at every
// pair of cut points.
TEST(FirstNonBlankLine, SameAnswerHoweverTheTextIsCut) {
    for (const auto& c : kLineCases) {
        SCOPED_TRACE(c.what);
        const std::string& t = c.text;
        expect_scan(c, [&](FirstNonBlankLine& s) { s.feed(t); }, "whole");
        expect_scan(c, [&](FirstNonBlankLine& s) {
            // One byte per call splits each multi-byte character and each CR LF pair across calls.
            for (char ch : t) s.feed(std::string_view(&ch, 1));
        }, "byte by byte");
        // For n bytes this gives (n+1)(n+2)/2 splits, so 21 for a 5-byte text. Pieces can be empty
        // when cut is 0, cut2 equals cut, or cut2 is the size, so an empty feed must change
        // nothing.
        for (std::size_t cut = 0; cut <= t.size(); ++cut)
            for (std::size_t cut2 = cut; cut2 <= t.size(); ++cut2)
                expect_scan(c, [&](FirstNonBlankLine& s) {
                    s.feed(std::string_view(t).substr(0, cut));
                    s.feed(std::string_view(t).substr(cut, cut2 - cut));
                    s.feed(std::string_view(t).substr(cut2));
                }, "cut at " + std::to_string(cut) + " and " + std::to_string(cut2));
    }
}

// --- The check, on real files ------------------------------------------------------------------

CheckItemConfig item(std::optional<std::string> file_path) {
    // Builds a file_version item for the given path. No expected message contains on_fail_message,
    // so a result that used it would fail every case.
    CheckItemConfig i;
    i.id = "fv";
    i.category = "VDI";
    i.name = "客户端版本";
    i.type = "file_version";
    i.severity = "warning";
    i.file_path = std::move(file_path);
    i.on_fail_message = "never used";
    return i;
}

// Uses the system file access and version reader, so every case touches the real filesystem.
CheckResult run(const CheckItemConfig& i) {
    return FileVersionChecker(system_file_access(), system_file_version_reader()).check(i);
}

// Returns the bytes of a test PE image built with the given version pair. plus selects the PE32+
// layout.
std::string pe(std::optional<std::pair<std::uint32_t, std::uint32_t>> version, bool plus = false) {
    test::PeOptions o;
    o.version = version;
    o.pe32_plus = plus;
    return test::build_pe(o).bytes;
}

const std::string kBadUtf8 = "文件已存在，但无法读取内容: 读取文件失败: stream did not contain valid UTF-8";

#ifndef _WIN32
// Linux paths, links, a FIFO and texts; the Windows reader has its own tests.
TEST(FileVersionCheck, ResultsForRealFiles) {
    ScratchDir dir;
    const std::string d = dir.path().string();
    // A large text: its line first, then several read buffers (64 KiB) of text, with a three-byte
    // character across the first buffer boundary.
    std::string large = "\r\n  large-first  \n";
    // The first line ends early. Padding with 'a' to 65535 bytes places the first three-byte
    // filler character at bytes 65535 to 65537, across the 65536-byte buffer boundary.
    large.resize(65535, 'a');
    while (large.size() < 300000) large += "填充 text ";
    // Adds a lone lead byte at the very end, far past the first line.
    const std::string large_bad = large + "\xC3";
    // One line of exactly the read limit, and one byte more.
    const std::string at_limit(kFirstLineReadLimit, 'a');
    const std::string over_limit = at_limit + "\n";
    // limit−1 line feeds put "ab" at bytes limit−1 and limit, so the non-blank line starts inside
    // the limit but cannot end there.
    const std::string blank_then_over = std::string(kFirstLineReadLimit - 1, '\n') + "ab";
    const std::string kNotRegular = "文件已存在，但无法读取内容: 读取文件失败: 不是普通文件";
    const std::string kTooLong = "文件已存在，但无法读取内容: 读取文件失败: 文件开头 1048576 字节内没有完整的一行";

    struct Case {
        const char* what;
        std::function<std::optional<std::string>()> make;  // the file_path to check
        CheckStatus status;
        std::string message;  // "{}" stands for the path
        // When true, details must be "文件: " followed by the path; otherwise details must be
        // absent.
        bool details;
    };
    // Captures name and bytes by value so that each file is written only when its case runs, in
    // table order.
    auto file = [&](const char* name, std::string bytes) {
        return [&dir, name, bytes] { return std::optional<std::string>(dir.write(name, bytes).string()); };
    };
    // Returns a fixed path and creates nothing.
    auto path = [&](std::string p) { return [p] { return std::optional<std::string>(p); }; };
    // Write end kept open by the fed-FIFO case; it is closed only after every case has run.
    int fifo_writer = -1;
    const Case cases[] = {
        {"no file_path", [] { return std::nullopt; }, CheckStatus::error, "缺少 file_path 参数", false},
        {"missing file", path(d + "/missing.exe"), CheckStatus::fail, "文件不存在: {}", false},
        {"empty path", path(""), CheckStatus::fail, "文件不存在: ", false},
        {"missing parent", path(d + "/no/such/app.exe"), CheckStatus::fail, "文件不存在: {}", false},
        {"link loop",
         [&] {
             // Two links that point at each other cannot be resolved, and the check reports this
             // as a missing file.
             fs::create_symlink(dir.path() / "loop_b", dir.path() / "loop_a");
             fs::create_symlink(dir.path() / "loop_a", dir.path() / "loop_b");
             return std::optional<std::string>(d + "/loop_a");
         },
         CheckStatus::fail, "文件不存在: {}", false},
        {"PE32 with a version", file("a.exe", pe({{0x000A0000, 0x4A610001}})), CheckStatus::info,
         "文件版本: 10.0.19041.1", true},
        {"PE32+ with the largest numbers", file("b.dll", pe({{0xFFFFFFFF, 0xFFFF0000}}, true)), CheckStatus::info,
         "文件版本: 65535.65535.65535.0", true},
        {"only the least significant word set", file("ls.exe", pe({{0, 7}})), CheckStatus::info,
         "文件版本: 0.0.0.7", true},
        {"link to a PE",
         [&] {
             // The version comes from the link's target, while the expected message and details
             // use the link's own path.
             auto target = dir.write("target.exe", pe({{0x00020003, 0x00040005}}));
             fs::create_symlink(target, dir.path() / "link.exe");
             return std::optional<std::string>(d + "/link.exe");
         },
         CheckStatus::info, "文件版本: 2.3.4.5", true},
        {"PE without a version", file("c.exe", pe(std::nullopt)), CheckStatus::info, kBadUtf8, true},
        {"PE with version 0.0.0.0", file("z.exe", pe({{0, 0}})), CheckStatus::info, kBadUtf8, true},
        {"text with a version line", file("v.txt", "\n   \n  3.1.4  \r\nnext\n"), CheckStatus::info,
         "文件内容: 3.1.4", true},
        {"empty file", file("e.txt", ""), CheckStatus::info, "文件已存在，但无法读取内容: 文件内容为空", true},
        {"blank lines", file("b.txt", "\r\n \t\n\xE3\x80\x80\n"), CheckStatus::info,
         "文件已存在，但无法读取内容: 文件内容为空", true},
        {"large text", file("large.txt", large), CheckStatus::info, "文件内容: large-first", true},
        // The bad byte lies far after the line, and is never read.
        {"large text with a bad last byte", file("large_bad.txt", large_bad), CheckStatus::info,
         "文件内容: large-first", true},
        {"a line of the read limit", file("at.txt", at_limit), CheckStatus::info, "文件内容: " + at_limit, true},
        {"a line feed past the read limit", file("over.txt", over_limit), CheckStatus::info, kTooLong, true},
        {"blank lines up to the read limit", file("blank.txt", blank_then_over), CheckStatus::info, kTooLong,
         true},
        {"endless zeros", path("/dev/zero"), CheckStatus::info, kNotRegular, true},
        {"endless random bytes", path("/dev/urandom"), CheckStatus::info, kNotRegular, true},
        {"an empty device", path("/dev/null"), CheckStatus::info, kNotRegular, true},
        {"directory", path(d), CheckStatus::info,
         "文件已存在，但无法读取内容: 读取文件失败: Is a directory (os error 21)", true},
        {"FIFO without a writer",
         [&] {
             auto p = dir.path() / "fifo";
             // A FIFO nobody writes to must still be answered as not regular, without the check
             // blocking.
             EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
             return std::optional<std::string>(p.string());
         },
         CheckStatus::info, kNotRegular, true},
        {"FIFO with a writer that never stops",
         [&] {
             auto p = dir.path() / "fifo_fed";
             EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
             // Held open for writing (non-blocking needs a reader: open read-write instead).
             fifo_writer = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
             EXPECT_GE(fifo_writer, 0);
             // A complete line is waiting in the pipe, yet the expected answer is still
             // kNotRegular.
             EXPECT_EQ(::write(fifo_writer, "x\n", 2), 2);
             return std::optional<std::string>(p.string());
         },
         CheckStatus::info, kNotRegular, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // make runs here, so files, links and FIFOs are created just before their own check.
        const auto p = c.make();
        const CheckResult r = run(item(p));
        std::string expected = c.message;
        // Only the first "{}" is replaced. The no-file_path case has none and no details, so *p is
        // never read when p is empty.
        if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, *p);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, expected);
        // *p is only evaluated when details are expected, and every such case has a path.
        EXPECT_EQ(r.details, c.details ? std::optional<std::string>("文件: " + *p) : std::nullopt);
        EXPECT_EQ(r.id, "fv");
        EXPECT_EQ(r.severity, "warning");
    }
    // Closing the write end once all cases are done releases the fed FIFO.
    if (fifo_writer >= 0) ::close(fifo_writer);
}
#endif

TEST(FileVersionCheck, FormatsTheFourNumbers) {
    EXPECT_EQ(format_file_version({0x00010002, 0x00030004}), "1.2.3.4");
    EXPECT_EQ(format_file_version({0x00000000, 0x00000000}), std::nullopt);
    EXPECT_EQ(format_file_version({0x00010000, 0x00000000}), "1.0.0.0");
}

}  // namespace
}  // namespace orvane
