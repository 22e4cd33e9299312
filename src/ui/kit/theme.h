#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace tallymed {

// The text styles of the type scale. Sizes are logical pixels.
enum class TextStyle {
    pageTitle,    // 24 / 600 / 32
    drawerTitle,  // 20 / 600 / 28
    sectionTitle, // 16 / 600 / 24
    body,         // 14 / 400 / 20, tabular figures
    small,        // 12 / 400 / 16, tabular figures
    keyFigure,    // 32 / 600 / 40, tabular figures
    mono,         // 13 / 500 / 18, JetBrains Mono
};

// The light theme, the only one the application runs in. Every colour, font and radius a screen
// needs comes from here; screens never write a colour literal of their own.
namespace AppTheme {

// Palette (32-bit ARGB).
inline constexpr QRgb ink = 0xFF0E1116;        // primary text
inline constexpr QRgb muted = 0xFF5B6478;      // secondary text
inline constexpr QRgb hint = 0xFF8A94A6;       // placeholders, disabled text
inline constexpr QRgb divider = 0xFFEBEEF2;    // dividers and borders
inline constexpr QRgb background = 0xFFF8F9FB; // window background
inline constexpr QRgb surface = 0xFFFFFFFF;    // cards, drawers, inputs
inline constexpr QRgb primary = 0xFF1E2A6B;    // seed colour, filled buttons
inline constexpr QRgb secondary = 0xFF3B4FB3;  // focus border, links
inline constexpr QRgb error = 0xFFE5484D;      // errors, destructive actions
// Derived shades used by hover and pressed states and by neutral tints.
inline constexpr QRgb primaryHover = 0xFF2A3885;
inline constexpr QRgb primaryPressed = 0xFF162056;
inline constexpr QRgb primaryTint = 0xFFEFF2FF; // light wash of the primary colour
inline constexpr QRgb errorHover = 0xFFD63B40;
inline constexpr QRgb neutralTint = 0xFFF3F5F8;
inline constexpr QRgb strongBorder = 0xFFD5DAE1; // borders that must read on white (hover)
inline constexpr QRgb scrollHandle = 0xFFC9CFD8;
inline constexpr QRgb shadow = 0x0A0E1116;      // the soft shadow under toasts (ink at 4 %)
inline constexpr QRgb expiryAmber = 0xFFE89B14; // the calendar mark of an expiring batch
inline constexpr QRgb changeCovered = 0xFF15B886; // the change line once the cash covers the total
// The register's category badges: a soft background with a darker text of the same hue, picked by
// a stable hash of the label so one label always gets the same pair.
inline constexpr QRgb badgePalette[7][2] = {
    {0xFFD7ECFF, 0xFF264A8A}, {0xFFBDEFE8, 0xFF176B65}, {0xFFEAD8FF, 0xFF7043A7}, {0xFFFFE1B6, 0xFF8B5A18},
    {0xFFC9F0FF, 0xFF196887}, {0xFFFFD4D0, 0xFF9D3430}, {0xFFE3E9F6, 0xFF3F4F70},
};
// The drawer's dim layer: black at 24 % opacity.
inline constexpr QRgb scrim = 0x3D000000;

// Corner radii and the widths the screens rely on.
inline constexpr int cardRadius = 12;
inline constexpr int controlRadius = 8;
inline constexpr int maxContentWidth = 1440;

// Font families with their fall-backs, first choice first.
QStringList bodyFamilies();
QStringList monoFamilies();

// The font of a text style: family, pixel size and weight. Body, small, key-figure and mono
// request tabular figures where the Qt version can (Qt 6.7+); on older Qt, draw numbers with
// drawTabularText (tabular_text.h) to line them up.
QFont font(TextStyle style);
// The line height of a text style in logical pixels.
int lineHeight(TextStyle style);
// True when font() itself yields tabular figures (Qt 6.7+ with the "tnum" feature).
bool fontsHaveTabularFigures();

// The QPalette of the light theme for the Fusion style.
QPalette palette();
// The one application style sheet, generated from the constants above.
QString styleSheet();

// Gives a text widget (usually a QLabel) a text style's font and a text colour of the palette
// above, without a per-widget style sheet.
void styleText(QWidget* widget, TextStyle style, QRgb color = ink);

// A colour as a style-sheet literal: "#rrggbb" when opaque, else "rgba(r, g, b, a)".
QString css(QRgb color);

} // namespace AppTheme

// Puts the whole application in the theme: Fusion style, the palette, Inter 14 px as the default
// font and the application style sheet. Call once, after constructing the QApplication.
void applyTheme(QApplication& app);

} // namespace tallymed
