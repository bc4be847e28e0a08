#include "online/manifest.h"

#include <array>
#include <nlohmann/json.hpp>

namespace orvane {

namespace {

// kOther: a key the manifest does not define; kTooMany: a sixth element of the array form.
enum Field { kVersion, kFilename, kSize, kSha256, kNotes, kFieldCount, kOther = -1, kTooMany = -2 };

Field field_of(std::string_view key) {
    static constexpr std::array<std::string_view, kFieldCount> names = {"version", "filename", "size",
                                                                       "sha256", "notes"};
    for (int i = 0; i < kFieldCount; ++i)
        if (names[i] == key) return static_cast<Field>(i);
    return kOther;
}

// Reads the manifest while the parser walks the text; returning false stops the parse as invalid.
class ManifestReader {
public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    Manifest manifest;
    bool complete = false;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t) { return scalar(); }
    bool number_float(number_float_t, const string_t&) { return scalar(); }
    bool binary(binary_t&) { return false; }

    bool number_unsigned(number_unsigned_t v) {
        if (depth_ != 1) return depth_ > 1;
        Field f = target();
        if (f == kOther) return true;
        if (f != kSize || !mark(f)) return false;
        manifest.size = v;
        return true;
    }

    bool string(string_t& s) {
        if (depth_ != 1) return depth_ > 1;
        Field f = target();
        if (f == kOther) return true;
        if (f == kSize || !mark(f)) return false;  // also refuses kTooMany
        switch (f) {
            case kVersion: manifest.version = std::move(s); break;
            case kFilename: manifest.filename = std::move(s); break;
            case kSha256: manifest.sha256 = std::move(s); break;
            case kNotes: manifest.notes = std::move(s); break;
            default: break;
        }
        return true;
    }

    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }

    bool key(string_t& k) {
        if (depth_ == 1) key_ = field_of(k);
        return true;
    }

    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // A value at depth 1 that is not a string or a plain unsigned number.
    bool scalar() {
        if (depth_ == 0) return false;
        if (depth_ > 1) return true;
        return target() == kOther;
    }

    // The field the value now arriving at depth 1 belongs to; advances through the array form.
    Field target() {
        if (!top_is_array_) return key_;
        int i = index_++;
        return i < kFieldCount ? static_cast<Field>(i) : kTooMany;
    }

    bool mark(Field f) {
        if (f < 0 || seen_[f]) return false;
        seen_[f] = true;
        return true;
    }

    bool open(bool array) {
        if (depth_ == 0) {
            top_is_array_ = array;
        } else if (depth_ == 1) {
            if (target() != kOther) return false;
        }
        ++depth_;
        return true;
    }

    bool close() {
        if (--depth_ != 0) return true;
        if (top_is_array_) {
            if (index_ < 2) return false;
        } else if (!seen_[kVersion] || !seen_[kFilename]) {
            return false;
        }
        complete = true;
        return true;
    }

    int depth_ = 0;
    bool top_is_array_ = false;
    Field key_ = kOther;
    int index_ = 0;
    std::array<bool, kFieldCount> seen_{};
};

}  // namespace

std::optional<Manifest> parse_manifest(std::string_view body) {
    // The parser would skip a byte-order mark and take a NUL byte for the end of the text.
    if (body.substr(0, 3) == "\xEF\xBB\xBF" || body.find('\0') != std::string_view::npos) return std::nullopt;
    ManifestReader reader;
    bool ok = nlohmann::json::sax_parse(body, &reader, nlohmann::json::input_format_t::json, true);
    if (!ok || !reader.complete) return std::nullopt;
    return std::move(reader.manifest);
}

}  // namespace orvane
