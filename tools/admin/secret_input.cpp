/*
 * Reads one line from a stream as a secret. When the stream is standard input on a terminal, it
 * prompts on standard error and turns off echo while the line is typed, and it drops a trailing
 * carriage return.
 */
#include "secret_input.h"

#include <cstdio>
#include <iostream>

#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#endif

namespace tallymed::admin {

std::string readSecretLine(std::istream& in, const char* prompt) {
    std::string line;
#ifndef _WIN32
    // Only std::cin is tied to STDIN_FILENO; other streams, such as string streams, get no prompt
    // and no echo change.
    const bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::getline(in, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
#else
    (void)prompt;
    std::getline(in, line);
#endif
    // This drops the carriage return that CRLF line endings leave behind.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

} // namespace tallymed::admin
