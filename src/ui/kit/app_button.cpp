#include "ui/kit/app_button.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/theme.h"

#include <QPointer>
#include <QStyle>

namespace tallymed {

namespace {

QString variantName(AppButtonVariant variant) {
    switch (variant) {
    case AppButtonVariant::primary:
        return QStringLiteral("primary");
    case AppButtonVariant::secondary:
        return QStringLiteral("secondary");
    case AppButtonVariant::ghost:
        return QStringLiteral("ghost");
    case AppButtonVariant::danger:
        return QStringLiteral("danger");
    }
    return QStringLiteral("primary");
}

QString sizeName(AppButtonSize size) {
    switch (size) {
    case AppButtonSize::sm:
        return QStringLiteral("sm");
    case AppButtonSize::md:
        return QStringLiteral("md");
    case AppButtonSize::lg:
        return QStringLiteral("lg");
    }
    return QStringLiteral("md");
}

// Where the focus waits while a button is disabled under it (see setAction): a child of the
// button, so it goes with it.
class FocusParking : public QObject {
public:
    FocusParking(QObject* button, QWidget* waitOn) : QObject(button), spot(waitOn) { setObjectName(name()); }
    static QString name() { return QStringLiteral("appButtonFocusParking"); }
    // The button's parking, if the focus waits for it.
    static FocusParking* of(const QObject* button) {
        return static_cast<FocusParking*>(button->findChild<QObject*>(name(), Qt::FindDirectChildrenOnly));
    }
    QPointer<QWidget> spot;
};

} // namespace

AppButton::AppButton(const QString& label, Action action, AppButtonVariant variant, AppButtonSize size,
                     const QString& iconName, QWidget* parent)
    : QPushButton(label, parent), m_variant(variant), m_size(size), m_iconName(iconName) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(heightFor(size));
    setMinimumWidth(40);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const int iconSide = size == AppButtonSize::sm ? 16 : 20;
    setIconSize(QSize(iconSide, iconSide));
    connect(this, &QPushButton::clicked, this, &AppButton::runAction);
    setAction(std::move(action));
    restyle();
}

void AppButton::setAction(Action action) {
    m_action = std::move(action);
    const bool enable = static_cast<bool>(m_action);
    if (!enable && hasFocus() && parentWidget() != nullptr) {
        // Disabling a focused widget makes Qt give the focus to the next control in the tab chain,
        // whatever it is: after a save that may be the shell's Sign out, which one Space then
        // presses. The focus waits on the parent instead and comes back with the button.
        delete FocusParking::of(this);
        new FocusParking(this, parentWidget());
        parentWidget()->setFocus(Qt::OtherFocusReason);
    }
    setEnabled(enable);
    if (enable) {
        if (FocusParking* parking = FocusParking::of(this)) {
            // Only if nothing else took the focus meanwhile (the user clicked a field, a drawer opened).
            if (parking->spot && parking->spot->hasFocus() && isVisible()) {
                setFocus(Qt::OtherFocusReason);
            }
            delete parking;
        }
    }
}

void AppButton::setVariant(AppButtonVariant variant) {
    m_variant = variant;
    restyle();
}

void AppButton::setIconName(const QString& iconName) {
    m_iconName = iconName;
    restyle();
}

int AppButton::heightFor(AppButtonSize size) {
    switch (size) {
    case AppButtonSize::sm:
        return 32;
    case AppButtonSize::md:
        return 40;
    case AppButtonSize::lg:
        return 56;
    }
    return 40;
}

void AppButton::runAction() {
    // The action may replace itself (e.g. a save that sets the busy state); run a copy.
    if (Action action = m_action) {
        action();
    }
}

void AppButton::restyle() {
    setProperty("appVariant", variantName(m_variant));
    setProperty("appSize", sizeName(m_size));
    const bool filled = m_variant == AppButtonVariant::primary || m_variant == AppButtonVariant::danger;
    const QColor content = filled ? QColor::fromRgba(AppTheme::surface) : QColor::fromRgba(AppTheme::primary);
    const QColor disabled = filled ? QColor::fromRgba(AppTheme::surface) : QColor::fromRgba(AppTheme::hint);
    setIcon(m_iconName.isEmpty() ? QIcon() : materialIcon(m_iconName, content, disabled));
    // Dynamic properties only reach the style sheet after a re-polish.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

} // namespace tallymed
