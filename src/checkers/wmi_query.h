#pragma once
// "wmi_query": reads instances of a WMI class through Windows PowerShell.
#include <optional>
#include <string>

#include "engine/checker.h"
#include "platform/process_runner.h"
#include "util/result.h"

namespace orvane {

// Makes PowerShell write its output as UTF-8; placed before every script the check runs.
extern const char* const kWmiUtf8Prelude;
// The pipeline of the pretty-printing run: the JSON array arrives on standard input.
extern const char* const kWmiPrettyPrintScript;

struct WmiScripts {
    std::string cim;  // Get-CimInstance ...
    std::string wmi;  // Get-WmiObject ..., the fall-back
};

// The two query scripts of the item (without the prelude), or the error text when the class or a
// field is not a plain identifier. Expects `wmi_class` to be present.
Result<WmiScripts> build_wmi_scripts(const CheckItemConfig& item);

class WmiQueryChecker final : public Checker {
public:
    explicit WmiQueryChecker(const ProcessRunner& runner) : runner_(runner) {}
    CheckResult check(const CheckItemConfig& item) const override;
    // The "info" result for the standard output of a query that ran; a JSON array is laid out by a
    // further PowerShell run that reads it from its standard input.
    // `cut`: the runner kept only the beginning of the output.
    CheckResult format_output(const CheckItemConfig& item, const std::string& output, bool cut) const;

private:
    Result<ProcessOutput> run_script(const std::string& script,
                                     std::optional<std::string> stdin_bytes = std::nullopt) const;
    const ProcessRunner& runner_;
};

// A details text of more than 500 bytes cut at a character boundary, with the number of
// characters of the whole text.
std::string truncate_wmi_details(const std::string& text);

}  // namespace orvane
