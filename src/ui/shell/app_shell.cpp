#include "ui/shell/app_shell.h"

#include "app/app_state.h"
#include "app/cart_controller.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/shell_search_target.h"
#include "ui/kit/theme.h"
#include "ui/shell/navigation_rail.h"
#include "ui/shell/section_screens.h"
#include "ui/shell/sidebar.h"
#include "ui/shell/top_bar.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tallymed {

namespace {

QWidget* makeRule(Qt::Orientation orientation, QWidget* parent) {
    auto* rule = new QWidget(parent);
    rule->setObjectName(orientation == Qt::Vertical ? QStringLiteral("verticalRule")
                                                    : QStringLiteral("horizontalRule"));
    rule->setAttribute(Qt::WA_StyledBackground);
    rule->setAutoFillBackground(true);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(AppTheme::divider));
    rule->setPalette(palette);
    if (orientation == Qt::Vertical) {
        rule->setFixedWidth(1);
    } else {
        rule->setFixedHeight(1);
    }
    return rule;
}

// The section screens sit on the window background.
class SectionHost : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(AppTheme::background));
    }
};

// The narrow frame's plain title bar.
class TitleBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(AppTheme::surface));
    }
};

} // namespace

AppShell::Frame AppShell::frameForWidth(int width) {
    if (width >= fullSidebarMinWidth) {
        return Frame::sidebar;
    }
    return width >= railMinWidth ? Frame::rail : Frame::drawer;
}

AppShell::AppShell(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_cart(new CartController(this)), m_sidebar(new Sidebar(this)),
      m_rail(new NavigationRail(this)), m_verticalRule(makeRule(Qt::Vertical, this)), m_titleBar(new TitleBar(this)),
      m_menuButton(makeShellIconButton(QStringLiteral("menu"), QStringLiteral("Menu"), nullptr)),
      m_titleBarLabel(new QLabel), m_topBar(new TopBar(this)), m_horizontalRule(makeRule(Qt::Horizontal, this)),
      m_sectionHost(new SectionHost(this)) {
    setObjectName(QStringLiteral("appShell"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_sidebar);
    row->addWidget(m_rail);
    row->addWidget(m_verticalRule);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row->addLayout(column, 1);

    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    m_titleBar->setFixedHeight(TopBar::barHeight);
    auto* titleRow = new QHBoxLayout(m_titleBar);
    titleRow->setContentsMargins(8, 0, 16, 0);
    titleRow->setSpacing(8);
    m_menuButton->setParent(m_titleBar);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    titleRow->addWidget(m_menuButton);
    m_titleBarLabel->setObjectName(QStringLiteral("titleBarLabel"));
    AppTheme::styleText(m_titleBarLabel, TextStyle::sectionTitle);
    titleRow->addWidget(m_titleBarLabel, 1);
    column->addWidget(m_titleBar);
    column->addWidget(m_topBar);
    column->addWidget(m_horizontalRule);

    m_sectionHost->setObjectName(QStringLiteral("sectionHost"));
    auto* hostLayout = new QVBoxLayout(m_sectionHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_sectionHost, 1);

    connect(m_sidebar, &Sidebar::sectionChosen, this, &AppShell::selectSection);
    connect(m_sidebar, &Sidebar::signOutRequested, this, &AppShell::signOut);
    connect(m_rail, &NavigationRail::sectionChosen, this, &AppShell::selectSection);
    connect(m_topBar, &TopBar::signOutRequested, this, &AppShell::signOut);
    m_sidebar->signOutButton()->installEventFilter(this);
    m_topBar->signOutButton()->installEventFilter(this);
    connect(m_topBar, &TopBar::searchTextChanged, this, [this](const QString& text) {
        m_searchText = text;
        if (auto* target = dynamic_cast<ShellSearchTarget*>(m_sectionScreen)) {
            target->applyShellSearch(text);
        }
    });
    connect(m_topBar, &TopBar::searchSubmitted, this, &AppShell::submitSearch);
    connect(m_menuButton, &QToolButton::clicked, this, &AppShell::openNavigationDrawer);

    for (const int key : {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3, Qt::Key_F4}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        const AppSection section = *sectionForFunctionKey(key);
        connect(shortcut, &QShortcut::activated, this, [this, section] { selectSection(section); });
    }

    connect(&m_state, &AppState::changed, this, &AppShell::refresh);
    m_frame = frameForWidth(width());
    applyFrame();
    refresh();
}

AppShell::~AppShell() {
    // The drawer lives on the window, not inside the shell; it must not outlive the shell.
    delete m_drawer.data();
}

void AppShell::refresh() {
    // Between sign-out and this shell's deletion the controller has no user; nothing to draw.
    if (!m_state.currentUser()) {
        return;
    }
    // A write that was saved but whose reload failed: the screen that made it reported it as
    // done; the stale lists are told here, once.
    if (m_state.reloadFailure() && !m_state.busy() && m_state.reloadFailure() != m_shownReloadFailure) {
        showErrorSnack(this, QString::fromStdString(*m_state.reloadFailure()));
    }
    m_shownReloadFailure = m_state.reloadFailure();
    m_visible = tallymed::visibleSections(m_state);
    const bool selectedVisible = std::find(m_visible.begin(), m_visible.end(), m_selected) != m_visible.end();
    if (!selectedVisible) {
        m_selected = m_visible.front();
    }
    updateNavigation();
    if (!selectedVisible || m_sectionScreen == nullptr) {
        showSectionScreen();
    }
}

void AppShell::selectSection(AppSection section) {
    if (m_drawer != nullptr) {
        m_drawer->close();
    }
    if (std::find(m_visible.begin(), m_visible.end(), section) == m_visible.end() || section == m_selected) {
        return;
    }
    m_selected = section;
    updateNavigation();
    showSectionScreen();
}

void AppShell::updateNavigation() {
    m_sidebar->setSections(m_visible, m_selected);
    m_sidebar->refresh(m_state);
    m_rail->setSections(m_visible, m_selected);
    if (m_drawerSidebar != nullptr) {
        m_drawerSidebar->setSections(m_visible, m_selected);
        m_drawerSidebar->refresh(m_state);
    }
    const QString label = sectionLabel(m_selected);
    m_topBar->setTitle(label);
    m_titleBarLabel->setText(label);
    const auto& user = m_state.currentUser();
    m_topBar->setUserName(user ? QString::fromStdString(user->name) : QStringLiteral("Admin"));
}

void AppShell::showSectionScreen() {
    QWidget* previous = m_sectionScreen;
    // Focus left in the outgoing screen would move on to the next widget in the chain when it
    // hides, which can be the sign-out button: Space would then sign the user out.
    QWidget* focus = QApplication::focusWidget();
    const bool focusWasInPrevious = focus != nullptr && previous != nullptr && previous->isAncestorOf(focus);
    if (focusWasInPrevious) {
        focus->clearFocus();
    }
    m_sectionScreen = createSectionScreen(m_selected, m_state, *this, m_sectionHost, m_cart);
    // The search in the top bar goes with the user from one searchable list to the next.
    if (auto* target = dynamic_cast<ShellSearchTarget*>(m_sectionScreen); target && !m_searchText.isEmpty()) {
        target->applyShellSearch(m_searchText);
    }
    m_sectionHost->layout()->addWidget(m_sectionScreen);
    if (previous != nullptr) {
        // Later: the click that switched sections may have come from inside the old screen.
        previous->hide();
        previous->deleteLater();
    }
    // The shell holds the focus until the new screen takes it, so keys still reach the window.
    if (focusWasInPrevious && QApplication::focusWidget() == nullptr && isVisible()) {
        setFocus(Qt::OtherFocusReason);
    }
}

void AppShell::submitSearch(const QString& text) {
    // A section with a list of its own has already narrowed it; elsewhere (the dashboard, the
    // reports) the search is for a product, so Enter takes it to the products list.
    if (text.trimmed().isEmpty() || dynamic_cast<ShellSearchTarget*>(m_sectionScreen) != nullptr) {
        return;
    }
    selectSection(AppSection::products);
}

AppDrawer* AppShell::navigationDrawer() const {
    return m_drawer;
}

void AppShell::openNavigationDrawer() {
    if (m_drawer != nullptr) {
        return;
    }
    auto* panel = new Sidebar;
    panel->setObjectName(QStringLiteral("drawerSidebar"));
    panel->setSections(m_visible, m_selected);
    panel->refresh(m_state);
    connect(panel, &Sidebar::sectionChosen, this, &AppShell::selectSection);
    connect(panel, &Sidebar::signOutRequested, this, &AppShell::signOut);
    m_drawerSidebar = panel;
    m_drawer = AppDrawer::open(this, panel, panel->maximumWidth(), AppDrawer::Side::left);
}

void AppShell::signOut() {
    // A sale being rung up is lost on sign-out: with items in the cart the cashier is asked first,
    // whatever section is shown, and the safe answer is the default, so a stray Space or Enter
    // keeps the sale.
    if (m_cart->isEmpty()) {
        finishSignOut();
        return;
    }
    if (m_signOutQuestion != nullptr && m_signOutQuestion->isVisible()) {
        return;
    }
    std::int64_t items = 0;
    for (const SaleCartLine& line : m_cart->lines()) {
        items += line.quantity;
    }
    auto* question = new QMessageBox(QMessageBox::Warning, QStringLiteral("Sign out?"),
                                     QStringLiteral("The current sale has %1 item(s) in the cart. Signing out "
                                                    "clears it.")
                                         .arg(items),
                                     QMessageBox::NoButton, this);
    question->setObjectName(QStringLiteral("signOutQuestionDialog"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* leave = question->addButton(QStringLiteral("Sign Out"), QMessageBox::DestructiveRole);
    leave->setObjectName(QStringLiteral("confirmSignOutButton"));
    QPushButton* stay = question->addButton(QStringLiteral("Keep Selling"), QMessageBox::RejectRole);
    stay->setObjectName(QStringLiteral("keepSellingButton"));
    question->setDefaultButton(stay);
    question->setEscapeButton(stay);
    connect(question, &QMessageBox::buttonClicked, this, [this, leave](QAbstractButton* button) {
        if (button == leave) {
            finishSignOut();
        }
    });
    m_signOutQuestion = question;
    question->open();
    stay->setFocus(Qt::OtherFocusReason);
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
    // A window activated with nothing focused hands the focus to the first widget in the chain,
    // which is a sign-out button: its frame showed and one Space signed the user out. The shell
    // takes it instead, so keys still reach the window; Tab still reaches the buttons.
    if (event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason &&
        (watched == m_sidebar->signOutButton() || watched == m_topBar->signOutButton())) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                QWidget* focus = QApplication::focusWidget();
                if (focus == m_sidebar->signOutButton() || focus == m_topBar->signOutButton()) {
                    setFocus(Qt::OtherFocusReason);
                }
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void AppShell::finishSignOut() {
    if (m_drawer != nullptr) {
        m_drawer->close();
    }
    m_state.signOut();
}

void AppShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const Frame frame = frameForWidth(width());
    if (frame != m_frame) {
        m_frame = frame;
        applyFrame();
    }
}

void AppShell::applyFrame() {
    m_sidebar->setVisible(m_frame == Frame::sidebar);
    m_rail->setVisible(m_frame == Frame::rail);
    m_verticalRule->setVisible(m_frame != Frame::drawer);
    m_topBar->setVisible(m_frame != Frame::drawer);
    m_titleBar->setVisible(m_frame == Frame::drawer);
    if (m_frame != Frame::drawer && m_drawer != nullptr) {
        m_drawer->close();
    }
}

} // namespace tallymed
