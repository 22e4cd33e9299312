/*
 * Maps each status tone to a fixed foreground, background and border colour and an icon ligature
 * name, built by a small helper from literal values.
 */
#include "ui/kit/status_colors.h"

namespace tallymed {

StatusColors StatusColors::forTone(StatusTone tone) {
    const auto make = [](QRgb fg, QRgb bg, QRgb border, const char16_t* icon) {
        return StatusColors{QColor::fromRgba(fg), QColor::fromRgba(bg), QColor::fromRgba(border),
                            QString::fromUtf16(icon)};
    };
    switch (tone) {
    case StatusTone::neutral:
        return make(0xFF5B6478, 0xFFF3F5F8, 0xFFEBEEF2, u"fiber_manual_record");
    case StatusTone::success:
        return make(0xFF087A5B, 0xFFE9FBF5, 0xFFC9F1E5, u"check_circle");
    case StatusTone::warning:
        return make(0xFF8C5B00, 0xFFFFF7E8, 0xFFF8DEAD, u"warning");
    case StatusTone::danger:
        return make(0xFFE5484D, 0xFFFFF0F0, 0xFFF8D1D3, u"error");
    case StatusTone::info:
        return make(0xFF1E2A6B, 0xFFEFF2FF, 0xFFDDE3FF, u"info");
    }
    // Reached only for a value outside the listed tones, which gets the same set as neutral.
    return make(0xFF5B6478, 0xFFF3F5F8, 0xFFEBEEF2, u"fiber_manual_record");
}

} // namespace tallymed
