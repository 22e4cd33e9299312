#pragma once

#include "app/top_level_route.h"

#include <QStringList>
#include <QWidget>

class QStackedWidget;

namespace tallymed {

class AppState;

// The root of the user interface. It shows the start-up splash while AppState::initialize runs
// (started once, after the splash has first been painted on a visible window), the start-up error
// screen for the rest of the process when that fails, and afterwards the screen the routing rule
// chooses on every `changed()`: the setup wizard, the login screen or the application shell.
// A screen that stays the same kind across notifications is kept with its state; a new kind
// replaces it (no history, no transition), and side drawers left open by the old screen close.
class TallymedApp : public QWidget {
    Q_OBJECT

public:
    // `state` must outlive the root. `arguments` are the program's command-line arguments without
    // the program path; the application has no options of its own and only keeps them.
    explicit TallymedApp(AppState& state, QStringList arguments = {}, QWidget* parent = nullptr);

    // Runs AppState::initialize once (a failure is shown, never rethrown) and routes. Later calls
    // do nothing. Called by the root itself after the splash's first paint.
    void start();
    bool started() const { return m_started; }

    AppState& state() const { return m_state; }
    const QStringList& arguments() const { return m_arguments; }
    TopLevelRoute currentRoute() const { return m_route; }
    // The widget of the current route (splash, error screen, wizard, login screen or shell).
    QWidget* currentScreen() const { return m_screen; }

signals:
    // The top-level screen was replaced by one of another kind.
    void routeChanged(TopLevelRoute route);

private:
    void applyRoute();
    QWidget* createScreen(TopLevelRoute route);
    void closeOpenDrawers();

    AppState& m_state;
    QStringList m_arguments;
    QStackedWidget* m_stack;
    QWidget* m_screen = nullptr;
    TopLevelRoute m_route = TopLevelRoute::splash;
    bool m_started = false;
};

} // namespace tallymed
