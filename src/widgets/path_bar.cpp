#include "widgets/path_bar.h"

#include "core/app_typography.h"
#include "widgets/focus_scale_wrapper.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

// A round icon button with an upward arrow. OK keys press it on key-down, like every remote
// control of the library screen; the focus shows as a ring in the primary colour.
class GoUpButton : public QToolButton {
public:
    explicit GoUpButton(QWidget *parent) : QToolButton(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAutoRaise(true);
        setFixedSize(40, 40);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (FocusScaleWrapper::isOkKey(event)) {
            event->accept();
            if (!event->isAutoRepeat())
                click();
            return;
        }
        QToolButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRectF box = FocusScaleWrapper::paintRoundButtonBackground(p, this, 2);

        // Upward arrow: a stem and a chevron head.
        const QPointF c = box.center();
        const qreal s = box.width() * 0.26;
        QPainterPath arrow;
        arrow.moveTo(c.x(), c.y() + s);
        arrow.lineTo(c.x(), c.y() - s);
        arrow.moveTo(c.x() - s * 0.8, c.y() - s * 0.2);
        arrow.lineTo(c.x(), c.y() - s);
        arrow.lineTo(c.x() + s * 0.8, c.y() - s * 0.2);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(hasFocus() ? QColor(Qt::white) : QColor(0xFFE5E7EBu), 2.4, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        p.drawPath(arrow);
    }
};

} // namespace

PathBar::PathBar(const QString &path, std::function<void()> onGoUp, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("zvPathText"));
    _label->setTextFormat(Qt::PlainText);
    _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_label, 1);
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
        auto *button = new GoUpButton(this);
        button->setObjectName(QStringLiteral("zvGoUpButton"));
        button->setToolTip(QStringLiteral("返回上级"));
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
