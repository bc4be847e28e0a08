#pragma once
// Reading the answers of the IP-geolocation services and the province overrides.
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct Location {
    std::string province;
    std::string city;

    bool operator==(const Location&) const = default;
};

// What one answer yields, and the line for "upload.log" that says so (success or failure).
struct LocationAnswer {
    std::optional<Location> location;
    std::string log;
};

// A plain-text answer "…来自于：<country> <province> <city> …" (an ASCII colon counts too).
LocationAnswer parse_plain_text_location(std::string_view body, std::string_view log_name);

// A JSON answer with the string members "region" and "city".
LocationAnswer parse_json_location(std::string_view body, std::string_view log_name);

// The province named by the text of "province.txt": trimmed, leading byte-order marks removed,
// trimmed again; nothing when the bytes are not UTF-8 or nothing is left.
std::optional<std::string> province_from_file_text(std::string_view bytes);

// The first `count` characters of valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace orvane
