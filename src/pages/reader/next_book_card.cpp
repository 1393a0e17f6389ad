/*
 * Shows a card centred over its parent and counts down on a one-second timer. start sets the
 * title, refills the seconds and runs the timer; _tick lowers the count and at zero takes the card
 * down and emits accepted. dismiss alone emits nothing, so a card closed early stays silent.
 */
#include "pages/reader/next_book_card.h"

#include "core/app_typography.h"

#include <QLabel>
#include <QVBoxLayout>

NextBookCard::NextBookCard(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("zvNextBookCard"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QFrame#zvNextBookCard { background: rgba(17, 24, 39, 235); "
                                 "border: 2px solid #3B82F6; border-radius: 16px; }"
                                 "QLabel { color: white; background: transparent; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(10);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("zvNextBookTitle"));
    AppTypography::bind(_title, AppTypography::Style::SubTitle);
    _countdown = new QLabel(this);
    _countdown->setObjectName(QStringLiteral("zvNextBookCountdown"));
    AppTypography::bind(_countdown, AppTypography::Style::Body);
    _hint = new QLabel(QStringLiteral("OK 立即播放 · 返回 留在本书"), this);
    _hint->setObjectName(QStringLiteral("zvNextBookHint"));
    AppTypography::bind(_hint, AppTypography::Style::SmallHint, AppTypography::Adjust{1.0, -1, AppTypography::grey});
    for (QLabel *label : {_title, _countdown, _hint}) {
        label->setAlignment(Qt::AlignCenter);
        // Keeps a book title that contains markup characters from being laid out as rich text.
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, &NextBookCard::_tick);
    hide();
}

QString NextBookCard::titleText() const
{
    return _title->text();
}

void NextBookCard::start(const QString &title)
{
    _title->setText(QStringLiteral("下一本：") + title);
    _secondsLeft = countdownSeconds;
    _showSeconds();
    _timer.start();
    show();
    raise();
    // The card must take the size of its new texts before the centring below reads width and
    // height.
    adjustSize();
    if (QWidget *host = parentWidget())
        move((host->width() - width()) / 2, (host->height() - height()) / 2);
}

void NextBookCard::dismiss()
{
    _timer.stop();
    hide();
}

void NextBookCard::_tick()
{
    --_secondsLeft;
    // From 5 the card shows 5, 4, 3, 2, 1; the fifth tick accepts without showing 0.
    if (_secondsLeft > 0) {
        _showSeconds();
        return;
    }
    // Stopped and hidden before the signal, so a directly connected slot may call start again
    // without this tick undoing it.
    dismiss();
    emit accepted();
}

void NextBookCard::_showSeconds()
{
    _countdown->setText(QStringLiteral("%1 秒后开始播放").arg(_secondsLeft));
}
