/*
 * Extends a line edit with two child widgets drawn over its padding: a leading icon label and a
 * clear button. resizeEvent places both, and the style sheet's padding keeps the typed text clear
 * of them. User edits (textEdited) go to the optional change action. Any text change, including
 * changes made from code, updates only the clear button's visibility. Enabling or disabling the
 * field refreshes the icon's colour and the button's enabled state. The fixed height given to the
 * constructor is applied again after each polish.
 */
#include "ui/kit/app_search_field.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

namespace tallymed {

namespace {

// These sizes in pixels feed both the padding in the style sheet and the child positions in
// resizeEvent. For example, the left padding is 12 + 20 + 8 - 1 = 39, or 38 with focus, and the
// right padding is 28 + 8 - 1 = 35, or 34 with focus.
constexpr int iconSide = 20;
constexpr int sideInset = 12;
constexpr int clearSide = 28;

} // namespace

AppSearchField::AppSearchField(const QString& hint, ChangeAction onChanged, bool scanner, int height, QWidget* parent)
    : QLineEdit(parent), m_onChanged(std::move(onChanged)), m_scanner(scanner), m_height(height), m_leadingIcon(new QLabel(this)),
      m_clearButton(new QToolButton(this)) {
    setObjectName(QStringLiteral("searchField"));
    setPlaceholderText(hint);
    // The built-in clear button is off because it would only empty the text; m_clearButton also
    // runs the change action.
    setClearButtonEnabled(false);
    setFixedHeight(height);

    m_leadingIcon->setObjectName(QStringLiteral("searchIconLabel"));
    // The icon lets mouse presses through, so a click on it lands on the line edit and places the
    // cursor.
    m_leadingIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_leadingIcon->setFixedSize(iconSide, iconSide);
    refreshLeadingIcon();

    m_clearButton->setObjectName(QStringLiteral("clearSearchButton"));
    m_clearButton->setToolTip(QStringLiteral("Clear search"));
    m_clearButton->setAccessibleName(QStringLiteral("Clear search"));
    m_clearButton->setCursor(Qt::ArrowCursor);
    // With NoFocus, clicking the clear button does not take the keyboard focus away from the
    // field.
    m_clearButton->setFocusPolicy(Qt::NoFocus);
    m_clearButton->setFixedSize(clearSide, clearSide);
    m_clearButton->setIconSize(QSize(18, 18));
    m_clearButton->setIcon(materialIcon(QStringLiteral("close"), QColor::fromRgba(AppTheme::muted)));
    connect(m_clearButton, &QToolButton::clicked, this, &AppSearchField::clearSearch);

    // The style sheet's padding would override setTextMargins, so the room for the icons is part
    // of this field's own padding.
    setStyleSheet(QStringLiteral("tallymed--AppSearchField { padding-left: %1px; padding-right: %2px; }"
                                 "tallymed--AppSearchField:focus { padding-left: %3px; padding-right: %4px; }")
                      .arg(sideInset + iconSide + 8 - 1)
                      .arg(clearSide + 8 - 1)
                      .arg(sideInset + iconSide + 8 - 2)
                      .arg(clearSide + 8 - 2));

    // Text set from code never reaches the change action, and a missing action is skipped.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_onChanged) {
            m_onChanged(text);
        }
    });
    // textChanged also fires for setText and clear(), so the clear button appears or hides with
    // any change of text.
    connect(this, &QLineEdit::textChanged, this, &AppSearchField::refreshClearButton);
    connect(this, &QLineEdit::returnPressed, this, [this] { emit searchSubmitted(text()); });
    refreshClearButton();
}

// The clear button's enabled state depends on whether an action exists, so it is refreshed here.
void AppSearchField::setChangeAction(ChangeAction onChanged) {
    m_onChanged = std::move(onChanged);
    refreshClearButton();
}

// The flag is read only in showEvent, and only before the first show; setting it after the field
// has been shown has no effect.
void AppSearchField::setAutofocus(bool autofocus) {
    m_autofocus = autofocus;
}

void AppSearchField::setScanner(bool scanner) {
    m_scanner = scanner;
    refreshLeadingIcon();
}

bool AppSearchField::event(QEvent* event) {
    const bool handled = QLineEdit::event(event);
    // Polishing applies the style sheet's min-height to inputs; the given height wins.
    if (event->type() == QEvent::Polish) {
        // The height is applied after the base class has handled Polish, so it overrides the
        // height the style sheet applied.
        setFixedHeight(m_height);
    }
    return handled;
}

void AppSearchField::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    // Both children are centred vertically. At the default height of 44, the icon sits at y = (44
    // - 20) / 2 = 12 and the clear button at y = (44 - 28) / 2 = 8, with its left edge 34 px from
    // the right.
    m_leadingIcon->move(sideInset, (height() - iconSide) / 2);
    m_clearButton->move(width() - clearSide - 6, (height() - clearSide) / 2);
}

void AppSearchField::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    // m_shownOnce limits this to the first show; hiding and showing the field again does not take
    // the focus again.
    if (m_autofocus && !m_shownOnce) {
        // Deferred: focus requests before the window is active are dropped.
        QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
    }
    m_shownOnce = true;
}

void AppSearchField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        refreshClearButton();
        refreshLeadingIcon();
    }
}

void AppSearchField::clearSearch() {
    // Without an action the field is left as it is, which matches the disabled state
    // refreshClearButton gives the button.
    if (!isEnabled() || !m_onChanged) {
        return;
    }
    // clear() emits textChanged but not textEdited, so the action is called here directly, once,
    // with the empty text.
    clear();
    m_onChanged(QString());
}

void AppSearchField::refreshClearButton() {
    // Visibility follows only the text, so a disabled field that holds text shows a disabled clear
    // button.
    m_clearButton->setVisible(!text().isEmpty());
    m_clearButton->setEnabled(isEnabled() && static_cast<bool>(m_onChanged));
}

void AppSearchField::refreshLeadingIcon() {
    const QString name = m_scanner ? QStringLiteral("qr_code_scanner") : QStringLiteral("search");
    const QRgb color = isEnabled() ? AppTheme::muted : AppTheme::hint;
    // The pixmap is rendered for the widget's device pixel ratio. It is rebuilt on enable changes
    // to switch between the muted and hint colours.
    m_leadingIcon->setPixmap(materialPixmap(name, iconSide, QColor::fromRgba(color), devicePixelRatioF()));
}

} // namespace tallymed
