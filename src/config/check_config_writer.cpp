// Writing the check list as YAML with libyaml's emitter: block style, every field in declaration
// order, texts quoted only where a plain scalar would read back as something else.
#include <yaml.h>

#include <bitset>
#include <cstdint>
#include <deque>
#include <string>

#include "config/check_config_yaml.h"
#include "config/yaml_scalar.h"

namespace orvane {

namespace {

// Code point of the 3-byte UTF-8 sequence at s[i] (lead byte 0xEE), for the placeholder search.
bool is_pua_ee(std::string_view s, std::size_t i, unsigned& index) {
    // Returns false unless s[i] is 0xEE with two more bytes after it. index is then the code point
    // minus U+E000, built from the two 6-bit continuation payloads, so it lies in 0..4095; EE 80
    // 81 gives 1 (U+E001).
    if (static_cast<unsigned char>(s[i]) != 0xEE || i + 2 >= s.size()) return false;
    index = ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    return true;
}

// Lead bytes of four-byte UTF-8 sequences, the characters beyond U+FFFF; continuation bytes
// (0x80..0xBF) never match, so only sequence starts count.
bool is_four_byte_lead(unsigned char c) { return c >= 0xF0 && c <= 0xF4; }

// libyaml write handler that appends each chunk to the std::string registered in the constructor;
// returning 1 reports success to libyaml.
int emitter_output(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

class Writer {
public:
    // Output goes to out_, printable non-ASCII characters are written as they are rather than
    // escaped, -1 turns off line wrapping so long texts stay on one line, and nesting indents by
    // two spaces.
    Writer() {
        yaml_emitter_initialize(&emitter_);
        yaml_emitter_set_output(&emitter_, emitter_output, &out_);
        yaml_emitter_set_unicode(&emitter_, 1);
        yaml_emitter_set_width(&emitter_, -1);
        yaml_emitter_set_indent(&emitter_, 2);
    }
    ~Writer() { yaml_emitter_delete(&emitter_); }
    // Copying is removed because the emitter holds a pointer to this object's out_.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // choose_placeholder must run before the first scalar, since substitute reads placeholder_.
    // The first refused event ends the write through fail().
    Result<std::string> write(const CheckConfig& c) {
        choose_placeholder(c);
        yaml_event_t e;
        yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING);
        if (!emit(e)) return fail();
        yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1);
        if (!emit(e)) return fail();
        if (!config(c)) return fail();
        yaml_document_end_event_initialize(&e, 1);
        if (!emit(e)) return fail();
        yaml_stream_end_event_initialize(&e);
        // The flush pushes any output libyaml still buffers through emitter_output before
        // finish_text edits out_.
        if (!emit(e) || !yaml_emitter_flush(&emitter_)) return fail();
        return finish_text();
    }

private:
    // libyaml escapes characters beyond U+FFFF in double quotes. To write them as they are, each
    // one goes to the emitter as a private-use character that no text of the list contains, and is
    // put back in the output, in order.
    template <class F>
    static void for_each_text(const CheckConfig& c, F f) {
        // Visits the strings that config() and its helpers pass to text(). Keys, booleans and
        // numbers are ASCII, so they cannot hold a four-byte character or a private-use one and
        // are left out.
        f(c.version);
        if (c.min_tool_version) f(*c.min_tool_version);
        if (c.update) f(c.update->url);
        if (c.report) {
            if (c.report->format) f(*c.report->format);
            if (c.report->output_dir) f(*c.report->output_dir);
            if (c.report->filename_prefix) f(*c.report->filename_prefix);
        }
        if (c.report_upload) {
            f(c.report_upload->url);
            if (c.report_upload->province) f(*c.report_upload->province);
        }
        if (c.app_update) f(c.app_update->manifest_url);
        for (const auto& item : c.checks) {
            for (const std::string* s : {&item.id, &item.category, &item.name, &item.type, &item.severity}) f(*s);
            for (const auto* o : {&item.path, &item.process_name, &item.file_path, &item.command, &item.target,
                                  &item.wmi_class, &item.filter, &item.registry_key, &item.registry_value,
                                  &item.parse_mode, &item.parse_pattern, &item.expected_match,
                                  &item.on_fail_message, &item.on_pass_message})
                if (*o) f(**o);
            if (item.fields)
                for (const auto& s : *item.fields) f(s);
            if (item.extra_commands)
                for (const auto& x : *item.extra_commands) {
                    f(x.command);
                    if (x.parse_mode) f(*x.parse_mode);
                    if (x.parse_pattern) f(*x.parse_pattern);
                }
        }
    }

    // Marks each U+E000..U+EFFF character found in any text and notes whether any text has a
    // four-byte character. Only then is a placeholder needed, and it is the lowest unmarked one.
    // If the texts contain U+E000 but not U+E001, the placeholder is EE 80 81. With all 4096
    // marked, placeholder_ stays empty and nothing is substituted.
    void choose_placeholder(const CheckConfig& c) {
        bool any_wide = false;
        std::bitset<4096> used;
        for_each_text(c, [&](const std::string& s) {
            for (std::size_t i = 0; i < s.size(); ++i) {
                unsigned index = 0;
                if (is_pua_ee(s, i, index)) used.set(index);
                else if (is_four_byte_lead(static_cast<unsigned char>(s[i]))) any_wide = true;
            }
        });
        // Without four-byte characters placeholder_ stays empty, and substitute passes every text
        // to libyaml unchanged.
        if (!any_wide) return;
        for (unsigned i = 0; i < used.size(); ++i) {
            if (!used.test(i)) {
                // The inverse of is_pua_ee: i = 65 gives EE 81 81, that is U+E041.
                placeholder_ = std::string{static_cast<char>(0xEE), static_cast<char>(0x80 | (i >> 6)),
                                           static_cast<char>(0x80 | (i & 0x3F))};
                return;
            }
        }
    }

    // The text as given to the emitter: characters beyond U+FFFF replaced by the placeholder.
    const std::string& substitute(const std::string& s) {
        // The reference returned may be scratch_, which the next call overwrites, so it must be
        // used before substitute runs again. A text with no four-byte lead byte is returned
        // without copying.
        if (placeholder_.empty()) return s;
        std::size_t i = 0;
        while (i < s.size() && !is_four_byte_lead(static_cast<unsigned char>(s[i]))) ++i;
        if (i == s.size()) return s;
        scratch_.assign(s, 0, i);
        while (i < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            // Each complete four-byte sequence is queued in originals_ in the order texts are
            // emitted and replaced by the three-byte placeholder. A lead byte with fewer than four
            // bytes left is copied as is.
            if (is_four_byte_lead(c) && i + 4 <= s.size()) {
                originals_.push_back(s.substr(i, 4));
                scratch_ += placeholder_;
                i += 4;
            } else {
                scratch_ += static_cast<char>(c);
                ++i;
            }
        }
        return scratch_;
    }

    Result<std::string> finish_text() {
        // A block scalar that keeps its final line breaks makes libyaml close the document with
        // "..."; the document ends with the text anyway.
        static constexpr std::string_view kEnd = "\n...\n";
        if (out_.size() >= kEnd.size() && out_.compare(out_.size() - kEnd.size(), kEnd.size(), kEnd) == 0)
            out_.resize(out_.size() - kEnd.size() + 1);
        // The nth placeholder in the output is the nth queued original, since scalars are written
        // in the order they were substituted and no text held the placeholder before. Each 3-byte
        // placeholder becomes 4 bytes, so reserving one extra byte per original is exact.
        if (!placeholder_.empty() && !originals_.empty()) {
            std::string restored;
            restored.reserve(out_.size() + originals_.size());
            std::size_t pos = 0;
            for (;;) {
                std::size_t found = out_.find(placeholder_, pos);
                // Stops at the last placeholder or when the queue is empty; the rest of the output
                // is then copied unchanged.
                if (found == std::string::npos || originals_.empty()) break;
                restored.append(out_, pos, found - pos);
                restored += originals_.front();
                originals_.pop_front();
                pos = found + placeholder_.size();
            }
            restored.append(out_, pos, std::string::npos);
            out_ = std::move(restored);
        }
        // The text always ends with exactly the newline the emitter wrote, or one added here.
        if (out_.empty() || out_.back() != '\n') out_ += '\n';
        return std::move(out_);
    }

    // libyaml's own problem text comes first, then the one scalar() set, then a generic message.
    Error fail() const {
        if (emitter_.problem) return make_error(emitter_.problem);
        return make_error(problem_ ? problem_ : "YAML writer error");
    }

    bool emit(yaml_event_t& e) { return yaml_emitter_emit(&emitter_, &e) != 0; }

    // Both implicit flags are set so no tag is written. The style is a request, which libyaml may
    // change when the text cannot be written in that style.
    bool scalar(const std::string& text, yaml_scalar_style_t style) {
        yaml_event_t e;
        const std::string& s = substitute(text);
        if (!yaml_scalar_event_initialize(&e, nullptr, nullptr,
                                          reinterpret_cast<yaml_char_t*>(const_cast<char*>(s.data())),
                                          static_cast<int>(s.size()), 1, 1, style)) {
            problem_ = "text is not valid UTF-8";  // the only reason libyaml refuses a scalar
            return false;
        }
        return emit(e);
    }
    // Used for fixed ASCII words. Plain style makes "null", "true" and "false" read back as null
    // and booleans, whereas text() would quote them.
    bool plain(const char* word) { return scalar(word, YAML_PLAIN_SCALAR_STYLE); }
    bool null() { return plain("null"); }

    // Picks the style under which the text reads back unchanged: "a\rb" needs double quotes,
    // "a\nb" becomes a literal block, "true" or "007" is single-quoted, and "abc" stays plain.
    bool text(const std::string& t) {
        yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
        bool breaks = false, odd_breaks = false;
        // Scans bytes: NEL is C2 85, and the line and paragraph separators are E2 80 A8 and E2 80
        // A9 in UTF-8.
        for (std::size_t i = 0; i < t.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(t[i]);
            if (c == '\n') breaks = true;
            // Carriage returns and the Unicode line breaks would come back as "\n" from a block
            // scalar; they need escapes.
            else if (c == '\r' || (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x85) ||
                     (c == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
                      (static_cast<unsigned char>(t[i + 2]) == 0xA8 || static_cast<unsigned char>(t[i + 2]) == 0xA9)))
                odd_breaks = true;
        }
        // A text with both kinds of break still gets double quotes, since the odd breaks need
        // escapes.
        if (odd_breaks) style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
        else if (breaks) style = YAML_LITERAL_SCALAR_STYLE;  // libyaml falls back to double quotes where needed
        else if (yaml_scalar::plain_reads_as_other(t)) style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
        return scalar(t, style);
    }
    // An absent value gives plain null, while the text "null" is quoted by text(), so the two read
    // back differently.
    bool opt_text(const std::optional<std::string>& t) { return t ? text(*t) : null(); }
    bool boolean(bool b) { return plain(b ? "true" : "false"); }
    template <class T>
    bool uint(const std::optional<T>& v) {
        return v ? scalar(std::to_string(*v), YAML_PLAIN_SCALAR_STYLE) : null();
    }
    bool key(const char* k) { return plain(k); }

    bool map_start() {
        yaml_event_t e;
        yaml_mapping_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        return emit(e);
    }
    bool map_end() {
        yaml_event_t e;
        yaml_mapping_end_event_initialize(&e);
        return emit(e);
    }
    template <class T, class F>
    bool list(const std::vector<T>& items, F element) {
        yaml_event_t e;
        yaml_sequence_start_event_initialize(&e, nullptr, nullptr, 1,
                                             items.empty() ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE);
        if (!emit(e)) return false;
        for (const T& item : items)
            if (!element(item)) return false;
        yaml_sequence_end_event_initialize(&e);
        return emit(e);
    }
    template <class T, class F>
    bool opt_list(const std::optional<std::vector<T>>& items, F element) {
        // An absent list gives null and an empty one gives "[]", so the two stay apart.
        return items ? list(*items, element) : null();
    }

    // Every key is written, with an absent value as null. The && chain stops at the first failed
    // step, so no further events follow it.
    bool extra_command(const ExtraCommand& x) {
        return map_start() && key("command") && text(x.command) && key("parse_mode") && opt_text(x.parse_mode) &&
               key("parse_pattern") && opt_text(x.parse_pattern) && map_end();
    }

    bool item(const CheckItemConfig& i) {
        return map_start() && key("id") && text(i.id) && key("category") && text(i.category) && key("name") &&
               text(i.name) && key("type") && text(i.type) && key("severity") && text(i.severity) && key("path") &&
               opt_text(i.path) && key("process_name") && opt_text(i.process_name) && key("file_path") &&
               opt_text(i.file_path) && key("command") && opt_text(i.command) && key("target") &&
               opt_text(i.target) && key("count") && uint(i.count) && key("wmi_class") && opt_text(i.wmi_class) &&
               key("fields") && opt_list(i.fields, [this](const std::string& s) { return text(s); }) &&
               key("filter") && opt_text(i.filter) && key("registry_key") && opt_text(i.registry_key) &&
               key("registry_value") && opt_text(i.registry_value) && key("parse_mode") && opt_text(i.parse_mode) &&
               key("parse_pattern") && opt_text(i.parse_pattern) && key("expected_match") &&
               opt_text(i.expected_match) && key("check_duration_ms") && uint(i.check_duration_ms) &&
               key("stuck_threshold_ms") && uint(i.stuck_threshold_ms) && key("extra_commands") &&
               opt_list(i.extra_commands, [this](const ExtraCommand& x) { return extra_command(x); }) &&
               key("on_fail_message") && opt_text(i.on_fail_message) && key("on_pass_message") &&
               opt_text(i.on_pass_message) && map_end();
    }

    // Each of the four optional sections is written either as null or as a block mapping with all
    // of its keys. version and checks are always written, and checks comes last before the top
    // mapping closes.
    bool config(const CheckConfig& c) {
        if (!(map_start() && key("version") && text(c.version) && key("min_tool_version") &&
              opt_text(c.min_tool_version) && key("update")))
            return false;
        if (!c.update) {
            if (!null()) return false;
        } else if (!(map_start() && key("url") && text(c.update->url) && key("enabled") &&
                     boolean(c.update->enabled) && key("timeout_seconds") && uint(c.update->timeout_seconds) &&
                     map_end())) {
            return false;
        }
        if (!key("report")) return false;
        if (!c.report) {
            if (!null()) return false;
        } else if (!(map_start() && key("format") && opt_text(c.report->format) && key("output_dir") &&
                     opt_text(c.report->output_dir) && key("filename_prefix") &&
                     opt_text(c.report->filename_prefix) && map_end())) {
            return false;
        }
        if (!key("report_upload")) return false;
        if (!c.report_upload) {
            if (!null()) return false;
        } else if (!(map_start() && key("url") && text(c.report_upload->url) && key("enabled") &&
                     boolean(c.report_upload->enabled) && key("province") && opt_text(c.report_upload->province) &&
                     key("timeout_seconds") && uint(c.report_upload->timeout_seconds) && map_end())) {
            return false;
        }
        if (!key("app_update")) return false;
        if (!c.app_update) {
            if (!null()) return false;
        } else if (!(map_start() && key("manifest_url") && text(c.app_update->manifest_url) && key("enabled") &&
                     boolean(c.app_update->enabled) && key("timeout_seconds") &&
                     uint(c.app_update->timeout_seconds) && map_end())) {
            return false;
        }
        return key("checks") && list(c.checks, [this](const CheckItemConfig& i) { return item(i); }) && map_end();
    }

    yaml_emitter_t emitter_;
    std::string out_;
    // Set only when libyaml refuses a scalar; read by fail().
    const char* problem_ = nullptr;
    // Empty when no substitution is needed; otherwise it holds the UTF-8 bytes of the chosen
    // private-use character.
    std::string placeholder_;
    std::string scratch_;
    // The four-byte sequences replaced so far, oldest first; finish_text takes them from the
    // front.
    std::deque<std::string> originals_;
};

}  // namespace

// A fresh Writer for each call, so the output, the queue and the placeholder all start empty.
Result<std::string> write_check_config(const CheckConfig& config) {
    Writer w;
    return w.write(config);
}

}  // namespace orvane
