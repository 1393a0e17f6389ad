/*
 * Shows a placeholder screen, a back arrow and title above one centred text, and fills that text
 * from the route's argument. The constructor lays out the widgets and writes the text without a
 * path; when the route opens, its argument is turned into a map and the text is written again.
 * Keys sent to the arrow pass through the event filter first, which turns an OK press into a
 * click, and the click pops the route.
 */
#include "pages/video/video_sentence_page.h"

#include "core/app_typography.h"
#include "data/models/library_entry.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

VideoSentencePage::VideoSentencePage(QWidget *parent) : RoutePage(parent)
{
    setObjectName(QStringLiteral("zvScaffold"));
    setAttribute(Qt::WA_StyledBackground, true);

    auto *layout = new QVBoxLayout(this);
    auto *topBar = new QHBoxLayout;
    _backButton = new QToolButton(this);
    _backButton->setObjectName(QStringLiteral("videoBackButton"));
    _backButton->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    _backButton->setToolTip(QStringLiteral("返回"));
    _backButton->setAutoRaise(true);
    _backButton->setFocusPolicy(Qt::StrongFocus);
    _backButton->installEventFilter(this);
    connect(_backButton, &QToolButton::clicked, this, [this] {
        // Only the screen on top may close its route.
        if (PageRoute *r = route(); r && r->isCurrent())
            r->navigator()->pop();
    });
    _title = new QLabel(QStringLiteral("视频精听"), this);
    _title->setObjectName(QStringLiteral("videoTitle"));
    AppTypography::bind(_title, AppTypography::Style::Title);
    topBar->addWidget(_backButton);
    topBar->addWidget(_title, 1);
    layout->addLayout(topBar);

    _body = new QLabel(this);
    _body->setObjectName(QStringLiteral("videoBody"));
    _body->setAlignment(Qt::AlignCenter);
    _body->setWordWrap(true);
    // A path holding something like "<b>" is shown literally; QLabel's automatic detection could
    // render it as markup.
    _body->setTextFormat(Qt::PlainText);
    AppTypography::bind(_body, AppTypography::Style::Body);
    layout->addWidget(_body, 1);

    _rebuild({});
}

QVariantMap VideoSentencePage::argumentsOf(const QVariant &argument)
{
    // The type must match exactly: a string or an invalid variant fits neither test and ends as an
    // empty map.
    if (argument.metaType() == QMetaType::fromType<QVariantMap>())
        return argument.toMap();
    if (argument.metaType() == QMetaType::fromType<LibraryEntry>())
        return argument.value<LibraryEntry>().toMap();
    return {};
}

void VideoSentencePage::onRouteOpened()
{
    _rebuild(argumentsOf(route() ? route()->argument() : QVariant()));
    // With a remote there is no mouse: the back arrow takes the focus once the screen shows.
    QPointer<QToolButton> button = _backButton;
    // The zero timer fires from the event loop, after the current call has returned; with the page
    // as context, it is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [button] {
        if (button && button->isVisible())
            button->setFocus(Qt::OtherFocusReason);
    });
}

bool VideoSentencePage::eventFilter(QObject *watched, QEvent *event)
{
    // Remote OK keys act on key-down, once per press (a held key repeats nothing).
    if (watched == _backButton && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Select:
        case Qt::Key_Space:
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
                _backButton->click();
            // Releases and repeats are swallowed too, so the button's own Space handling cannot
            // add a second click.
            return true;
        default:
            break;
        }
    }
    return RoutePage::eventFilter(watched, event);
}

void VideoSentencePage::_rebuild(const QVariantMap &arguments)
{
    const QVariant path = arguments.value(QStringLiteral("path"));
    // A missing key gives an invalid variant, which counts as null, so only the fixed prefix
    // shows.
    const QString text = path.isNull() ? QString() : path.toString();
    _body->setText(QStringLiteral("视频 + 字幕句子跳转占位：") + text);
}
