#pragma once

#include "controllers/sort_type.h"

#include <QAbstractButton>
#include <QPointer>

#include <functional>

class QMenu;

// The sort selector: a sort icon with the short label of the current order; OK or a click opens
// a menu with "按名称" and "按时间", and choosing one runs the change action with its value.
class SortMenuButton : public QAbstractButton {
    Q_OBJECT
public:
    SortMenuButton(SortType current, std::function<void(SortType)> onChanged, QWidget *parent = nullptr);

    void setSortType(SortType sortType);
    SortType sortType() const { return _sortType; }
    QString faceText() const { return labelFor(int(_sortType)); }

    // "名称" for index 0, "时间" for any other index.
    static QString labelFor(int index);

    // Opens the menu without blocking, with the current order as its active item.
    void openMenu();
    // The menu while it is open (nullptr otherwise).
    QMenu *openedMenu() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    SortType _sortType;
    std::function<void(SortType)> _onChanged;
    QPointer<QMenu> _menu;
};
