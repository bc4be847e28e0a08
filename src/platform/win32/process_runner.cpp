// Starting programs on Windows: CreateProcessW without a console window, only our three pipe ends
// inherited, the program in a job object so that a time-out ends it with everything it started,
// and a thread per pipe so that neither output can fill up and stall the program.
#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform/process_runner.h"
#include "platform/win32/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/process_input.h"
#include "platform/win32/wide.h"

namespace orvane {
namespace {

constexpr std::chrono::seconds kLongestTimeout{std::chrono::hours(24 * 365 * 100)};

// A pipe whose child end is inheritable and whose parent end is not.
bool make_pipe(Handle& read_end, Handle& write_end, bool child_reads) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return false;
    read_end.reset(r);
    write_end.reset(w);
    return SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0) != 0;
}

// The program file: a name without a directory is looked up in the directories of PATH first
// (with ".exe" added when it has no extension). Nothing when it holds a directory or is not found
// there: CreateProcessW then takes it from the command line and searches its own way (adding
// ".exe", and looking in the system directories too).
std::wstring resolve_program(const std::wstring& program) {
    if (program.find_first_of(L"\\/:") != std::wstring::npos) return std::wstring();
    std::wstring path(32768, L'\0');
    DWORD n = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return std::wstring();
    path.resize(n);
    bool has_extension = program.find(L'.') != std::wstring::npos;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty()) continue;
        if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
        std::vector<std::wstring> candidates;
        if (!has_extension) candidates.push_back(dir + program + L".exe");
        candidates.push_back(dir + program);
        for (const std::wstring& candidate : candidates) {
            DWORD attrs = GetFileAttributesW(candidate.c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
        }
    }
    return std::wstring();
}

}  // namespace

bool open_empty_input(Handle& input, const wchar_t* device) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(device, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    const DWORD error = GetLastError();
    input.reset(h);
    if (!input) SetLastError(error);
    return static_cast<bool>(input);
}

namespace {

class Win32ProcessRunner final : public ProcessRunner {
public:
    Result<ProcessOutput> run(const ProcessRequest& request) const override {
        if (request.program.empty()) return make_error(win32_error_text(ERROR_FILE_NOT_FOUND));
        std::wstring program = to_wide(request.program);
        std::vector<std::wstring> args;
        for (const auto& a : request.args) args.push_back(to_wide(a));
        std::wstring application = resolve_program(program);
        std::wstring command_line = build_command_line(application.empty() ? program : application, args);

        Handle in_read, in_write, out_read, out_write, err_read, err_write;
        if (!make_pipe(out_read, out_write, false) || !make_pipe(err_read, err_write, false))
            return make_error(win32_error_text(GetLastError()));
        if (request.stdin_bytes) {
            if (!make_pipe(in_read, in_write, true)) return make_error(win32_error_text(GetLastError()));
        } else if (!open_empty_input(in_read)) {
            return make_error(win32_error_text(GetLastError()));
        }

        // Only the three pipe ends are inherited, whatever other threads have open.
        HANDLE inherited[3] = {in_read.get(), out_write.get(), err_write.get()};
        SIZE_T list_size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
        std::vector<unsigned char> list_storage(list_size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size))
            return make_error(win32_error_text(GetLastError()));
        struct ListGuard {
            LPPROC_THREAD_ATTRIBUTE_LIST l;
            ~ListGuard() { DeleteProcThreadAttributeList(l); }
        } list_guard{list};
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                       nullptr, nullptr))
            return make_error(win32_error_text(GetLastError()));

        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = in_read.get();
        si.StartupInfo.hStdOutput = out_write.get();
        si.StartupInfo.hStdError = err_write.get();
        si.lpAttributeList = list;

        // The job ends every process in it when the time-out is reached (or when its last handle
        // closes, should this thread never get there).
        Handle job(CreateJobObjectW(nullptr, nullptr));
        if (!job) return make_error(win32_error_text(GetLastError()));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

        PROCESS_INFORMATION pi{};
        std::vector<wchar_t> line(command_line.begin(), command_line.end());
        line.push_back(L'\0');
        // Started suspended, so that it is in the job before it can start anything itself.
        if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr, nullptr,
                            TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                                      EXTENDED_STARTUPINFO_PRESENT,
                            nullptr, nullptr, &si.StartupInfo, &pi))
            return make_error(win32_error_text(GetLastError()));
        Handle process(pi.hProcess);
        Handle thread(pi.hThread);
        if (!AssignProcessToJobObject(job.get(), process.get())) {
            DWORD e = GetLastError();
            TerminateProcess(process.get(), 1);
            return make_error(win32_error_text(e));
        }
        ResumeThread(thread.get());
        in_read.reset();
        out_write.reset();
        err_write.reset();

        // The time-out runs on the tick count, which setting the clock does not move (a wait on
        // a condition variable would, in this run-time library, wait on the wall clock).
        const auto timeout_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::min(request.timeout, kLongestTimeout));
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max<std::int64_t>(timeout_ms.count(), 0));
        ProcessOutput output;
        bool timed_out = false;
        {
            // Set by each reader when its pipe has ended.
            Handle out_done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            Handle err_done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!out_done || !err_done) {
                DWORD e = GetLastError();
                TerminateJobObject(job.get(), 1);
                return make_error(win32_error_text(e));
            }
            // Each output keeps at most the request's limit; the rest is read all the same and dropped.
            const std::size_t limit = request.output_limit;
            auto reader = [&](HANDLE pipe, HANDLE done, std::string& sink, bool& cut) {
                return std::thread([&, pipe, done] {
                    char buffer[65536];
                    DWORD got = 0;
                    // A read of 0 bytes is a zero-length write of the program, not the end: only
                    // a failed read (the last write end closed) ends the output.
                    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
                        const std::size_t room = sink.size() < limit ? limit - sink.size() : 0;
                        const std::size_t take = std::min<std::size_t>(room, got);
                        sink.append(buffer, take);
                        if (take < got) cut = true;
                    }
                    SetEvent(done);
                });
            };
            std::thread out_thread = reader(out_read.get(), out_done.get(), output.stdout_bytes, output.stdout_cut);
            std::thread err_thread = reader(err_read.get(), err_done.get(), output.stderr_bytes, output.stderr_cut);
            std::thread in_thread;
            if (request.stdin_bytes) {
                in_thread = std::thread([&] {
                    // A program that stops reading its input makes the write fail: the rest is dropped.
                    const std::string& bytes = *request.stdin_bytes;
                    std::size_t done = 0;
                    while (done < bytes.size()) {
                        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
                        DWORD written = 0;
                        if (!WriteFile(in_write.get(), bytes.data() + done, chunk, &written, nullptr)) break;
                        done += written;
                    }
                    in_write.reset();
                });
            }

            // Both outputs to their end and the program's exit, all before the deadline.
            HANDLE ends[3] = {out_done.get(), err_done.get(), process.get()};
            for (;;) {
                const ULONGLONG now = GetTickCount64();
                if (now >= deadline) {
                    timed_out = true;
                    break;
                }
                const ULONGLONG left = deadline - now;
                const DWORD wait = left > 60'000 ? 60'000 : static_cast<DWORD>(left);
                const DWORD r = WaitForMultipleObjects(3, ends, TRUE, wait);
                if (r <= WAIT_OBJECT_0 + 2) break;
                if (r != WAIT_TIMEOUT) {
                    timed_out = true;
                    break;
                }
            }
            if (timed_out) {
                TerminateJobObject(job.get(), 1);
                // Every holder of the pipes' write ends was in the job, so the reads end now.
                WaitForSingleObject(process.get(), 5000);
            }
            if (in_thread.joinable()) in_thread.join();
            out_thread.join();
            err_thread.join();
        }
        if (timed_out) return make_error(timeout_text(request.timeout));
        return output;
    }
};

}  // namespace

const ProcessRunner& system_process_runner() {
    static const Win32ProcessRunner instance;
    return instance;
}

}  // namespace orvane
