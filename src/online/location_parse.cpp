/*
 * Turns the answers of the geolocation services into a Location plus an upload.log line, and reads
 * the province override file. Each parser returns either a success_line or a failure line naming
 * the service and the reason. Failure lines quote only the first characters of the answer, cut by
 * first_characters so that a multi-byte character is never split.
 */
#include "online/location_parse.h"

#include <nlohmann/json.hpp>

#include "util/json_nesting.h"
#include "util/white_space.h"
#include "util/utf8.h"

namespace orvane {

namespace {

constexpr std::string_view kMarker = "来自于：";
constexpr std::string_view kFullWidthColon = "：";
constexpr std::size_t kExcerptChars = 120;
// Deeper answers are not taken as JSON; keeps parsing and writing them back off the stack's edge.
constexpr int kMaxJsonDepth = 128;

std::string success_line(std::string_view log_name, const Location& l) {
    std::string s = "省份解析: ";
    s += log_name;
    s += " -> ";
    s += l.province;
    s += " / ";
    s += l.city;
    return s;
}

std::string trimmed_string_member(const nlohmann::json& v, const char* key) {
    if (!v.is_object()) return {};
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return {};
    return std::string(trim_white_space(it->get_ref<const std::string&>()));
}

}  // namespace

std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    // Steps one decoded character at a time; the min keeps the cut inside the text if the last
    // length runs past its end.
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        std::size_t len = 0;
        decode_utf8_at(text, i, len);
        i += len;
    }
    return text.substr(0, std::min(i, text.size()));
}

LocationAnswer parse_plain_text_location(std::string_view body, std::string_view log_name) {
    const std::string decoded = to_lossy_utf8(body);
    std::string normalised;
    normalised.reserve(decoded.size() + 16);
    // Both colon forms become the full-width one, so one search for the marker covers either,
    // while the excerpt still shows the text as decoded.
    for (char c : decoded) {
        if (c == ':') normalised += kFullWidthColon;
        else normalised += c;
    }
    auto excerpt = [&] { return std::string(first_characters(decoded, kExcerptChars)); };
    std::size_t at = normalised.find(kMarker);
    if (at == std::string::npos)
        return {std::nullopt, std::string(log_name) + " 未包含「来自于」: " + excerpt()};
    // The first word after the marker is the country, so the province is the second word and the
    // city the optional third: "来自于：中国 广东 深圳" gives 广东 / 深圳, and "来自于：中国 广东" gives an empty city.
    auto words = split_white_space(std::string_view(normalised).substr(at + kMarker.size()));
    if (words.size() < 2) return {std::nullopt, std::string(log_name) + " 返回格式异常: " + excerpt()};
    Location l{std::string(words[1]), words.size() > 2 ? std::string(words[2]) : std::string()};
    std::string log = success_line(log_name, l);
    return {std::move(l), std::move(log)};
}

LocationAnswer parse_json_location(std::string_view body, std::string_view log_name) {
    nlohmann::json v;
    // Text nested too deeply is treated like unparsable text; with exceptions off, bad JSON also
    // yields a discarded value.
    if (json_nesting_within(body, kMaxJsonDepth)) v = nlohmann::json::parse(body, nullptr, false);
    else v = nlohmann::json(nlohmann::json::value_t::discarded);
    if (v.is_discarded())
        return {std::nullopt, std::string(log_name) + " 解析 JSON 失败: error decoding response body"};
    Location l{trimmed_string_member(v, "region"), trimmed_string_member(v, "city")};
    // Ends up here when the answer is not an object, or when region is missing, is not a string or
    // is blank.
    if (l.province.empty()) {
        // Only the beginning of the answer is logged.
        const std::string text = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::string excerpt(first_characters(text, kExcerptChars));
        if (excerpt.size() < text.size()) excerpt += "…";
        return {std::nullopt, std::string(log_name) + " 无 region 字段: " + excerpt};
    }
    std::string log = success_line(log_name, l);
    return {std::move(l), std::move(log)};
}

std::optional<std::string> province_from_file_text(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    std::string_view t = trim_white_space(bytes);
    while (t.substr(0, kBom.size()) == kBom) t.remove_prefix(kBom.size());
    t = trim_white_space(t);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace orvane
