/*
 * Builds the light theme from the constants in theme.h. Each text style gets a font from a table
 * of size, weight, line height and figure options. There is also a QPalette, and one application
 * style sheet. The sheet is a template whose @-placeholders are filled with CSS colour literals
 * from css() and with paths to arrow images rendered once into a temporary folder. applyTheme
 * installs these in order: Fusion style, palette, default font and then the style sheet.
 * fontsHaveTabularFigures() reports the same Qt version test that font() uses to request tabular
 * figures.
 */
#include "ui/kit/theme.h"

#include "ui/kit/material_icon.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QWidget>

namespace tallymed {
namespace AppTheme {

namespace {

// One row of the type scale: pixelSize and lineHeight are logical pixels, mono selects the
// monospace families and hint, and tabular asks for tabular figures where the Qt version allows.
struct StyleSpec {
    int pixelSize;
    QFont::Weight weight;
    int lineHeight;
    bool mono;
    bool tabular;
};

// For example, keyFigure resolves to 32 px DemiBold on a 40 px line with tabular figures.
StyleSpec specOf(TextStyle style) {
    switch (style) {
    case TextStyle::pageTitle:
        return {24, QFont::DemiBold, 32, false, false};
    case TextStyle::drawerTitle:
        return {20, QFont::DemiBold, 28, false, false};
    case TextStyle::sectionTitle:
        return {16, QFont::DemiBold, 24, false, false};
    case TextStyle::body:
        return {14, QFont::Normal, 20, false, true};
    case TextStyle::small:
        return {12, QFont::Normal, 16, false, true};
    case TextStyle::keyFigure:
        return {32, QFont::DemiBold, 40, false, true};
    case TextStyle::mono:
        return {13, QFont::Medium, 18, true, true};
    }
    // Any value outside the listed cases gets the body style.
    return {14, QFont::Normal, 20, false, true};
}

// Style sheets take images only from files, so the few glyphs the sheet needs (combo and spin box
// arrows) are drawn from the icon font into a private temporary folder once per process, at 1x
// and 2x ("@2x" is picked up on high-density screens).
QString glyphFile(const QString& name, QRgb color) {
    // The folder is created on the first call and shared by every later call; QTemporaryDir
    // removes it and its files when it is destroyed at process exit.
    static QTemporaryDir dir;
    if (!dir.isValid()) {
        // With no folder, the placeholder becomes an empty path, and the arrow has no image.
        return QString();
    }
    // For "expand_more" in muted (0xFF5B6478), the base name is "expand_more-5b6478". Alpha is
    // masked off, so colours differing only in alpha share a file.
    const QString base = QStringLiteral("%1-%2").arg(name, QString::number(color & 0xFFFFFFu, 16));
    const QString path = QDir(dir.path()).filePath(base + QStringLiteral(".png"));
    // Files are written only when the 1x file is absent, so repeated calls reuse them. The "@2x"
    // file is written in the same step beside it.
    if (!QFile::exists(path)) {
        // The glyph is rendered at size 16 in the requested colour, once at ratio 1.0 and once at
        // 2.0.
        materialPixmap(name, 16, QColor::fromRgba(color), 1.0).save(path);
        materialPixmap(name, 16, QColor::fromRgba(color), 2.0).save(QDir(dir.path()).filePath(base + QStringLiteral("@2x.png")));
    }
    return path;
}

} // namespace

QStringList bodyFamilies() {
    return {QStringLiteral("Inter"), QStringLiteral("ui-sans-serif"), QStringLiteral("system-ui"),
            QStringLiteral("sans-serif")};
}

QStringList monoFamilies() {
    return {QStringLiteral("JetBrains Mono"), QStringLiteral("ui-monospace"), QStringLiteral("monospace")};
}

// This is the same version test that guards the "tnum" request in font(), so the two always agree.
bool fontsHaveTabularFigures() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    return true;
#else
    return false;
#endif
}

QFont font(TextStyle style) {
    const StyleSpec spec = specOf(style);
    QFont f;
    // The style hint lets Qt fall back to a generic sans or monospace face when none of the listed
    // families is installed.
    f.setFamilies(spec.mono ? monoFamilies() : bodyFamilies());
    f.setStyleHint(spec.mono ? QFont::Monospace : QFont::SansSerif);
    // A pixel size rather than a point size keeps the type scale in logical pixels, as the
    // TextStyle comments give it.
    f.setPixelSize(spec.pixelSize);
    f.setWeight(spec.weight);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    if (spec.tabular) {
        // The OpenType feature "tnum" set to 1 turns on tabular figures. The title styles, whose
        // spec has tabular false, keep proportional figures.
        f.setFeature(QFont::Tag("tnum"), 1);
    }
#endif
    return f;
}

int lineHeight(TextStyle style) {
    return specOf(style).lineHeight;
}

QString css(QRgb color) {
    const QColor c = QColor::fromRgba(color);
    // An opaque colour such as ink becomes "#0e1116". The shadow colour 0x0A0E1116 has alpha 10,
    // so it becomes "rgba(14, 17, 22, 0.04)", since 10 / 255 rounds to two decimals as 0.04.
    if (c.alpha() == 255) {
        return c.name(QColor::HexRgb);
    }
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 2));
}

void styleText(QWidget* widget, TextStyle style, QRgb color) {
    // Both text roles are set: WindowText is read by labels, and Text by inputs and item views.
    // All other roles stay as the widget had them.
    widget->setFont(font(style));
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgba(color));
    p.setColor(QPalette::Text, QColor::fromRgba(color));
    widget->setPalette(p);
}

QPalette palette() {
    QPalette p;
    // setColor without a group sets the role in every colour group: active, inactive and disabled.
    const auto set = [&p](QPalette::ColorRole role, QRgb color) { p.setColor(role, QColor::fromRgba(color)); };
    set(QPalette::Window, background);
    set(QPalette::WindowText, ink);
    set(QPalette::Base, surface);
    set(QPalette::AlternateBase, neutralTint);
    set(QPalette::Text, ink);
    set(QPalette::Button, surface);
    set(QPalette::ButtonText, ink);
    set(QPalette::BrightText, surface);
    set(QPalette::Highlight, secondary);
    set(QPalette::HighlightedText, surface);
    set(QPalette::ToolTipBase, ink);
    set(QPalette::ToolTipText, surface);
    set(QPalette::PlaceholderText, hint);
    set(QPalette::Link, secondary);
    set(QPalette::LinkVisited, secondary);
    set(QPalette::Light, surface);
    set(QPalette::Midlight, divider);
    set(QPalette::Mid, strongBorder);
    set(QPalette::Dark, muted);
    set(QPalette::Shadow, ink);
    // These disabled overrides must come after the all-group sets above, which would otherwise
    // replace them with the enabled colours.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor::fromRgba(hint));
    }
    // The disabled Base matches the neutralTint background the sheet gives disabled inputs.
    p.setColor(QPalette::Disabled, QPalette::Base, QColor::fromRgba(neutralTint));
    return p;
}

QString styleSheet() {
    // Placeholders in the template are replaced by the palette's literals, so the sheet never
    // drifts from the constants above.
    QString sheet = QStringLiteral(R"(
QMainWindow, QDialog { background: @background; }
QDialog[appDialog="true"] { background: @surface; }
QToolTip { background: @ink; color: @surface; border: none; border-radius: 6px; padding: 6px 8px; }

/* Before the input rules: the multi-line inputs are scroll areas too and keep their input frame. */
QAbstractScrollArea { background: transparent; border: none; }

QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox, QDateTimeEdit {
    background: @surface; color: @ink; border: 1px solid @divider; border-radius: 8px;
    padding: 7px 11px; selection-background-color: @primaryTint; selection-color: @ink;
}
QLineEdit, QAbstractSpinBox, QComboBox, QDateTimeEdit { min-height: 22px; }
QLineEdit:hover, QPlainTextEdit:hover, QTextEdit:hover, QAbstractSpinBox:hover, QComboBox:hover {
    border-color: @strongBorder;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QAbstractSpinBox:focus, QComboBox:focus,
QComboBox:on {
    border: 2px solid @secondary; padding: 6px 10px;
}
QLineEdit[error="true"], QPlainTextEdit[error="true"], QTextEdit[error="true"],
QAbstractSpinBox[error="true"], QComboBox[error="true"] {
    border: 2px solid @error; padding: 6px 10px;
}
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QAbstractSpinBox:disabled,
QComboBox:disabled {
    background: @neutralTint; color: @hint; border-color: @divider;
}
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; border: none; width: 20px; }
QComboBox::down-arrow, QDateTimeEdit::down-arrow { image: url("@arrowDown"); width: 16px; height: 16px; }
QComboBox::down-arrow:disabled, QDateTimeEdit::down-arrow:disabled { image: url("@arrowDownDisabled"); }
QDateTimeEdit::drop-down { subcontrol-origin: padding; subcontrol-position: center right; border: none; width: 20px; }
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button {
    subcontrol-origin: border; border: none; background: transparent; width: 24px;
}
QAbstractSpinBox::up-button { subcontrol-position: top right; margin-top: 3px; }
QAbstractSpinBox::down-button { subcontrol-position: bottom right; margin-bottom: 3px; }
QAbstractSpinBox::up-arrow { image: url("@arrowUp"); width: 14px; height: 14px; }
QAbstractSpinBox::down-arrow { image: url("@arrowDown"); width: 14px; height: 14px; }
QAbstractSpinBox::up-arrow:disabled, QAbstractSpinBox::up-arrow:off { image: url("@arrowUpDisabled"); }
QAbstractSpinBox::down-arrow:disabled, QAbstractSpinBox::down-arrow:off { image: url("@arrowDownDisabled"); }
QComboBox { combobox-popup: 0; }
QComboBox QAbstractItemView {
    background: @surface; border: 1px solid @divider; border-radius: 8px; padding: 4px;
    selection-background-color: @primaryTint; selection-color: @ink; outline: 0;
}
QComboBox QAbstractItemView::item { min-height: 30px; padding: 0 8px; }

QPushButton {
    background: @surface; color: @primary; border: 1px solid @strongBorder; border-radius: 8px;
    padding: 9px 16px; font-weight: 600;
}
QPushButton:hover { background: @neutralTint; }
QPushButton:focus { border: 2px solid @secondary; }
QPushButton:disabled { color: @hint; border-color: @divider; background: @surface; }

QPushButton[appVariant="primary"] { background: @primary; color: @surface; border: none; }
QPushButton[appVariant="primary"]:hover { background: @primaryHover; }
QPushButton[appVariant="primary"]:pressed { background: @primaryPressed; }
QPushButton[appVariant="primary"]:focus { border: 2px solid @secondary; }
QPushButton[appVariant="danger"] { background: @error; color: @surface; border: none; }
QPushButton[appVariant="danger"]:hover { background: @errorHover; }
QPushButton[appVariant="danger"]:focus { border: 2px solid @ink; }
QPushButton[appVariant="primary"]:disabled, QPushButton[appVariant="danger"]:disabled {
    background: @primaryDisabled; color: @surface; border: none;
}
QPushButton[appVariant="secondary"] { background: @surface; color: @primary; border: 1px solid @primary; }
QPushButton[appVariant="secondary"]:hover { background: @primaryTint; }
QPushButton[appVariant="secondary"]:pressed { background: @primaryTintPressed; }
QPushButton[appVariant="secondary"]:focus { border: 2px solid @secondary; }
QPushButton[appVariant="secondary"]:disabled { color: @hint; border: 1px solid @divider; background: @surface; }
QPushButton[appVariant="ghost"] { background: transparent; color: @primary; border: none; }
QPushButton[appVariant="ghost"]:hover { background: @primaryTint; }
QPushButton[appVariant="ghost"]:pressed { background: @primaryTintPressed; }
QPushButton[appVariant="ghost"]:focus { border: 2px solid @secondary; }
QPushButton[appVariant="ghost"]:disabled { color: @hint; background: transparent; }
/* AppButton fixes its own height; a min-height here would override it. */
QPushButton[appSize="sm"] { padding: 0 12px; font-size: 13px; }
QPushButton[appSize="md"] { padding: 0 16px; font-size: 14px; }
QPushButton[appSize="lg"] { padding: 0 24px; font-size: 16px; }

QToolButton { background: transparent; border: none; border-radius: 6px; padding: 4px; }
QToolButton:hover { background: @neutralTint; }
QToolButton:pressed { background: @divider; }
QToolButton:focus { border: 2px solid @secondary; padding: 2px; }

QScrollArea > QWidget > QWidget { background: transparent; }

QTableView, QTreeView, QListView {
    background: @surface; color: @ink; border: none; gridline-color: @divider; outline: 0;
    selection-background-color: @primaryTint; selection-color: @ink; alternate-background-color: @neutralTint;
}
/* The item's own text margin adds 3 px, so cells line up with the 12 px of the headings. */
QTableView::item, QTreeView::item { border-bottom: 1px solid @divider; padding: 0 9px; }
QTableView::item:hover, QTreeView::item:hover { background: @hoverRow; }
QTableView::item:selected, QTreeView::item:selected { background: @primaryTint; color: @ink; }
QListView::item { padding: 6px 10px; border-radius: 6px; }
QListView::item:hover { background: @neutralTint; }
QListView::item:selected { background: @primaryTint; color: @ink; }
QHeaderView { background: @background; border: none; }
QHeaderView::section {
    background: @background; color: @muted; border: none; border-bottom: 1px solid @divider;
    padding: 0 12px; min-height: 44px; font-size: 12px; font-weight: 600;
}
QTableCornerButton::section { background: @background; border: none; border-bottom: 1px solid @divider; }

QScrollBar:vertical { background: transparent; width: 12px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 2px; }
QScrollBar::handle:vertical { background: @scrollHandle; border-radius: 4px; min-height: 32px; }
QScrollBar::handle:horizontal { background: @scrollHandle; border-radius: 4px; min-width: 32px; }
QScrollBar::handle:hover { background: @hint; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QTabWidget::pane { border: none; }
QTabBar::tab {
    background: transparent; color: @muted; border: none; border-bottom: 2px solid transparent;
    padding: 10px 16px; font-weight: 600;
}
QTabBar::tab:hover { color: @ink; }
QTabBar::tab:selected { color: @primary; border-bottom: 2px solid @secondary; }

QMenu { background: @surface; border: 1px solid @divider; border-radius: 8px; padding: 4px; }
QMenu::item { padding: 8px 16px; border-radius: 6px; color: @ink; }
QMenu::item:selected { background: @primaryTint; }
QMenu::item:disabled { color: @hint; }
QMenu::separator { height: 1px; background: @divider; margin: 4px 8px; }

QProgressBar { background: @neutralTint; border: none; border-radius: 4px; height: 8px; text-align: center; }
QProgressBar::chunk { background: @secondary; border-radius: 4px; }
)");
    // For example, primaryDisabled keeps primary's RGB with alpha 87, and css() turns it into
    // "rgba(30, 42, 107, 0.34)".
    const QList<std::pair<QString, QRgb>> colours = {
        {QStringLiteral("@primaryTintPressed"), 0xFFDDE3FF},
        {QStringLiteral("@primaryDisabled"), (primary & 0x00FFFFFFu) | (87u << 24)}, // 34 % of 255
        {QStringLiteral("@primaryPressed"), primaryPressed},
        {QStringLiteral("@primaryHover"), primaryHover},
        {QStringLiteral("@primaryTint"), primaryTint},
        {QStringLiteral("@primary"), primary},
        {QStringLiteral("@secondary"), secondary},
        {QStringLiteral("@background"), background},
        {QStringLiteral("@surface"), surface},
        {QStringLiteral("@strongBorder"), strongBorder},
        {QStringLiteral("@divider"), divider},
        {QStringLiteral("@neutralTint"), neutralTint},
        {QStringLiteral("@scrollHandle"), scrollHandle},
        {QStringLiteral("@hoverRow"), 0xFFFAFBFC},
        {QStringLiteral("@errorHover"), errorHover},
        {QStringLiteral("@error"), error},
        {QStringLiteral("@muted"), muted},
        {QStringLiteral("@hint"), hint},
        {QStringLiteral("@ink"), ink},
    };
    // The arrow placeholders are filled before the colours, with each Disabled variant first.
    // "@arrowDown" is a prefix of "@arrowDownDisabled", so reversing the order would leave a path
    // followed by "Disabled". Disabled arrows are drawn in hint, the others in muted.
    sheet.replace(QStringLiteral("@arrowDownDisabled"), glyphFile(QStringLiteral("expand_more"), hint));
    sheet.replace(QStringLiteral("@arrowUpDisabled"), glyphFile(QStringLiteral("expand_less"), hint));
    sheet.replace(QStringLiteral("@arrowDown"), glyphFile(QStringLiteral("expand_more"), muted));
    sheet.replace(QStringLiteral("@arrowUp"), glyphFile(QStringLiteral("expand_less"), muted));
    // Longer names first, so "@primaryTint" is not eaten by "@primary".
    for (const auto& [name, value] : colours) {
        // replace() substitutes every occurrence of the name, so a colour used in many rules needs
        // only one entry.
        sheet.replace(name, css(value));
    }
    return sheet;
}

} // namespace AppTheme

void applyTheme(QApplication& app) {
    // Fusion is used when the style factory provides it; otherwise the platform's default style
    // stays in place.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    // The palette covers what the sheet does not style; where a sheet rule applies, it takes
    // precedence.
    QApplication::setPalette(AppTheme::palette());
    QApplication::setFont(AppTheme::font(TextStyle::body));
    // The sheet is set on the application, so it reaches every widget. Building it here is also
    // what writes the arrow glyph files on first use.
    app.setStyleSheet(AppTheme::styleSheet());
}

} // namespace tallymed
