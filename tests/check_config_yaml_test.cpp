/*
 * Tests parse_check_config and write_check_config, the YAML reader and writer for the check list,
 * using tables of inputs and expected results. Error cases compare the whole message, including
 * the dotted field path and the line and column. Value cases run a predicate on the parsed
 * CheckConfig. Write tests build configurations, write them, read them back and require equality,
 * so the writer must pick forms the reader returns unchanged. The later tests feed deep nesting,
 * alias expansion and 50 MiB inputs. They measure memory growth with a HeapPeak picked per build:
 * sanitizer hooks, the Windows working set, or getrusage.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <atomic>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer allocator's interface (declared here: g++ does not install its header).
extern "C" {
// Returns the size the sanitizer allocator holds for a live pointer; on_free needs it because the
// free hook is given no size.
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
// Registers callbacks that run on each allocation and each free; HeapPeak installs on_malloc and
// on_free through it.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif

#include <cstdio>
#include <functional>
#include <string>

#include "config/check_config_yaml.h"

namespace orvane {
namespace {

// A minimal valid list followed by `rest`.
std::string with_base(const std::string& rest) { return "version: x\nchecks: []\n" + rest; }

// One item with its five required keys followed by `rest` (indented as item keys).
std::string with_item(const std::string& rest) {
    return "version: x\nchecks:\n- id: a\n  category: b\n  name: c\n  type: d\n  severity: e\n" + rest;
}

// Each text must fail, and the message must match exactly: an optional field path such as
// checks[0].count, then the fault, then `at line L column C` when a position is known. Both
// numbers are 1-based: `version: [a]` reports column 10 because the key and its space take nine
// characters.
TEST(ParseCheckConfig, ReportsFaultsWithLocation) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        // Root.
        {"", "missing field `version`"},
        {"# only\n# comments\n", "missing field `version` at line 3 column 1"},
        // Document markers hold no node either.
        {"...", "missing field `version` at line 1 column 4"},
        {"...\n", "missing field `version` at line 2 column 1"},
        {"# c\n...\n", "missing field `version` at line 3 column 1"},
        {"--- # c\n... # c\n", "missing field `version` at line 3 column 1"},
        {"\xEF\xBB\xBF...\r\n", "missing field `version` at line 2 column 1"},
        {"---\n...\n---\n...\n", "missing field `version` at line 5 column 1"},
        {"---\n...\n", "missing field `version` at line 3 column 1"},
        {"- a\n", "invalid type: sequence, expected struct CheckConfig"},
        {"abc", "invalid type: string \"abc\", expected struct CheckConfig"},
        {"version: x\n", "missing field `checks`"},
        {"checks: []\n", "missing field `version`"},
        {"Version: x\nchecks: []\n", "missing field `version`"},
        {"version: x\nchecks: ~\n", "checks: invalid type: unit value, expected a sequence at line 2 column 9"},
        {"version: x\nchecks: ''\n", "checks: invalid type: string \"\", expected a sequence at line 2 column 9"},
        {"version: [a]\nchecks: []\n", "version: invalid type: sequence, expected a string at line 1 column 10"},
        {"version: {a: b}\nchecks: []\n", "version: invalid type: map, expected a string at line 1 column 10"},
        {"{[a]: x}", "invalid type: sequence, expected field identifier at line 1 column 2"},
        {"version: x\nversion: y\nchecks: []\n", "duplicate field `version`"},
        {"version: ~\nversion: y\nchecks: []\n", "duplicate field `version`"},
        // Sections.
        {with_base("update: {}\n"), "update: missing field `url` at line 3 column 9"},
        {with_base("update:\n  url: u\n"), "update: missing field `enabled` at line 4 column 3"},
        {with_base("update: [a]\n"), "update: invalid type: sequence, expected struct UpdateConfig at line 3 column 9"},
        {with_base("update: !!str\n"), "update: missing field `url` at line 3 column 9"},
        {with_base("update: !!null x\n"), "update: invalid value: string \"x\", expected null at line 3 column 9"},
        {with_base("report: 5\n"), "report: invalid type: integer `5`, expected struct ReportConfig at line 3 column 9"},
        {with_base("report_upload: {url: u, enabled: }\n"),
         "report_upload.enabled: invalid type: unit value, expected a boolean at line 3 column 34"},
        {with_base("report_upload: {url: u, enabled: yes}\n"),
         "report_upload.enabled: invalid type: string \"yes\", expected a boolean at line 3 column 34"},
        {with_base("app_update: {manifest_url: u, enabled: 1}\n"),
         "app_update.enabled: invalid type: integer `1`, expected a boolean at line 3 column 40"},
        {with_base("app_update: {manifest_url: u, enabled: 1.5}\n"),
         "app_update.enabled: invalid type: floating point `1.5`, expected a boolean at line 3 column 40"},
        {with_base("app_update: {manifest_url: u, enabled: 1e3}\n"),
         "app_update.enabled: invalid type: floating point `1000.0`, expected a boolean at line 3 column 40"},
        {with_base("app_update: {manifest_url: u, enabled: -.inf}\n"),
         "app_update.enabled: invalid type: floating point `-inf`, expected a boolean at line 3 column 40"},
        {with_base("app_update: {manifest_url: u, enabled: 'true'}\n"),
         "app_update.enabled: invalid type: string \"true\", expected a boolean at line 3 column 40"},
        {with_base("app_update: {manifest_url: u, enabled: \"a\\tb\\\"\\n\"}\n"),
         "app_update.enabled: invalid type: string \"a\\tb\\\"\\n\", expected a boolean at line 3 column 40"},
        {with_base("update: {url: u, enabled: true, timeout_seconds: 18446744073709551616}\n"),
         "update.timeout_seconds: invalid value: integer `18446744073709551616`, expected u64 at line 3 column 50"},
        {with_base("update: {url: u, enabled: true, timeout_seconds: true}\n"),
         "update.timeout_seconds: invalid type: boolean `true`, expected u64 at line 3 column 50"},
        // Items: the location is the list position; a record is located at its first key.
        {with_item("  count: 4294967296\n"),
         "checks[0].count: invalid value: integer `4294967296`, expected u32 at line 8 column 10"},
        {with_item("  count: \"4\"\n"), "checks[0].count: invalid type: string \"4\", expected u32 at line 8 column 10"},
        {with_item("  count: 010\n"), "checks[0].count: invalid type: string \"010\", expected u32 at line 8 column 10"},
        {with_item("  count: -1\n"), "checks[0].count: invalid value: integer `-1`, expected u32 at line 8 column 10"},
        {with_item("  count: 1_000\n"), "checks[0].count: invalid type: string \"1_000\", expected u32 at line 8 column 10"},
        {with_item("  count: 0x+1\n"), "checks[0].count: invalid type: string \"0x+1\", expected u32 at line 8 column 10"},
        {with_item("  count: |\n    5\n"), "checks[0].count: invalid type: string \"5\\n\", expected u32 at line 8 column 10"},
        {with_item("  fields: ab\n"), "checks[0].fields: invalid type: string \"ab\", expected a sequence at line 8 column 11"},
        {with_item("  fields: [a, [b]]\n"),
         "checks[0].fields[1]: invalid type: sequence, expected a string at line 8 column 15"},
        {with_item("  extra_commands:\n  - parse_mode: x\n"),
         "checks[0].extra_commands[0]: missing field `command` at line 9 column 5"},
        {with_item("  extra_commands: [5]\n"),
         "checks[0].extra_commands[0]: invalid type: integer `5`, expected struct ExtraCommand at line 8 column 20"},
        {"version: x\nchecks:\n-\n- id: a\n", "checks[0]: missing field `id` at line 3 column 2"},
        {"version: x\nchecks:\n- id: a\n  name: n\n  id: b\n", "checks[0]: duplicate field `id` at line 3 column 3"},
        {"version: x\nchecks:\n- id: a\n  category: b\n  name: c\n  severity: e\n",
         "checks[0]: missing field `type` at line 3 column 3"},
        {"version: x\nchecks: [{}, {id: a, category: b, name: c, type: d}]\n",
         "checks[0]: missing field `id` at line 2 column 10"},
        {"version: x\nchecks:\n- {id: a, category: b, name: c, type: d, severity: e}\n- {id: a, category: b, name: c, type: d, severity: e}\n- id: z\n",
         "checks[2]: missing field `category` at line 5 column 3"},
        {"version: x\nchecks: [[a]]\n", "checks[0]: invalid type: sequence, expected struct CheckItemConfig at line 2 column 10"},
        // Faults inside a value come before a missing field of the record that holds it.
        {"checks: [{id: [x]}]\n", "checks[0].id: invalid type: sequence, expected a string at line 1 column 15"},
        // Merge keys merge nothing.
        {"version: x\nchecks:\n- &i {id: a, category: b, name: c, type: d, severity: e}\n- <<: *i\n  id: z\n",
         "checks[1]: missing field `category` at line 4 column 3"},
        // Positions count characters, not bytes; a byte order mark is no character of the text.
        {"\xEF\xBB\xBFversion: x\nchecks: []\nupdate: 5\n",
         "update: invalid type: integer `5`, expected struct UpdateConfig at line 3 column 9"},
        {"version: x\xFF\nchecks: []\n", "invalid leading UTF-8 octet at line 1 column 11"},
        {"版本号: 值\nversion: x\nchecks: []\nupdate: {链接: 中文, url: [x]}\n",
         "update.url: invalid type: sequence, expected a string at line 4 column 23"},
        // Aliases.
        {"version: *a\nchecks: []\n", "unknown anchor at line 1 column 10"},
        {"version: x\nchecks: []\nextra: *nope\n", "unknown anchor at line 3 column 8"},
        {"version: x\nchecks: &a [*a]\n",
         "checks[0]: invalid type: sequence, expected struct CheckItemConfig at line 2 column 9"},
        {"&r {version: x, checks: [], update: *r}\n", "update: missing field `url`"},
        {"u: &u {url: x}\nversion: x\nchecks: []\nupdate: *u\n", "update: missing field `enabled` at line 1 column 4"},
        // Documents.
        {"version: x\nchecks: []\n---\nversion: x\nchecks: []\n",
         "deserializing from YAML containing more than one document is not supported"},
        {"version: x\nchecks: []\n--- [\n", "deserializing from YAML containing more than one document is not supported"},
        {"version: x\nchecks: []\n...\n]\n", "deserializing from YAML containing more than one document is not supported"},
        // Syntax errors: the parser's words, its position, and the construct it was in.
        {"version: x\nchecks: []\n  ]\n", "did not find expected key at line 3 column 3, while parsing a block mapping"},
        {"version: x\nchecks: [{id: a, category: b\n",
         "did not find expected ',' or '}' at line 3 column 1, while parsing a flow mapping at line 2 column 10"},
        {"version: \"x\nchecks: []\n", "found unexpected end of stream at line 3 column 1, while scanning a quoted scalar at line 1 column 10"},
        {"version: x\n\tchecks: []\n",
         "found a tab character that violates indentation at line 2 column 1, while scanning a plain scalar at line 1 column 10"},
        // A fault found before the point where parsing stopped wins.
        {"version: [a\nchecks: []\n", "version: invalid type: sequence, expected a string at line 1 column 10"},
        {"version: x\nchecks: []\nupdate: {url: u\n",
         "did not find expected ',' or '}' at line 4 column 1, while parsing a flow mapping at line 3 column 9"},
    };
    // ASSERT_FALSE ends the test at the first text that parses, before its error is read;
    // streaming the text names the failing case.
    for (const auto& c : cases) {
        auto r = parse_check_config(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

// Each case must parse, and its predicate checks the values. Fields meant for strings keep their
// text as written, so `~` stays "~", `1.0` stays "1.0" and an empty value becomes an empty text.
// An optional section or optional field given null, nothing or !!null is absent. Booleans accept
// forms such as TRUE and False. Integers accept 0b, 0x and +0o prefixes, and a tagged block scalar
// is read through its tag.
TEST(ParseCheckConfig, ReadsValueForms) {
    struct Case {
        std::string text;
        std::function<bool(const CheckConfig&)> holds;
    };
    // at() throws on an empty list, so a case whose item is missing fails with an exception
    // instead of reading past the vector.
    const auto item = [](const CheckConfig& c) -> const CheckItemConfig& { return c.checks.at(0); };
    // The alias cases show three things: an anchored scalar can serve as a key, so *k names
    // version; an anchored item can be replayed equal to the first; and an alias of null leaves
    // update absent. A merge key << is handled as an ordinary unknown key, so version stays x.
    const Case cases[] = {
        {"version: x\nchecks:\n", [](auto& c) { return c.checks.empty() && !c.update && !c.report; }},
        {"---\nversion: x\nchecks: []\n...\n", [](auto& c) { return c.version == "x" && c.checks.empty(); }},
        {"version: 1.0\nchecks: []\n", [](auto& c) { return c.version == "1.0"; }},
        {"version: 2\nchecks: []\n", [](auto& c) { return c.version == "2"; }},
        {"version:\nchecks: []\n", [](auto& c) { return c.version.empty(); }},
        {"version: ~\nchecks: []\n", [](auto& c) { return c.version == "~"; }},
        {"version: !!null null\nchecks: []\n", [](auto& c) { return c.version == "null"; }},
        {"version: |\n  a\n  b\nchecks: []\n", [](auto& c) { return c.version == "a\nb\n"; }},
        {"version: 中文 😀\nchecks: []\n", [](auto& c) { return c.version == "中文 😀"; }},
        {"\xEF\xBB\xBFversion: x\nchecks: []\n", [](auto& c) { return c.version == "x"; }},
        {with_base("update:\n"), [](auto& c) { return !c.update; }},
        {with_base("update: null\n"), [](auto& c) { return !c.update; }},
        {with_base("update: !!null\n"), [](auto& c) { return !c.update; }},
        {with_base("update: {url: u, enabled: TRUE, timeout_seconds: 0b101}\n"),
         [](auto& c) { return c.update->url == "u" && c.update->enabled && c.update->timeout_seconds == 5u; }},
        {with_base("update:\n  url: u\n  enabled: !!bool |-\n    False\n"), [](auto& c) { return !c.update->enabled; }},
        {with_base("report: {}\n"),
         [](auto& c) { return c.report && !c.report->format && !c.report->output_dir && !c.report->filename_prefix; }},
        {with_base("report:\n  format: ''\n  output_dir: 'null'\n  filename_prefix: Null\n"),
         [](auto& c) { return c.report->format == "" && c.report->output_dir == "null" && !c.report->filename_prefix; }},
        {with_base("report_upload: {url: u}\n"), [](auto& c) { return c.report_upload && !c.report_upload->enabled; }},
        {with_base("app_update: {manifest_url: m, enabled: true}\n"),
         [](auto& c) { return c.app_update->manifest_url == "m" && c.app_update->enabled; }},
        {with_base("extra: {a: [1, {b: c}], a: 2}\nVersion: y\n"), [](auto& c) { return c.version == "x"; }},
        {with_item("  count: 4294967295\n"), [&](auto& c) { return item(c).count == 4294967295u; }},
        {with_item("  count: 0x10\n"), [&](auto& c) { return item(c).count == 16u; }},
        {with_item("  count: +0o17\n"), [&](auto& c) { return item(c).count == 15u; }},
        {with_item("  count: !!int |-\n    7\n"), [&](auto& c) { return item(c).count == 7u; }},
        {with_item("  count:\n"), [&](auto& c) { return !item(c).count; }},
        {with_item("  check_duration_ms: 18446744073709551615\n"),
         [&](auto& c) { return item(c).check_duration_ms == 18446744073709551615u; }},
        {with_item("  path: null\n  target: 'null'\n  command: \"\"\n  filter: !!str\n  wmi_class: !custom ~\n"),
         [&](auto& c) {
             // path given plain null is absent, while the string fields keep their text: a quoted
             // 'null', an empty quoted text, a bare !!str tag (read as empty) and a custom tag on
             // ~ (read as "~").
             auto& i = item(c);
             return !i.path && i.target == "null" && i.command == "" && i.filter == "" && i.wmi_class == "~";
         }},
        {with_item("  fields:\n  - ~\n  -\n  - 5\n"),
         [&](auto& c) { return item(c).fields == std::vector<std::string>{"~", "", "5"}; }},
        {with_item("  fields: []\n  extra_commands: ~\n"),
         [&](auto& c) { return item(c).fields && item(c).fields->empty() && !item(c).extra_commands; }},
        {with_item("  extra_commands:\n  - command: a\n  - {command: b, parse_mode: regex, parse_pattern: 'x'}\n"),
         [&](auto& c) {
             // The first command comes from a block mapping and the second from a flow mapping;
             // parse_mode left out stays absent instead of becoming an empty text.
             auto& x = *item(c).extra_commands;
             return x.size() == 2 && x[0].command == "a" && !x[0].parse_mode && x[1].parse_pattern == "x";
         }},
        // Aliases stand for their anchored nodes, as keys and as values.
        {"version: &v 9\nchecks:\n- &i {id: *v, category: b, name: c, type: d, severity: e}\n- *i\n",
         [](auto& c) { return c.checks.size() == 2 && c.checks[0] == c.checks[1] && c.checks[1].id == "9"; }},
        {"k: &k version\n*k : x\nchecks: []\n", [](auto& c) { return c.version == "x"; }},
        {"n: &n ~\nversion: x\nchecks: []\nupdate: *n\n", [](auto& c) { return !c.update; }},
        // Two equal extra keys are fine; a merge key is an extra key.
        {with_base("z: 1\nz: 2\n<<: {version: y}\n"), [](auto& c) { return c.version == "x"; }},
    };
    // On failure the parser's error is printed next to the text, so the case shows why it did not
    // read.
    for (const auto& c : cases) {
        auto r = parse_check_config(c.text);
        ASSERT_TRUE(r.ok()) << c.text << "\n" << r.error();
        EXPECT_TRUE(c.holds(*r)) << c.text;
    }
}

// Builds a configuration that touches every kind of field. It has optional sections both present
// and absent, non-ASCII text, and a command with line breaks. count is set to the u32 maximum, and
// the list entries look like null, booleans, numbers, sequence or mapping syntax, or comments. The
// filter holds 7001 characters, and a second item has present but empty lists. Both round-trip
// tests start from it.
CheckConfig rich_config() {
    CheckConfig c;
    c.version = "1.0";
    // The text 010 must be written so that it reads back as the same three characters, not as a
    // number.
    c.min_tool_version = "010";
    c.update = UpdateConfig{"https://example.invalid/list.yaml", true, 30};
    // format is absent, output_dir is an empty text and filename_prefix is non-ASCII, so the
    // writer must keep absent and empty apart.
    c.report = ReportConfig{std::nullopt, "", "报告"};
    c.report_upload = ReportUploadConfig{"u", false, "广东", std::nullopt};
    c.app_update = AppUpdateConfig{"m", true, std::nullopt};
    CheckItemConfig i;
    i.id = "vdi_1";
    i.category = "电子教室";
    i.name = "检查 😀 𠀋";
    i.type = "command_output";
    i.severity = "warning";
    i.command = "第一行\n第二行\n";
    i.count = 4294967295u;
    // Each entry would be read by YAML as something other than plain text, or as syntax, if
    // written bare. The writer has to quote each one for the round trip to compare equal.
    i.fields = std::vector<std::string>{"", "~", "null", "true", "0x10", "1e3", ".5", "yes", "- a", "a: b", "#c"};
    i.parse_pattern = R"(^(\d+)\s*'x'"y"$)";
    // value_or supplies an empty text on the first pass because filter starts absent; 500 copies
    // of a 14-character piece plus the final "1" give 7001 characters.
    for (int n = 0; n < 500; ++n) i.filter = i.filter.value_or("") + "Name = 'x' or ";
    *i.filter += "1";
    // Texts with a blank line inside, a leading space, a trailing space or a final line break
    // after an emoji check that edge whitespace and line breaks survive writing.
    i.extra_commands = std::vector<ExtraCommand>{{"a\n\n", std::nullopt, "😀\n"}, {" lead", "trail ", std::nullopt}};
    // Zero and an empty text are present values; the round trip must not turn them into null.
    i.check_duration_ms = 0;
    i.on_fail_message = "";
    c.checks.push_back(i);
    CheckItemConfig j;
    // The second item leaves its required strings empty and has empty but present lists, which
    // must come back as empty lists rather than absent ones.
    j.id = "2";
    j.fields = std::vector<std::string>{};
    j.extra_commands = std::vector<ExtraCommand>{};
    c.checks.push_back(j);
    return c;
}

// Each text goes into several places at once: the version, an item id, a message, a list entry and
// the last value of the document. The written result must read back equal. The texts cover spaces
// at the ends, line breaks, carriage returns, control and NUL bytes, words and numbers YAML
// resolves specially, indicator characters, document markers, Unicode line separators, a byte
// order mark, and a 10001-character line.
TEST(WriteCheckConfig, RoundTripsTrickyTexts) {
    const std::string texts[] = {
        "", " ", "  lead", "trail ", "a\nb", "a\nb ", " a\nb", "\n", "\n\n", "a\n\n\n", " \n", "\na",
        "a\r\nb", "\r", "tab\there", "\t", "\x01\x7f", std::string("nul\0x", 5), "null", "Null", "~", "true",
        "FALSE", "yes", "1.0", "1.", ".5", "1e5", "-1", "+1", "010", "00", "0x1F", "0o7", "0b2", ".inf",
        "-.Inf", ".nan", "NaN", "- a", "-", "?", ":", "a:", "a: b", "a #b", "#", "'", "\"", "&a", "*a", "!t",
        "%x", "@x", "`x", "{a}", "[a]", ",a", "a,b", "a\\b", "中文\n第二行", "😀", "a😀b\n😀", "\xEE\x80\x80😀",
        "\xC2\x85", "a\xE2\x80\xA8" "b", "\xEF\xBB\xBF" "bom", "\xEF\xBF\xBE", "---", "...", "--- a", "a\n---\nb",
        "a\n...\n", std::string(5000, 'x') + " " + std::string(5000, 'y'), "|", ">", "a\tb\nc",
    };
    // rich_config is rebuilt for each text, so entries pushed into checks[1].fields do not pile up
    // from earlier passes.
    for (const auto& t : texts) {
        CheckConfig c = rich_config();
        c.version = t;
        c.checks[0].id = t;
        c.checks[0].on_pass_message = t;
        c.checks[1].fields->push_back(t);
        c.checks.back().on_pass_message = t;  // the last value of the document
        auto w = write_check_config(c);
        ASSERT_TRUE(w.ok()) << w.error();
        auto r = parse_check_config(*w);
        ASSERT_TRUE(r.ok()) << *w << "\n" << r.error();
        // Whole-value equality is the round-trip check; the written text is printed on failure to
        // show the quoting that was chosen.
        EXPECT_TRUE(*r == c) << *w;
        // The output must end in a newline and must not start with a document marker or contain a
        // document end line. Either marker would end or split the single document the reader
        // requires.
        EXPECT_EQ(w->back(), '\n');
        EXPECT_NE(w->substr(0, 3), "---");
        EXPECT_EQ(w->find("\n...\n"), std::string::npos) << *w;
    }
}

// The expected text fixes the writer's layout. Every field is written in declaration order, and
// absent ones appear as null. Strings that would read as another type are single-quoted, while
// plain ones stay bare. Lists use block form at their key's indentation, and a multi-line text
// without a final break becomes a |- literal block.
TEST(WriteCheckConfig, WritesBlockLayoutWithKeysInOrder) {
    CheckConfig c;
    c.version = "1.0";
    // An empty but present ReportConfig is written as a mapping of nulls rather than as `report:
    // null`, which would read back as absent.
    c.report = ReportConfig{};
    CheckItemConfig i;
    i.id = "a";
    i.category = "本机网络";
    i.name = "网关 😀";
    i.type = "ping";
    i.severity = "error";
    i.count = 4;
    i.fields = std::vector<std::string>{"x", "null"};
    i.extra_commands = std::vector<ExtraCommand>{{"ls", std::nullopt, std::nullopt}};
    i.on_pass_message = "第一行\n第二行";
    c.checks.push_back(i);
    auto w = write_check_config(c);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(*w,
              "version: '1.0'\n"
              "min_tool_version: null\n"
              "update: null\n"
              "report:\n"
              "  format: null\n"
              "  output_dir: null\n"
              "  filename_prefix: null\n"
              "report_upload: null\n"
              "app_update: null\n"
              "checks:\n"
              "- id: a\n"
              "  category: 本机网络\n"
              "  name: 网关 😀\n"
              "  type: ping\n"
              "  severity: error\n"
              "  path: null\n"
              "  process_name: null\n"
              "  file_path: null\n"
              "  command: null\n"
              "  target: null\n"
              "  count: 4\n"
              "  wmi_class: null\n"
              "  fields:\n"
              "  - x\n"
              "  - 'null'\n"
              "  filter: null\n"
              "  registry_key: null\n"
              "  registry_value: null\n"
              "  parse_mode: null\n"
              "  parse_pattern: null\n"
              "  expected_match: null\n"
              "  check_duration_ms: null\n"
              "  stuck_threshold_ms: null\n"
              "  extra_commands:\n"
              "  - command: ls\n"
              "    parse_mode: null\n"
              "    parse_pattern: null\n"
              "  on_fail_message: null\n"
              "  on_pass_message: |-\n"
              "    第一行\n"
              "    第二行\n");

    // With no items, the list is written in flow form as `checks: []`, and the text reads back
    // equal to the original.
    CheckConfig empty;
    empty.version = "v";
    auto e = write_check_config(empty);
    ASSERT_TRUE(e.ok());
    EXPECT_NE(e->find("\nchecks: []\n"), std::string::npos) << *e;
    EXPECT_EQ(parse_check_config(*e).value(), empty);
}

// Round-trips rich_config unchanged, then checks the raw form of the written text as well as its
// value.
TEST(WriteCheckConfig, RoundTripsARichList) {
    CheckConfig c = rich_config();
    auto w = write_check_config(c);
    ASSERT_TRUE(w.ok());
    auto r = parse_check_config(*w);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c);
    // Raw UTF-8, never escaped; long lines are not folded.
    EXPECT_NE(w->find("检查 😀 𠀋"), std::string::npos) << *w;
    EXPECT_EQ(w->find("\\U"), std::string::npos) << *w;
    // The 7001-character filter must appear whole on the line after its key, unquoted and
    // unwrapped.
    EXPECT_NE(w->find("  filter: " + *c.checks[0].filter + "\n"), std::string::npos) << *w;
}

// --- hostile input --------------------------------------------------------------------------

std::string repeat(const std::string& s, std::size_t n) {
    // Concatenates n copies. reserve sizes the buffer once, which matters for the
    // hundred-thousand-fold inputs below.
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Nesting 100000 levels deep must be skipped, refused or reported rather than followed. Block
// sequences under an unknown key read, flow nesting past 128 levels stops with a recursion error,
// and a deep value where a string is due fails at its outermost level.
TEST(ParseCheckConfig, SurvivesDeepNesting) {
    const std::size_t depth = 100000;
    // Under an extra key the value is skipped whole.
    auto block = parse_check_config(with_base("extra:\n" + repeat("- ", depth) + "x\n"));
    EXPECT_TRUE(block.ok()) << block.error();
    // Flow nesting is read up to 128 levels; deeper, reading stops at once instead of stalling.
    for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{a: ", "}"}}) {
        // Exactly 128 levels of either bracket still read; the 100000-level form must fail.
        auto ok = parse_check_config(with_base("extra: " + repeat(open, 128) + "x" + repeat(close, 128) + "\n"));
        EXPECT_TRUE(ok.ok()) << ok.error();
        auto deep = parse_check_config(with_base("extra: " + repeat(open, depth) + "x" + repeat(close, depth) + "\n"));
        ASSERT_FALSE(deep.ok());
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(deep.error().rfind("recursion limit exceeded at line 3 column ", 0), 0u) << deep.error();
    }
    // Flow collections inside block nesting count from the first flow one.
    auto mixed = parse_check_config(with_base("extra:\n" + repeat("- ", 500) + repeat("[", 100) + repeat("]", 100) + "\n"));
    EXPECT_TRUE(mixed.ok()) << mixed.error();
    // Anchored nesting is kept for replay; its alias under an extra key is not followed.
    auto anchored = parse_check_config(with_base("a: &d\n" + repeat("- ", depth) + "x\nb: *d\n"));
    // The anchored block nesting is stored for a possible replay, but its alias `b: *d` sits under
    // an unknown key and is never expanded, so the text reads.
    EXPECT_TRUE(anchored.ok()) << anchored.error();
    // Where a value is read, the first wrong node ends reading, also through an alias.
    EXPECT_EQ(parse_check_config("version:\n" + repeat("- ", depth) + "x\nchecks: []\n").error(),
              "version: invalid type: sequence, expected a string at line 2 column 1");
    EXPECT_EQ(parse_check_config("x: &d\n" + repeat("- ", depth) + "y\n" + with_item("  fields: *d\n")).error(),
              "checks[0].fields[0]: invalid type: sequence, expected a string at line 2 column 3");
    // An unclosed nesting is a syntax error.
    EXPECT_EQ(parse_check_config(with_base("extra: " + repeat("[", 100) + "\n")).error(),
              "did not find expected node content at line 4 column 1, while parsing a flow node at line 4 column 1");
}

// Covers alias expansion three ways: through unknown keys, where a value is read, and inside item
// records. It also covers a separate limit on replayed events.
TEST(ParseCheckConfig, StopsAliasBombs) {
    // The classic nine-fold expansion: under extra keys nothing is expanded.
    std::string bomb = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    // Each key from b to i holds nine aliases of the key before it (eight with commas, then one
    // last), so i would expand to nine to the ninth copies of lol.
    for (char c = 'b'; c <= 'i'; ++c)
        bomb += std::string(1, c) + ": &" + c + " [" + repeat(std::string("*") + char(c - 1) + ", ", 8) + "*" +
                char(c - 1) + "]\n";
    // Under an unknown key no alias is followed, so the whole construction reads at no cost.
    EXPECT_TRUE(parse_check_config(with_base(bomb)).ok());
    // Read where a list of texts is due: the first element is a sequence, not a text.
    EXPECT_EQ(parse_check_config(bomb + with_item("  fields: *i\n").substr(0)).error(),
              "checks[0].fields[0]: invalid type: sequence, expected a string at line 8 column 4");

    // A bomb that stays within the records: every item expands to thousands of replacements.
    std::string wide = "s: &s a\nf: &f [" + repeat("*s, ", 999) + "*s]\nx: &x {command: *s}\ne: &e [" +
                       repeat("*x, ", 999) + "*x]\n" +
                       "i: &i {id: *s, category: *s, name: *s, type: *s, severity: *s, fields: *f, extra_commands: *e}\n" +
                       "version: x\nchecks: [" + repeat("*i, ", 999) + "*i]\n";
    // What it replays passes the budget at the first item.
    EXPECT_EQ(parse_check_config(wide).error(), "aliases replay more than 48628 bytes at line 7 column 10");
    // An item with text enough for its replays stays within and reads in full.
    std::string few = "s: &s a\nf: &f [" + repeat("*s, ", 19) + "*s]\nx: &x {command: " + std::string(1500, 'c') +
                      "}\ne: &e [*x]\n" +
                      "i: &i {id: *s, category: *s, name: *s, type: *s, severity: *s, fields: *f, extra_commands: *e}\n" +
                      "version: x\nchecks: [*i, *i]\n";
    // Each of the two items replays five one-byte ids, twenty one-byte fields and the
    // 1500-character command. This stays under the budget that the command's own text adds to the
    // document, so both items come back whole.
    auto r = parse_check_config(few);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->checks.size(), 2u);
    EXPECT_EQ(r->checks[1].extra_commands->size(), 1u);

    // The count limit is measured against all events of the document, also those after the
    // aliases. (A long comment gives the size budget room enough not to stop reading first.)
    std::string early = "# " + std::string(2u << 20, 'c') + "\ns: &s a\n" +
                        "i: &i {id: *s, category: *s, name: *s, type: *s, severity: *s, fields: [" +
                        repeat("*s, ", 999) + "*s]}\nversion: x\nchecks: [" + repeat("*i, ", 299) + "*i]\n";
    EXPECT_EQ(parse_check_config(early).error(), "repetition limit exceeded");
    // Three thousand plain values after the items raise the document's own event count. The same
    // replays that failed above then fall within the limit, and the text reads.
    auto later = parse_check_config(early + "extra: [" + repeat("0, ", 2999) + "0]\n");
    ASSERT_TRUE(later.ok()) << later.error();
    // All 300 items come back, each built from the replayed anchor.
    EXPECT_EQ(later->checks.size(), 300u);
}

#if defined(__SANITIZE_ADDRESS__)
// Under ASan freed memory stays in quarantine, so the process size says little; the allocator's
// hooks give the peak of the live heap instead.
std::atomic<long long> g_live{0}, g_peak{0};
// Adds each allocation to the live total and raises the peak with a compare-exchange loop. When
// the exchange fails, compare_exchange_weak reloads peak, so the loop ends as soon as the stored
// peak is at least now.
void on_malloc(const volatile void*, std::size_t size) {
    long long now = g_live += static_cast<long long>(size);
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
// Subtracts the block's size, so g_live stays the bytes allocated minus the bytes freed since the
// hooks went in.
void on_free(const volatile void* p) {
    g_live -= static_cast<long long>(__sanitizer_get_allocated_size(p));
}
struct HeapPeak {
    HeapPeak() {
        // The function-local static runs the install once per process however many HeapPeak
        // objects are made; its result is not checked.
        static bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
        (void)installed;
        // Opens the window by resetting the peak to the current live total, so grown_mb counts
        // only what is added after this point.
        base = g_live.load();
        g_peak = base;
    }
    // Shifting right by 20 turns bytes into whole MiB, rounding down; a peak 15.7 MiB above base
    // gives 15.
    long long grown_mb() const { return (g_peak.load() - base) >> 20; }
    long long base;
};
#elif defined(_WIN32)
// The growth of the process's peak working set.
struct HeapPeak {
    // Reads the process memory counters; cb must hold the structure size before the call.
    // PeakWorkingSetSize only ever rises.
    static long long peak_bytes() {
        PROCESS_MEMORY_COUNTERS c{};
        c.cb = sizeof c;
        GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
        return static_cast<long long>(c.PeakWorkingSetSize);
    }
    long long grown_mb() const { return (peak_bytes() - base) >> 20; }
    // Initialised from the peak at construction, so growth before the HeapPeak exists is excluded.
    long long base = peak_bytes();
};
#else
// The growth of the process's peak size.
struct HeapPeak {
    // ru_maxrss is the peak resident size; grown_mb divides by 1024, treating it as kilobytes as
    // Linux reports it.
    static long peak_kb() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_maxrss;
    }
    // ru_maxrss is a lifetime maximum, so only a new high above every earlier peak counts as
    // growth. A parse that stays below an earlier peak reports zero.
    long long grown_mb() const { return (peak_kb() - base) / 1024; }
    long base = peak_kb();
};
#endif

// Reads 50 MiB twice. The first text is many small values under an unknown key, and it must raise
// the peak by less than 10 MiB. The second is one 50 MiB text kept in a record, and it must raise
// the peak by less than 200 MiB.
TEST(ParseCheckConfig, ReadsFiftyMegabytes) {
    const std::size_t size = 50u << 20;
    // Many small values under an extra key: nothing of them is kept.
    std::string many = "version: x\nchecks: []\nextra:\n";
    // reserve lets the loop append into one buffer on the way to 50 MiB; the 100 spare bytes cover
    // the last 22-byte line, which can run past size.
    many.reserve(size + 100);
    while (many.size() < size) many += "  - {k: v, n: [1, 2]}\n";
    {
        // The braces end this HeapPeak and its result before the second measurement starts.
        HeapPeak peak;
        auto r = parse_check_config(many);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_LT(peak.grown_mb(), 10) << "peak memory grew by " << peak.grown_mb() << " MB";
    }

    // One 50 MB text is read into the record once.
    std::string big = "version: x\nchecks:\n- {id: a, category: b, name: c, type: d, severity: e, command: " +
                      std::string(size, 'z') + "}\n";
    // Frees the first 50 MiB text so it does not stay live while the second one is read.
    many.clear();
    many.shrink_to_fit();
    // The window opens after big is built, so its 50 MiB sit in the base and only the parse's own
    // allocations count.
    HeapPeak peak;
    auto b = parse_check_config(big);
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(b->checks[0].command->size(), size);
    // libyaml's buffer for the scalar and the record's copy of it.
    EXPECT_LT(peak.grown_mb(), 4 * 50) << "peak memory grew by " << peak.grown_mb() << " MB";
}

// The replay budget is a multiple of the document's size, capped by a fixed ceiling. The table
// compares exact messages and positions, and a last case checks memory when the budget stops a
// read early.
TEST(ParseCheckConfig, AliasesReplayAtMostAMultipleOfTheText) {
    // `n` aliases of one anchored text of `len` bytes, read as the fields of an item.
    auto aliases_of = [](std::size_t len, std::size_t n) {
        return "t: &t " + std::string(len, 'a') + "\n" + with_item("  fields: [" + repeat("*t, ", n - 1) + "*t]\n");
    };
    struct Case {
        const char* what;
        std::string text;
        std::string error;  // empty: reads
    };
    // In the budget case, each replay of the 100-byte text costs 108 bytes. Thirteen replays make
    // 1404, which is within 1412. The fourteenth alias, at column 12 + 13 × 4 = 64, goes past the
    // budget.
    const Case cases[] = {
        {"a few replays", aliases_of(100, 5), ""},
        // 353 bytes may replay 4 x 353 bytes; each replay costs 100 bytes and 8 for the event.
        {"the replay past the budget", aliases_of(100, 40), "aliases replay more than 1412 bytes at line 9 column 64"},
        // 17 MiB could replay 68 MiB, but never more than 64 MiB.
        {"the absolute ceiling", aliases_of(17u << 20, 4),
         "aliases replay more than 67108864 bytes at line 9 column 24"},
        // Reported at the alias in the text, not at those inside what it replays.
        {"nested aliases",
         "s: &s " + std::string(200, 's') + "\nf: &f [*s, *s, *s, *s]\nversion: x\nchecks:\n" +
             repeat("- {id: a, category: b, name: c, type: d, severity: e, fields: *f}\n", 3),
         "aliases replay more than 1788 bytes at line 7 column 63"},
    };
    // In the ceiling case, four times 17 MiB is more than 64 MiB. Three replays cost 51 MiB, and
    // the fourth alias, at column 12 + 3 × 4 = 24, goes past the fixed ceiling.
    for (const auto& c : cases) {
        auto r = parse_check_config(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        }
    }

    // A megabyte of text replayed a thousand times would be a gigabyte; reading stops early.
    std::string mega = aliases_of(1u << 20, 1000);
    HeapPeak peak;
    // The document is a little over 1 MiB, so four replays of 1 MiB plus 8 bytes fit within four
    // times its size. The fifth alias, at column 28, goes past the budget. Only the prefix and
    // position are compared, because the byte count depends on the exact text size.
    auto r = parse_check_config(mega);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("aliases replay more than ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(" bytes at line 9 column 28"), std::string::npos) << r.error();
    // Prints the measured growth into the test output, as the write-back test does with its
    // ratios.
    std::printf("peak memory growth reading 1000 aliases of a 1 MiB text: %lld MiB\n", peak.grown_mb());
    // Stopping at the fifth replay keeps growth to a few copies of the text, far below the 40 MiB
    // bound.
    EXPECT_LT(peak.grown_mb(), 40) << "peak memory grew by " << peak.grown_mb() << " MB";
}

// The largest `n` up to 2^12 for which `make(n)` still reads.
std::size_t most_that_read(const std::function<std::string(std::size_t)>& make) {
    EXPECT_TRUE(parse_check_config(make(1)).ok()) << make(1);
    std::size_t lo = 1, hi = 2;
    while (parse_check_config(make(hi)).ok()) {
        lo = hi;
        hi *= 2;
        // lo reaches 4096 once the doubling from 2048 reads, so the answer is capped there without
        // trying 8192.
        if (lo == (1u << 12)) return lo;
    }
    while (hi - lo > 1) {
        std::size_t mid = lo + (hi - lo) / 2;
        (parse_check_config(make(mid)).ok() ? lo : hi) = mid;
    }
    return lo;
}

// For each alias-heavy shape, this finds the largest input that still reads, parses it and writes
// the result back. The written text must be at most sixteen times the input, so expansion by
// aliases is bounded on the writing side as well.
TEST(WriteCheckConfig, AListThatReadsIsWrittenBackAtMostSixteenTimesAsLarge) {
    const std::string item_keys = "id: a, category: b, name: c, type: d, severity: e";
    struct Shape {
        const char* what;
        std::function<std::string(std::size_t)> make;
    };
    // Returns a generator: for n, it writes the anchor line, then an item whose field holds n
    // aliases of t.
    auto list_of = [](std::string anchor, std::string field) {
        return [anchor, field](std::size_t n) {
            return anchor + "\n" + with_item("  " + field + ": [" + repeat("*t, ", n - 1) + "*t]\n");
        };
    };
    const Shape shapes[] = {
        {"a long text", list_of("t: &t " + std::string(200, 'x'), "fields")},
        {"a one-byte text", list_of("t: &t x", "fields")},
        {"an empty text", list_of("t: &t ''", "fields")},
        {"a control character, written escaped", list_of("t: &t \"\\x01\"", "fields")},
        {"a null form, written quoted", list_of("t: &t 'null'", "fields")},
        {"a command record", list_of("t: &t {command: x}", "extra_commands")},
        {"a whole item",
         [&](std::size_t n) {
             // Aliases of a whole item; each one becomes a separate entry of checks.
             return "t: &t {" + item_keys + "}\nversion: x\nchecks: [" + repeat("*t, ", n - 1) + "*t]\n";
         }},
        {"a list of texts in many items",
         [&](std::size_t n) {
             // Spreads the aliases over n items, one per line, each replaying an eight-entry list.
             return "t: &t [a, b, c, d, e, f, g, h]\nversion: x\nchecks:\n" +
                    repeat("- {" + item_keys + ", fields: *t}\n", n);
         }},
    };
    for (const auto& s : shapes) {
        // Uses the input with the most replays the reader accepts for this shape, and reads it
        // again to get the value that is written.
        const std::string text = s.make(most_that_read(s.make));
        auto read = parse_check_config(text);
        ASSERT_TRUE(read.ok()) << s.what << ": " << read.error();
        auto written = write_check_config(*read);
        ASSERT_TRUE(written.ok()) << s.what;
        std::printf("%s: %zu bytes read, %zu written (%.1fx)\n", s.what, text.size(), written->size(),
                    static_cast<double>(written->size()) / static_cast<double>(text.size()));
        // The printed ratio shows how close each shape comes to the sixteen-fold bound.
        EXPECT_LE(written->size(), 16 * text.size()) << s.what;
    }
}

}  // namespace
}  // namespace orvane
