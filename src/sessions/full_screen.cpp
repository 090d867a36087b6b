/*
 * Runs one session tab alone in full screen: it hides the frame widgets, the tab bar and the
 * content margins, and shows a bar that slides down from the top edge. `toggle` chooses between
 * leaving session mode, leaving plain window full screen, entering session mode and entering plain
 * full screen. While in session mode, a timer polls the pointer so that `pointer_at` can slide the
 * bar in or out. Switching to a tab without a session ends the mode. `leave` undoes `show_session`
 * step by step.
 */
#include "sessions/full_screen.h"

#include "sessions/session_tabs.h"
#include "widgets/session_view.h"

#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

namespace {

// How far below the bar the pointer goes before the bar slides out again.
const int LEAVE_MARGIN = 40;

}  // namespace

FullScreen::FullScreen(QMainWindow* window, SessionTabs& tabs, QList<QWidget*> around, QLayout* content)
    : QObject(window), window_(window), tabs_(tabs), around_(std::move(around)), content_(content)
{
    build_bar();
    pointer_timer_ = new QTimer(this);
    pointer_timer_->setInterval(POINTER_LOOK_MS);
    // The pointer is polled rather than tracked through events, because the session view may take
    // the mouse events.
    connect(pointer_timer_, &QTimer::timeout, this, [this] { pointer_at(QCursor::pos()); });
    // Alone means one session: the Welcome tab, or the session's tab closing, ends it.
    connect(tabs_.tabs(), &QTabWidget::currentChanged, this, [this] {
        if (!showing_session_)
            return;
        // The Welcome tab or closing the session's tab leaves no current session; any other switch
        // only retitles the bar.
        if (!tabs_.current_session())
            leave();
        else
            bar_title_->setText(tabs_.title_of(tabs_.current_session()));
    });
}

void FullScreen::build_bar()
{
    bar_ = new QFrame(window_);
    bar_->setObjectName("fullScreenBar");
    // A remote desktop control may be a native window of its own, which would cover a bar that
    // is only drawn by the window.
    bar_->setAttribute(Qt::WA_NativeWindow);
    auto* row = new QHBoxLayout(bar_);
    bar_title_ = new QLabel;
    row->addWidget(bar_title_, 1);
    auto* leave_button = new QPushButton("Leave full screen");
    leave_button->setToolTip("F11; Ctrl+Alt+Break in a remote desktop");
    row->addWidget(leave_button);
    connect(leave_button, &QPushButton::clicked, this, &FullScreen::leave);
    bar_->hide();
    slide_ = new QPropertyAnimation(bar_, "pos", this);
    slide_->setDuration(SLIDE_MS);
    connect(slide_, &QPropertyAnimation::finished, this, [this] {
        // The bar is hidden only after a slide out has finished, so it stays visible while it
        // moves off screen.
        if (!bar_shown_)
            bar_->hide();
    });
}

void FullScreen::toggle()
{
    if (showing_session_)
        leave();
    else if (window_->isFullScreen())
        window_->showNormal();
    else if (tabs_.current_session())
        show_session();
    else
        window_->showFullScreen();
}

void FullScreen::show_session()
{
    SessionView* view = tabs_.current_session();
    // Guarded, so a second call neither re-saves the margins nor restarts the timer.
    if (showing_session_ || !view)
        return;
    showing_session_ = true;
    set_frame_shown(false);
    bar_title_->setText(tabs_.title_of(view));
    window_->showFullScreen();
    pointer_timer_->start();
    tabs_.tab_changed(tabs_.tabs()->currentIndex());
}

void FullScreen::leave()
{
    if (!showing_session_)
        return;
    showing_session_ = false;
    pointer_timer_->stop();
    slide_->stop();
    // The bar is hidden at once, without sliding, and the stopped animation's finish handler does
    // not run.
    bar_shown_ = false;
    bar_->hide();
    set_frame_shown(true);
    window_->showNormal();
}

void FullScreen::set_frame_shown(bool shown)
{
    for (QWidget* part : qAsConst(around_))
        part->setVisible(shown);
    QTabWidget* tabs = tabs_.tabs();
    tabs->tabBar()->setVisible(shown);
    if (QWidget* corner = tabs->cornerWidget(Qt::TopRightCorner))
        corner->setVisible(shown);
    // Margins are saved only when hiding, so showing the frame again restores them. A show without
    // an earlier hide would apply whatever `content_margins_` holds.
    if (!shown)
        content_margins_ = content_->contentsMargins();
    content_->setContentsMargins(shown ? content_margins_ : QMargins());
    // The theme draws no frame around a session that is alone.
    tabs->setProperty("sessionAlone", !shown);
    // Unpolishing and polishing again makes the style re-read the `sessionAlone` property that the
    // theme selects on.
    tabs->style()->unpolish(tabs);
    tabs->style()->polish(tabs);
}

void FullScreen::pointer_at(const QPoint& global)
{
    if (!showing_session_)
        return;
    const QPoint local = window_->mapFromGlobal(global);
    // The two thresholds differ, so the bar does not flicker. It comes in within `EDGE_PIXELS` of
    // the top and leaves only past its height plus 40: a 30-pixel bar slides out once the pointer
    // is below y 70.
    if (!bar_shown_ && local.y() < EDGE_PIXELS)
        slide_bar(true);
    else if (bar_shown_ && local.y() > bar_->height() + LEAVE_MARGIN)
        slide_bar(false);
}

void FullScreen::slide_bar(bool in)
{
    bar_shown_ = in;
    bar_->adjustSize();
    // The bar is at least a third of the window wide and centred; in a 1920-wide window with a
    // narrower hint, it is 640 wide at x 640.
    const int width = qMax(bar_->sizeHint().width(), window_->width() / 3);
    bar_->resize(width, bar_->sizeHint().height());
    const int x = (window_->width() - width) / 2;
    const QPoint out_of_sight(x, -bar_->height());
    const QPoint shown(x, 0);
    slide_->stop();
    // Sliding out starts from the bar's current position, so a slide in that is cut short reverses
    // from where it stopped.
    slide_->setStartValue(in ? out_of_sight : bar_->pos());
    slide_->setEndValue(in ? shown : out_of_sight);
    bar_->show();
    bar_->raise();
    slide_->start();
}
