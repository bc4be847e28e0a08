#pragma once
// Whether the process runs with administrator rights, and how it starts itself again with them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/exe_path.h"

namespace orvane {

class Elevation {
public:
    virtual ~Elevation() = default;
    // True when the process already holds elevated rights; nothing when the question itself fails.
    virtual std::optional<bool> is_elevated() const = 0;
    // Whether this system offers a way to start a program elevated at all.
    virtual bool can_relaunch() const = 0;
    // Starts `exe` again, elevated and without arguments, and does not wait for it. Whether the
    // start succeeded (the user may refuse the prompt) is not reported.
    virtual void relaunch(const std::filesystem::path& exe) const = 0;
    // True when this process was started by relaunch(). Asking takes the mark away, so that the
    // programs this process starts do not carry it.
    virtual bool is_own_relaunch() const = 0;
};

// The real one for this platform.
const Elevation& system_elevation();

// Linux: the command that starts `exe` again through pkexec, handing on the display variables that
// are set (pkexec clears the environment) and no argument of ours.
std::vector<std::string> pkexec_relaunch_command(const std::filesystem::path& exe, const char* display,
                                                 const char* xauthority);

// What the process entry does next.
struct EntryDecision {
    enum class Action { run, exit_relaunched, fatal };
    Action action = Action::run;
    std::string message;  // for `fatal`: the text for standard error
};

// The elevation step of the process entry. Elevated: run. Not elevated: relaunch and exit with 0.
// When the question fails, start-up goes on in this process (a relaunched process whose question
// failed as well must not relaunch again, so relaunching here could never end). A process that a
// relaunch started and that is still not elevated goes on unelevated too: the relaunch gave no
// more rights (no elevation prompt on the system, as for a standard user with UAC turned off), and
// one more would start it again for ever. Without a way to relaunch, start-up goes on unelevated.
EntryDecision decide_entry(const Elevation& elevation, const ExePath& exe);

}  // namespace orvane
