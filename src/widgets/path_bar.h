#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

// The current folder's path and, when a go-up action is given, a button that goes up a level.
class PathBar : public QWidget {
    Q_OBJECT
public:
    explicit PathBar(const QString &path, std::function<void()> onGoUp = {}, QWidget *parent = nullptr);

    // Rebuilds the bar for another folder; an empty action removes the go-up button.
    void setPath(const QString &path, std::function<void()> onGoUp = {});

    QString path() const { return _path; }
    // The go-up button, or nullptr while there is no go-up action.
    QAbstractButton *goUpButton() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _applyStyle();

    QString _path;
    std::function<void()> _onGoUp;
    QLabel *_label = nullptr;
    QAbstractButton *_goUp = nullptr;
};
