// Says "ready" on standard output, then idles until its standard input is closed.
#include <unistd.h>

int main() {
    if (::write(1, "ready\n", 6) != 6) return 1;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
