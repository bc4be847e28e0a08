// Holds a key down through SendInput for the key-state tests: presses the virtual key given as
// the first argument (hex), writes "down" to stdout, waits until its standard input ends, then
// releases the key and writes "up".
#include <windows.h>

#include <cstring>
#include <cwchar>

namespace {

void send_key(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

void say(const char* text) {
    DWORD w = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &w, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    WORD vk = static_cast<WORD>(std::wcstoul(argv[1], nullptr, 16));
    send_key(vk, false);
    say("down\n");
    char buf[64];
    DWORD r = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &r, nullptr) && r > 0) {
    }
    send_key(vk, true);
    say("up\n");
    return 0;
}
