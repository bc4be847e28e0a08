#pragma once
// Where back-end events go: the shell forwards them to the page; tests record them.
#include <string>

#include <nlohmann/json.hpp>

namespace orvane {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Called from worker threads; events of one emitter arrive in the order they were emitted.
    virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace orvane
