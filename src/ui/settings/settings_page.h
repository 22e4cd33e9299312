#pragma once

#include <QWidget>

namespace tallymed {

// One panel of the settings screen. Every page has the same shape, so the screen can host new
// ones (backup, cloud) without knowing what they edit:
//
// - `load()` copies what the controller holds into the page's fields. The screen calls it when
//   the page is created and after every controller change; a page decides itself whether the
//   fields the user is editing are overwritten (the profile form keeps typed text until another
//   pharmacy is loaded, the payment methods keep their pending changes).
// - `save()` hands the page's fields to one controller operation and shows the outcome as a toast;
//   it returns true when the change was stored. A page that saves through its own drawers (users)
//   has nothing to save and returns false.
// - `isDirty()` tells whether the fields hold something the controller does not; `dirtyChanged()`
//   follows it.
class SettingsPage : public QWidget {
    Q_OBJECT

public:
    explicit SettingsPage(QWidget* parent = nullptr) : QWidget(parent) {}

    virtual void load() = 0;
    virtual bool save() = 0;
    virtual bool isDirty() const = 0;

signals:
    void dirtyChanged(bool dirty);
};

} // namespace tallymed
