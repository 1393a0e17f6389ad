#include "widgets/focus_scale_wrapper.h"

#include "core/app_theme.h"

#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>
#include <vector>

namespace {

// One pass of a box blur over the four premultiplied channels, along rows or columns.
void boxBlurPass(QImage &image, int radius, bool horizontal)
{
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    const int window = 2 * radius + 1;
    std::vector<quint32> line(static_cast<size_t>(length));
    for (int l = 0; l < lines; ++l) {
        auto pixel = [&](int i) -> quint32 & {
            return horizontal ? reinterpret_cast<quint32 *>(image.scanLine(l))[i]
                              : reinterpret_cast<quint32 *>(image.scanLine(i))[l];
        };
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = pixel(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= length)
                return;
            const quint32 v = line[size_t(i)];
            for (int c = 0; c < 4; ++c)
                sum[c] += sign * int((v >> (8 * c)) & 0xFF);
        };
        for (int i = -radius; i <= radius; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            quint32 out = 0;
            for (int c = 0; c < 4; ++c)
                out |= quint32(sum[c] / window) << (8 * c);
            pixel(i) = out;
            add(i - radius, -1);
            add(i + radius + 1, 1);
        }
    }
}

QPainterPath roundedPath(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QScrollArea *enclosingScrollArea(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w))
            return area;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

} // namespace

FocusScaleWrapper::FocusScaleWrapper(QWidget *child, std::function<void()> onActivate, qreal scrollMargin,
                                     QWidget *focusNode, qreal borderRadius, QWidget *parent)
    : QWidget(parent),
      _child(child),
      _focusNode(focusNode),
      _onActivate(std::move(onActivate)),
      _scrollMargin(scrollMargin),
      _borderRadius(borderRadius)
{
    setAttribute(Qt::WA_TranslucentBackground);
    if (_child)
        _child->setParent(this);
    if (!_focusNode || _focusNode == this) {
        _focusNode = nullptr;
        setFocusPolicy(Qt::StrongFocus);
    } else {
        _focusNode->installEventFilter(this);
    }

    _animation = new QVariantAnimation(this);
    _animation->setDuration(highlightDurationMs);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _setProgress(value.toReal()); });

    connect(qApp, &QApplication::focusChanged, this, &FocusScaleWrapper::_onFocusChanged);
    if (_containsFocus(QApplication::focusWidget())) {
        _focused = true;
        _progress = 1;
    }
    _layoutChild();
}

void FocusScaleWrapper::setRingColour(const QColor &colour)
{
    if (_ringColour == colour)
        return;
    _ringColour = colour;
    update();
}

QColor FocusScaleWrapper::ringColour() const
{
    return _ringColour.isValid() ? _ringColour : AppTheme::darkTheme().primary;
}

QWidget *FocusScaleWrapper::focusNode() const
{
    return _focusNode ? _focusNode.data() : const_cast<FocusScaleWrapper *>(this);
}

QRectF FocusScaleWrapper::paintRoundButtonBackground(QPainter &painter, const QWidget *widget, qreal ringWidth)
{
    static const QColor panel(0xFF1E293Bu);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(widget->rect()).adjusted(2, 2, -2, -2);
    if (widget->hasFocus()) {
        painter.setBrush(panel);
        painter.setPen(QPen(AppTheme::darkTheme().primary, ringWidth));
    } else {
        painter.setBrush(widget->underMouse() ? panel : QColor(Qt::transparent));
        painter.setPen(Qt::NoPen);
    }
    painter.drawEllipse(box);
    return box;
}

void FocusScaleWrapper::paintFocusRing(QPainter &painter, const QRectF &box, qreal radius)
{
    // As strong as a tile's highlight: a thicker border, since a band does not grow, and a glow
    // of widening, fading strokes inside it.
    constexpr qreal ringWidth = borderWidth + 1;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QColor glow = AppTheme::darkTheme().primary;
    for (int i = 4; i >= 1; --i) {
        glow.setAlphaF(float(glowOpacity * (5 - i) / 5.0));
        painter.setPen(QPen(glow, ringWidth + 3.0 * i));
        const qreal inset = ringWidth / 2 + 1.5 * i;
        painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius, radius);
    }
    painter.setPen(QPen(AppTheme::darkTheme().primary, ringWidth));
    const qreal inset = ringWidth / 2;
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}

bool FocusScaleWrapper::isOkKey(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Enter: // the keypad's Enter arrives as Key_Enter with KeypadModifier
    case Qt::Key_Return:
    case Qt::Key_Select:
    case Qt::Key_Space:
        return true;
    default:
        return false;
    }
}

bool FocusScaleWrapper::_containsFocus(const QWidget *widget) const
{
    if (!widget)
        return false;
    if (widget == this || isAncestorOf(widget))
        return true;
    return _focusNode && (widget == _focusNode || _focusNode->isAncestorOf(widget));
}

void FocusScaleWrapper::_onFocusChanged(QWidget *, QWidget *now)
{
    const bool focused = _containsFocus(now);
    if (focused == _focused)
        return;
    _focused = focused;
    _animation->stop();
    _animation->setStartValue(_progress);
    _animation->setEndValue(focused ? 1.0 : 0.0);
    _animation->start();
    emit focusedChanged(focused);
    if (focused) {
        // After the next frame, so a key move has already brought the control into view.
        QTimer::singleShot(0, this, &FocusScaleWrapper::_scrollIntoViewWithMargin);
    }
}

void FocusScaleWrapper::_setProgress(qreal progress)
{
    _progress = qBound(0.0, progress, 1.0);
    _layoutChild();
    update();
}

QRectF FocusScaleWrapper::decorationRect() const
{
    const QRectF base = QRectF(rect()).adjusted(_padding, _padding, -_padding, -_padding);
    const qreal s = currentScale();
    QRectF scaled(0, 0, base.width() * s, base.height() * s);
    scaled.moveCenter(base.center());
    return scaled;
}

void FocusScaleWrapper::_layoutChild()
{
    if (!_child)
        return;
    const QRectF inner = decorationRect().adjusted(borderWidth, borderWidth, -borderWidth, -borderWidth);
    const QRect room(QPoint(qRound(inner.left()), qRound(inner.top())),
                     QPoint(qRound(inner.right()) - 1, qRound(inner.bottom()) - 1));
    // A child that cannot take the whole room (a fixed-size button) stays in its middle, so the
    // ring sits evenly around it.
    QRect target(QPoint(), room.size().boundedTo(_child->maximumSize()).expandedTo(_child->minimumSize()));
    target.moveCenter(room.center());
    if (_child->geometry() != target)
        _child->setGeometry(target);
}

void FocusScaleWrapper::resizeEvent(QResizeEvent *event)
{
    // Room for the growth on each side plus room for the glow to fade out; solved for the
    // padding p from p >= 0.03 * (size - 2p) + glowRoom.
    _padding = _paddingFor(size());
    _layoutChild();
    QWidget::resizeEvent(event);
}

int FocusScaleWrapper::_paddingFor(QSize outer)
{
    const int longest = qMax(outer.width(), outer.height());
    const int needed = int(std::ceil((longest * (focusedScale - 1.0) / 2.0 + glowRoom) / focusedScale));
    return qMax(minimumPadding, needed);
}

QSize FocusScaleWrapper::sizeHint() const
{
    // Room for the child's own size inside the padding the wrapper will keep at that size, so
    // a wide child (a long chip name, a large text) is never squeezed.
    return _outerFor(_child ? _child->sizeHint().expandedTo(QSize(0, 0)) : QSize(0, 0));
}

QSize FocusScaleWrapper::_outerFor(QSize inner)
{
    int padding = minimumPadding;
    QSize outer;
    for (int i = 0; i < 4; ++i) {
        const int extra = 2 * (padding + int(borderWidth));
        outer = inner + QSize(extra, extra);
        const int next = _paddingFor(outer);
        if (next <= padding)
            break;
        padding = next;
    }
    return outer;
}

bool FocusScaleWrapper::event(QEvent *event)
{
    // The child's size hint changed (its text style follows the window): so did this one.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::event(event);
}

QSize FocusScaleWrapper::minimumSizeHint() const
{
    return _outerFor(_child ? _child->minimumSizeHint().expandedTo(QSize(0, 0)) : QSize(0, 0));
}

bool FocusScaleWrapper::hasHeightForWidth() const
{
    return _child && _child->hasHeightForWidth();
}

int FocusScaleWrapper::heightForWidth(int width) const
{
    if (!hasHeightForWidth())
        return QWidget::heightForWidth(width);
    const int extra = 2 * (minimumPadding + int(borderWidth));
    return _child->heightForWidth(width - extra) + extra;
}

const QImage &FocusScaleWrapper::_glowImage(const QSizeF &size)
{
    // Blurred at half resolution: the glow is soft anyway and this keeps the 90 ms animation cheap.
    const QSize key = (size / 2).toSize();
    if (key == _glowKey && !_glow.isNull())
        return _glow;
    // Shared by all wrappers: the tiles of a grid are one size and grow through the same sizes,
    // so a tile that takes the focus finds its glow made already.
    static QHash<quint64, QImage> shared;
    const quint64 sharedKey = (quint64(quint32(key.width()) & 0xFFFFFu) << 40)
        | (quint64(quint32(key.height()) & 0xFFFFFu) << 20) | (quint64(std::lround(_borderRadius * 8)) & 0xFFFFFu);
    if (const auto it = shared.constFind(sharedKey); it != shared.constEnd()) {
        _glow = *it;
        _glowKey = key;
        return _glow;
    }
    const qreal half = glowBlurRadius / 2;
    const int pad = int(std::ceil(half)) + 2;
    QImage image(key + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::darkTheme().primary);
        p.drawPath(roundedPath(QRectF(pad, pad, key.width(), key.height()), _borderRadius / 2));
    }
    // Three box passes approximate a Gaussian whose sigma matches the blur radius.
    const qreal sigma = (glowBlurRadius * 0.57735 + 0.5) / 2;
    const int radius = qMax(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    for (int i = 0; i < 3; ++i) {
        boxBlurPass(image, radius, true);
        boxBlurPass(image, radius, false);
    }
    if (shared.size() >= 256)
        shared.clear();
    shared.insert(sharedKey, image);
    _glow = image;
    _glowKey = key;
    return _glow;
}

void FocusScaleWrapper::paintEvent(QPaintEvent *)
{
    if (_progress <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = decorationRect();
    const QColor primary = AppTheme::darkTheme().primary;

    // The glow around (not under) the box, so it never shows through a transparent child.
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    outside = outside.subtracted(roundedPath(box, _borderRadius));
    const QImage &glow = _glowImage(box.size());
    const qreal pad = (glow.width() - _glowKey.width()) / 2.0 * 2.0;
    const QRectF glowRect(box.left() - pad, box.top() - pad + glowOffsetY, box.width() + 2 * pad,
                          box.height() + 2 * pad);
    // The glow is faded out towards the wrapper's edges, where painting stops, so no hard edge shows.
    QImage layer(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(devicePixelRatio());
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::SmoothPixmapTransform);
        lp.drawImage(glowRect, glow);
        lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        const qreal band = qMax<qreal>(1.0, _padding);
        auto fade = [&](QPointF from, QPointF to, qreal length) {
            QLinearGradient g(from, to);
            const qreal edge = qBound(0.0, band / length, 0.5);
            g.setColorAt(0, Qt::transparent);
            g.setColorAt(edge, Qt::black);
            g.setColorAt(1 - edge, Qt::black);
            g.setColorAt(1, Qt::transparent);
            lp.fillRect(rect(), g);
        };
        fade(QPointF(0, 0), QPointF(width(), 0), width());
        fade(QPointF(0, 0), QPointF(0, height()), height());
    }
    p.save();
    p.setClipPath(outside);
    p.setOpacity(glowOpacity * _progress);
    p.drawImage(QPointF(0, 0), layer);
    p.restore();

    QColor border = ringColour();
    border.setAlphaF(float(_progress) * border.alphaF());
    p.setPen(QPen(border, borderWidth));
    p.setBrush(Qt::NoBrush);
    const qreal inset = borderWidth / 2;
    p.drawPath(roundedPath(box.adjusted(inset, inset, -inset, -inset), qMax(0.0, _borderRadius - inset)));
}

bool FocusScaleWrapper::_handleKey(QKeyEvent *event)
{
    if (event->isAutoRepeat() || !isOkKey(event))
        return false;
    event->accept();
    emit activated();
    if (_onActivate) {
        // A copy: the action may rebuild the screen and delete this wrapper.
        const auto action = _onActivate;
        action();
    }
    return true;
}

void FocusScaleWrapper::keyPressEvent(QKeyEvent *event)
{
    if (!_handleKey(event))
        QWidget::keyPressEvent(event);
}

bool FocusScaleWrapper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _focusNode && event->type() == QEvent::KeyPress)
        return _handleKey(static_cast<QKeyEvent *>(event));
    return QWidget::eventFilter(watched, event);
}

qreal FocusScaleWrapper::scrollTarget(qreal p, qreal min, qreal max, qreal leading, qreal trailing,
                                      qreal margin, qreal viewportExtent, qreal boxExtent)
{
    qreal target = p;
    if (leading < p + margin) {
        // The leading edge comes to lie margin inside the viewport.
        target = leading - margin;
    } else if (trailing > p - margin && boxExtent + 2 * margin <= viewportExtent) {
        // The same clearance at the trailing edge, for boxes that leave room for both margins.
        target = trailing + margin;
    }
    if (trailing >= max - margin)
        target = max; // near the end of the content: show the very end
    target = qBound(min, target, max);
    return std::abs(target - p) >= 0.5 ? target : p;
}

void FocusScaleWrapper::_scrollIntoViewWithMargin()
{
    if (!_focused)
        return;
    QScrollArea *area = enclosingScrollArea(this);
    if (!area || !area->widget() || !area->widget()->isAncestorOf(this))
        return;
    if (!isVisible() || size().isEmpty())
        return;
    const QPoint topLeft = mapTo(area->widget(), QPoint(0, 0));
    const QSize viewport = area->viewport()->size();
    _scrollAxis(area->verticalScrollBar(), topLeft.y(), height(), viewport.height());
    _scrollAxis(area->horizontalScrollBar(), topLeft.x(), width(), viewport.width());
}

void FocusScaleWrapper::_scrollAxis(QScrollBar *bar, qreal leading, qreal boxExtent, qreal viewportExtent)
{
    if (!bar || bar->maximum() <= bar->minimum())
        return;
    const qreal p = bar->value();
    const qreal trailing = leading + boxExtent - viewportExtent;
    const qreal target = scrollTarget(p, bar->minimum(), bar->maximum(), leading, trailing, _scrollMargin,
                                      viewportExtent, boxExtent);
    if (target == p)
        return;
    // One running scroll animation per scroll bar: a newer focus change takes over.
    auto *anim = bar->findChild<QVariantAnimation *>(QStringLiteral("zvScrollAnimation"),
                                                     Qt::FindDirectChildrenOnly);
    if (!anim) {
        anim = new QVariantAnimation(bar);
        anim->setObjectName(QStringLiteral("zvScrollAnimation"));
        anim->setDuration(scrollDurationMs);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        QPointer<QScrollBar> guard(bar);
        connect(anim, &QVariantAnimation::valueChanged, bar, [guard](const QVariant &value) {
            if (guard)
                guard->setValue(qRound(value.toReal()));
        });
    }
    anim->stop();
    anim->setStartValue(p);
    anim->setEndValue(target);
    anim->start();
}
