#pragma once

// The Windows-only pieces of the desktop program. Built only on Windows (see CMakeLists.txt).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <QStringList>

#include <string>

namespace tallymed::win32 {

// Attaches to the console of the parent process (started from a terminal) and points the standard
// streams that have no target at it. Without a parent console and under a debugger, opens a new
// console instead; otherwise nothing is printed anywhere.
void attachParentConsole();
// Allocates a console and points standard output and standard error at it.
void openDebugConsole();

// COM for this thread as a single-threaded apartment, for the life of the object.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool m_initialized;
};

// The process command line split as Windows splits it, without the program path; an element that
// is not valid UTF-16 becomes an empty text.
QStringList commandLineArguments();
// UTF-16 to UTF-8, rejecting invalid UTF-16: an empty text then.
std::string utf8FromUtf16(const wchar_t* text);

// Sets the window's title bar dark or light from the user's "AppsUseLightTheme" setting; an
// unreadable setting leaves the title bar as Windows draws it.
void updateTitleBarTheme(HWND window);
// Gives the window the program icon (resource 101) in both sizes.
void applyProgramIcon(HWND window);

} // namespace tallymed::win32
