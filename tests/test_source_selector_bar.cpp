/*
 * Drives the source selector bar and its dialogs with key presses and mouse events, then checks
 * the chips, the focus, the controller's state and what was stored. Each test gets a fresh
 * database, credential service, controller and shown window from init(), and cleanup() takes them
 * down in reverse order of dependence. Helper methods open the add dialog, choose a type and fill
 * in the fields, checking the focus at each step, so a wrong focus move fails there. Some tests
 * need servers and accounts named by environment variables. Passwords are mostly compared without
 * printing them.
 */
#include "support/test_support.h"

#include "controllers/library_controller.h"
#include "data/services/library_repository.h"
#include "platform/credential_store.h"
#include "platform/sql_database.h"
#include "widgets/source_dialogs.h"
#include "widgets/source_selector_bar.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// Keeps the order of the bar's chips, so comparing the list checks their order as well as their
// number and names.
QStringList chipNames(const SourceSelectorBar *bar)
{
    QStringList names;
    for (const SourceChip *chip : bar->chips())
        names << chip->source().name;
    return names;
}

// Gives failure messages a readable list and lets a test look for a title without caring about its
// position.
QStringList titles(const QList<LibraryEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << e.title;
    return out;
}

using zvtest::focused;
using zvtest::press;
using zvtest::typeText;

// Gives null both when no modal widget is open and when the open one has another type. A test can
// therefore wait for one particular dialog while a different one is still closing.
template <class T>
T *modal()
{
    return qobject_cast<T *>(QApplication::activeModalWidget());
}

} // namespace

class TestSourceSelectorBar : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Held here as well as in the repository, so the database goes away only after cleanup() has
    // dropped both references.
    std::shared_ptr<SqlDatabase> _db;
    QString _service; // of the credential store
    // Shared with the controller. Tests read it directly to see what was stored, apart from what
    // the bar shows.
    std::shared_ptr<LibraryRepository> _repo;
    std::unique_ptr<LibraryController> _controller;
    std::unique_ptr<QWidget> _window;
    // Owned by _window through the Qt parent relation, so it must not be deleted here; cleanup()
    // only sets it to null once the window is gone.
    SourceSelectorBar *_bar = nullptr;

    // Returns the first chip with this name, or null if there is none. Names are not ids: after a
    // rename or a deletion the old name finds nothing.
    SourceChip *chipNamed(const QString &name) const
    {
        for (SourceChip *chip : _bar->chips())
            if (chip->source().name == name)
                return chip;
        return nullptr;
    }

    // An empty string stands for "no current source", so a comparison fails with a readable
    // message instead of reading an empty optional.
    QString currentName() const
    {
        return _controller->currentSource() ? _controller->currentSource()->name : QString();
    }

    // Moves the focus onto a chip the way the screen's directional focus would.
    void focusChip(SourceChip *chip)
    {
        // A failed check returns from this helper alone and not from the test, which is why the
        // calls to it are wrapped in ZV_CHECKED.
        QVERIFY(chip);
        chip->focusNode()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(focused(), chip->focusNode());
    }

    // Waits for the open dialog or sheet to close. Without a window manager (offscreen) nothing
    // activates the main window again afterwards, so the test does what the manager would.
    void backToWindow()
    {
        // The message names the class and object name of the dialog still open. It tests for null
        // again because the dialog may be gone by the time the text is built.
        QTRY_VERIFY2_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr,
                                  qPrintable(QApplication::activeModalWidget()
                                                 ? QApplication::activeModalWidget()->metaObject()->className()
                                                       + QStringLiteral(" ") + QApplication::activeModalWidget()->objectName()
                                                 : QString()),
                                  30000);
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
    }

    // Keeps the event loop running until the controller stops loading. It returns at once if no
    // load is under way, so call it after the action that starts one.
    void waitIdle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!_controller->isLoading(), 30000);
    }

    // OK on the add button; the dialog opens with the focus on the type choice.
    void openAddDialog(AddSourceDialog *&dialog)
    {
        // Cleared first, so the caller holds null and not a stale pointer if one of the checks
        // below returns early.
        dialog = nullptr;
        QWidget *node = _bar->addFocusNode();
        node->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(focused(), node);
        QTest::keyClick(node, Qt::Key_Return);
        QTRY_VERIFY(modal<AddSourceDialog>() != nullptr);
        dialog = modal<AddSourceDialog>();
        // Waiting for the focus as well as the dialog matters: keys sent before the type field has
        // the focus could go elsewhere.
        QTRY_COMPARE(focused(), static_cast<QWidget *>(dialog->typeField()));
    }

    // Opens the type list with OK, walks to the type and takes it with OK.
    void chooseType(AddSourceDialog *dialog, const QString &type)
    {
        QComboBox *combo = dialog->typeField();
        // The list entries carry the source kind as an int in their item data, so the row is found
        // without relying on the visible text or its order. A kind that is not offered gives -1.
        const int target = combo->findData(int(sourceKindOf(type)));
        QVERIFY2(target >= 0, qPrintable(type));
        combo->setFocus(Qt::TabFocusReason);
        QTest::keyClick(combo, Qt::Key_Return);
        QTRY_VERIFY(combo->view()->isVisible());
        // The walk starts at the row the opened list marks as current, and at most one of the two
        // loops runs. From row 0 to row 2 it sends two Down keys, from row 2 to row 0 two Up keys,
        // and none if the type is already chosen.
        const int from = combo->view()->currentIndex().row();
        for (int i = from; i < target; ++i)
            QTest::keyClick(combo->view(), Qt::Key_Down);
        for (int i = from; i > target; --i)
            QTest::keyClick(combo->view(), Qt::Key_Up);
        QTest::keyClick(combo->view(), Qt::Key_Return);
        QTRY_VERIFY(!combo->view()->isVisible());
        QCOMPARE(dialog->type(), sourceKindOf(type));
        // Taking a type hands the focus to the name field. Waiting for that here keeps a late
        // focus move from disturbing the caller's next step.
        QTRY_COMPARE(focused(), static_cast<QWidget *>(dialog->nameField()));
    }

    // Fills the fields in remote order: each "next" moves on to the following field.
    void fillAndConfirm(SourceDialogBase *dialog, const QString &name, const QString &path,
                        const QString &user, const QString &password)
    {
        dialog->nameField()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(focused(), static_cast<QWidget *>(dialog->nameField()));
        // The edit dialog opens with its fields filled, so each one is emptied before typing;
        // otherwise the new text would be mixed with the old.
        dialog->nameField()->clear();
        typeText(name);
        press(Qt::Key_Return);
        QCOMPARE(focused(), static_cast<QWidget *>(dialog->pathField()));
        dialog->pathField()->clear();
        typeText(path);
        press(Qt::Key_Return);
        // With the sign-in fields hidden, Enter in the path field leads straight to the confirm
        // button, and user and password go unused.
        if (dialog->credentialsShown()) {
            QCOMPARE(focused(), static_cast<QWidget *>(dialog->usernameField()));
            dialog->usernameField()->clear();
            typeText(user);
            press(Qt::Key_Return);
            QCOMPARE(focused(), static_cast<QWidget *>(dialog->passwordField()));
            dialog->passwordField()->clear();
            typeText(password);
            press(Qt::Key_Return);
        }
        // Reached from the password field or from the path field, depending on the type. The final
        // Enter submits the form; the caller then waits for the dialog to close and the load to
        // end.
        QCOMPARE(focused(), static_cast<QWidget *>(dialog->confirmButton()));
        press(Qt::Key_Return);
    }

private slots:
    void initTestCase()
    {
        // Runs once before the first test, because init() builds a keychain credential store for
        // each of them.
        ZV_REQUIRE_ENV(keyring, "ZV_TEST_KEYRING");
    }

    // Qt Test calls this before every test function and again for every data row, so no row sees
    // sources added or deleted by another.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _db = SqlDatabase::open(_dir->filePath(QStringLiteral("default.sqlite")));
        // A service of its own per test: fresh databases reuse ids, and an entry stored under the
        // same id by an earlier test must not be read back as this test's password.
        _service = QStringLiteral("Pelloro Zorvia bar tests %1").arg(QRandomGenerator::global()->generate64(), 0, 36);
        _repo = std::make_shared<LibraryRepository>(_db, std::make_shared<KeychainCredentialStore>(_service));
        _controller = std::make_unique<LibraryController>(_repo);
        // Awaited before the bar is bound, so the bar meets a controller whose init has finished.
        zvtest::await(_controller->init());

        _window = std::make_unique<QWidget>();
        _window->resize(1280, 720);
        auto *layout = new QVBoxLayout(_window.get());
        _bar = new SourceSelectorBar(_window.get());
        layout->addWidget(_bar);
        layout->addStretch(1);
        // The bar gets a plain pointer and does not share ownership, so the controller has to
        // outlive the window that holds the bar.
        _bar->bindController(_controller.get());
        _window->show();
        // Widgets get keyboard focus only in an active window, and nearly all tests here begin
        // with a focus check or a key press.
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
    }

    void cleanup()
    {
        // Closing one dialog can uncover another modal one, so this goes on until none is left.
        // Tests may end with a dialog open, as the edit row of sheetOfTheSelectedChip() does.
        while (QWidget *open = QApplication::activeModalWidget()) {
            open->close();
            QCoreApplication::processEvents();
        }
        // The order follows who uses whom: the window with the bar before the controller, the
        // controller before the repository, the repository before the database, and the folder
        // last because the database file lies in it.
        _window.reset();
        _bar = nullptr;
        _controller.reset();
        _repo.reset();
        _db.reset();
        _dir.reset();
    }

    // Covers the start state and a source added through the controller, without the bar's own
    // dialog. In both cases the selected chip has to end up with the focus.
    void chipsForEverySourceWithTheFocusOnRecent()
    {
        QCOMPARE(chipNames(_bar), (QStringList{"最近阅读", "本地书库", "WebDAV书库"}));
        QCOMPARE(currentName(), QStringLiteral("最近阅读"));
        // No key was pressed: the "recent" chip takes the focus by itself.
        QTRY_COMPARE(focused(), chipNamed(QStringLiteral("最近阅读"))->focusNode());
        QCOMPARE(focused()->objectName(), QStringLiteral("SourceChip(最近阅读)"));
        // The chip and its face each report a selection state, and both must agree. At the start
        // the recent chip is the selected one, so one flag serves for all three checks.
        for (SourceChip *chip : _bar->chips()) {
            const bool recent = chip->source().type == QLatin1String("recent");
            QCOMPARE(chip->isSelected(), recent);
            QCOMPARE(static_cast<SourceChipFace *>(chip->focusNode())->isSelected(), recent);
            QCOMPARE(chip->isRecent(), recent);
        }
        QCOMPARE(_bar->addButton()->text(), QStringLiteral("添加源"));
        // A source added elsewhere shows up as a chip at the end, selected.
        QDir().mkpath(_dir->filePath(QStringLiteral("books")));
        zvtest::await(_controller->addSource(QStringLiteral("英语"), SourceKind::localCustom,
                                             _dir->filePath(QStringLiteral("books"))));
        QCOMPARE(chipNames(_bar).last(), QStringLiteral("英语"));
        QVERIFY(_bar->chips().last()->isSelected());
        QVERIFY(!chipNamed(QStringLiteral("最近阅读"))->isSelected());
        // The focus follows the new selection by a request that may arrive later, hence the
        // waiting comparison.
        QTRY_COMPARE(focused(), _bar->chips().last()->focusNode());
    }

    // Return, Space and Select are the keys that count as OK on a chip. Each row presses one of
    // them on a chip that is not yet selected.
    void okOnAChip_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expectedCurrent");
        QTest::newRow("unselected, Enter") << "本地书库" << int(Qt::Key_Return) << "本地书库";
        QTest::newRow("unselected, Space") << "本地书库" << int(Qt::Key_Space) << "本地书库";
        QTest::newRow("unselected, Select") << "WebDAV书库" << int(Qt::Key_Select) << "WebDAV书库";
    }
    void okOnAChip()
    {
        QFETCH(QString, chip);
        QFETCH(int, key);
        QFETCH(QString, expectedCurrent);
        // This pointer is used again after the selection, so the test relies on the bar keeping
        // its chip objects when only the selection changes.
        SourceChip *target = chipNamed(chip);
        ZV_CHECKED(focusChip(target));
        press(Qt::Key(key));
        waitIdle();
        QCOMPARE(currentName(), expectedCurrent);
        // Choosing a source starts at its root folder.
        QCOMPARE(_controller->currentPath(), QStringLiteral("/"));
        for (SourceChip *c : _bar->chips())
            QCOMPARE(c->isSelected(), c->source().name == expectedCurrent);
        // OK on an unselected chip only selects it. The action sheet takes a second OK, as
        // sheetOfTheSelectedChip() shows.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        // The chip keeps the focus, also after the selection's own focus request.
        QCoreApplication::processEvents();
        QTRY_COMPARE(focused(), target->focusNode());
        QCOMPARE(chipNames(_bar), (QStringList{"最近阅读", "本地书库", "WebDAV书库"}));
    }

    void sheetOfTheSelectedChip_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::newRow("删除") << "delete";
        QTest::newRow("closed without a choice") << "none";
        QTest::newRow("修改") << "edit";
    }
    // The first OK selects the local chip and the second opens its sheet, where the focus waits on
    // the edit button. From there each row takes one way out: delete, close or edit.
    void sheetOfTheSelectedChip()
    {
        QFETCH(QString, choice);
        SourceChip *local = chipNamed(QStringLiteral("本地书库"));
        ZV_CHECKED(focusChip(local));
        press(Qt::Key_Return);
        waitIdle();
        QCOMPARE(currentName(), QStringLiteral("本地书库"));
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        press(Qt::Key_Return);
        QTRY_VERIFY(modal<SourceActionSheet>() != nullptr);
        SourceActionSheet *sheet = modal<SourceActionSheet>();
        QCOMPARE(sheet->editButton()->text(), QStringLiteral("修改"));
        QCOMPARE(sheet->deleteButton()->text(), QStringLiteral("删除"));
        QTRY_COMPARE(focused(), static_cast<QWidget *>(sheet->editButton()));

        // Read before anything is deleted: after that the chip may no longer exist, and the checks
        // below need just the id.
        const qint64 localId = local->source().id;
        if (choice == QLatin1String("delete")) {
            press(Qt::Key_Down);
            QCOMPARE(focused(), static_cast<QWidget *>(sheet->deleteButton()));
            press(Qt::Key_Return);
            // Deleted at once, without a confirmation; the first source becomes current.
            ZV_CHECKED(backToWindow());
            QTRY_COMPARE(chipNames(_bar), (QStringList{"最近阅读", "WebDAV书库"}));
            waitIdle();
            QCOMPARE(currentName(), QStringLiteral("最近阅读"));
            // The source has to be gone in both places, from the bar and from the repository.
            QVERIFY(!_bar->chipFor(localId));
            const auto stored = zvtest::await(_repo->getSources());
            QVERIFY(std::none_of(stored.begin(), stored.end(), [&](const SourceEntity &s) { return s.id == localId; }));
            QTRY_COMPARE(focused(), chipNamed(QStringLiteral("最近阅读"))->focusNode());
        } else if (choice == QLatin1String("none")) {
            press(Qt::Key_Escape);
            ZV_CHECKED(backToWindow());
            // Closing the sheet without a choice gives the focus back to the chip it was opened
            // from.
            QTRY_COMPARE(focused(), local->focusNode());
            QCOMPARE(chipNames(_bar), (QStringList{"最近阅读", "本地书库", "WebDAV书库"}));
            QCOMPARE(currentName(), QStringLiteral("本地书库"));
        } else {
            // The edit button already has the focus, so Enter alone opens the dialog. Its fields
            // must show the stored values, and a local source gets no sign-in fields.
            press(Qt::Key_Return);
            QTRY_VERIFY(modal<EditSourceDialog>() != nullptr);
            EditSourceDialog *dialog = modal<EditSourceDialog>();
            QCOMPARE(dialog->source().id, localId);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("修改源"));
            QCOMPARE(dialog->nameField()->text(), QStringLiteral("本地书库"));
            QCOMPARE(dialog->pathField()->text(), QStringLiteral("local://"));
            QCOMPARE(dialog->typeLabelWidget()->text(), QStringLiteral("本地路径"));
            QVERIFY(!dialog->credentialsShown());
            QTRY_COMPARE(focused(), static_cast<QWidget *>(dialog->nameField()));
        }
    }

    void longPress_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<bool>("menu");
        QTest::newRow("an unselected source") << "WebDAV书库" << true;
        // The recent list's own sheet: it only offers to clear the list.
        QTest::newRow("recent") << "最近阅读" << false;
    }
    // Holding the mouse button on a chip opens its sheet even when the chip is not selected. The
    // last step then uses a plain click, to show that a short press still selects.
    void longPress()
    {
        QFETCH(QString, chip);
        QFETCH(bool, menu);
        SourceChip *target = chipNamed(chip);
        QWidget *face = target->focusNode();
        // Only the press is sent. The waiting check that follows keeps the event loop running, so
        // the time needed for a long press can pass with the button still down.
        QTest::mousePress(face, Qt::LeftButton, {}, face->rect().center());
        if (menu) {
            QTRY_VERIFY(modal<SourceActionSheet>() != nullptr);
            QTest::mouseRelease(face, Qt::LeftButton, {}, face->rect().center());
            // The release that ends a long press is not also a tap.
            QCOMPARE(currentName(), QStringLiteral("最近阅读"));
            // The edit button is the first one in the sheet, so Down reaches delete and Enter
            // triggers it.
            press(Qt::Key_Down);
            press(Qt::Key_Return);
            ZV_CHECKED(backToWindow());
            QTRY_COMPARE(chipNames(_bar), (QStringList{"最近阅读", "本地书库"}));
            // The selection stays where it was, and so does the focus.
            QCOMPARE(currentName(), QStringLiteral("最近阅读"));
            QTRY_COMPARE(focused(), chipNamed(QStringLiteral("最近阅读"))->focusNode());
        } else {
            QTRY_VERIFY(modal<SourceActionSheet>() != nullptr);
            QTest::mouseRelease(face, Qt::LeftButton, {}, face->rect().center());
            SourceActionSheet *sheet = modal<SourceActionSheet>();
            QVERIFY(sheet->clearButton());
            QCOMPARE(sheet->clearButton()->text(), QStringLiteral("清空最近阅读"));
            // The recent list is built in, so its sheet has no edit or delete button at all: both
            // accessors give null instead of a hidden button.
            QVERIFY(!sheet->editButton() && !sheet->deleteButton());
            press(Qt::Key_Escape);
            ZV_CHECKED(backToWindow());
            QCOMPARE(chipNames(_bar), (QStringList{"最近阅读", "本地书库", "WebDAV书库"}));
        }
        // A plain click on an unselected chip selects it.
        SourceChip *local = chipNamed(QStringLiteral("本地书库"));
        // The earlier sheet is closed and the chip is still unselected here, so the click can only
        // select it and not open a menu.
        QTest::mouseClick(local->focusNode(), Qt::LeftButton);
        waitIdle();
        QCOMPARE(currentName(), QStringLiteral("本地书库"));
    }

    // The hint is an example path or URL for the chosen type, shown as the placeholder of the path
    // field.
    void addDialogShowsCredentialsForSignInTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<QString>("hint");
        // The user's own documents folder (the test's private HOME), never a phone's path.
        QTest::newRow("local_custom") << "local_custom" << false
                                      << "本地：local://kids/en 或 file://" + zvtest::homeDir() + "/Documents";
        QTest::newRow("smb") << "smb" << true << "例如：smb://192.168.1.20/books/kids";
        QTest::newRow("webdav") << "webdav" << true << "例如：https://dav.example.com/dav/books";
    }
    void addDialogShowsCredentialsForSignInTypes()
    {
        QFETCH(QString, type);
        QFETCH(bool, credentials);
        QFETCH(QString, hint);
        AddSourceDialog *dialog = nullptr;
        ZV_CHECKED(openAddDialog(dialog));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("添加源"));
        // A new dialog starts on the custom local type, which needs no sign-in, so both the flag
        // and the field itself must say hidden.
        QCOMPARE(dialog->type(), SourceKind::localCustom);
        QVERIFY(!dialog->credentialsShown());
        QVERIFY(!dialog->usernameField()->isVisible());
        QCOMPARE(dialog->nameField()->placeholderText(), QStringLiteral("例如：客厅NAS绘本、本地英语绘本"));
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("确定"));
        QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("取消"));

        // Through the other kind first, so the choice really switches the fields.
        ZV_CHECKED(chooseType(dialog, credentials ? QStringLiteral("local_custom") : QStringLiteral("webdav")));
        // For smb and webdav the user name is set while the field is hidden, for local_custom
        // while it is visible. The text must survive the switch in both directions.
        dialog->usernameField()->setText(QStringLiteral("kept"));
        ZV_CHECKED(chooseType(dialog, type));
        QCOMPARE(dialog->credentialsShown(), credentials);
        QCOMPARE(dialog->usernameField()->isVisible(), credentials);
        QCOMPARE(dialog->passwordField()->isVisible(), credentials);
        QCOMPARE(dialog->pathField()->placeholderText(), hint);
        // Hiding does not clear what was typed.
        QCOMPARE(dialog->usernameField()->text(), QStringLiteral("kept"));

        // Hidden captions are still children of the dialog, so the list takes only visible labels.
        // That way the captions are checked to come and go with their fields.
        const QStringList labels = [&] {
            QStringList out;
            for (QLabel *l : dialog->findChildren<QLabel *>())
                if (l->isVisible())
                    out << l->text();
            return out;
        }();
        QVERIFY(labels.contains(QStringLiteral("名称（必填）")));
        QVERIFY(labels.contains(QStringLiteral("路径 / URL（必填）")));
        QCOMPARE(labels.contains(QStringLiteral("用户名（可选）")), credentials);
        QCOMPARE(labels.contains(QStringLiteral("密码（可选）")), credentials);

        // "取消" closes without adding.
        const int before = _controller->sources().size();
        // The user name was filled in but the name and path were not; cancelling must close the
        // dialog all the same and leave the number of sources as it was.
        dialog->cancelButton()->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Return);
        ZV_CHECKED(backToWindow());
        QCOMPARE(_controller->sources().size(), before);
    }

    // Each row pairs typed input with the values expected in the repository. Names and user names
    // lose their outer blanks, while a password is kept as typed.
    void addDialogStoresWhatItShows_data()
    {
        QTest::addColumn<QStringList>("types"); // chosen one after another
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("storedUser"); // "<none>" = absent
        QTest::addColumn<QString>("storedPassword");
        // {dav} stands for the real WebDAV URL, {davpw} for its real password.
        QTest::newRow("local again: typed credentials not sent")
            << QStringList{"webdav", "local_custom"} << "  本地 英语 " << "bob" << "secret"
            << "本地 英语" << "<none>" << "<none>";
        // "  davtest " is stored as "davtest", but the blanks around the password stay, since they
        // may be part of it. The password is therefore a different one to the server than the bare
        // {davpw}.
        QTest::newRow("webdav: user name trimmed, password as typed")
            << QStringList{"webdav"} << " 云盘 " << "  davtest " << "  {davpw}   "
            << "云盘" << "davtest" << "  {davpw}   ";
        // Three blanks as user name and two as password are stored as no credentials at all, not
        // as empty strings.
        QTest::newRow("webdav: blank credentials are absent")
            << QStringList{"webdav"} << "匿名" << "   " << "  " << "匿名" << "<none>" << "<none>";
        QTest::newRow("webdav: no password kept without a user name")
            << QStringList{"webdav"} << "匿名" << "" << "pw" << "匿名" << "<none>" << "<none>";
        // The doubled backslash is C++ escaping: the user name holds a single one between domain
        // and user, and it must come through unchanged.
        QTest::newRow("smb: password kept exactly")
            << QStringList{"smb"} << "NAS" << "ZVTEST\\zvtest" << " a b " << "NAS" << "ZVTEST\\zvtest" << " a b ";
    }
    void addDialogStoresWhatItShows()
    {
        QFETCH(QStringList, types);
        QFETCH(QString, name);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, storedName);
        QFETCH(QString, storedUser);
        QFETCH(QString, storedPassword);
        ZV_REQUIRE_ENV(davUrl, "ZV_TEST_DAV_BASIC_URL");
        ZV_REQUIRE_ENV(davPassword, "ZV_TEST_DAV_PASSWORD");
        // The rows carry only a marker, so the real password does not stand in the test data. It
        // is filled in on both sides, typed and expected.
        password.replace(QStringLiteral("{davpw}"), davPassword);
        storedPassword.replace(QStringLiteral("{davpw}"), davPassword);
        const QString type = types.last();
        QString path;
        // The path follows the type chosen last, because that is the one in force when the form is
        // confirmed.
        if (type == QLatin1String("webdav"))
            path = davUrl;
        else if (type == QLatin1String("smb"))
            path = QStringLiteral("smb://127.0.0.1/Books"); // a wrong password: an error tile
        else
            path = _dir->path();

        zvtest::ConsoleCapture console;
        AddSourceDialog *dialog = nullptr;
        ZV_CHECKED(openAddDialog(dialog));
        // With "webdav" and then "local_custom" the sign-in fields appear and disappear again
        // before the form is filled.
        for (const QString &t : types)
            ZV_CHECKED(chooseType(dialog, t));
        if (!dialog->credentialsShown()) {
            // Typed while the fields were shown, then hidden again by the type.
            dialog->usernameField()->setText(user);
            dialog->passwordField()->setText(password);
        }
        ZV_CHECKED(fillAndConfirm(dialog, name, path, user, password));
        ZV_CHECKED(backToWindow());
        waitIdle();

        const auto stored = zvtest::await(_repo->getSources());
        // A fresh database brings three sources of its own and the dialog adds the fourth. The
        // checks below take the last one as the new source.
        QCOMPARE(stored.size(), 4);
        const SourceEntity &added = stored.last();
        QCOMPARE(added.name, storedName);
        QCOMPARE(added.type, type);
        QCOMPARE(added.uri, path);
        QCOMPARE(added.username.value_or(QStringLiteral("<none>")), storedUser);
        // Compared without printing: a failure must not put a password into the test output.
        QVERIFY2(added.password.value_or(QStringLiteral("<none>")) == storedPassword, "the stored password differs");
        // The new source also becomes the current one, and its chip takes both the selection and
        // the focus. This holds even if the server refuses the sign-in.
        QCOMPARE(_controller->currentSource()->id, added.id);
        QVERIFY(chipNamed(storedName) && chipNamed(storedName)->isSelected());
        QTRY_COMPARE(focused(), chipNamed(storedName)->focusNode());
        // The trimmed password is searched for, which also finds it with its blanks. A password of
        // blanks alone would leave an empty search text, so that row skips the check.
        if (!password.trimmed().isEmpty())
            QVERIFY(!console.contains(password.trimmed()));
    }

    void incompleteFormIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("name of spaces") << "    " << "/books";
        // U+3000 is the full-width blank of Chinese input; a name made only of it counts as empty,
        // just like one made of ordinary blanks.
        QTest::newRow("name of ideographic spaces") << "\u3000\u3000" << "/books";
        QTest::newRow("name of tabs") << "\t \t" << "/books";
        QTest::newRow("path of spaces") << "书" << "   ";
        QTest::newRow("both empty") << "" << "";
    }
    void incompleteFormIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        // The same input is tried in both dialogs, since both must refuse it. The add dialog is
        // opened by key, the edit dialog directly through the bar.
        for (const bool edit : {false, true}) {
            SourceDialogBase *dialog = nullptr;
            if (edit) {
                dialog = _bar->_showEditSourceDialog(chipNamed(QStringLiteral("本地书库"))->source());
            } else {
                AddSourceDialog *add = nullptr;
                ZV_CHECKED(openAddDialog(add));
                dialog = add;
            }
            QTRY_VERIFY(dialog->isVisible());
            // Set directly instead of typed, because a pressed Tab key would normally move the
            // focus and not enter a tab.
            dialog->nameField()->setText(name);
            dialog->pathField()->setText(path);
            dialog->confirmButton()->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(focused(), static_cast<QWidget *>(dialog->confirmButton()));
            press(Qt::Key_Return);
            // Lets events already queued take effect, so a dialog that closes with a short delay
            // is caught by the next check.
            QCoreApplication::processEvents();
            // Nothing happens: the dialog stays, no message, nothing stored.
            QVERIFY(dialog->isVisible());
            QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("zvNotice")) == nullptr);
            QVERIFY(_window->findChild<QLabel *>(QStringLiteral("zvNotice")) == nullptr);
            const auto stored = zvtest::await(_repo->getSources());
            QStringList names;
            for (const auto &s : stored)
                names << s.name;
            // Comparing the names in order catches a source that was added as well as one that was
            // renamed.
            QCOMPARE(names, (QStringList{"最近阅读", "本地书库", "WebDAV书库"}));
            dialog->close();
            // The dialog must be fully closed before the second round, because openAddDialog()
            // needs the main window active again.
            ZV_CHECKED(backToWindow());
        }
    }

    // The "from" and "to" texts are object names of the widgets, so renaming a widget in the
    // dialogs also means changing these rows.
    void focusMovesThroughTheFields_data()
    {
        QTest::addColumn<QString>("dialog"); // "add" or "edit"
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        QTest::newRow("add local: name next") << "add" << "local_custom" << "nameField" << int(Qt::Key_Return) << "pathField";
        // The two sign-in fields lie between path and confirm but are hidden for this type, so
        // Enter passes over them.
        QTest::newRow("add local: path next skips hidden fields") << "add" << "local_custom" << "pathField" << int(Qt::Key_Return) << "confirmButton";
        QTest::newRow("add local: numpad enter") << "add" << "local_custom" << "nameField" << int(Qt::Key_Enter) << "pathField";
        QTest::newRow("add smb: path next") << "add" << "smb" << "pathField" << int(Qt::Key_Return) << "usernameField";
        QTest::newRow("add smb: user next") << "add" << "smb" << "usernameField" << int(Qt::Key_Return) << "passwordField";
        QTest::newRow("add smb: password done") << "add" << "smb" << "passwordField" << int(Qt::Key_Return) << "confirmButton";
        QTest::newRow("add: down from type") << "add" << "webdav" << "typeField" << int(Qt::Key_Down) << "nameField";
        QTest::newRow("add: up from name") << "add" << "webdav" << "nameField" << int(Qt::Key_Up) << "typeField";
        QTest::newRow("add: up from confirm") << "add" << "local_custom" << "confirmButton" << int(Qt::Key_Up) << "pathField";
        QTest::newRow("add: left to cancel") << "add" << "local_custom" << "confirmButton" << int(Qt::Key_Left) << "cancelButton";
        QTest::newRow("edit smb: path next") << "edit" << "smb" << "pathField" << int(Qt::Key_Return) << "usernameField";
        QTest::newRow("edit smb: password done") << "edit" << "smb" << "passwordField" << int(Qt::Key_Return) << "confirmButton";
        QTest::newRow("edit webdav: down from user") << "edit" << "webdav" << "usernameField" << int(Qt::Key_Down) << "passwordField";
        QTest::newRow("edit local: path next") << "edit" << "local_custom" << "pathField" << int(Qt::Key_Return) << "confirmButton";
        // The built-in "local" type appears only in the edit rows; here it behaves like a custom
        // local folder, with no sign-in fields in the way.
        QTest::newRow("edit local: down from name") << "edit" << "local" << "nameField" << int(Qt::Key_Down) << "pathField";
    }
    void focusMovesThroughTheFields()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, type);
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        SourceDialogBase *open = nullptr;
        if (dialog == QLatin1String("add")) {
            AddSourceDialog *add = nullptr;
            ZV_CHECKED(openAddDialog(add));
            // The dialog opens on local_custom, so the list is opened only for the other types.
            if (sourceKindOf(type) != add->type())
                ZV_CHECKED(chooseType(add, type));
            open = add;
        } else {
            // This source exists only in memory; the dialog works from the entity it is given, and
            // nothing is saved in this test.
            SourceEntity source;
            source.id = 77;
            source.name = QStringLiteral("S");
            source.type = type;
            source.uri = QStringLiteral("x://y");
            auto *edit = _bar->_showEditSourceDialog(source);
            // The name field has the focus as the dialog opens.
            QTRY_COMPARE(focused(), static_cast<QWidget *>(edit->nameField()));
            QCOMPARE(edit->pathField()->placeholderText(),
                     SourceDialogBase::pathHint(sourceKindOf(type), true));
            open = edit;
        }
        // Gives null for an unknown name, which the next check reports before the pointer is used.
        auto *start = open->findChild<QWidget *>(from);
        QVERIFY(start);
        start->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(focused(), start);
        // Qt marks the numeric keypad's Enter with the keypad modifier, so Key_Enter is sent with
        // it and the other keys without one.
        press(Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // If no widget has the focus, an empty name is compared, so the row fails with a message
        // instead of a null access.
        QCOMPARE(focused() ? focused()->objectName() : QString(), to);
        // Moving the focus never confirms anything.
        QVERIFY(open->isVisible());
    }

    // Adds an SMB source through the controller, opens its edit dialog by keys and checks each
    // field. It then saves a new name and checks that the type and password came through
    // unchanged.
    void editDialogShowsTheStoredSource()
    {
        ZV_REQUIRE_ENV(smbUser, "ZV_TEST_SMB_USER");
        ZV_REQUIRE_ENV(smbPassword, "ZV_TEST_SMB_PASSWORD");
        zvtest::ConsoleCapture console;
        zvtest::await(_controller->addSource(QStringLiteral("客厅NAS"), SourceKind::smb,
                                             QStringLiteral("smb://127.0.0.1/Books"), smbUser, smbPassword));
        waitIdle();
        SourceChip *chip = chipNamed(QStringLiteral("客厅NAS"));
        QVERIFY(chip && chip->isSelected());
        QTRY_COMPARE(focused(), chip->focusNode());
        // The added source is already selected, so a single OK opens the sheet.
        press(Qt::Key_Return);
        QTRY_VERIFY(modal<SourceActionSheet>() != nullptr);
        QTRY_COMPARE(focused(), static_cast<QWidget *>(modal<SourceActionSheet>()->editButton()));
        press(Qt::Key_Return); // 修改
        QTRY_VERIFY(modal<EditSourceDialog>() != nullptr);
        EditSourceDialog *dialog = modal<EditSourceDialog>();

        QCOMPARE(dialog->nameField()->text(), QStringLiteral("客厅NAS"));
        QCOMPARE(dialog->pathField()->text(), QStringLiteral("smb://127.0.0.1/Books"));
        QCOMPARE(dialog->pathField()->placeholderText(), QStringLiteral("例如：smb://192.168.1.20/books/kids"));
        QVERIFY(dialog->credentialsShown());
        QCOMPARE(dialog->usernameField()->text(), smbUser);
        // The password is there, but only dots are shown.
        QCOMPARE(dialog->passwordField()->text(), smbPassword);
        QCOMPARE(dialog->passwordField()->echoMode(), QLineEdit::Password);
        // Expects one bullet (U+2022) for each character of the password, so the field shows its
        // length but not its text.
        QCOMPARE(dialog->passwordField()->displayText(), QString(smbPassword.size(), QChar(0x2022)));
        for (QLabel *label : dialog->findChildren<QLabel *>())
            QVERIFY(!label->text().contains(smbPassword));
        // The type is shown, not offered for change.
        QCOMPARE(dialog->typeLabelWidget()->text(), QStringLiteral("SMB/NAS"));
        // With no combo box in the dialog there is no way to change the type; a plain label shows
        // it instead.
        QVERIFY(dialog->findChildren<QComboBox *>().isEmpty());
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        const bool hasCaption = std::any_of(labels.begin(), labels.end(),
                                            [](QLabel *l) { return l->text() == QStringLiteral("类型（不可修改）"); });
        QVERIFY(hasCaption);
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("保存"));

        // Saving a new name keeps the password and the type.
        ZV_CHECKED(fillAndConfirm(dialog, QStringLiteral(" 书房NAS "), QStringLiteral("smb://127.0.0.1/Books"), smbUser,
                               smbPassword));
        ZV_CHECKED(backToWindow());
        waitIdle();
        const auto stored = zvtest::await(_repo->getSources());
        // " 书房NAS " was typed; the edit dialog trims the name in the same way as the add dialog
        // does.
        QCOMPARE(stored.last().name, QStringLiteral("书房NAS"));
        QCOMPARE(stored.last().type, QStringLiteral("smb"));
        QCOMPARE(stored.last().password, std::optional<QString>(smbPassword));
        QCOMPARE(currentName(), QStringLiteral("书房NAS"));
        QVERIFY(chipNamed(QStringLiteral("书房NAS")));
        QVERIFY(!console.contains(smbPassword));
    }

    void typeLabels_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("label");
        QTest::newRow("webdav") << "webdav" << "WebDAV";
        QTest::newRow("smb") << "smb" << "SMB/NAS";
        QTest::newRow("local") << "local" << "本地路径";
        QTest::newRow("local_custom") << "local_custom" << "本地路径";
        QTest::newRow("recent") << "recent" << "系统内置";
        // A type without a label of its own is shown by its raw name, so an unexpected value stays
        // visible.
        QTest::newRow("unknown") << "ftp" << "ftp";
    }
    void typeLabels()
    {
        QFETCH(QString, type);
        QFETCH(QString, label);
        // The label depends on the type alone, so the other fields can stay unset.
        SourceEntity source;
        source.type = type;
        QCOMPARE(EditSourceDialog::typeLabel(source), label);
    }

    void addingARealServerListsItsRoot_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("smb") << "smb";
        QTest::newRow("webdav basic") << "webdav";
    }
    // Goes the whole way from the add dialog to a listing from a running server, using an account
    // supplied by the environment.
    void addingARealServerListsItsRoot()
    {
        QFETCH(QString, type);
        ZV_REQUIRE_LOGIN(login, type);
        const QString url = login.uri;
        const QString user = login.user;
        const QString password = login.password;
        zvtest::ConsoleCapture console;
        AddSourceDialog *dialog = nullptr;
        ZV_CHECKED(openAddDialog(dialog));
        ZV_CHECKED(chooseType(dialog, type));
        const QString name = QStringLiteral("测试 ") + type;
        ZV_CHECKED(fillAndConfirm(dialog, name, url, user, password));
        ZV_CHECKED(backToWindow());
        waitIdle();

        QCOMPARE(currentName(), name);
        QCOMPARE(_controller->currentPath(), QStringLiteral("/"));
        // A failed listing shows up as an entry marked as an error, not as an empty list, so each
        // entry is checked before the titles are.
        const QList<LibraryEntry> books = _controller->books();
        for (const auto &entry : books)
            QVERIFY2(!entry.isError(), qPrintable(entry.title));
        const QStringList listed = titles(books);
        // These four must be among the listed titles; further entries on the server do not matter.
        for (const QString &expected : {QStringLiteral("sub"), QStringLiteral("videos"), QStringLiteral("Little Cat"),
                                        QStringLiteral("小猫 故事")})
            QVERIFY2(listed.contains(expected), qPrintable(listed.join(QStringLiteral(", "))));
        QVERIFY(_window->findChild<QLabel *>(QStringLiteral("zvNotice")) == nullptr);
        QVERIFY(!console.contains(password));
    }

    // A password that begins and ends with blanks, typed into the dialog, is kept and sent
    // exactly: the harness's second accounts refuse it trimmed. It goes through the credential
    // store, comes back into the edit dialog, and still signs in after saving.
    void passwordWithBlanksSignsIn_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("urlVariable");
        // SMB needs no URL variable, because its address comes with the login data. The two WebDAV
        // rows name the server for basic and for digest sign-in.
        QTest::newRow("smb") << "smb" << QByteArray();
        QTest::newRow("webdav basic") << "webdav" << QByteArray("ZV_TEST_DAV_BASIC_URL");
        QTest::newRow("webdav digest") << "webdav" << QByteArray("ZV_TEST_DAV_DIGEST_URL");
    }
    void passwordWithBlanksSignsIn()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, urlVariable);
        const bool smb = type == QLatin1String("smb");
        ZV_REQUIRE_ENV(user, smb ? "ZV_TEST_SMB_SPACED_USER" : "ZV_TEST_DAV_SPACED_USER");
        ZV_REQUIRE_ENV(password, smb ? "ZV_TEST_SMB_SPACED_PASSWORD" : "ZV_TEST_DAV_SPACED_PASSWORD");
        // Without blanks at its ends the password would sign in even if something trimmed it, and
        // the test would prove nothing.
        QVERIFY(password != password.trimmed());
        QString url;
        // Each branch declares its own variable for the address, so the result is copied to url,
        // which outlives the braces.
        if (smb) {
            ZV_REQUIRE_LOGIN(login, type);
            url = login.uri;
        } else {
            ZV_REQUIRE_ENV(davUrl, urlVariable.constData());
            url = davUrl;
        }
        zvtest::ConsoleCapture console;
        // Used twice, after adding and after saving, because the saved source has to sign in
        // again. A failed check returns from the lambda only, so the calls are wrapped like those
        // of the helpers.
        const auto listsTheRoot = [this] {
            const QStringList listed = titles(_controller->books());
            QVERIFY2(listed.contains(QStringLiteral("Little Cat")), qPrintable(listed.join(QStringLiteral(", "))));
            for (const auto &entry : _controller->books())
                QVERIFY2(!entry.isError(), qPrintable(entry.title));
            QVERIFY(_window->findChild<QLabel *>(QStringLiteral("zvNotice")) == nullptr);
        };

        AddSourceDialog *add = nullptr;
        ZV_CHECKED(openAddDialog(add));
        ZV_CHECKED(chooseType(add, type));
        // The row's tag becomes part of the name, as in "空格密码 webdav basic", so a failure message
        // shows which server it was.
        const QString name = QStringLiteral("空格密码 ") + QString::fromLatin1(QTest::currentDataTag());
        ZV_CHECKED(fillAndConfirm(add, name, url, user, password));
        ZV_CHECKED(backToWindow());
        waitIdle();
        QCOMPARE(currentName(), name);
        ZV_CHECKED(listsTheRoot());
        // Kept because the key in the credential store is made from the id, and the edit must
        // leave the password under that same key.
        const qint64 id = _controller->currentSource()->id;
        // A second store object on the same service reads the entry without going through the
        // repository, so a password changed on its way to the store would be noticed.
        KeychainCredentialStore store(_service);
        // Compared without printing: a failure must not put the password into the test output.
        QVERIFY2(zvtest::await(store.read(LibraryRepository::credentialKey(id))) == password, "the credential store differs");
        QVERIFY2(zvtest::await(_repo->getSources()).last().password == password, "the repository's password differs");

        // The edit dialog shows it with its blanks (as dots), and saving keeps it so.
        SourceChip *chip = chipNamed(name);
        QTRY_COMPARE(focused(), chip->focusNode());
        press(Qt::Key_Return);
        QTRY_VERIFY(modal<SourceActionSheet>() != nullptr);
        QTRY_COMPARE(focused(), static_cast<QWidget *>(modal<SourceActionSheet>()->editButton()));
        press(Qt::Key_Return); // 修改
        QTRY_VERIFY(modal<EditSourceDialog>() != nullptr);
        EditSourceDialog *edit = modal<EditSourceDialog>();
        QVERIFY2(edit->passwordField()->text() == password, "the dialog shows another password");
        // The blanks count as characters too: a password such as " a b " must show five dots, not
        // three.
        QCOMPARE(edit->passwordField()->displayText(), QString(password.size(), QChar(0x2022)));
        // No field is touched before saving, so what goes back to the store is exactly what the
        // dialog loaded.
        edit->confirmButton()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(focused(), static_cast<QWidget *>(edit->confirmButton()));
        press(Qt::Key_Return);
        ZV_CHECKED(backToWindow());
        waitIdle();
        ZV_CHECKED(listsTheRoot());
        QVERIFY2(zvtest::await(store.read(LibraryRepository::credentialKey(id))) == password, "the credential store differs");
        QVERIFY(!console.contains(password.trimmed()));
        // Done while the controller and repository still exist; cleanup() itself drops the
        // database but makes no call to the credential store.
        zvtest::await(_controller->deleteSource(_controller->currentSource().value()));
    }
};

ZV_TEST_MAIN(TestSourceSelectorBar)
#include "test_source_selector_bar.moc"
