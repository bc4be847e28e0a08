// Narrow output in Windows code pages: our decoder, and the process's own ANSI code page (936 when
// the test runs with a Chinese locale).
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/ansi_decoder.h"
#include "platform/process_runner.h"
#include "platform/win32/code_page_decoder.h"

namespace orvane {
namespace {

TEST(Win32CodePage, DecodesCodePage936AndReplacesWhatItDoesNotDefine) {
    CodePageDecoder gbk(936);
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"\xD6\xD0\xCE\xC4", "中文"},
        {"Reply from 127.0.0.1: \xC7\xEB\xC7\xF3\xB3\xAC\xCA\xB1", "Reply from 127.0.0.1: 请求超时"},
        {"", ""},
        {"ab\xFF", "ab\xEF\xBF\xBD"},              // 0xFF is no character
        {"\xD6", "\xEF\xBF\xBD"},                  // a lead byte cut off at the end
        {"\xD6\xD0\xFF\xCE\xC4", "中\xEF\xBF\xBD文"},
    };
    for (const auto& c : cases) EXPECT_EQ(gbk.decode(c.bytes), c.text) << c.text;

    // UTF-8 as the code page: bytes taken as UTF-8, invalid ones replaced.
    CodePageDecoder utf8(CP_UTF8);
    EXPECT_EQ(utf8.decode("中\xFF"), "中\xEF\xBF\xBD");
}

TEST(Win32CodePage, TheSystemDecoderUsesTheProcesssAnsiCodePage) {
    if (GetACP() != 936) GTEST_SKIP() << "ANSI code page " << GetACP() << ", not 936";
    EXPECT_EQ(system_ansi_decoder().decode("\xD6\xD0\xCE\xC4"), "中文");

    // A child started by the runner has the same code pages.
    ProcessRequest r;
    r.program = ORVANE_TEST_BIN_DIR "/helper_emit.exe";
    r.args = {"code-pages"};
    auto out = system_process_runner().run(r);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->stdout_bytes, "936 936");
}

}  // namespace
}  // namespace orvane
