#pragma once
// A ProcessRunner that answers from a script and records what it was asked to run.
#include <deque>
#include <mutex>
#include <vector>

#include "platform/process_runner.h"

namespace orvane::testing {

class FakeProcessRunner final : public ProcessRunner {
public:
    // Answers, in order; a run beyond them fails to start with "no such program".
    void push(Result<ProcessOutput> answer) { answers_.push_back(std::move(answer)); }
    void push_output(std::string out, std::string err = {}) {
        push(ProcessOutput{std::move(out), std::move(err)});
    }
    void push_start_failure(std::string text) { push(make_error(std::move(text))); }

    Result<ProcessOutput> run(const ProcessRequest& request) const override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (answers_.empty()) return make_error("No such file or directory (os error 2)");
        auto a = std::move(answers_.front());
        answers_.pop_front();
        return a;
    }

    const std::vector<ProcessRequest>& requests() const { return requests_; }

private:
    mutable std::mutex mutex_;
    mutable std::deque<Result<ProcessOutput>> answers_;
    mutable std::vector<ProcessRequest> requests_;
};

}  // namespace orvane::testing
