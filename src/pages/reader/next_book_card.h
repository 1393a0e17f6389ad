#pragma once

#include <QFrame>
#include <QString>
#include <QTimer>

class QLabel;

// The card that announces the next book when one has been read to its end: "下一本：<title>"
// and a countdown; when it reaches zero the card is accepted. It never takes the focus: the
// reader passes it OK (start now) and Back (stay).
class NextBookCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int countdownSeconds = 5;

    explicit NextBookCard(QWidget *parent);

    // Shows the card for a book and starts counting down.
    void start(const QString &title);
    // Hides the card and stops the countdown (nothing is accepted).
    void dismiss();
    bool isCounting() const { return _timer.isActive(); }
    int secondsLeft() const { return _secondsLeft; }
    QString titleText() const;

signals:
    void accepted();

private:
    void _tick();
    void _showSeconds();

    QTimer _timer;
    int _secondsLeft = 0;
    QLabel *_title = nullptr;
    QLabel *_countdown = nullptr;
    QLabel *_hint = nullptr;
};
