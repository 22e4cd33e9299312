// A file that compiles on Linux only: an unguarded POSIX header and call. The Windows syntax check
// must refuse it; its test is marked to fail, so a check that passes everything is caught.
#include <termios.h>
#include <unistd.h>

int flushToDisk(int fd) {
    termios settings{};
    tcgetattr(fd, &settings);
    return ::fsync(fd);
}
