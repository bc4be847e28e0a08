// Reading the check list from YAML text: libyaml's event parser and our own mapping to the records.
//
// Events are mapped as they arrive. Only nodes that carry an anchor (and everything inside them) are
// kept, so that aliases can be replayed; values under keys that name no field are skipped by
// counting nesting, without recursion and without following their aliases. Reading follows the
// records, so its depth is bounded whatever the nesting of the text. When an alias names a node
// that is still open, or the alias count passes its limit for the events read so far, the rest of
// the document is read into the log first: the replay and the limit then see the whole document.
// What aliases replay is bounded by size as well: each replayed event costs its text's bytes plus
// a fixed amount for the event itself, and all replays of a text together may cost at most a fixed
// multiple of the text's size, and never more than an absolute ceiling. So nothing read, and no
// list written back from it, is more than a small multiple of the text.
#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>
#include <vector>

#include "config/check_config_yaml.h"
#include "config/yaml_scalar.h"

namespace orvane {

namespace {

namespace ys = yaml_scalar;

enum class Kind : std::uint8_t { Scalar, Alias, SeqStart, SeqEnd, MapStart, MapEnd, DocEnd };
enum class Style : std::uint8_t { Plain, Single, Double, Literal, Folded };
enum class Tag : std::uint8_t { None, Null, Bool, Int, Other };

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kOpen = std::numeric_limits<std::size_t>::max();

struct Mark {
    std::size_t line = 0;  // from 0
    std::size_t column = 0;  // from 0, in characters
};

// " at line L column C", or nothing for the very first position.
std::string at(Mark m) {
    if (m.line == 0 && m.column == 0) return {};
    return " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

// One event as the mapping sees it. `text` stays valid only until the source is asked for the
// next event.
struct Node {
    Kind kind = Kind::Scalar;
    Style style = Style::Plain;
    Tag tag = Tag::None;
    Mark mark;
    std::string_view text;
    std::uint32_t target = kNone;  // alias: the anchor it names

    bool is_scalar() const { return kind == Kind::Scalar; }
    bool is_empty_plain() const { return kind == Kind::Scalar && style == Style::Plain && text.empty(); }
};

// A kept event, packed: anchored content may be most of a large text.
struct LogEvent {
    std::uint64_t aux;  // scalar: text offset in the pool; alias: the anchor
    std::uint32_t line;
    std::uint32_t column;
    std::uint32_t length;  // scalar: text length
    Kind kind;
    Style style;
    Tag tag;
};
static_assert(sizeof(LogEvent) == 24);

std::uint32_t clamp32(std::size_t v) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

struct Anchor {
    std::size_t start;
    std::size_t end;  // index after the node's last event, or kOpen while it is being read
};

Tag tag_of(const yaml_char_t* tag) {
    if (tag == nullptr) return Tag::None;
    const char* t = reinterpret_cast<const char*>(tag);
    if (std::strcmp(t, "tag:yaml.org,2002:null") == 0) return Tag::Null;
    if (std::strcmp(t, "tag:yaml.org,2002:bool") == 0) return Tag::Bool;
    if (std::strcmp(t, "tag:yaml.org,2002:int") == 0) return Tag::Int;
    return Tag::Other;
}

Style style_of(yaml_scalar_style_t s) {
    switch (s) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::Single;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::Double;
        case YAML_LITERAL_SCALAR_STYLE: return Style::Literal;
        case YAML_FOLDED_SCALAR_STYLE: return Style::Folded;
        default: return Style::Plain;
    }
}

// True for a text without any node: only blanks, comments and the document markers "---" and
// "..." (libyaml refuses a "..." before the first document).
bool holds_no_node(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.substr(0, 3) == "---" || line.substr(0, 3) == "...") {
            if (line.size() > 3 && line[3] != ' ' && line[3] != '\t') return false;
            line.remove_prefix(3);
        }
        std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] != '#') return false;
    }
    return true;
}

// The events of one YAML text: live from libyaml, or replayed from the log for aliases.
class EventSource {
public:
    explicit EventSource(std::string_view text)
        : text_(text),
          replay_budget_(std::min<std::uint64_t>(kReplayFactor * std::uint64_t{text.size()}, kReplayCeiling)) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    }
    ~EventSource() {
        release_event();
        yaml_parser_delete(&parser_);
    }
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    const std::string& error() const { return error_; }

    // Reads up to the first document. Sets `root` to an empty value when there is none.
    bool start(Node& root) {
        if (!pull()) return false;  // stream start
        if (holds_no_node(text_)) {
            void_document_ = true;
            count_ = 1;
            root = Node{};
            root.mark = mark_at_offset(text_.size());
            return true;
        }
        if (!pull()) return false;
        return next(root);  // event_ is the document start
    }

    // The next event of the node being read.
    bool next(Node& out) {
        while (!frames_.empty()) {
            Frame& f = frames_.back();
            std::size_t end = f.end == kOpen ? log_.size() : f.end;
            if (f.pos < end) {
                out = from_log(f.pos++);
                return charge_replay(out);
            }
            if (f.end == kOpen) return fail_held();  // the anchored node was cut off by an error
            frames_.pop_back();
        }
        return next_live(out);
    }

    // Replaces an alias by the first event of its anchored node.
    bool jump(Node& n) {
        // An alias is never the last event of an anchored node: with every frame used up, this
        // one comes from the text itself.
        while (!frames_.empty() && frames_.back().end != kOpen && frames_.back().pos >= frames_.back().end)
            frames_.pop_back();
        if (frames_.empty()) replay_alias_ = n.mark;
        ++jumps_;
        if (jumps_ > 100 * count_ && !drained_) drain();
        if (jumps_ > 100 * count_) return fail("repetition limit exceeded");
        if (anchors_[n.target].end == kOpen && !drained_) drain();
        frames_.push_back(Frame{anchors_[n.target].start, anchors_[n.target].end});
        return next(n);
    }

    // After the root node: the document must end, and no other may follow.
    bool finish() {
        if (void_document_) return true;
        Node n;
        if (!next(n)) return false;  // the held error of a cut document
        if (!pull() || event_.type != YAML_STREAM_END_EVENT)
            return fail("deserializing from YAML containing more than one document is not supported");
        return true;
    }

private:
    struct Frame {
        std::size_t pos;
        std::size_t end;
    };
    // A kept collection not yet ended: the anchor it carries, and its depth.
    struct Open {
        std::uint32_t anchor;
        std::size_t depth;
    };

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }
    bool fail_held() { return fail(held_); }

    // Counts a replayed event against the budget; at the alias in the text being replayed when
    // the budget runs out.
    bool charge_replay(const Node& n) {
        replayed_ += kReplayEventCost + n.text.size();
        if (replayed_ <= replay_budget_) return true;
        return fail("aliases replay more than " + std::to_string(replay_budget_) + " bytes" + at(replay_alias_));
    }
    // Parsing ends here; the error is held for whoever reads on.
    bool stop(std::string message) {
        failed_ = true;
        held_ = std::move(message);
        return fail_held();
    }

    void release_event() {
        if (have_event_) yaml_event_delete(&event_);
        have_event_ = false;
    }

    Mark mark_of(const yaml_mark_t& m) const { return Mark{m.line, m.column}; }

    // The position of a byte offset, for reader errors, which libyaml gives as an offset.
    Mark mark_at_offset(std::size_t offset) const {
        Mark m;
        offset = std::min(offset, text_.size());
        for (std::size_t i = 0; i < offset; ++i) {
            unsigned char c = static_cast<unsigned char>(text_[i]);
            if (c == '\n' || (c == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n'))) {
                ++m.line;
                m.column = 0;
            } else if ((c & 0xC0) != 0x80) {
                ++m.column;
            }
        }
        return m;
    }

    // The next libyaml event into event_; on a syntax error the held error is set.
    bool pull() {
        release_event();
        if (failed_) return fail_held();
        if (!yaml_parser_parse(&parser_, &event_)) {
            failed_ = true;
            std::string msg = parser_.problem ? parser_.problem : "unknown YAML error";
            if (parser_.error == YAML_READER_ERROR)
                msg += at(mark_at_offset(parser_.problem_offset));
            else
                msg += at(mark_of(parser_.problem_mark));
            if (parser_.context) {
                msg += ", ";
                msg += parser_.context;
                msg += at(mark_of(parser_.context_mark));
            }
            held_ = std::move(msg);
            return fail_held();
        }
        have_event_ = true;
        return true;
    }

    Node from_log(std::size_t i) const {
        const LogEvent& e = log_[i];
        Node n;
        n.kind = e.kind;
        n.style = e.style;
        n.tag = e.tag;
        n.mark = Mark{e.line, e.column};
        if (e.kind == Kind::Alias) n.target = static_cast<std::uint32_t>(e.aux);
        if (e.kind == Kind::Scalar) n.text = std::string_view(pool_).substr(e.aux, e.length);
        return n;
    }

    bool next_live(Node& out) {
        if (drained_) {
            if (live_pos_ < log_.size()) {
                out = from_log(live_pos_++);
                return true;
            }
            if (drain_failed_) return fail_held();
            out = Node{};
            out.kind = Kind::DocEnd;
            return true;
        }
        if (!pull()) return false;
        return take(out);
    }

    // Converts event_ (a node event or the document end), registering anchors and keeping the
    // events that later aliases may replay.
    bool take(Node& out) {
        out = Node{};
        out.mark = mark_of(event_.start_mark);
        const yaml_char_t* anchor = nullptr;
        switch (event_.type) {
            case YAML_SCALAR_EVENT:
                out.kind = Kind::Scalar;
                out.style = style_of(event_.data.scalar.style);
                out.tag = tag_of(event_.data.scalar.tag);
                out.text = std::string_view(reinterpret_cast<const char*>(event_.data.scalar.value),
                                            event_.data.scalar.length);
                anchor = event_.data.scalar.anchor;
                break;
            case YAML_ALIAS_EVENT: {
                out.kind = Kind::Alias;
                auto it = anchor_ids_.find(reinterpret_cast<const char*>(event_.data.alias.anchor));
                if (it == anchor_ids_.end()) {
                    return stop("unknown anchor" + at(out.mark));
                }
                out.target = it->second;
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
                out.kind = Kind::SeqStart;
                anchor = event_.data.sequence_start.anchor;
                if (!enter_flow(event_.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE, out.mark))
                    return false;
                break;
            case YAML_MAPPING_START_EVENT:
                out.kind = Kind::MapStart;
                anchor = event_.data.mapping_start.anchor;
                if (!enter_flow(event_.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE, out.mark))
                    return false;
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                out.kind = event_.type == YAML_SEQUENCE_END_EVENT ? Kind::SeqEnd : Kind::MapEnd;
                if (flow_depth_ > 0) --flow_depth_;
                break;
            case YAML_DOCUMENT_END_EVENT: out.kind = Kind::DocEnd; return true;
            default:
                // The grammar allows nothing else inside a document.
                return stop("unexpected YAML event");
        }
        ++count_;

        std::uint32_t anchor_id = kNone;
        if (anchor != nullptr) {
            anchor_id = static_cast<std::uint32_t>(anchors_.size());
            anchors_.push_back(Anchor{log_.size(), kOpen});
            anchor_ids_[reinterpret_cast<const char*>(anchor)] = anchor_id;
        }
        bool keep = drained_ || !open_.empty() || anchor != nullptr;
        bool is_start = out.kind == Kind::SeqStart || out.kind == Kind::MapStart;
        bool is_end = out.kind == Kind::SeqEnd || out.kind == Kind::MapEnd;
        if (keep) {
            if (out.text.size() > std::numeric_limits<std::uint32_t>::max()) return stop("scalar too large");
            std::uint64_t aux = out.kind == Kind::Scalar ? pool_.size() : out.kind == Kind::Alias ? out.target : 0;
            log_.push_back(LogEvent{aux, clamp32(out.mark.line), clamp32(out.mark.column),
                                    static_cast<std::uint32_t>(out.text.size()), out.kind, out.style, out.tag});
            pool_.append(out.text);
            if (is_start) open_.push_back(Open{anchor_id, depth_});
            if (out.kind == Kind::Scalar && anchor_id != kNone) anchors_[anchor_id].end = log_.size();
        }
        if (is_start) ++depth_;
        if (is_end) {
            --depth_;
            if (!open_.empty() && open_.back().depth == depth_) {
                const Open& o = open_.back();
                if (o.anchor != kNone) anchors_[o.anchor].end = log_.size();
                open_.pop_back();
            }
        }
        return true;
    }

    // Flow collections cost the YAML scanner work in proportion to their nesting for every token
    // that follows, so a deeply nested "[[[[..." would stall reading for minutes; block nesting has
    // no such cost and stays unlimited. Flow collections hold only flow collections, so one counter
    // of open ones suffices.
    bool enter_flow(bool flow_style, Mark mark) {
        if (!flow_style && flow_depth_ == 0) return true;
        if (++flow_depth_ > kMaxFlowDepth) return stop("recursion limit exceeded" + at(mark));
        return true;
    }

    // Reads the rest of the document into the log; from now on live events come from there.
    void drain() {
        drained_ = true;
        live_pos_ = log_.size();
        for (;;) {
            if (!pull()) break;
            Node n;
            if (!take(n)) break;
            if (n.kind == Kind::DocEnd) return;
        }
        drain_failed_ = true;
    }

    std::string_view text_;
    yaml_parser_t parser_;
    yaml_event_t event_{};
    bool have_event_ = false;
    bool failed_ = false;
    std::string held_;   // the parse error, once parsing stopped
    std::string error_;  // what the last failed call reports

    bool void_document_ = false;
    std::uint64_t count_ = 0;  // node events of the document read so far
    std::uint64_t jumps_ = 0;
    // What all replays may cost, and have cost so far (see the top of this file).
    static constexpr std::uint64_t kReplayFactor = 4;
    static constexpr std::uint64_t kReplayCeiling = std::uint64_t{64} << 20;
    static constexpr std::uint64_t kReplayEventCost = 8;
    std::uint64_t replay_budget_;
    std::uint64_t replayed_ = 0;
    Mark replay_alias_;  // the alias in the text whose replay is under way
    std::size_t depth_ = 0;
    static constexpr std::size_t kMaxFlowDepth = 128;
    std::size_t flow_depth_ = 0;  // open flow collections

    std::deque<LogEvent> log_;  // grows without copying
    std::string pool_;
    std::vector<Anchor> anchors_;
    std::unordered_map<std::string, std::uint32_t> anchor_ids_;
    std::vector<Open> open_;
    std::vector<Frame> frames_;

    bool drained_ = false;
    bool drain_failed_ = false;
    std::size_t live_pos_ = 0;
};

// One step of the path to a node: a field name, or a list position.
struct Step {
    const char* key;
    std::size_t index;
};

struct FieldSet {
    std::uint64_t seen = 0;
    bool has(int i) const { return (seen >> i) & 1u; }
};

// Maps the events onto the records. Every reader gets the first event of its node, not yet
// resolved when it is an alias, and consumes the node whole.
class Mapper {
public:
    explicit Mapper(EventSource& src) : src_(src) {}

    const std::string& error() const { return error_; }

    bool root(Node first, CheckConfig& out) { return read_check_config(first, out); }

private:
    // --- errors ---------------------------------------------------------------------------------

    std::string path() const {
        std::string p;
        for (const Step& s : path_) {
            if (s.key) {
                if (!p.empty()) p += '.';
                p += s.key;
            } else {
                p += '[' + std::to_string(s.index) + ']';
            }
        }
        return p;
    }

    bool fail(const std::string& message, Mark m) {
        std::string p = path();
        error_ = p.empty() ? message + at(m) : p + ": " + message + at(m);
        return false;
    }
    bool fail_source() {
        error_ = src_.error();
        return false;
    }

    // "invalid type: <found>, expected <what>"; a plain scalar with the null tag and a text that is
    // no null form is an invalid value instead.
    bool fail_type(const Node& n, const char* expected) {
        std::string found;
        switch (n.kind) {
            case Kind::SeqStart: found = "sequence"; break;
            case Kind::MapStart: found = "map"; break;
            default:
                if (n.style != Style::Plain) {
                    found = ys::describe_string(n.text);
                } else if (n.tag == Tag::Null && !ys::is_null_form(n.text)) {
                    return fail_null_tag(n);
                } else {
                    found = ys::describe_plain(n.text);
                }
        }
        return fail("invalid type: " + found + ", expected " + expected, n.mark);
    }
    bool fail_null_tag(const Node& n) {
        return fail("invalid value: " + ys::describe_string(n.text) + ", expected null", n.mark);
    }

    // --- events ---------------------------------------------------------------------------------

    bool next(Node& n) { return src_.next(n) || fail_source(); }
    bool resolve(Node& n) { return n.kind != Kind::Alias || src_.jump(n) || fail_source(); }

    // Skips the rest of a node whose first event is `n`, without following aliases.
    bool skip(const Node& n) {
        if (n.kind != Kind::SeqStart && n.kind != Kind::MapStart) return true;
        std::size_t depth = 1;
        Node e;
        while (depth > 0) {
            if (!next(e)) return false;
            if (e.kind == Kind::SeqStart || e.kind == Kind::MapStart) ++depth;
            else if (e.kind == Kind::SeqEnd || e.kind == Kind::MapEnd) --depth;
        }
        return true;
    }

    // The absent forms of an optional value: a plain scalar without a tag or with the null tag,
    // whose text is a null form. `n` is resolved. Sets `absent`; fails on a null tag with another text.
    bool check_absent(const Node& n, bool& absent) {
        absent = false;
        if (n.kind != Kind::Scalar || n.style != Style::Plain) return true;
        if (n.tag == Tag::None || n.tag == Tag::Null) {
            if (ys::is_null_form(n.text)) {
                absent = true;
                return true;
            }
            if (n.tag == Tag::Null) return fail_null_tag(n);
        }
        return true;
    }

    // --- values ---------------------------------------------------------------------------------

    bool read_text(Node n, std::string& out) {
        if (!resolve(n)) return false;
        if (!n.is_scalar()) return fail_type(n, "a string");
        out.assign(n.text);
        return true;
    }

    bool read_bool(Node n, bool& out) {
        if (!resolve(n)) return false;
        if (n.is_scalar() && (n.style == Style::Plain || (n.style == Style::Literal && n.tag == Tag::Bool))) {
            int b = ys::bool_form(n.text);
            if (b >= 0) {
                out = b == 1;
                return true;
            }
        }
        return fail_type(n, "a boolean");
    }

    template <class T>
    bool read_uint(Node n, T& out) {
        const char* expected = sizeof(T) == 4 ? "u32" : "u64";
        if (!resolve(n)) return false;
        if (n.is_scalar() && (n.style == Style::Plain || (n.style == Style::Literal && n.tag == Tag::Int))) {
            ys::IntForm f = ys::int_form(n.text);
            if (f.ok) {
                if (f.negative || f.magnitude > std::numeric_limits<T>::max())
                    return fail(std::string("invalid value: integer `") + (f.negative ? "-" : "") +
                                    ys::to_decimal(f.magnitude) + "`, expected " + expected,
                                n.mark);
                out = static_cast<T>(f.magnitude);
                return true;
            }
        }
        return fail_type(n, expected);
    }

    // A list: a sequence, or an empty plain value as an empty list. `n` is resolved.
    template <class T, class ReadElement>
    bool read_list(const Node& n, std::vector<T>& out, ReadElement read_element) {
        out.clear();
        if (n.is_empty_plain()) return true;
        if (n.kind != Kind::SeqStart) return fail_type(n, "a sequence");
        Node e;
        for (std::size_t i = 0;; ++i) {
            if (!next(e)) return false;
            if (e.kind == Kind::SeqEnd) return true;
            path_.push_back(Step{nullptr, i});
            T value{};
            if (!read_element(e, value)) return false;
            out.push_back(std::move(value));
            path_.pop_back();
        }
    }

    // An optional value: absent by the rules of check_absent, else read by `read_present` from the
    // resolved node.
    template <class T, class ReadPresent>
    bool read_optional(Node n, std::optional<T>& out, ReadPresent read_present) {
        if (!resolve(n)) return false;
        bool absent = false;
        if (!check_absent(n, absent)) return false;
        if (absent) {
            out.reset();
            return true;
        }
        T value{};
        if (!read_present(n, value)) return false;
        out = std::move(value);
        return true;
    }

    bool read_opt_text(const Node& n, std::optional<std::string>& out) {
        return read_optional(n, out, [this](const Node& r, std::string& v) { return read_text(r, v); });
    }
    template <class T>
    bool read_opt_uint(const Node& n, std::optional<T>& out) {
        return read_optional(n, out, [this](const Node& r, T& v) { return read_uint(r, v); });
    }
    bool read_opt_text_list(const Node& n, std::optional<std::vector<std::string>>& out) {
        return read_optional(n, out, [this](const Node& r, std::vector<std::string>& v) {
            return read_list(r, v, [this](const Node& e, std::string& s) { return read_text(e, s); });
        });
    }

    // --- records --------------------------------------------------------------------------------

    // The record rule. `n` is the unresolved first event; `on_field(index, value)` reads one known
    // field; after the last entry the required fields (`required`, by index, in declaration order)
    // are checked.
    template <std::size_t N, class OnField>
    bool read_record(Node n, const char* type, const std::array<const char*, N>& names,
                     std::initializer_list<int> required, FieldSet& fields, OnField on_field) {
        if (!resolve(n)) return false;
        Mark start = n.mark;
        if (n.kind != Kind::MapStart && !n.is_empty_plain()) return fail_type(n, type);
        if (n.kind == Kind::MapStart) {
            Node key, value;
            for (;;) {
                if (!next(key)) return false;
                if (key.kind == Kind::MapEnd) break;
                if (!resolve(key)) return false;
                if (!key.is_scalar()) return fail_type(key, "field identifier");
                int index = -1;
                for (std::size_t i = 0; i < N; ++i) {
                    if (key.text == names[i]) {
                        index = static_cast<int>(i);
                        break;
                    }
                }
                if (index < 0) {
                    if (!next(value) || !skip(value)) return false;
                    continue;
                }
                if (fields.has(index)) return fail(std::string("duplicate field `") + names[index] + "`", start);
                fields.seen |= std::uint64_t{1} << index;
                if (!next(value)) return false;
                path_.push_back(Step{names[index], 0});
                if (!on_field(index, value)) return false;
                path_.pop_back();
            }
        }
        for (int r : required)
            if (!fields.has(r)) return fail(std::string("missing field `") + names[r] + "`", start);
        return true;
    }

    bool read_extra_command(const Node& n, ExtraCommand& out) {
        static constexpr std::array<const char*, 3> kNames = {"command", "parse_mode", "parse_pattern"};
        FieldSet f;
        return read_record(n, "struct ExtraCommand", kNames, {0}, f, [&](int i, const Node& v) {
            switch (i) {
                case 0: return read_text(v, out.command);
                case 1: return read_opt_text(v, out.parse_mode);
                default: return read_opt_text(v, out.parse_pattern);
            }
        });
    }

    bool read_item(const Node& n, CheckItemConfig& out) {
        static constexpr std::array<const char*, 24> kNames = {
            "id",           "category",       "name",           "type",
            "severity",     "path",           "process_name",   "file_path",
            "command",      "target",         "count",          "wmi_class",
            "fields",       "filter",         "registry_key",   "registry_value",
            "parse_mode",   "parse_pattern",  "expected_match", "check_duration_ms",
            "stuck_threshold_ms", "extra_commands", "on_fail_message", "on_pass_message"};
        FieldSet f;
        return read_record(n, "struct CheckItemConfig", kNames, {0, 1, 2, 3, 4}, f, [&](int i, const Node& v) {
            switch (i) {
                case 0: return read_text(v, out.id);
                case 1: return read_text(v, out.category);
                case 2: return read_text(v, out.name);
                case 3: return read_text(v, out.type);
                case 4: return read_text(v, out.severity);
                case 5: return read_opt_text(v, out.path);
                case 6: return read_opt_text(v, out.process_name);
                case 7: return read_opt_text(v, out.file_path);
                case 8: return read_opt_text(v, out.command);
                case 9: return read_opt_text(v, out.target);
                case 10: return read_opt_uint(v, out.count);
                case 11: return read_opt_text(v, out.wmi_class);
                case 12: return read_opt_text_list(v, out.fields);
                case 13: return read_opt_text(v, out.filter);
                case 14: return read_opt_text(v, out.registry_key);
                case 15: return read_opt_text(v, out.registry_value);
                case 16: return read_opt_text(v, out.parse_mode);
                case 17: return read_opt_text(v, out.parse_pattern);
                case 18: return read_opt_text(v, out.expected_match);
                case 19: return read_opt_uint(v, out.check_duration_ms);
                case 20: return read_opt_uint(v, out.stuck_threshold_ms);
                case 21:
                    return read_optional(v, out.extra_commands, [this](const Node& r, std::vector<ExtraCommand>& l) {
                        return read_list(r, l, [this](const Node& e, ExtraCommand& c) { return read_extra_command(e, c); });
                    });
                case 22: return read_opt_text(v, out.on_fail_message);
                default: return read_opt_text(v, out.on_pass_message);
            }
        });
    }

    bool read_update(const Node& n, UpdateConfig& out) {
        static constexpr std::array<const char*, 3> kNames = {"url", "enabled", "timeout_seconds"};
        FieldSet f;
        return read_record(n, "struct UpdateConfig", kNames, {0, 1}, f, [&](int i, const Node& v) {
            switch (i) {
                case 0: return read_text(v, out.url);
                case 1: return read_bool(v, out.enabled);
                default: return read_opt_uint(v, out.timeout_seconds);
            }
        });
    }

    bool read_report(const Node& n, ReportConfig& out) {
        static constexpr std::array<const char*, 3> kNames = {"format", "output_dir", "filename_prefix"};
        FieldSet f;
        return read_record(n, "struct ReportConfig", kNames, {}, f, [&](int i, const Node& v) {
            switch (i) {
                case 0: return read_opt_text(v, out.format);
                case 1: return read_opt_text(v, out.output_dir);
                default: return read_opt_text(v, out.filename_prefix);
            }
        });
    }

    bool read_report_upload(const Node& n, ReportUploadConfig& out) {
        static constexpr std::array<const char*, 4> kNames = {"url", "enabled", "province", "timeout_seconds"};
        FieldSet f;
        out.enabled = false;
        return read_record(n, "struct ReportUploadConfig", kNames, {0}, f, [&](int i, const Node& v) {
            switch (i) {
                case 0: return read_text(v, out.url);
                case 1: return read_bool(v, out.enabled);
                case 2: return read_opt_text(v, out.province);
                default: return read_opt_uint(v, out.timeout_seconds);
            }
        });
    }

    bool read_app_update(const Node& n, AppUpdateConfig& out) {
        static constexpr std::array<const char*, 3> kNames = {"manifest_url", "enabled", "timeout_seconds"};
        FieldSet f;
        out.enabled = false;
        return read_record(n, "struct AppUpdateConfig", kNames, {0}, f, [&](int i, const Node& v) {
            switch (i) {
                case 0: return read_text(v, out.manifest_url);
                case 1: return read_bool(v, out.enabled);
                default: return read_opt_uint(v, out.timeout_seconds);
            }
        });
    }

    bool read_check_config(const Node& n, CheckConfig& out) {
        static constexpr std::array<const char*, 7> kNames = {
            "version", "min_tool_version", "update", "report", "report_upload", "app_update", "checks"};
        FieldSet f;
        return read_record(n, "struct CheckConfig", kNames, {0, 6}, f, [&](int i, const Node& v) {
            switch (i) {
                case 0: return read_text(v, out.version);
                case 1: return read_opt_text(v, out.min_tool_version);
                case 2:
                    return read_optional(v, out.update, [this](const Node& r, UpdateConfig& c) { return read_update(r, c); });
                case 3:
                    return read_optional(v, out.report, [this](const Node& r, ReportConfig& c) { return read_report(r, c); });
                case 4:
                    return read_optional(v, out.report_upload,
                                         [this](const Node& r, ReportUploadConfig& c) { return read_report_upload(r, c); });
                case 5:
                    return read_optional(v, out.app_update,
                                         [this](const Node& r, AppUpdateConfig& c) { return read_app_update(r, c); });
                default: {
                    Node r = v;
                    if (!resolve(r)) return false;
                    return read_list(r, out.checks, [this](const Node& e, CheckItemConfig& c) { return read_item(e, c); });
                }
            }
        });
    }

    EventSource& src_;
    std::vector<Step> path_;
    std::string error_;
};

}  // namespace

Result<CheckConfig> parse_check_config(std::string_view text) {
    // A byte order mark may open a YAML stream; it is no content. (libyaml skips it only when it
    // guesses the encoding itself, which would also let UTF-16 through.)
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    EventSource src(text);
    Node root;
    if (!src.start(root)) return make_error(src.error());
    Mapper mapper(src);
    CheckConfig config;
    if (!mapper.root(root, config)) return make_error(mapper.error());
    if (!src.finish()) return make_error(src.error());
    return config;
}

}  // namespace orvane
