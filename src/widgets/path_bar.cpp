/*
 * Shows a path in one line, shortened at its start to fit, with an optional button in front.
 * setPath stores the full path and the action, adds or drops the button and ends in _applyStyle,
 * which sets font, colour and shortened text. Resize and show events repeat that last step.
 */
#include "widgets/path_bar.h"

#include "core/app_typography.h"
#include "widgets/round_arrow_button.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

PathBar::PathBar(const QString &path, std::function<void()> onGoUp, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("zvPathText"));
    _label->setTextFormat(Qt::PlainText);
    // Ignored keeps the text's width out of the layout; otherwise a long path would widen the bar
    // instead of being shortened.
    _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_label, 1);
    // The layout can resize the label while the bar keeps its size, as when the button comes or
    // goes, so the label is watched too.
    _label->installEventFilter(this);
    setPath(path, std::move(onGoUp));
}

QAbstractButton *PathBar::goUpButton() const
{
    return _goUp;
}

void PathBar::setPath(const QString &path, std::function<void()> onGoUp)
{
    _path = path;
    _onGoUp = std::move(onGoUp);
    _label->setText(path);
    _label->setToolTip(path);
    if (_onGoUp && !_goUp) {
        auto *button = new RoundArrowButton(RoundArrowButton::Pointing::up, 40, QColor(0xFFE5E7EBu), this);
        button->setObjectName(QStringLiteral("zvGoUpButton"));
        button->setToolTip(QStringLiteral("返回上级"));
        // Reads _onGoUp at click time, so a later setPath with another action can keep this button
        // and connection.
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (_onGoUp) {
                const auto action = _onGoUp; // going up may rebuild this bar
                action();
            }
        });
        static_cast<QHBoxLayout *>(layout())->insertWidget(0, button);
        _goUp = button;
    } else if (!_onGoUp && _goUp) {
        // The button may hold the focus or be inside its own click: delete it later.
        _goUp->hide();
        _goUp->deleteLater();
        // Cleared at once, so a setPath that comes before the deferred deletion builds a new
        // button.
        _goUp = nullptr;
    }
    _applyStyle();
}

void PathBar::_applyStyle()
{
    // The style follows the window's size, so it is read again whenever the bar is laid out.
    const TextStyle style = AppTypography::smallHint(this);
    _label->setFont(style.font());
    QPalette palette = _label->palette();
    palette.setColor(QPalette::WindowText, style.resolvedColor());
    _label->setPalette(palette);
    // A deep path keeps its end (the current folder) visible.
    const int room = _label->width() > 0 ? _label->width() : width();
    // Starts from _path, as the label's text may already be shortened; a wider bar thus gets its
    // folders back.
    _label->setText(QFontMetrics(style.font()).elidedText(_path, Qt::ElideLeft, qMax(room, 1)));
}

bool PathBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _label && event->type() == QEvent::Resize)
        _applyStyle();
    return QWidget::eventFilter(watched, event);
}

void PathBar::resizeEvent(QResizeEvent *event)
{
    _applyStyle();
    QWidget::resizeEvent(event);
}

void PathBar::showEvent(QShowEvent *event)
{
    _applyStyle();
    QWidget::showEvent(event);
}
