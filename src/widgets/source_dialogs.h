#pragma once

#include "data/models/source_entity.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>

class LibraryController;
class QComboBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// What the source dialogs send to the library model once the fields are checked.
struct SourceFormValues {
    QString name;
    QString uri;
    std::optional<QString> username;
    std::optional<QString> password;
};

// The fields shared by the add and edit dialogs: name, path or URL and, for sources that sign
// in, user name and password; the remote's focus moves between them, and the confirm button
// checks the fields and hands them to the library model.
class SourceDialogBase : public QDialog {
    Q_OBJECT
public:
    QLineEdit *nameField() const { return _nameField; }
    QLineEdit *pathField() const { return _pathField; }
    QLineEdit *usernameField() const { return _usernameField; }
    QLineEdit *passwordField() const { return _passwordField; }
    QPushButton *cancelButton() const { return _cancelButton; }
    QPushButton *confirmButton() const { return _confirmButton; }
    bool credentialsShown() const { return _showCredentials; }

    // The hint of the path field for a source type; the edit dialog's local hint is shorter.
    static QString pathHint(SourceKind kind, bool editDialog);
    static bool signsIn(SourceKind kind);
    // Trimmed name and path (empty name or path: none), and the credentials only when shown:
    // the user name trimmed, the password exactly as typed, each absent when empty.
    static std::optional<SourceFormValues> readForm(const QString &name, const QString &path,
                                                    bool credentialsShown, const QString &username,
                                                    const QString &password);

protected:
    SourceDialogBase(LibraryController *controller, const QString &title,
                     const QString &confirmText, QWidget *parent);

    // Builds the rows that follow the subclass's own top rows (added to formLayout() first).
    void _buildFields(bool editDialog);
    QVBoxLayout *formLayout() const { return _formLayout; }
    void _setCredentialsShown(bool shown);
    void _setPathHint(const QString &hint);
    // The focus stops in remote order; hidden fields are skipped.
    virtual QList<QWidget *> _focusOrder() const;
    // Stores the checked values through the library model.
    virtual QCoro::Task<void> _store(SourceFormValues values) = 0;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

    QPointer<LibraryController> _controller;

private:
    // As high as the whole form when the window has room for it, centred on the window.
    void _fitToWindow();
    void _confirm();
    void _submit(SourceFormValues values);
    void _moveFocus(QWidget *from, int step);

    QVBoxLayout *_formLayout = nullptr;
    QScrollArea *_scroll = nullptr;
    QLineEdit *_nameField = nullptr;
    QLineEdit *_pathField = nullptr;
    QLineEdit *_usernameField = nullptr;
    QLineEdit *_passwordField = nullptr;
    QWidget *_credentialRows = nullptr;
    QPushButton *_cancelButton = nullptr;
    QPushButton *_confirmButton = nullptr;
    bool _showCredentials = false;
    // A store is under way: a second OK must not add the source twice.
    bool _busy = false;
};

// "添加源": type, name, path or URL and, for WebDAV and SMB, user name and password.
class AddSourceDialog : public SourceDialogBase {
    Q_OBJECT
public:
    AddSourceDialog(LibraryController *controller, QWidget *parent);

    QComboBox *typeField() const { return _typeField; }
    SourceKind type() const { return _type; }

protected:
    QList<QWidget *> _focusOrder() const override;
    QCoro::Task<void> _store(SourceFormValues values) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _chooseType(int index);

    QComboBox *_typeField = nullptr;
    SourceKind _type = SourceKind::localCustom;
};

// "修改源": the source's fields filled in, its type shown but fixed.
class EditSourceDialog : public SourceDialogBase {
    Q_OBJECT
public:
    EditSourceDialog(LibraryController *controller, SourceEntity source, QWidget *parent);

    // The label of the source's type; a type this program does not know shows as stored.
    static QString typeLabel(const SourceEntity &source);
    QLabel *typeLabelWidget() const { return _typeLabel; }
    const SourceEntity &source() const { return _source; }

protected:
    QCoro::Task<void> _store(SourceFormValues values) override;

private:
    SourceEntity _source;
    QLabel *_typeLabel = nullptr;
};

// The sheet of a selected chip, shown from the bottom of the window: "修改" or "删除".
// choice(): "edit", "delete", or empty when closed without a choice. Whoever opens it deletes
// it after reading the choice.
class SourceActionSheet : public QDialog {
    Q_OBJECT
public:
    // A stored source's sheet offers "修改" and "删除"; the recent list's offers to clear it.
    enum class Kind { source, recentList };
    explicit SourceActionSheet(QWidget *parent, Kind kind = Kind::source);

    const QString &choice() const { return _choice; }
    QPushButton *editButton() const { return _editButton; }
    QPushButton *deleteButton() const { return _deleteButton; }
    QPushButton *clearButton() const { return _clearButton; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _choose(const QString &choice);

    QPushButton *_editButton = nullptr;
    QPushButton *_deleteButton = nullptr;
    QPushButton *_clearButton = nullptr;
    // The entries from top to bottom.
    QList<QPushButton *> _buttons;
    QString _choice;
};
