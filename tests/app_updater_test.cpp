/*
 * Tests the app updater against a local TLS ScriptedServer: the update check's answers, manifest
 * fetch failures, successful downloads, how the download address is built, refusals and size
 * limits, and on non-Windows systems the cleanup of temporary download files in forked children.
 * The fixture points the manifest address at the server and the program path at a file name inside
 * a temporary directory, so a download lands there and files_in lists what is left. Error texts
 * are compared verbatim, so a change of wording in the updater breaks these tests.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "online/app_updater.h"
#include "platform/os_file.h"
#include "support/online_fixtures.h"
#include "support/scripted_server.h"
#include "support/test_certificates.h"

namespace orvane {
namespace {

using test::Reply;
using test::ScriptedServer;
using test::TestCertificates;
using testing::FakeExePath;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const TestCertificates& certificates() { return test::shared_test_certificates(); }

// Lower-case hex, high nibble first: the byte 0xAB becomes "ab"; a digest gives 64 characters.
std::string sha256_hex(const std::string& bytes) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    std::string s;
    for (unsigned char c : md) {
        s += "0123456789abcdef"[c >> 4];
        s += "0123456789abcdef"[c & 15];
    }
    return s;
}

// The bytes cycle through 23 values from `seed` (i = 23 is `seed` again), so with one seed a
// shorter program is a prefix of a longer one.
std::string program_bytes(std::size_t n, char seed = 'a') {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
    return s;
}

// Nothing is escaped: JSON escapes are passed in as text (as "\\t"), and `more` must begin with a
// comma. manifest_json("1.0.2", "new.exe") gives {"version":"1.0.2","filename":"new.exe"}.
std::string manifest_json(const std::string& version, const std::string& filename, const std::string& more = "") {
    return R"({"version":")" + version + R"(","filename":")" + filename + "\"" + more + "}";
}

// Names in the program's directory, the program itself excepted.
std::vector<std::string> files_in(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // Sorted so comparisons with expected vectors do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

class UpdateTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so `dir` exists before `exe` takes a path inside it.
    UpdateTest() : server(certificates().trusted_leaf()), exe(dir / "orvane.exe") {
        context.exe = &exe;
        // The client needs the extra CA file to accept the server's test certificate.
        context.extra_ca_file = certificates().ca_file();
        section.enabled = true;
        section.manifest_url = server.url("/updates/latest.json");
    }

    // `name` is the route the download address must reach, which is the file name as encoded in
    // the address.
    void serve(const std::string& manifest, const std::string& program, const std::string& name = "new.exe") {
        server.route("/updates/latest.json", Reply::response(200, "Content-Type: application/json\r\n", manifest));
        server.route("/updates/" + name, Reply::response(200, "", program));
    }

    std::string check_json() { return to_json(check_app_update(section, context)).dump(); }

    TempDir dir;
    ScriptedServer server;
    FakeExePath exe;
    UpdateContext context;
    AppUpdateConfig section;
};

// ---- update check ----

TEST_F(UpdateTest, CheckAnswersWithoutAManifest) {
    const std::string nulls = R"("latest_version":null,"filename":null,"size":null,"notes":null,)";
    // With no update section the check still answers, with the current version and four null
    // fields.
    EXPECT_EQ(to_json(check_app_update(std::nullopt, context)).dump(),
              R"({"has_update":false,"current_version":"1.0.1",)" + nulls + R"("message":"未配置程序更新地址"})");
    section.enabled = false;
    // When disabled, the blank address is never looked at: the disabled message comes first.
    section.manifest_url = " ";
    EXPECT_EQ(check_json(), R"({"has_update":false,"current_version":"1.0.1",)" + nulls + R"("message":"程序更新检查未启用"})");
    section.enabled = true;
    // An address of only white space, U+3000 and U+00A0 among it, counts as not configured, and no
    // connection is made.
    section.manifest_url = " \t\u3000\u00A0\n";
    EXPECT_EQ(check_json(), R"({"has_update":false,"current_version":"1.0.1",)" + nulls + R"("message":"程序更新地址未配置"})");
    EXPECT_EQ(server.connections(), 0);
    section.manifest_url = server.url("/updates/latest.json");
    // A failed fetch is not an error of the check: it answers has_update false with the failure in
    // its message.
    server.route("/updates/latest.json", Reply::response(404, "", "{}"));
    EXPECT_EQ(check_json(), R"({"has_update":false,"current_version":"1.0.1",)" + nulls +
                                R"("message":"检查更新失败: 版本清单返回 HTTP 404 Not Found"})");
}

TEST_F(UpdateTest, CheckComparesTheManifestVersion) {
    server.route("/updates/latest.json",
                 Reply::response(200, "", R"({"version":"1.0.2","filename":"new.exe","size":123,"sha256":"ab","notes":"修复"})"));
    section.manifest_url = "  " + section.manifest_url + " ";  // reaches the client as stored
    EXPECT_EQ(check_json(), R"({"has_update":true,"current_version":"1.0.1","latest_version":"1.0.2",)"
                            R"("filename":"new.exe","size":123,"notes":"修复","message":"发现新版本 v1.0.2（当前 v1.0.1）"})");

    struct Case {
        const char* version;
        bool newer;
    };
    for (auto c : {Case{"v1.1", true}, Case{"1.0.1.0", false}, Case{" v1.0.1 ", false}, Case{"0.9.9", false},
                   Case{"beta", false}}) {
        SCOPED_TRACE(c.version);
        server.route("/updates/latest.json", Reply::response(200, "", manifest_json(c.version, "f.exe")));
        auto info = check_app_update(section, context);
        EXPECT_EQ(info.has_update, c.newer);
        // latest_version is the manifest's text unchanged, blanks and "v" included; missing size
        // and notes give 0 and "".
        EXPECT_EQ(info.latest_version, c.version);
        EXPECT_EQ(info.size, 0u);
        EXPECT_EQ(info.notes, "");
        EXPECT_EQ(info.message, c.newer ? "发现新版本 v" + std::string(c.version) + "（当前 v1.0.1）"
                                        : std::string("当前已是最新版本 v1.0.1"));
    }
}

// ---- manifest fetch ----

TEST_F(UpdateTest, ManifestFetchFailures) {
    // Each case arranges one failure; the fetch and the download must both fail with the same
    // text.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<std::string()> message;
    };
    const Case cases[] = {
        {"time-out 0 is no time at all",
         [&] { section.timeout_seconds = 0; },
         [&] { return "请求版本清单失败: error sending request for url (" + section.manifest_url + ")"; }},
        {"no head within the time-out",
         [&] {
             section.timeout_seconds = 1;
             server.route("/updates/latest.json", Reply().stall());
         },
         [&] { return "请求版本清单失败: error sending request for url (" + section.manifest_url + ")"; }},
        {"stall in the body",
         [&] {
             section.timeout_seconds = 4;  // room for a slow TLS handshake before the body stalls
             // The head announces 50 bytes but only 6 arrive before the stall, so the body cannot
             // be decoded.
             server.route("/updates/latest.json", Reply::head("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n").send("{\"ver").stall());
         },
         [] { return std::string("解析版本清单失败: error decoding response body"); }},
        {"teapot",
         [&] { server.route("/updates/latest.json", Reply::response(418, "", "{}")); },
         [] { return std::string("版本清单返回 HTTP 418 I'm a teapot"); }},
        {"empty body with a 2xx status",
         [&] { server.route("/updates/latest.json", Reply::response(204)); },
         [] { return std::string("解析版本清单失败: error decoding response body"); }},
        {"status without phrase",
         [&] { server.route("/updates/latest.json", Reply::response(599)); },
         [] { return std::string("版本清单返回 HTTP 599 <unknown status code>"); }},
        {"not a manifest",
         [&] { server.route("/updates/latest.json", Reply::response(200, "", "\xEF\xBB\xBF" + manifest_json("1", "f"))); },
         [] { return std::string("解析版本清单失败: error decoding response body"); }},
        {"blank address",
         [&] { section.manifest_url = "  "; },
         [] { return std::string("请求版本清单失败: builder error"); }},
        // Without a length, a body past the limit; reading stops there, long before the time-out.
        {"a manifest past its limit",
         [&] {
             section.timeout_seconds = 60;
             server.route("/updates/latest.json",
                          Reply::head("HTTP/1.1 200 OK").send(std::string(kManifestBodyLimit + 1, ' ')).stall());
         },
         [] { return std::string("版本清单过大（超过 65536 字节），已停止读取"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The time-out and address are reset before each case, so no arrangement carries over to
        // the next.
        section.timeout_seconds.reset();
        section.manifest_url = server.url("/updates/latest.json");
        c.arrange();
        auto m = fetch_manifest(section, context);
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error(), c.message());
        // The download passes the fetch's text on unchanged.
        auto d = download_update(section, context);
        ASSERT_FALSE(d.ok());
        EXPECT_EQ(d.error(), c.message());
    }
    // A failed fetch writes nothing beside the program.
    EXPECT_EQ(files_in(dir), std::vector<std::string>{});
}

// ---- download ----

TEST_F(UpdateTest, DownloadStoresTheCheckedFileBesideTheProgram) {
    std::string program = program_bytes(102400);
    std::string digest = sha256_hex(program);
    std::string upper = digest;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // As JSON text: upper case, blanks around (a JSON-escaped tab among them), none at all.
    for (const std::string& expected : {upper, " \\t" + digest + "\u3000", std::string()}) {
        SCOPED_TRACE(expected);
        serve(manifest_json("v1.0.2", "new.exe", R"(,"size":102400,"sha256":")" + expected + "\""), program);
        auto r = download_app_update(section, context);
        ASSERT_TRUE(r.ok()) << r.error();
        // The saved name is "orvane_v" plus the manifest version as given, so "v1.0.2" yields
        // "orvane_vv1.0.2.exe".
        auto target = dir / "orvane_vv1.0.2.exe";
        EXPECT_EQ(*r, "已下载 vv1.0.2 到：" + target.string() + "。请关闭本程序后，用该文件替换原程序并重新打开。");
        EXPECT_EQ(read_file(target), program);
#ifndef _WIN32
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // On POSIX the saved program gets the owner execute bit.
        EXPECT_NE(st.st_mode & S_IXUSR, 0u);
#endif
        // Each case downloads to the same name, so the file is replaced and no temporary file
        // remains.
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"orvane_vv1.0.2.exe"});
    }
    auto requests = server.requests();
    // The program is fetched from the manifest's directory with the manifest's file name.
    EXPECT_EQ(requests.back().target, "/updates/new.exe");
}

TEST_F(UpdateTest, DownloadAddressEncodesTheFileNameAsBrowsersDo) {
    // The file name goes into the address as the manifest gives it; the URL parser encodes it.
    const std::pair<std::string, std::string> cases[] = {
        {"new build.bin", "/updates/new%20build.bin"},
        {"新版 1.exe", "/updates/%E6%96%B0%E7%89%88%201.exe"},
        {"v%201.exe", "/updates/v%201.exe"},
    };
    std::string program = program_bytes(102400);
    for (const auto& [name, target] : cases) {
        SCOPED_TRACE(name);
        serve(manifest_json("1.0.2", name), program, target.substr(std::string("/updates/").size()));
        auto r = download_app_update(section, context);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(server.requests().back().target, target);
    }
}

TEST_F(UpdateTest, DownloadRefusals) {
    struct Case {
        std::string name;
        std::string manifest;
        std::string body;
        std::string message;
    };
    const std::string big = program_bytes(200000);
    // Without a size, 102399 bytes are refused, and so is a matching announced size of 500, so
    // that lower bound holds either way. The last three texts show reading stops past the larger
    // of the announced size and 102399 bytes. A digest with an inner blank is not cleaned, so it
    // fails against the actual digest.
    const Case cases[] = {
        {"one byte short", manifest_json("1.0.2", "new.exe"), program_bytes(102399), "下载内容异常（仅 102399 字节）"},
        {"empty", manifest_json("1.0.2", "new.exe"), "", "下载内容异常（仅 0 字节）"},
        {"short even when the size agrees", manifest_json("1.0.2", "new.exe", R"(,"size":500)"), program_bytes(500),
         "下载内容异常（仅 500 字节）"},
        {"shorter than announced", manifest_json("1.0.2", "new.exe", R"(,"size":200001)"), big,
         "文件大小不符（期望 200001 字节，实际 200000 字节）"},
        {"longer than announced: cut off", manifest_json("1.0.2", "new.exe", R"(,"size":199999)"), big,
         "文件大小不符（期望 199999 字节，实际超过 199999 字节）"},
        {"longer than a small announced size", manifest_json("1.0.2", "new.exe", R"(,"size":10)"), big,
         "文件大小不符（期望 10 字节，实际超过 102399 字节）"},
        {"wrong digest", manifest_json("1.0.2", "new.exe", R"(,"sha256":"0000")"), big,
         "SHA256 校验失败（期望 0000，实际 " + sha256_hex(big) + "）"},
        {"digest with inner blank", manifest_json("1.0.2", "new.exe", R"(,"sha256":")" + sha256_hex(big).insert(8, " ") + "\""),
         big, "SHA256 校验失败（期望 " + sha256_hex(big).insert(8, " ") + "，实际 " + sha256_hex(big) + "）"},
    };
    // An older file at the target name must survive every refusal, and no temporary file may
    // remain beside it.
    write_file(dir / "orvane_v1.0.2.exe", "older download");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.manifest, c.body);
        auto r = download_update(section, context);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.message);
        // No temporary file is left, and the older file of that name survives.
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"orvane_v1.0.2.exe"});
        EXPECT_EQ(read_file(dir / "orvane_v1.0.2.exe"), "older download");
    }
}

TEST_F(UpdateTest, ABodyOfTheLimitsOwnSizeIsRead) {
    std::string manifest = manifest_json("1.0.2", "new.exe");
    // Spaces after the opening brace pad the manifest to exactly kManifestBodyLimit bytes; one
    // more byte is refused in ManifestFetchFailures.
    manifest.insert(1, std::string(kManifestBodyLimit - manifest.size(), ' '));
    server.route("/updates/latest.json", Reply::response(200, "", manifest));
    auto m = fetch_manifest(section, context);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->version, "1.0.2");

    // Without a size in the manifest, a program of the ceiling's length is taken.
    context.unsized_download_limit = 150000;
    server.route("/updates/new.exe", Reply::head("HTTP/1.1 200 OK").send(program_bytes(150000)).close());
    auto d = download_update(section, context);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(read_file(dir / "orvane_v1.0.2.exe"), program_bytes(150000));
    // The default ceiling is 256 << 20 = 268435456 bytes.
    EXPECT_EQ(UpdateContext{}.unsized_download_limit, 256u << 20);
}

TEST_F(UpdateTest, DownloadTransferFailures) {
    struct Case {
        std::string name;
        Reply reply;
        std::optional<std::uint64_t> timeout;
        std::string message;
    };
    // The stalled body waits 5 s for bytes that never come; the closed one ends early; 200001
    // bytes without a size pass the 200000 ceiling and stop the download without waiting for the
    // 60 s time-out.
    const Case cases[] = {
        {"404", Reply::response(404, "", "missing"), std::nullopt, "下载地址返回 HTTP 404 Not Found"},
        {"stall mid-body", Reply::head("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n").send(program_bytes(150000)).stall(), 5,
         "读取下载内容失败: error decoding response body"},
        {"broken off", Reply::head("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n").send(program_bytes(150000)).close(),
         std::nullopt, "读取下载内容失败: error decoding response body"},
        // The manifest gives no size: the ceiling (lowered here) stops an endless body at once.
        {"no size, past the ceiling", Reply::head("HTTP/1.1 200 OK").send(program_bytes(200001)).stall(), 60,
         "下载内容过大（超过 200000 字节），已停止下载"},
    };
    context.unsized_download_limit = 200000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        section.timeout_seconds = c.timeout;
        server.route("/updates/latest.json", Reply::response(200, "", manifest_json("1.0.2", "new.exe")));
        server.route("/updates/new.exe", c.reply);
        auto r = download_update(section, context);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.message);
        // Each failed transfer leaves no file beside the program.
        EXPECT_EQ(files_in(dir), std::vector<std::string>{});
    }
}

TEST_F(UpdateTest, TargetThatIsADirectory) {
    // A directory at the target name makes the save fail with an OS error in the os_error_text
    // form, and the directory stays.
    std::filesystem::create_directory(dir / "orvane_v1.0.2.exe");
    serve(manifest_json("1.0.2", "new.exe"), program_bytes(102400));
    auto r = download_update(section, context);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("保存文件失败: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("(os error "), std::string::npos);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"orvane_v1.0.2.exe"});
    EXPECT_TRUE(std::filesystem::is_directory(dir / "orvane_v1.0.2.exe"));
}

TEST_F(UpdateTest, NamesFromTheManifestAreCheckedBeforeTheDownload) {
    const std::pair<std::string, std::string> cases[] = {
        {"1.0.2", "../evil.exe"}, {"1.0.2", "a\\\\b.exe"}, {"1.0.2", "new.exe?x=1"}, {"1.0.2", "a#b"},
        {"1.0.2", ".."},          {"1.0.2", ""},             {"1.0.2", "new\\n.exe"},  {"../1", "new.exe"},
        {"1\\\\2", "new.exe"},    {"C:1", "new.exe"},        {"1\\u0000", "new.exe"}, {"1\\t2", "new.exe"},
    };
    for (const auto& [version, filename] : cases) {
        SCOPED_TRACE(version + " / " + filename);
        serve(manifest_json(version, filename), program_bytes(102400));
        int before = static_cast<int>(server.requests().size());
        auto r = download_update(section, context);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find("已拒绝下载"), std::string::npos) << r.error();
        // Only the manifest is requested; the refusal comes before any program request.
        EXPECT_EQ(static_cast<int>(server.requests().size()), before + 1);  // the manifest only
        EXPECT_EQ(files_in(dir), std::vector<std::string>{});
    }
}

TEST_F(UpdateTest, DownloadAddressFromUnusualManifestAddresses) {
    // A "/" in the query: the text up to it is kept, query included.
    server.route("/updates/latest.json", Reply::response(200, "", manifest_json("1.0.2", "new.exe")));
    // The file name replaces the text after the last "/", even when that "/" lies in the query, so
    // the address keeps "?dir=a/". Nothing is routed there, so the download fails after its second
    // request.
    section.manifest_url = server.url("/updates/latest.json?dir=a/b");
    auto r = download_update(section, context);
    ASSERT_FALSE(r.ok());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/updates/latest.json?dir=a/new.exe");

    // Nothing after the host: the file name stands where the host stood.
    ScriptedServer files(certificates().trusted_leaf());
    std::string program = program_bytes(102400);
    files.route("/", Reply::response(200, "", program));
    std::string host = files.url("/").substr(std::string("https://").size());
    host.pop_back();  // "127.0.0.1:PORT"
    server.route("/", Reply::response(200, "", manifest_json("2.0", host)));
    // url("") ends right after the host, so the last "/" is one of the scheme's; the file name,
    // the other server's host and port, sends the download there.
    section.manifest_url = server.url("");
    auto ok = download_update(section, context);
    ASSERT_TRUE(ok.ok()) << ok.error();
    // The saved name comes from the version, not from the manifest's file name.
    EXPECT_EQ(read_file(dir / "orvane_v2.0.exe"), program);
    EXPECT_EQ(files.requests().size(), 1u);

    // No "/" at all.
    section.manifest_url = "no-slash";
    auto none = download_update(section, context);
    ASSERT_FALSE(none.ok());
    // Without any "/" the address is refused when the manifest request is built.
    EXPECT_EQ(none.error(), "请求版本清单失败: builder error");
}

TEST_F(UpdateTest, DownloadPreconditions) {
    EXPECT_EQ(download_app_update(std::nullopt, context).error(), "未配置程序更新地址");
    section.enabled = false;
    EXPECT_EQ(download_app_update(section, context).error(), "程序更新检查未启用");
    // Neither precondition makes a connection.
    EXPECT_EQ(server.connections(), 0);

    section.enabled = true;
    serve(manifest_json("1.0.2", "new.exe"), program_bytes(102400));
    // A program path that cannot be found fails the download after the manifest fetch.
    FakeExePath nowhere(std::nullopt);
    context.exe = &nowhere;
    auto r = download_update(section, context);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("获取程序路径失败: ", 0), 0u);
    EXPECT_EQ(server.requests().size(), 1u);  // the file itself is not fetched
}

#ifndef _WIN32
// ---- temporary files of downloads cut off (forked children: Linux) ----

// The name of a file that process `pid` has open in `dir` ("#<inode> (deleted)" for one without a
// name), or nothing.
std::optional<std::string> file_held_in(pid_t pid, const TempDir& dir) {
    std::error_code ec;
    // /proc links name resolved absolute paths, so the directory is compared in canonical form;
    // errors leave `ec` set and give no match.
    const std::filesystem::path wanted = std::filesystem::canonical(dir.path(), ec);
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::filesystem::path target = std::filesystem::read_symlink(e.path(), ec);
        if (!ec && target.parent_path() == wanted) return target.filename().string();
    }
    return std::nullopt;
}

// Whether the file system makes files without a name (elsewhere a download's temporary file has its
// name from the start).
bool makes_nameless_files(const TempDir& dir) {
    // O_TMPFILE opens a file without a name in the directory; success shows the file system
    // supports it.
    const int fd = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Forks a child, before this process has any other thread, that serves a program download which
// stalls after its first bytes, starts the download on a thread of its own, waits until it holds
// its temporary file beside the program in `dir`, then does `then`.
template <class Then>
pid_t start_download_in_child(const TempDir& dir, Then then) {
    const TestCertificates& certs = certificates();  // made before the fork
    pid_t child = ::fork();
    // The parent returns the child's id, or -1 when fork failed, which the callers' ASSERT_GT
    // catches.
    if (child != 0) return child;
    ScriptedServer server(certs.trusted_leaf());
    server.route("/updates/latest.json", Reply::response(200, "", manifest_json("1.0.2", "new.exe")));
    server.route("/updates/new.exe",
                 Reply::head("HTTP/1.1 200 OK\r\nContent-Length: 300000").send(program_bytes(1000)).stall());
    FakeExePath exe(dir / "orvane.exe");
    UpdateContext context;
    context.exe = &exe;
    context.extra_ca_file = certs.ca_file();
    AppUpdateConfig section;
    section.enabled = true;
    section.manifest_url = server.url("/updates/latest.json");
    section.timeout_seconds = 60;
    // The thread gets copies of section and context; `exe` stays alive because this frame never
    // returns, the loop ending in `then` or _Exit.
    std::thread([section, context] { (void)download_update(section, context); }).detach();
    // Polls for up to 400 × 50 ms = 20 s; neither caller's `then` returns.
    for (int i = 0; i < 400; ++i) {
        if (file_held_in(::getpid(), dir)) then();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // _Exit ends the child without destructors or atexit handlers; code 3 tells the parent no
    // temporary file appeared.
    std::_Exit(3);  // the download never began
}

// Waits for the child to end, at most 60 s; -1 when it had to be killed.
int wait_for_child(pid_t child) {
    // 1200 × 50 ms = 60 s; a child ended by a signal reports 128.
    for (int i = 0; i < 1200; ++i) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

TEST(DownloadTemporaryFile, IsRemovedWhenTheProgramEndsDuringTheDownload) {
    TempDir dir;
    // What the program does when its window closes during the download.
    pid_t child = start_download_in_child(dir, [] {
        // Removes the download's temporary file while the download is still running, then ends
        // with code 0, which the parent expects with an empty directory.
        remove_unfinished_downloads();
        std::_Exit(0);
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(wait_for_child(child), 0);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{});
}

TEST(DownloadTemporaryFile, FilesOfKilledDownloadsAreRemovedAndNothingElse) {
    TempDir dir;
    FakeExePath exe(dir / "orvane.exe");
    pid_t child = start_download_in_child(dir, [] {
        for (;;) ::pause();
    });
    ASSERT_GT(child, 0);
    std::optional<std::string> held;
    // The parent looks for the held file through the child's /proc entry, up to 20 s.
    for (int i = 0; i < 400 && !held; ++i) {
        held = file_held_in(child, dir);
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(held);
    // A download under way keeps its file, whoever sweeps; until it is complete the file has no
    // name, where the file system allows.
    const bool nameless = makes_nameless_files(dir);
    // A running download's file is never swept: 0 files removed.
    EXPECT_EQ(remove_stale_downloads(exe), 0u);
    const std::vector<std::string> running = files_in(dir);
    // A nameless file leaves the directory empty; otherwise the one name has the temporary_sibling
    // form of the target, "." + name + ".tmp-".
    if (nameless) {
        EXPECT_EQ(running, std::vector<std::string>{});
    } else {
        ASSERT_EQ(running.size(), 1u);
        EXPECT_EQ(running[0].rfind(".orvane_v1.0.2.exe.tmp-", 0), 0u) << running[0];
    }
    // Killed during the download: it leaves nothing, or a temporary file for the next start.
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // After SIGKILL a nameless file is gone with the process and a named one is left as it was.
    EXPECT_EQ(files_in(dir), running);

    // Beside it: files that other writers of ours left, one still held, and names that only look
    // like ours, among them old-style names with the id of a process that no longer runs.
    auto made = [&](const std::string& target, bool close) {
        auto t = create_temporary_sibling(dir / target);
        EXPECT_TRUE(t.ok()) << t.error();
        EXPECT_TRUE(os::name_file(t->file, t->path));
        if (close) os::close_file(t->file);
        return t->path.filename().string();
    };
    const std::string dead = std::to_string(child);
    // Removed are only the closed temporary files of program downloads; kept are the open one, the
    // check list's, other program names, the .bak name, the names with another form or a dead
    // process id, and the real program file.
    const std::vector<std::pair<std::string, bool>> names = {
        {made("orvane_v2.0.exe", true), true},
        {made("orvane_v1.exe.tmp-5-5-5.exe", true), true},
        {made("orvane_v2.1.exe", false), false},
        {made("check_config.yaml", true), false},
        {made("other_v2.0.exe", true), false},
        {made("orvane_v2.0.exe.bak", true), false},
        {".orvane_vmy notes.exe.tmp-4000002-7-7", false},
        {".orvane_v2.0.exe.tmp-" + dead + "-0-123", false},
        {"orvane_v2.0.exe", false},
    };
    // Names not made by `made` get a plain file of their own.
    for (const auto& [name, _] : names)
        if (!std::filesystem::exists(dir / name)) write_file(dir / name, "x");
    // A directory with a temporary-file name must be kept too.
    const std::string folder = temporary_sibling(dir / "orvane_v3.exe").filename().string();
    std::filesystem::create_directory(dir / folder);

    // Two closed download files from `names`, plus the killed download's named file where the file
    // system has no nameless files.
    EXPECT_EQ(remove_stale_downloads(exe), nameless ? 2u : 3u);
    std::vector<std::string> expected = {folder};
    for (const auto& [name, removed] : names)
        if (!removed) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(dir), expected);
}
#endif

}  // namespace
}  // namespace orvane
