/*
 * Records that the YAML reader fills: a CheckConfig carries the version, four optional sections
 * and the checks, each a CheckItemConfig that may hold ExtraCommand entries. A member wrapped in
 * std::optional stays empty when its key is missing or its value is a plain null form. Defaulted
 * equality compares every member, nested records included.
 */
#pragma once
// The check list: the whole configuration of the tool, as read from "check_config.yaml".
// Plain data; fields in declaration order, which is also the order of the YAML keys.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct ExtraCommand {
    std::string command;
    std::optional<std::string> parse_mode;
    std::optional<std::string> parse_pattern;

    bool operator==(const ExtraCommand&) const = default;
};

struct CheckItemConfig {
    // The reader requires these five keys; a missing one fails with its name and the record's
    // start position.
    std::string id;
    std::string category;
    std::string name;
    std::string type;
    std::string severity;
    std::optional<std::string> path;
    std::optional<std::string> process_name;
    std::optional<std::string> file_path;
    std::optional<std::string> command;
    std::optional<std::string> target;
    // Read as u32: a negative value or one above 4294967295 fails as an invalid value rather than
    // wrapping.
    std::optional<std::uint32_t> count;
    std::optional<std::string> wmi_class;
    // An empty plain value gives an empty list, which stays distinct from an absent one.
    std::optional<std::vector<std::string>> fields;
    std::optional<std::string> filter;
    std::optional<std::string> registry_key;
    std::optional<std::string> registry_value;
    std::optional<std::string> parse_mode;
    std::optional<std::string> parse_pattern;
    std::optional<std::string> expected_match;
    std::optional<std::uint64_t> check_duration_ms;
    std::optional<std::uint64_t> stuck_threshold_ms;
    std::optional<std::vector<ExtraCommand>> extra_commands;
    std::optional<std::string> on_fail_message;
    std::optional<std::string> on_pass_message;

    bool operator==(const CheckItemConfig&) const = default;
};

struct UpdateConfig {
    std::string url;
    // Required by the reader in this section, while report_upload and app_update may omit it and
    // keep false.
    bool enabled = false;
    std::optional<std::uint64_t> timeout_seconds;

    bool operator==(const UpdateConfig&) const = default;
};

struct ReportConfig {
    std::optional<std::string> format;
    std::optional<std::string> output_dir;
    std::optional<std::string> filename_prefix;

    bool operator==(const ReportConfig&) const = default;
};

struct ReportUploadConfig {
    std::string url;
    bool enabled = false;
    std::optional<std::string> province;
    std::optional<std::uint64_t> timeout_seconds;

    bool operator==(const ReportUploadConfig&) const = default;
};

struct AppUpdateConfig {
    std::string manifest_url;
    bool enabled = false;
    std::optional<std::uint64_t> timeout_seconds;

    bool operator==(const AppUpdateConfig&) const = default;
};

struct CheckConfig {
    std::string version;
    std::optional<std::string> min_tool_version;
    std::optional<UpdateConfig> update;
    std::optional<ReportConfig> report;
    std::optional<ReportUploadConfig> report_upload;
    std::optional<AppUpdateConfig> app_update;
    // Required, like version; an empty plain value reads as no checks.
    std::vector<CheckItemConfig> checks;

    bool operator==(const CheckConfig&) const = default;
};

// The list used when none can be loaded: version "未知", no sections, no checks.
CheckConfig fallback_check_config();

}  // namespace orvane
