#pragma once

#include <QPushButton>

#include <functional>

namespace tallymed {

// Height class of an AppButton: sm 32, md 40, lg 56 logical pixels.
enum class AppButtonSize { sm, md, lg };
// Look and weight: primary (filled, primary colour), secondary (outlined), ghost (text only, used
// for "Cancel"), danger (filled red, for destructive confirmations).
enum class AppButtonVariant { primary, secondary, ghost, danger };

// The application's button. It is enabled exactly while it has an action: a button without one is
// drawn disabled and a click does nothing, which is how screens enforce permissions and the busy
// state (pass an empty action, or call setAction({}) later). The optional icon is a Material
// Icons name drawn before the label, 16 px for sm and 20 px otherwise. Height is fixed by the
// size; the width is at least 40.
class AppButton : public QPushButton {
    Q_OBJECT

public:
    using Action = std::function<void()>;

    AppButton(const QString& label, Action action, AppButtonVariant variant = AppButtonVariant::primary,
              AppButtonSize size = AppButtonSize::md, const QString& iconName = QString(),
              QWidget* parent = nullptr);

    // Replaces the action; an empty one disables the button.
    void setAction(Action action);
    bool hasAction() const { return static_cast<bool>(m_action); }
    void setVariant(AppButtonVariant variant);
    AppButtonVariant variant() const { return m_variant; }
    AppButtonSize buttonSize() const { return m_size; }
    // Sets or (with an empty name) removes the icon.
    void setIconName(const QString& iconName);

    // The pixel height of a size class.
    static int heightFor(AppButtonSize size);

private:
    void runAction();
    void restyle();

    Action m_action;
    AppButtonVariant m_variant;
    AppButtonSize m_size;
    QString m_iconName;
};

} // namespace tallymed
