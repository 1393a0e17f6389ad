#pragma once

#include "data/models/source_entity.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class AddSourceDialog;
class EditSourceDialog;
class FocusScaleWrapper;
class LibraryController;
class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QTimer;

// The pill of a chip: the source's name, blue when selected, dark otherwise. It is the chip's
// focus node.
class SourceChipFace : public QWidget {
    Q_OBJECT
public:
    explicit SourceChipFace(QWidget *parent);

    void setText(const QString &text);
    const QString &text() const { return _text; }
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }

    static inline const QColor selectedBackground{0xFF1D4ED8u};
    static inline const QColor background{0xFF111827u};
    static inline const QColor selectedText{0xFFFFFFFFu};
    static inline const QColor text_{0xFFEEEEEEu};

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString _text;
    bool _selected = false;
};

// One source of the bar. OK or a click selects an unselected source; on the selected source
// it opens the edit/delete sheet (for the built-in "recent" source, the sheet that clears the
// recent list); a long press opens the sheet directly.
class SourceChip : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> select;
        std::function<void()> edit;
        std::function<void()> remove;
        std::function<void()> clear; // the "recent" source: clear the list
    };

    SourceChip(SourceEntity source, bool selected, bool autofocus, Actions actions, QWidget *parent);

    const SourceEntity &source() const { return _source; }
    void setSource(const SourceEntity &source);
    bool isSelected() const { return _selected; }
    // A change from not selected to selected brings the focus back to this chip.
    void setSelected(bool selected);
    void setActions(Actions actions) { _actions = std::move(actions); }
    QWidget *focusNode() const { return _focusNode; }
    bool isRecent() const { return _source.kind() == SourceKind::recent; }

    void _handleOkOrTap();
    void _openMenu();
    // One frame later, gives the focus back to this chip (dropped when the chip is gone).
    void _focusBack();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _startMenu();

    SourceEntity _source;
    bool _selected = false;
    bool _autofocus = false;
    bool _shownOnce = false;
    bool _menuOpen = false;
    bool _longPressed = false;
    Actions _actions;
    SourceChipFace *_focusNode = nullptr;
    FocusScaleWrapper *_wrapper = nullptr;
    QTimer *_longPress = nullptr;
};

// The row of source chips with the add button at its right end.
class SourceSelectorBar : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> add;
        std::function<void(const SourceEntity &)> select;
        std::function<void(const SourceEntity &)> edit;
        std::function<void(const SourceEntity &)> remove;
        std::function<void(const SourceEntity &)> clear;
    };

    explicit SourceSelectorBar(QWidget *parent = nullptr);

    void setActions(Actions actions);
    // Shows the sources in this order with the current one marked. Chips are kept per source
    // id, so the focus stays where it was when the list is shown again.
    void setSources(const QList<SourceEntity> &sources, const std::optional<SourceEntity> &current);
    // Follows the library model: select and delete go to it, add and edit open the source
    // dialogs, and every change of the model is shown.
    void bindController(LibraryController *controller);

    QList<SourceChip *> chips() const { return _chips; }
    SourceChip *chipFor(qint64 id) const;
    QPushButton *addButton() const { return _addButton; }
    // The focus stop of the add button (its wrapper's own node).
    QWidget *addFocusNode() const;
    // The chips scroll sideways in this area when they do not fit.
    QScrollArea *chipArea() const { return _chipArea; }

    // The add and edit dialogs, opened over this bar's screen.
    AddSourceDialog *_showAddSourceDialog();
    EditSourceDialog *_showEditSourceDialog(const SourceEntity &source);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SourceChip::Actions _chipActions(qint64 id) const;
    std::optional<SourceEntity> _sourceById(qint64 id) const;

    Actions _actions;
    QPointer<LibraryController> _controller;
    QList<SourceChip *> _chips;
    std::optional<qint64> _currentId;
    bool _built = false;
    QHBoxLayout *_chipRow = nullptr;
    QScrollArea *_chipArea = nullptr;
    QPushButton *_addButton = nullptr;
    FocusScaleWrapper *_addWrapper = nullptr;
};
