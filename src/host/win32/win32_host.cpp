/*
 * Windows-specific support for the desktop program. It attaches the process to a parent or new
 * console and points the C and C++ standard streams at it, and it holds COM for the thread through
 * an RAII object. It also rebuilds the command line as UTF-8, sets the title bar's dark mode from
 * the user's app theme setting, and loads the program icon resource at both system icon sizes.
 */
#include "win32_host.h"

#include "resource.h"

#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

namespace tallymed::win32 {

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDKs do not name it.
constexpr DWORD immersiveDarkModeAttribute = 20;

// Points `stream` (stdout or stderr) at the console unless it already goes somewhere, such as a
// file the caller redirected it to.
void bindToConsole(FILE* stream, int descriptor) {
    // A stream that has a descriptor backed by an OS handle, such as a redirected file, keeps its
    // target.
    if (_fileno(stream) >= 0 && _get_osfhandle(_fileno(stream)) != -1) {
        return;
    }
    FILE* reopened = nullptr;
    // Reopening on CONOUT$ binds the FILE to the console. _dup2 then makes the low-level
    // descriptor 1 or 2 refer to the same handle.
    if (freopen_s(&reopened, "CONOUT$", "w", stream) == 0) {
        _dup2(_fileno(stream), descriptor);
    }
}

} // namespace

void attachParentConsole() {
    if (::AttachConsole(ATTACH_PARENT_PROCESS) != 0) {
        bindToConsole(stdout, 1);
        bindToConsole(stderr, 2);
        // This re-syncs the C++ streams with the C streams that were just reopened.
        std::ios::sync_with_stdio();
        return;
    }
    // Without a parent console, output is shown only when a debugger is attached.
    if (::IsDebuggerPresent() != 0) {
        openDebugConsole();
    }
}

void openDebugConsole() {
    // AllocConsole fails when the process already has a console, and then no stream is touched.
    if (::AllocConsole() == 0) {
        return;
    }
    FILE* unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) == 0) {
        _dup2(_fileno(stdout), 1);
    }
    if (freopen_s(&unused, "CONOUT$", "w", stderr) == 0) {
        _dup2(_fileno(stdout), 2);
    }
    std::ios::sync_with_stdio();
}

// S_OK and S_FALSE both count as success. A failure such as an apartment of the other kind leaves
// m_initialized false, so no CoUninitialize follows.
ComApartment::ComApartment() : m_initialized(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
    // Every successful CoInitializeEx (S_FALSE included) is balanced by one CoUninitialize.
    if (m_initialized) {
        ::CoUninitialize();
    }
}

std::string utf8FromUtf16(const wchar_t* text) {
    if (text == nullptr) {
        return std::string();
    }
    // With a length of -1 the sizes include the terminating zero.
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    // A size of 0 means conversion failed, for example on invalid UTF-16. A size of 1 is only the
    // terminator of an empty input.
    if (size <= 1) {
        return std::string();
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    const int written =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, utf8.data(), size, nullptr, nullptr);
    if (written != size) {
        return std::string();
    }
    // This drops the terminating zero that the conversion wrote into the string.
    utf8.resize(static_cast<std::size_t>(size - 1));
    return utf8;
}

QStringList commandLineArguments() {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) {
        return QStringList();
    }
    QStringList arguments;
    // The first element is the program path.
    for (int i = 1; i < count; ++i) {
        // Each argument is already UTF-8 here, and fromStdString decodes it as UTF-8.
        arguments << QString::fromStdString(utf8FromUtf16(argv[i]));
    }
    ::LocalFree(argv);
    return arguments;
}

void updateTitleBarTheme(HWND window) {
    // The value is read as a DWORD. A read that fails returns before any attribute is set.
    DWORD light = 1;
    DWORD size = sizeof(light);
    const LSTATUS status =
        ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    if (status != ERROR_SUCCESS) {
        return;
    }
    // AppsUseLightTheme = 0 means the user chose dark apps, so dark mode is turned on.
    const BOOL dark = light == 0 ? TRUE : FALSE;
    ::DwmSetWindowAttribute(window, immersiveDarkModeAttribute, &dark, sizeof(dark));
}

void applyProgramIcon(HWND window) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Each icon is loaded square, with its side taken from the given system metric.
    const auto load = [instance](int sizeMetric) {
        const int side = ::GetSystemMetrics(sizeMetric);
        return static_cast<HICON>(
            ::LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON, side, side, LR_DEFAULTCOLOR));
    };
    // A size that fails to load is skipped, and the window keeps whatever icon it had for that
    // size.
    if (const HICON large = load(SM_CXICON); large != nullptr) {
        ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
    }
    if (const HICON compact = load(SM_CXSMICON); compact != nullptr) {
        ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(compact));
    }
}

} // namespace tallymed::win32
