#include "platform/os_file.h"

// The parts of the file layer that are the same on every system.
namespace orvane::os {

bool write_all(FileHandle file, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        std::ptrdiff_t n = write_file(file, data + done, size - done);
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace orvane::os
