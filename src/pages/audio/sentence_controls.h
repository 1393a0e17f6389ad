#pragma once

#include <QColor>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QVariantAnimation;

// A part of the sentence player that the remote reaches. It takes the focus from keys (a click
// acts without taking it), keeps the arrow keys for its own key table and hands each key press
// to its handler: a key the handler takes is consumed, any other goes on to the screen's arrow
// navigation. Its highlight fades in and out over 120 ms as the focus comes and goes.
class RemoteFocusControl : public QWidget {
    Q_OBJECT
public:
    // Whether the key is one of this control's; it acts on a key-down, not on a held key's
    // repeats (which are consumed all the same, so a held key does nothing more).
    using KeyHandler = std::function<bool(int key, bool repeat)>;

    static constexpr int highlightMs = 120;
    static inline const QColor focusedBackground = QColor::fromRgbF(1, 1, 1, 0.24f);
    static inline const QColor amber{0xFFFFC107u};

    explicit RemoteFocusControl(QWidget *parent = nullptr);

    void setKeyHandler(KeyHandler handler) { _keyHandler = std::move(handler); }
    // 0 (unfocused) to 1 (focused), moving over highlightMs.
    double highlight() const { return _highlight; }

signals:
    void focusChangedTo(bool focused);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // The pill-shaped focus background behind the whole control.
    void paintHighlight(QPainter &painter) const;

private:
    void _animateTo(double target);

    KeyHandler _keyHandler;
    QVariantAnimation *_animation = nullptr;
    double _highlight = 0;
};

// The waveform and timeline areas: black, dark grey (0xFF212121) while focused, with one
// content widget across the full width, centred vertically at a fixed height.
class FocusArea : public RemoteFocusControl {
    Q_OBJECT
public:
    static inline const QColor focusedColor{0xFF212121u};

    explicit FocusArea(QWidget *parent = nullptr);
    void setContent(QWidget *content, int height);
    QWidget *content() const { return _content; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_content = nullptr;
    int _contentHeight = 0;
};

// A round icon button of the control row: the icon amber while focused, white otherwise, on a
// pill that is pale while focused.
class RoundIconButton : public RemoteFocusControl {
    Q_OBJECT
public:
    enum class Icon { previous, play, pause, replay, next, back };

    RoundIconButton(Icon icon, int iconSize, QWidget *parent = nullptr);
    void setIcon(Icon icon);
    Icon icon() const { return _icon; }
    int iconSize() const { return _iconSize; }
    // The icon's colour now.
    QColor iconColor() const;

    QSize sizeHint() const override;

    // Draws one of the icons into a square box.
    static void paintIcon(QPainter &painter, Icon icon, const QRectF &box, const QColor &color);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Icon _icon;
    int _iconSize;
    bool _pressed = false;
};

// The sentence-mode switch: a check box and the label "逐句播放" (amber while focused) on a
// pill that is pale while focused. A click on the check box asks for the other mode.
class SentenceModeSwitch : public RemoteFocusControl {
    Q_OBJECT
public:
    static inline const QString label = QStringLiteral("逐句播放");

    explicit SentenceModeSwitch(QWidget *parent = nullptr);
    void setChecked(bool checked);
    bool isChecked() const { return _checked; }
    QColor labelColor() const;
    // Where the check box is (clicks there toggle).
    QRect checkBoxRect() const;

    QSize sizeHint() const override;

signals:
    void toggleRequested(bool checked);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int _boxSide() const;
    int _padding() const;

    bool _checked = true;
    bool _pressed = false;
};

// The three vertical dots of the top bar: the button of the screen's menu.
class MoreIcon : public QToolButton {
    Q_OBJECT
public:
    explicit MoreIcon(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A centred spinning ring for loading.
class CircularProgress : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgress(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int _timer = 0;
    int _angle = 0;
};
