#include "ui/app/tallymed_app.h"

#include "app/app_state.h"
#include "ui/app/startup_error_screen.h"
#include "ui/app/startup_splash.h"
#include "ui/auth/login_screen.h"
#include "ui/kit/app_drawer.h"
#include "ui/onboarding/setup_wizard.h"
#include "ui/shell/app_shell.h"

#include <QApplication>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tallymed {

TallymedApp::TallymedApp(AppState& state, QStringList arguments, QWidget* parent)
    : QWidget(parent), m_state(state), m_arguments(std::move(arguments)), m_stack(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("tallymedApp"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    auto* splash = new StartupSplash(m_stack);
    m_stack->addWidget(splash);
    m_screen = splash;
    // Queued, so the painted splash reaches the screen before the store work blocks the thread.
    connect(splash, &StartupSplash::firstPainted, this, [this] { QTimer::singleShot(0, this, &TallymedApp::start); });
    connect(&m_state, &AppState::changed, this, &TallymedApp::applyRoute);
}

void TallymedApp::start() {
    if (m_started) {
        return;
    }
    m_started = true;
    if (!m_state.isReady() && !m_state.startupError()) {
        try {
            m_state.initialize();
        } catch (...) {
            // The controller keeps the failure as its start-up error; the error screen shows it.
        }
    }
    applyRoute();
}

void TallymedApp::applyRoute() {
    // Until start() has run, the controller's route may already say "ready" (a controller that was
    // initialised elsewhere); the splash stays until this root has started.
    const TopLevelRoute route = m_started ? m_state.route() : TopLevelRoute::splash;
    if (route == m_route) {
        return;
    }
    closeOpenDrawers();
    QWidget* previous = m_screen;
    // Focus left in the outgoing screen would move on to the next widget in the chain when it
    // hides, which can be the shell's sign-out button: Space would then sign the user out.
    if (QWidget* focus = QApplication::focusWidget();
        focus != nullptr && previous != nullptr && previous->isAncestorOf(focus)) {
        focus->clearFocus();
    }
    m_screen = createScreen(route);
    m_stack->addWidget(m_screen);
    m_stack->setCurrentWidget(m_screen);
    m_route = route;
    if (previous != nullptr) {
        m_stack->removeWidget(previous);
        previous->hide();
        // Later: the change may come from a click inside the old screen (sign-out in the shell).
        previous->deleteLater();
    }
    // A screen that takes no focus itself (the shell) holds it, so keys reach the window.
    if (QApplication::focusWidget() == nullptr && isVisible()) {
        m_screen->setFocus(Qt::OtherFocusReason);
    }
    emit routeChanged(route);
}

QWidget* TallymedApp::createScreen(TopLevelRoute route) {
    switch (route) {
    case TopLevelRoute::splash:
        return new StartupSplash(m_stack);
    case TopLevelRoute::error:
        return new StartupErrorScreen(QString::fromStdString(m_state.startupError().value_or(std::string())), m_stack);
    case TopLevelRoute::setup:
        return new SetupWizard(m_state, m_stack);
    case TopLevelRoute::login:
        return new LoginScreen(m_state, m_stack);
    case TopLevelRoute::shell:
        return new AppShell(m_state, m_stack);
    }
    return new StartupSplash(m_stack);
}

void TallymedApp::closeOpenDrawers() {
    // A drawer belongs to the screen that opened it and must not outlive it.
    while (AppDrawer* drawer = AppDrawer::openOn(this)) {
        drawer->close();
    }
}

} // namespace tallymed
