#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;
class QScrollBar;
class QVariantAnimation;

// Makes any control remote-friendly: while it (or anything inside it) has the focus it grows by
// 1.06 and glows in the theme's primary colour, OK keys run its activation, and it keeps itself
// clear of the leading edge of the scroll area it lies in.
//
// The wrapper reserves a padding around its child for the growth and the glow (widgets cannot
// paint outside their own box): the child is laid out bigger while focused, so texts stay sharp.
class QPainter;

class FocusScaleWrapper : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal focusedScale = 1.06;
    static constexpr int highlightDurationMs = 90;
    static constexpr int scrollDurationMs = 140;
    static constexpr qreal borderWidth = 2;
    static constexpr qreal glowOpacity = 0.35;
    static constexpr qreal glowOffsetY = 6;
    static constexpr qreal glowBlurRadius = 18;
    static constexpr int minimumPadding = 16;
    // Room beyond the growth in which the glow fades out.
    static constexpr qreal glowRoom = 12;

    // focusNode: the widget that takes the focus; the wrapper itself when none is given. A given
    // node belongs to the caller and is never deleted by the wrapper.
    FocusScaleWrapper(QWidget *child, std::function<void()> onActivate, qreal scrollMargin = 72,
                      QWidget *focusNode = nullptr, qreal borderRadius = 12, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    QWidget *focusNode() const;
    void setOnActivate(std::function<void()> onActivate) { _onActivate = std::move(onActivate); }

    bool isFocused() const { return _focused; }
    // The focus border's colour: the primary colour, or one that stands out from a child whose
    // own fill is blue (a blue button, the selected chip).
    void setRingColour(const QColor &colour);
    QColor ringColour() const;
    // 0 = resting, 1 = fully highlighted; the scale and the decoration follow it.
    qreal highlightProgress() const { return _progress; }
    qreal currentScale() const { return 1.0 + (focusedScale - 1.0) * _progress; }
    qreal borderRadius() const { return _borderRadius; }
    qreal scrollMargin() const { return _scrollMargin; }
    // The box of the decoration (border and glow) right now; the child lies inside its border.
    QRectF decorationRect() const;
    int padding() const { return _padding; }

    // Enter, Return, Select, Numpad Enter (Enter with the keypad modifier) and Space.
    static bool isOkKey(const QKeyEvent *event);

    // The round background of the library's icon buttons, painted inside widget's rect: a ring
    // of ringWidth in the primary colour while focused, a dark disc while focused or hovered.
    // Returns the disc's box, for the icon drawn on it.
    static QRectF paintRoundButtonBackground(QPainter &painter, const QWidget *widget, qreal ringWidth);
    // The focus highlight of a control too large to grow (a whole band of a screen): the border
    // and a soft inner glow in the primary colour, inside box.
    static void paintFocusRing(QPainter &painter, const QRectF &box, qreal radius);

    // The scroll offset the margin rule aims at for one axis. p: current offset; min/max: scroll
    // extents; leading: the offset that puts the box's leading edge at the viewport's leading
    // edge; trailing: the offset that puts its trailing edge at the viewport's trailing edge.
    // Returns p when nothing needs to move.
    static qreal scrollTarget(qreal p, qreal min, qreal max, qreal leading, qreal trailing,
                              qreal margin, qreal viewportExtent, qreal boxExtent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

signals:
    void focusedChanged(bool focused);
    // An OK key ran the activation.
    void activated();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool _containsFocus(const QWidget *widget) const;
    void _onFocusChanged(QWidget *old, QWidget *now);
    void _setProgress(qreal progress);
    void _layoutChild();
    bool _handleKey(QKeyEvent *event);
    void _scrollIntoViewWithMargin();
    void _scrollAxis(QScrollBar *bar, qreal leading, qreal boxExtent, qreal viewportExtent);
    const QImage &_glowImage(const QSizeF &size);

    QPointer<QWidget> _child;
    QPointer<QWidget> _focusNode;
    std::function<void()> _onActivate;
    qreal _scrollMargin;
    qreal _borderRadius;
    bool _focused = false;
    // Invalid: the primary colour.
    QColor _ringColour;
    qreal _progress = 0;
    int _padding = minimumPadding;
    // The padding a wrapper of this outer size keeps around its child.
    static int _paddingFor(QSize outer);
    // The outer size that leaves a child of size inner its whole size.
    static QSize _outerFor(QSize inner);
    QVariantAnimation *_animation = nullptr;
    QImage _glow;
    QSize _glowKey;
};
