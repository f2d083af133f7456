// The folder library page on a real main window: the folder dialog, clicks on the add card,
// drops, the summary and its details, the box rule, removing, the restore at start, the
// empty state and what reaches the configuration store.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <unistd.h>

#include "core/base/config_manager.h"
#include "ui/folders/AddFolder.h"
#include "ui/shell/ElidedLabel.h"
#include "ui/shell/FolderDialog.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"

// Lets QList<QUrl> values be held in a QVariant, which Qt's meta-type system requires before such
// a type can travel through it.
Q_DECLARE_METATYPE(QList<QUrl>)

namespace {

// Turns a UTF-8 literal into a QString, so the Chinese texts in expected values compare exactly,
// whatever local 8-bit encoding the platform uses.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A null QString. When the chooser installed in init hands it back, it stands for a folder dialog
// closed without a choice, and the page must then add nothing.
QString canceled()
{
    return QString();
}

// A box answered with this text is closed without pressing any of its buttons.
QString close_box()
{
    return QStringLiteral("<close>");
}

} // namespace

// Qt Test fixture. Each slot works on a fresh temporary folder and store. It drives a real main
// window with simulated clicks, drops and queued answers to message boxes and folder dialogs. It
// then compares the cards, the store's entries and the recorded boxes with what is expected.
class TestFolderPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function, so each one starts with a new temporary folder, empty
    // queues and fresh hooks.
    void init();
    // Runs after every test function and tears down in an order that keeps pointers into the store
    // valid until nothing uses them.
    void cleanup();

    // Tests of adding one folder at a time through the add card, including the include-subfolders
    // conflicts between a parent and its child.
    void addThroughDialog();
    // Each _data function fills a table; QTest then runs the slot of the same name once per row,
    // and the slot reads the row with QFETCH.
    void clickAnywhereOnAddCard_data();
    void clickAnywhereOnAddCard();
    void dialogCancelledAddsNothing();
    void singleAddRefusals_data();
    void singleAddRefusals();
    void parentConflict_data();
    void parentConflict();
    void parentConflictReChecksAfterClearingParent();
    void childConflict();
    void childWithClearBoxDoesNotStopAdd();

    // Drag-and-drop onto the add card, which adds in a batch behind a progress dialog and ends
    // with a summary box.
    void dragEnterAcceptsOnlyUrls();
    void dropThreeOneRegistered();
    void dropNestedFoldersTogether();
    void dropNothingUsable_data();
    void dropNothingUsable();
    void dropCancelled();

    // The include-subfolders rule when the user ticks a card's checkbox, rather than when a folder
    // is added.
    void tickParentConflict_data();
    void tickParentConflict();
    void tickChildConflict();
    void tickRefusedSilentlyDuringDrop();

    // How the page treats folders read at start from a configuration file that was written before
    // the window opened.
    void restoreRemovesMissingWithNotice();
    void restoreNothingLeftShowsEmptyState();
    void restartKeepsClearedBox();

    // Card look, removal, and how the page stays in step with the store and the registry.
    void removeButtonShownUnderPointer();
    void boxStaysWhenRemoveShows();
    void longPathsElided();
    void emptyStateFollowsCards();
    void removingKeepsOrder();
    void saveFailureIsToldAndNothingLost();
    void cardsFollowRegistry();
    void pageOnItsOwnForm();

    void permissionRefused();

private:
    // Builds a new store and window on the current m_config_path. A second call drops the old
    // window first and so acts like restarting the program on the same file.
    void open_window();
    // Writes a configuration file by hand before open_window, so the restore at start can be
    // tested with chosen entries.
    void write_config(const QJsonArray &folders);
    // Creates a folder under data/ in the temporary folder and returns its cleaned path, or an
    // empty string when mkpath fails.
    QString make_folder(const QString &relative);
    FolderPage *page() const { return m_window->folder_page; }
    Ui_MainWindow *ui() const { return m_window->ui(); }
    // card_paths and card_boxes read the page's cards, while stored_paths and stored_boxes read
    // the store, so a test can check both agree.
    QStringList card_paths() const;
    QList<bool> card_boxes() const;
    QStringList stored_paths() const;
    QList<bool> stored_boxes() const;
    // The placeholder the window shows in the card grid while no card is listed, looked up by that
    // grid's layout name.
    QWidget *empty_widget() const { return m_window->empty_widgets.value(QStringLiteral("gridLayout_6")); }
    // Queues a path for the next folder dialog and answers for the next boxes, then clicks the add
    // button.
    void add(const QString &path, const QStringList &answers = {});
    void drop(const QList<QUrl> &urls);
    void watch_details();
    QStringList box_titles() const;
    // Clears the box records and their roles together, because the tests index the two lists in
    // step.
    void clear_boxes()
    {
        m_boxes.clear();
        m_roles.clear();
    }

    // Held by pointer so init can make a new folder for each test and cleanup can delete it after
    // the store and window that write into it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_config_path;
    // The window is built on this store, so cleanup and open_window always drop the window before
    // replacing or freeing the store.
    std::unique_ptr<ConfigManager> m_store;
    std::unique_ptr<MainWindow> m_window;
    // Every box shown through MessageBox, in the order shown; m_roles holds the button roles at
    // the same index.
    QList<MessageBox::Shown> m_boxes;
    QList<QMap<QString, int>> m_roles; // per box: button text -> QMessageBox::ButtonRole
    QStringList m_answers; // answers to the next boxes, in order; "OK" once they run out
    QStringList m_chosen; // answers to the next folder dialogs
    // One title per folder dialog opened, so its size counts how many dialogs the page asked for.
    QStringList m_chooser_titles;
    // Filled by watch_details when the details dialog appears; tests poll the title with QTRY to
    // wait for it.
    QString m_details_title;
    QString m_details_text;
    QSize m_details_size;
    bool m_details_read_only = false;
};

void TestFolderPage::init()
{
    // QVERIFY in init fails the test function before it runs if no temporary folder could be made.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The _internal folder does not exist yet; write_config creates it, and otherwise the store
    // has to.
    m_config_path = m_dir->filePath(QStringLiteral("_internal/moxafen_config.json"));
    // The fixture object lives across all test functions, so the records and queues from the
    // previous test are cleared here.
    m_boxes.clear();
    m_roles.clear();
    m_answers.clear();
    m_chosen.clear();
    m_chooser_titles.clear();
    m_details_title.clear();
    m_details_text.clear();

    // Every message box goes through this responder instead of a real modal loop. It records the
    // box and the roles of its buttons, then returns the next queued answer as the pressed
    // button's text.
    MessageBox::set_responder([this](const MessageBox::Shown &shown) {
        m_boxes << shown;
        // The roles of the box's buttons, by text.
        QMap<QString, int> roles;
        // Reads the buttons from the active modal box. If no QMessageBox is modal at this moment,
        // the recorded roles stay empty.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // Ampersands are removed so a caption with a shortcut marker, such as "&OK", is keyed
            // as "OK".
            for (QAbstractButton *button : box->buttons())
                roles.insert(button->text().remove(QLatin1Char('&')), int(box->buttonRole(button)));
        }
        m_roles << roles;
        // With the queue empty each box is answered "OK", so tests only queue answers for the
        // boxes that matter.
        const QString answer = m_answers.isEmpty() ? QStringLiteral("OK") : m_answers.takeFirst();
        // Answering with the details button arms a timer that reads and closes the details dialog
        // opened after the summary box.
        if (answer == QString::fromUtf8("查看详情"))
            watch_details();
        return answer;
    });
    // Stands in for the folder dialog. It records the title and returns the next queued path, or a
    // null string, which acts as a cancel, once the queue is empty.
    FolderDialog::set_chooser([this](QWidget *, const QString &title) {
        m_chooser_titles << title;
        return m_chosen.isEmpty() ? QString() : m_chosen.takeFirst();
    });
}

void TestFolderPage::cleanup()
{
    // The window goes first because it was built on the store and refers to it.
    m_window.reset();
    // The global pointer is cleared before the store it points at is destroyed.
    set_config_manager(nullptr);
    m_store.reset();
    MessageBox::set_responder({});
    FolderDialog::set_chooser({});
    // The temporary folder goes last, after nothing holds files inside it.
    m_dir.reset();
}

void TestFolderPage::open_window()
{
    // Dropping the old window before the store is replaced keeps it from outliving the store it
    // was built on.
    m_window.reset();
    m_store = std::make_unique<ConfigManager>(
        m_config_path, m_dir->filePath(QStringLiteral("_internal/cache_location.json")));
    // The global config manager is set as well, for code that reaches the store through it instead
    // of through the window.
    set_config_manager(m_store.get());
    m_window = std::make_unique<MainWindow>(*m_store);
    // A fixed size, since card widths and therefore the elision checks depend on the window's
    // width.
    m_window->resize(949, 572);
    m_window->show();
    // Waits until the window is on screen, so later visibility and geometry checks see laid-out
    // widgets.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestFolderPage::write_config(const QJsonArray &folders)
{
    // Creates the _internal folder the file lives in. A failed QVERIFY here returns from this
    // helper only, but the test is still marked failed.
    QVERIFY(QDir().mkpath(QFileInfo(m_config_path).path()));
    QJsonObject root;
    // Only a "folders" array is written; tests give each element a path and an include_sub flag.
    root.insert(QStringLiteral("folders"), folders);
    QFile file(m_config_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QJsonDocument(root).toJson()) > 0);
}

QString TestFolderPage::make_folder(const QString &relative)
{
    // All test folders live under data/, apart from the _internal folder holding the
    // configuration.
    const QString path = m_dir->filePath(QStringLiteral("data/") + relative);
    if (!QDir().mkpath(path))
        return QString();
    // cleanPath removes redundant separators and dot parts, so the returned path matches the form
    // the expected texts and card paths are compared in.
    return QDir::cleanPath(path);
}

// Lists the paths of store or registry entries in their order; used where only a registry is at
// hand.
static QStringList paths_of_entries(const QList<FolderEntry> &entries)
{
    QStringList paths;
    for (const FolderEntry &entry : entries)
        paths << entry.path;
    return paths;
}

// Card paths in the order get_all_folders keeps, which the tests treat as the order shown on the
// page.
QStringList TestFolderPage::card_paths() const
{
    QStringList paths;
    for (const FolderItem &item : page()->get_all_folders())
        paths << item.path;
    return paths;
}

// Returns an empty list when any card's record disagrees with its checkbox, so a comparison with a
// non-empty expected list then fails.
QList<bool> TestFolderPage::card_boxes() const
{
    QList<bool> boxes;
    for (const FolderItem &item : page()->get_all_folders()) {
        // The record mirrors the box at all times.
        if (item.include_sub != item.checkbox->isChecked())
            return {};
        boxes << item.include_sub;
    }
    return boxes;
}

// Reads the store's list in memory; restoreRemovesMissingWithNotice opens a second store to check
// the file itself.
QStringList TestFolderPage::stored_paths() const
{
    QStringList paths;
    for (const FolderEntry &entry : m_store->get_folders())
        paths << entry.path;
    return paths;
}

QList<bool> TestFolderPage::stored_boxes() const
{
    QList<bool> boxes;
    for (const FolderEntry &entry : m_store->get_folders())
        boxes << entry.include_sub;
    return boxes;
}

// Titles of all recorded boxes in order, for tests that care only which boxes appeared.
QStringList TestFolderPage::box_titles() const
{
    QStringList titles;
    for (const MessageBox::Shown &shown : m_boxes)
        titles << shown.title;
    return titles;
}

void TestFolderPage::add(const QString &path, const QStringList &answers)
{
    // Answers are appended, so anything still queued from earlier calls is used first.
    m_chosen << path;
    m_answers << answers;
    // The click runs the whole add at once: the chooser and the responder answer immediately, so
    // the page has finished when this returns.
    QTest::mouseClick(ui()->pushButton_add_folder, Qt::LeftButton);
}

void TestFolderPage::drop(const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    // The add card is the drop target; the drag events are sent to it directly instead of through
    // a real drag.
    QWidget *target = ui()->widget_add_folder;
    const QPoint at = target->rect().center();
    // An enter event is sent first, as a real drag would do; the drop is only sent after the page
    // accepts the enter.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    QVERIFY(event.isAccepted());
}

// The details dialog opens once the summary box has closed; read it and press "关闭".
void TestFolderPage::watch_details()
{
    // Parented to the fixture, and deleted with deleteLater because the timer is still running its
    // own timeout slot when it decides to stop.
    auto *timer = new QTimer(this);
    // Interval zero fires on every pass of the event loop, including the nested loop the details
    // dialog runs while it is open.
    timer->setInterval(0);
    connect(timer, &QTimer::timeout, this, [this, timer]() {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Passes are skipped while no dialog is modal, while the modal widget is still the summary
        // box, or before the dialog is shown.
        if (!dialog || qobject_cast<QMessageBox *>(dialog) || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        m_details_title = dialog->windowTitle();
        m_details_size = dialog->size();
        auto *text = dialog->findChild<QPlainTextEdit *>();
        m_details_text = text ? text->toPlainText() : QString();
        m_details_read_only = text && text->isReadOnly();
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            // Clicking the close button ends the dialog's loop, so the code that opened it can go
            // on.
            if (button->text() == QString::fromUtf8("关闭"))
                QTest::mouseClick(button, Qt::LeftButton);
        }
    });
    timer->start();
}

void TestFolderPage::addThroughDialog()
{
    open_window();
    // Before any folder is added, the grid shows only the placeholder.
    QVERIFY(empty_widget()->isVisible());
    const QString folder = make_folder(QStringLiteral("相册"));

    add(folder);
    // Exactly one folder dialog was opened, with the expected title.
    QCOMPARE(m_chooser_titles, QStringList { s("选择文件夹") });
    QCOMPARE(card_paths(), QStringList { folder });
    QCOMPARE(card_boxes(), QList<bool> { true });
    QCOMPARE(stored_paths(), QStringList { folder });
    QCOMPARE(stored_boxes(), QList<bool> { true });
    // A plain add with no conflict shows no box at all.
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(!empty_widget()->isVisible());

    const FolderItem &item = page()->get_all_folders().first();
    QCOMPARE(item.name, s("相册"));
    QCOMPARE(item.name_label->text(), s("相册"));
    QCOMPARE(item.path_label->text(), folder);
    QCOMPARE(item.checkbox->text(), s("包含子文件夹"));
    QCOMPARE(item.remove_button->text(), s("移除"));
    // The fixed sizes of the remove button and card, and the path label's width limit, are part of
    // the page's look.
    QCOMPARE(item.remove_button->size(), QSize(60, 30));
    QVERIFY(!item.remove_button->isVisible());
    // QTRY waits for the layout to settle before the card height is read.
    QTRY_COMPARE(item.frame->height(), 48);
    QVERIFY(item.path_label->width() <= 180);

    QGridLayout *grid = ui()->gridLayout_6;
    int row = -1, column = -1, rows = 0, columns = 0;
    // The first card sits in the grid's top-left cell.
    grid->getItemPosition(grid->indexOf(item.frame), &row, &column, &rows, &columns);
    QCOMPARE(row, 0);
    QCOMPARE(column, 0);
    // The row after the last card takes the stretch: with one card, row 0 has stretch 0 and row 1
    // has 1, keeping the cards at the top.
    QCOMPARE(grid->rowStretch(0), 0);
    QCOMPARE(grid->rowStretch(1), 1);
}

// Four widgets inside the add card. A click on any of them must open the folder dialog, not only a
// click on the button.
void TestFolderPage::clickAnywhereOnAddCard_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("card") << s("widget_add_folder");
    QTest::newRow("hint label") << s("label_add_folder");
    QTest::newRow("folder picture") << s("widget_folder");
    QTest::newRow("button") << s("pushButton_add_folder");
}

void TestFolderPage::clickAnywhereOnAddCard()
{
    QFETCH(QString, target);
    open_window();
    const QString folder = make_folder(QStringLiteral("a"));
    auto *widget = ui()->verticalFrame_add_folder->findChild<QWidget *>(target);
    QVERIFY(widget);

    m_chosen << folder;
    // The point (3, 3) lies near the top-left corner, inside even the small hint label and
    // picture.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QCOMPARE(m_chooser_titles, QStringList { s("选择文件夹") });
    QCOMPARE(card_paths(), QStringList { folder });

    // A right click opens nothing.
    QTest::mouseClick(widget, Qt::RightButton, Qt::NoModifier, QPoint(3, 3));
    // The chooser count stays at one, so the right click did not open a second dialog.
    QCOMPARE(m_chooser_titles.size(), 1);
}

void TestFolderPage::dialogCancelledAddsNothing()
{
    open_window();
    // The queued null path makes the folder dialog act as cancelled.
    add(canceled());
    // The dialog did open, even though nothing is added.
    QCOMPARE(m_chooser_titles.size(), 1);
    QVERIFY(card_paths().isEmpty());
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(empty_widget()->isVisible());
}

void TestFolderPage::singleAddRefusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // The icon is kept as an int so it fits a QTest column and compares with the int cast of the
    // recorded icon.
    QTest::addColumn<int>("icon");

    QTest::newRow("missing") << s("missing") << s("路径不存在")
                             << s("文件夹路径不存在:\n\n%1\n\n请确认文件夹位置没有被移动或删除。")
                             << int(QMessageBox::Warning);
    QTest::newRow("file") << s("file") << s("不是文件夹")
                          << s("选择的路径不是一个文件夹:\n\n%1\n\n请选择一个有效的文件夹。")
                          << int(QMessageBox::Warning);
    // The text names the folder by its last part, 'b', and then the full path in place of %1.
    QTest::newRow("same folder again")
        << s("again") << s("路径已存在") << s("文件夹 'b' 已经添加:\n\n%1\n\n无需重复添加相同的文件夹。")
        << int(QMessageBox::Information);
    // The error text at the end is the one the probe installed in the test reports.
    QTest::newRow("listing fails") << s("error") << s("访问错误")
                                   << s("访问文件夹时发生错误:\n\n%1\n\n错误信息: Input/output error")
                                   << int(QMessageBox::Warning);
}

void TestFolderPage::singleAddRefusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, icon);

    open_window();
    // Each row starts with folder a registered, so the test can check that a refusal leaves
    // existing cards alone.
    const QString a = make_folder(QStringLiteral("a"));
    add(a);
    QCOMPARE(card_paths(), QStringList { a });

    QString path;
    if (kind == QLatin1String("missing")) {
        path = make_folder(QStringLiteral("gone"));
        // Created and then deleted, so the path is well formed but no longer exists.
        QVERIFY(QDir(path).removeRecursively());
    } else if (kind == QLatin1String("file")) {
        path = m_dir->filePath(QStringLiteral("data/photo.jpg"));
        QFile file(path);
        // Opening for write creates an empty file, giving a path that exists but is not a folder.
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("again")) {
        path = make_folder(QStringLiteral("b"));
        // Registers b, then forgets any boxes that add showed, so only the refusal is left to
        // check.
        add(path);
        clear_boxes();
        // Adds b again spelled with "/./" and a trailing slash. The expected refusal uses the
        // cleaned path, so the duplicate has to be recognised after cleaning.
        path += QStringLiteral("/./");
    } else {
        path = make_folder(QStringLiteral("bad"));
        // Replaces the page's access check with one reporting an error for every path, reaching
        // the listing-failure branch without a broken disk.
        page()->set_folder_probe([](const QString &) {
            return FolderAccess { FolderAccess::Kind::Error, QStringLiteral("Input/output error") };
        });
    }
    // Taken after the setup adds, so the comparison covers only what the refused add might change.
    const QStringList cards_before = card_paths();

    add(path);
    // Exactly one box, and %1 in the expected text is filled with the cleaned path.
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].title, title);
    QCOMPARE(m_boxes[0].text, text.arg(QDir::cleanPath(path)));
    QCOMPARE(int(m_boxes[0].icon), icon);
    QCOMPARE(card_paths(), cards_before);
    QCOMPARE(stored_paths(), cards_before);
}

// Each row gives the answer to the conflict box, whether the child ends up added, and the expected
// checkbox states of the cards.
void TestFolderPage::parentConflict_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("added");
    QTest::addColumn<QList<bool>>("boxes");

    QTest::newRow("continue") << s("继续添加") << true << QList<bool> { true, true };
    QTest::newRow("clear the parent's option")
        << s("取消父文件夹的子文件夹选项") << true << QList<bool> { false, true };
    QTest::newRow("cancel") << s("取消") << false << QList<bool> { true };
    // Closing the box without a button must act like the cancel button.
    QTest::newRow("closed") << close_box() << false << QList<bool> { true };
}

void TestFolderPage::parentConflict()
{
    QFETCH(QString, answer);
    QFETCH(bool, added);
    QFETCH(QList<bool>, boxes);

    open_window();
    const QString parent = make_folder(QStringLiteral("Photos"));
    const QString child = make_folder(QStringLiteral("Photos/2024"));
    add(parent);

    // The child lies under a parent whose box is ticked by default, so this add raises the
    // conflict box.
    add(child, { answer });
    QCOMPARE(m_boxes.size(), 1);
    const MessageBox::Shown &box = m_boxes[0];
    QCOMPARE(box.title, s("路径冲突"));
    QCOMPARE(box.text, s("该文件夹是 'Photos' 的子目录，且 'Photos' 包含子文件夹"));
    QCOMPARE(box.informative, s("您可以选择以下操作："));
    // Two action buttons and one reject button, keyed by caption as the responder recorded them.
    QCOMPARE(m_roles[0],
        (QMap<QString, int> { { s("继续添加"), QMessageBox::ActionRole },
            { s("取消父文件夹的子文件夹选项"), QMessageBox::ActionRole },
            { s("取消"), QMessageBox::RejectRole } }));
    // Cancel is the default button, so pressing Enter changes nothing.
    QCOMPARE(box.default_button, s("取消"));

    // Parent first, then child, in both the cards and the store whenever the add goes ahead.
    const QStringList expected = added ? QStringList { parent, child } : QStringList { parent };
    QCOMPARE(card_paths(), expected);
    QCOMPARE(card_boxes(), boxes);
    QCOMPARE(stored_paths(), expected);
    QCOMPARE(stored_boxes(), boxes);
}

void TestFolderPage::parentConflictReChecksAfterClearingParent()
{
    open_window();
    const QString parent = make_folder(QStringLiteral("Photos"));
    // mkpath also creates Photos/2024, so the next make_folder only returns its path.
    const QString deep = make_folder(QStringLiteral("Photos/2024/Trip"));
    const QString middle = make_folder(QStringLiteral("Photos/2024"));
    add(parent);
    add(deep, { s("继续添加") });
    QCOMPARE(card_boxes(), (QList<bool> { true, true }));
    clear_boxes();

    // Clearing Photos' option removes the first conflict; the add is then judged again and
    // meets Trip, which includes its subfolders.
    add(middle, { s("取消父文件夹的子文件夹选项") });
    QCOMPARE(box_titles(), (QStringList { s("路径冲突"), s("路径冲突") }));
    // The second box is a warning with no choices; the responder answers it "OK" by default.
    QCOMPARE(m_boxes[1].icon, QMessageBox::Warning);
    QCOMPARE(m_boxes[1].text,
        s("'Trip' 是该文件夹的子目录，且 'Trip' 已选择包含子文件夹\n\n"
          "请先取消勾选 'Trip' 的'包含子文件夹'选项，再添加该文件夹。"));
    // The middle folder is not added, although Photos' box has stayed cleared.
    QCOMPARE(card_paths(), (QStringList { parent, deep }));
    QCOMPARE(card_boxes(), (QList<bool> { false, true }));
    QCOMPARE(stored_boxes(), (QList<bool> { false, true }));
}

void TestFolderPage::childConflict()
{
    open_window();
    const QString child = make_folder(QStringLiteral("Photos/2024"));
    const QString parent = make_folder(QStringLiteral("Photos"));
    add(child);

    // The registered child's box is ticked by default, so adding its parent is refused outright,
    // with no choices.
    add(parent);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(m_boxes[0].title, s("路径冲突"));
    QCOMPARE(m_boxes[0].text,
        s("'2024' 是该文件夹的子目录，且 '2024' 已选择包含子文件夹\n\n"
          "请先取消勾选 '2024' 的'包含子文件夹'选项，再添加该文件夹。"));
    QCOMPARE(card_paths(), QStringList { child });
    QCOMPARE(stored_paths(), QStringList { child });
}

void TestFolderPage::childWithClearBoxDoesNotStopAdd()
{
    open_window();
    const QString child = make_folder(QStringLiteral("Photos/2024"));
    const QString parent = make_folder(QStringLiteral("Photos"));
    add(child);
    // The card's box starts ticked, so one click clears it.
    QTest::mouseClick(page()->get_all_folders()[0].checkbox, Qt::LeftButton);
    QCOMPARE(stored_boxes(), QList<bool> { false });

    // With the child's box clear, the add passes and the parent arrives ticked, while ticking a
    // parent over a child is refused in tickChildConflict.
    add(parent);
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(card_paths(), (QStringList { child, parent }));
    QCOMPARE(card_boxes(), (QList<bool> { false, true }));
    QCOMPARE(stored_boxes(), (QList<bool> { false, true }));
}

void TestFolderPage::dragEnterAcceptsOnlyUrls()
{
    open_window();
    QWidget *target = ui()->widget_add_folder;
    QVERIFY(target->acceptDrops());
    // The pointing-hand cursor shows that the whole card can be clicked.
    QCOMPARE(target->cursor().shape(), Qt::PointingHandCursor);

    QMimeData text;
    // Plain text is refused even when it looks like a path; only URL data is accepted.
    text.setText(QStringLiteral("/tmp"));
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &refused);
    QVERIFY(!refused.isAccepted());

    QMimeData urls;
    urls.setUrls({ QUrl::fromLocalFile(QStringLiteral("/tmp")) });
    // Offers both move and copy; the accepted drop action must equal the proposed one.
    QDragEnterEvent accepted(
        QPoint(5, 5), Qt::MoveAction | Qt::CopyAction, &urls, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &accepted);
    QVERIFY(accepted.isAccepted());
    QCOMPARE(accepted.dropAction(), accepted.proposedAction());
}

void TestFolderPage::dropThreeOneRegistered()
{
    open_window();
    const QString a = make_folder(QStringLiteral("A"));
    const QString b = make_folder(QStringLiteral("B"));
    const QString c = make_folder(QStringLiteral("C"));
    // B is registered first, so the drop has one folder to skip.
    add(b);

    // The summary box is answered with the details button, so watch_details reads the details
    // dialog.
    m_answers << s("查看详情");
    drop({ QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c) });
    // QTRY keeps the event loop running until the timer has read the dialog.
    QTRY_COMPARE(m_details_title, s("添加详情"));

    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].title, s("添加完成"));
    // Two added, A and C, and one skipped, B.
    QCOMPARE(m_boxes[0].text, s("成功添加 2 个文件夹\n跳过 1 个文件夹\n"));
    QCOMPARE(m_roles[0],
        (QMap<QString, int> {
            { s("查看详情"), QMessageBox::ActionRole }, { s("OK"), QMessageBox::AcceptRole } }));
    QCOMPARE(m_boxes[0].default_button, s("OK"));
    // Added folders come first in drop order with name and path, then a blank line, then each
    // skipped folder with its reason.
    QCOMPARE(m_details_text,
        QStringLiteral("  已添加: A (%1)\n  已添加: C (%2)\n\n  B - 已存在相同路径\n").arg(a, c));
    QCOMPARE(m_details_size, QSize(600, 400));
    QVERIFY(m_details_read_only);

    // New cards go after the existing one, in drop order.
    QCOMPARE(card_paths(), (QStringList { b, a, c }));
    QCOMPARE(card_boxes(), (QList<bool> { true, true, true }));
    QCOMPARE(stored_paths(), (QStringList { b, a, c }));
    // The batch flag is down again once the drop is done.
    QVERIFY(!page()->_batch_adding);
    // QTRY, because the progress dialog may be deleted later than the drop returns.
    QTRY_VERIFY(!m_window->findChild<QProgressDialog *>());
}

void TestFolderPage::dropNestedFoldersTogether()
{
    open_window();
    const QString parent = make_folder(QStringLiteral("Photos"));
    const QString child = make_folder(QStringLiteral("Photos/2024"));

    m_answers << s("查看详情");
    // The child comes first and is added ticked, so the parent after it conflicts with it and is
    // skipped.
    drop({ QUrl::fromLocalFile(child), QUrl::fromLocalFile(parent) });
    QTRY_COMPARE(m_details_title, s("添加详情"));
    QCOMPARE(m_boxes[0].text, s("成功添加 1 个文件夹\n跳过 1 个文件夹\n"));
    QCOMPARE(m_details_text,
        QStringLiteral(
            "  已添加: 2024 (%1)\n\n  Photos - 包含已添加文件夹 '2024' 且子目录已勾选包含子文件夹\n")
            .arg(child));
    QCOMPARE(card_paths(), QStringList { child });
    QCOMPARE(stored_paths(), QStringList { child });
}

// Three drops in which no URL names an existing local folder.
void TestFolderPage::dropNothingUsable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("files only") << s("files");
    QTest::newRow("web addresses only") << s("web");
    QTest::newRow("folders that are gone") << s("gone");
}

void TestFolderPage::dropNothingUsable()
{
    QFETCH(QString, kind);
    open_window();
    QList<QUrl> urls;
    if (kind == QLatin1String("files")) {
        const QString file = m_dir->filePath(QStringLiteral("a.jpg"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        urls << QUrl::fromLocalFile(file);
    } else if (kind == QLatin1String("web")) {
        // Addresses that are not local files.
        urls << QUrl(QStringLiteral("https://example.com/photos/"))
             << QUrl(QStringLiteral("smb://nas/photos"));
    } else {
        // A local path that was never created.
        urls << QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("nothing-here")));
    }

    drop(urls);
    // A single information box and no summary, since nothing was tried.
    QTRY_COMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].icon, QMessageBox::Information);
    QCOMPARE(m_boxes[0].title, s("操作提示"));
    QCOMPARE(m_boxes[0].text, s("未找到有效的文件夹路径。请确保您拖拽的是本地文件夹。"));
    QVERIFY(card_paths().isEmpty());
    QVERIFY(stored_paths().isEmpty());
    QVERIFY(empty_widget()->isVisible());
    // No progress dialog is left behind when nothing was usable.
    QVERIFY(!m_window->findChild<QProgressDialog *>());
}

void TestFolderPage::dropCancelled()
{
    open_window();
    const QString a = make_folder(QStringLiteral("A"));
    const QString b = make_folder(QStringLiteral("B"));
    const QString c = make_folder(QStringLiteral("C"));

    // The drop lets pending events run once per folder; this presses the progress dialog's
    // cancel button the first time that happens.
    QString progress_title;
    QString progress_label;
    QTimer presser;
    presser.setInterval(0);
    // Captures locals by reference, which is valid because the drop and the QTRY below run while
    // they are alive.
    connect(&presser, &QTimer::timeout, this, [&]() {
        auto *progress = m_window->findChild<QProgressDialog *>();
        if (!progress || !progress->isVisible())
            return;
        presser.stop();
        progress_title = progress->windowTitle();
        progress_label = progress->labelText();
        // A QVERIFY inside the lambda returns only from the lambda, but a failure is still
        // recorded for the test.
        QVERIFY(!progress->isModal());
        for (QPushButton *button : progress->findChildren<QPushButton *>()) {
            if (button->text() == QString::fromUtf8("取消"))
                QTest::mouseClick(button, Qt::LeftButton);
        }
    });
    presser.start();

    drop({ QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c) });
    // First the cancel notice, then a summary of what was done before the cancel.
    QTRY_COMPARE(m_boxes.size(), 2);
    QCOMPARE(progress_title, s("正在添加文件夹"));
    // Cancel was pressed while the first folder was shown, yet A is added below, so the folder in
    // progress is finished before the cancel takes effect.
    QCOMPARE(progress_label, s("正在处理第 1/3 个文件夹...\n\n当前: A"));
    QCOMPARE(m_boxes[0].title, s("操作已取消"));
    QCOMPARE(m_boxes[0].text, s("文件夹添加操作已被取消。"));
    QCOMPARE(m_boxes[1].title, s("添加完成"));
    // With nothing skipped, the summary has no skipped line.
    QCOMPARE(m_boxes[1].text, s("成功添加 1 个文件夹\n"));
    QCOMPARE(card_paths(), QStringList { a });
    QCOMPARE(stored_paths(), QStringList { a });
    QVERIFY(!page()->_batch_adding);
}

void TestFolderPage::tickParentConflict_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QList<bool>>("boxes");

    // Cards: Photos/2024 (cleared), then Photos (ticked); the test ticks Photos/2024.
    QTest::newRow("clear the parent's option")
        << s("取消父文件夹的子文件夹选项") << QList<bool> { true, false };
    QTest::newRow("cancel") << s("取消") << QList<bool> { false, true };
    QTest::newRow("closed") << close_box() << QList<bool> { false, true };
}

// In each row the child is ticked under a ticked parent, and the conflict box's answer decides
// which of the two boxes ends up ticked.
void TestFolderPage::tickParentConflict()
{
    QFETCH(QString, answer);
    QFETCH(QList<bool>, boxes);

    open_window();
    const QString child = make_folder(QStringLiteral("Photos/2024"));
    const QString parent = make_folder(QStringLiteral("Photos"));
    add(child);
    // The child's box is cleared first, so the parent can be added afterwards without a conflict.
    QTest::mouseClick(page()->get_all_folders()[0].checkbox, Qt::LeftButton);
    add(parent);
    QCOMPARE(card_boxes(), (QList<bool> { false, true }));
    QVERIFY(m_boxes.isEmpty());

    m_answers << answer;
    // Ticking the child now puts it under a ticked parent, which raises the box.
    QTest::mouseClick(page()->get_all_folders()[0].checkbox, Qt::LeftButton);
    QCOMPARE(m_boxes.size(), 1);
    const MessageBox::Shown &box = m_boxes[0];
    QCOMPARE(box.title, s("操作不允许"));
    QCOMPARE(box.text, s("操作被阻止！\n\n您要勾选的文件夹是其他已勾选包含子文件夹的路径的子目录。"));
    // Both folders are named by their last part, parent first.
    QCOMPARE(box.informative, s("• 父路径: Photos\n• 当前路径: 2024"));
    QCOMPARE(m_roles[0],
        (QMap<QString, int> { { s("取消父文件夹的子文件夹选项"), QMessageBox::ActionRole },
            { s("取消"), QMessageBox::RejectRole } }));
    QCOMPARE(box.default_button, s("取消"));

    QCOMPARE(card_boxes(), boxes);
    QCOMPARE(stored_boxes(), boxes);
    // The paths are untouched in every row; only the boxes differ.
    QCOMPARE(stored_paths(), (QStringList { child, parent }));
}

void TestFolderPage::tickChildConflict()
{
    open_window();
    const QString child = make_folder(QStringLiteral("Photos/2024"));
    const QString parent = make_folder(QStringLiteral("Photos"));
    add(child);
    QTest::mouseClick(page()->get_all_folders()[0].checkbox, Qt::LeftButton);
    add(parent);
    // The parent's box is cleared too, so both cards are clear before the refused tick.
    QTest::mouseClick(page()->get_all_folders()[1].checkbox, Qt::LeftButton);
    QCOMPARE(card_boxes(), (QList<bool> { false, false }));
    QVERIFY(m_boxes.isEmpty());

    // Refused even though the child's own box is clear.
    QTest::mouseClick(page()->get_all_folders()[1].checkbox, Qt::LeftButton);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(m_boxes[0].title, s("操作不允许"));
    QCOMPARE(m_boxes[0].text,
        s("操作被阻止！\n\n您不能勾选此选项，因为该路径包含其他已添加的路径:\n\n"
          "• 子路径: 2024\n• 当前路径: Photos\n\n为了避免文件处理冲突，请先移除子路径。"));
    // The refused click is undone: the parent's box stays clear on the card and in the store.
    QCOMPARE(card_boxes(), (QList<bool> { false, false }));
    QCOMPARE(stored_boxes(), (QList<bool> { false, false }));
}

void TestFolderPage::tickRefusedSilentlyDuringDrop()
{
    open_window();
    const QString child = make_folder(QStringLiteral("Photos/2024"));
    const QString parent = make_folder(QStringLiteral("Photos"));
    const QString other = make_folder(QStringLiteral("Other"));
    add(child);
    QTest::mouseClick(page()->get_all_folders()[0].checkbox, Qt::LeftButton);
    add(parent);
    QVERIFY(m_boxes.isEmpty());

    // While the drop's progress dialog is open the user ticks the child's box.
    bool ticked = false;
    // Waits for the batch flag, then ticks the child's box once while the drop is under way.
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&]() {
        if (!page()->_batch_adding)
            return;
        ticker.stop();
        // The child lies under the ticked parent, so this tick must be refused.
        QTest::mouseClick(page()->get_all_folders()[0].checkbox, Qt::LeftButton);
        ticked = true;
    });
    ticker.start();

    drop({ QUrl::fromLocalFile(other) });
    QTRY_COMPARE(m_boxes.size(), 1);
    // Confirms the tick really happened during the drop.
    QVERIFY(ticked);
    QCOMPARE(m_boxes[0].title, s("添加完成"));
    QCOMPARE(card_paths(), (QStringList { child, parent, other }));
    // The child's box stays clear, and the only box recorded is the summary: the refusal shows no
    // box during a drop.
    QCOMPARE(card_boxes(), (QList<bool> { false, true, true }));
    QCOMPARE(stored_boxes(), (QList<bool> { false, true, true }));
}

void TestFolderPage::restoreRemovesMissingWithNotice()
{
    const QString a = make_folder(QStringLiteral("A"));
    const QString b = make_folder(QStringLiteral("B"));
    const QString gone1 = m_dir->filePath(QStringLiteral("data/gone1"));
    const QString gone2 = m_dir->filePath(QStringLiteral("data/gone2"));
    // Four entries, two of which point at folders that were never created.
    write_config({
        QJsonObject { { QStringLiteral("path"), a }, { QStringLiteral("include_sub"), true } },
        QJsonObject { { QStringLiteral("path"), gone1 }, { QStringLiteral("include_sub"), true } },
        QJsonObject { { QStringLiteral("path"), b }, { QStringLiteral("include_sub"), false } },
        QJsonObject { { QStringLiteral("path"), gone2 }, { QStringLiteral("include_sub"), false } },
    });

    open_window();
    // One notice for all missing entries, giving their count, 2.
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].icon, QMessageBox::Information);
    QCOMPARE(m_boxes[0].title, s("文件夹更新"));
    QCOMPARE(m_boxes[0].text,
        s("检测到 2 个文件夹路径无效（可能已被移动或删除），\n\n这些路径已从配置中自动移除。"));
    QCOMPARE(card_paths(), (QStringList { a, b }));
    // Each remaining entry keeps its own include_sub value from the file.
    QCOMPARE(card_boxes(), (QList<bool> { true, false }));
    QCOMPARE(stored_paths(), (QStringList { a, b }));
    QVERIFY(!empty_widget()->isVisible());

    // The removal reached the file, not only memory.
    ConfigManager reread(m_config_path, m_dir->filePath(QStringLiteral("_internal/cache_location.json")));
    QCOMPARE(reread.get_folders().size(), 2);
}

void TestFolderPage::restoreNothingLeftShowsEmptyState()
{
    // The only entry is missing, so nothing is left after the restore.
    write_config({ QJsonObject { { QStringLiteral("path"), m_dir->filePath(QStringLiteral("gone")) },
        { QStringLiteral("include_sub"), true } } });
    open_window();
    QCOMPARE(box_titles(), QStringList { s("文件夹更新") });
    QVERIFY(card_paths().isEmpty());
    QVERIFY(stored_paths().isEmpty());
    QVERIFY(empty_widget()->isVisible());
}

void TestFolderPage::restartKeepsClearedBox()
{
    open_window();
    const QString a = make_folder(QStringLiteral("A"));
    const QString b = make_folder(QStringLiteral("B"));
    add(a);
    add(b);
    // B's box is cleared before the restart.
    QTest::mouseClick(page()->get_all_folders()[1].checkbox, Qt::LeftButton);
    QCOMPARE(card_boxes(), (QList<bool> { true, false }));

    // Builds a new store and window on the same file, like starting the program again.
    open_window();
    // m_boxes was never cleared, so this also proves the restore showed no notice.
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(card_paths(), (QStringList { a, b }));
    QCOMPARE(card_boxes(), (QList<bool> { true, false }));
    // The card's name is rebuilt from the last part of the stored path.
    QCOMPARE(page()->get_all_folders()[1].name, s("B"));

    // A restored card's box still obeys the box rule.
    QTest::mouseClick(page()->get_all_folders()[1].checkbox, Qt::LeftButton);
    // Ticking B again is allowed because A and B are unrelated, and the store follows.
    QCOMPARE(stored_boxes(), (QList<bool> { true, true }));
}

void TestFolderPage::removeButtonShownUnderPointer()
{
    open_window();
    add(make_folder(QStringLiteral("A")));
    // A copy of the record; it holds the card's widget pointers, which stay valid while the card
    // exists.
    const FolderItem item = page()->get_all_folders().first();
    QTRY_VERIFY(item.frame->isVisible());
    QVERIFY(!item.remove_button->isVisible());

    // A synthetic enter event, so the test does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), item.frame->mapTo(m_window.get(), QPointF(5, 5)),
        item.frame->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(item.frame, &enter);
    QVERIFY(item.remove_button->isVisible());

    // Leaving the card hides the button again.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(item.frame, &leave);
    QVERIFY(!item.remove_button->isVisible());
}

void TestFolderPage::boxStaysWhenRemoveShows()
{
    open_window();
    add(make_folder(QStringLiteral("A")));
    const FolderItem item = page()->get_all_folders().first();
    QTRY_VERIFY(item.checkbox->isVisible());
    // Flushes pending layout requests, so the checkbox's geometry is final before it is measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QRect before = item.checkbox->geometry();

    QEnterEvent enter(QPointF(5, 5), item.frame->mapTo(m_window.get(), QPointF(5, 5)),
        item.frame->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(item.frame, &enter);
    QVERIFY(item.remove_button->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Showing the remove button does not move the checkbox; the button appears to its right.
    QCOMPARE(item.checkbox->geometry(), before);
    QVERIFY(item.remove_button->geometry().left() > before.right());
}

// Fourteen cards of one tree stay told apart: each path is elided in its middle, keeps its
// own end, and is shown whole as the card's tooltip; a long Chinese name is elided too.
void TestFolderPage::longPathsElided()
{
    open_window();
    // A long shared prefix, so the fourteen paths differ only at their ends.
    const QString tree = QStringLiteral("photos/2024/family/trips/summer/many");
    QStringList paths;
    for (int i = 1; i <= 14; ++i) {
        // Two-digit, zero-padded numbers: i = 3 gives album_03.
        paths << make_folder(tree + QStringLiteral("/album_%1").arg(i, 2, 10, QLatin1Char('0')));
        add(paths.last());
    }
    const QString chinese = make_folder(QStringLiteral("一个名字非常非常长的旅行照片文件夹用来看省略效果"));
    add(chinese);
    // A reference into the page's list, valid because no card is added or removed after this
    // point.
    const QList<FolderItem> &items = page()->get_all_folders();
    QCOMPARE(items.size(), 15);

    QSet<QString> shown;
    for (int i = 0; i < 14; ++i) {
        auto *label = qobject_cast<ElidedLabel *>(items[i].path_label);
        QVERIFY(label);
        // Waits until the layout has given the label a width.
        QTRY_VERIFY(label->isVisible() && label->width() > 0);
        QCOMPARE(label->text(), paths[i]);
        QCOMPARE(label->toolTip(), paths[i]);
        QVERIFY(label->width() <= 180);
        // On failure, VERIFY2 prints the path that was not elided.
        QVERIFY2(label->is_elided(), qPrintable(paths[i]));
        const QString displayed = label->displayed_text();
        // U+2026 is the horizontal ellipsis that marks the cut.
        QVERIFY2(displayed.contains(QChar(0x2026)), qPrintable(displayed));
        QVERIFY2(displayed.endsWith(QStringLiteral("album_%1").arg(i + 1, 2, 10, QLatin1Char('0'))),
            qPrintable(displayed));
        // The shown text fits inside the label's content area.
        QVERIFY(label->fontMetrics().horizontalAdvance(displayed) <= label->contentsRect().width());
        shown.insert(displayed);
    }
    // Fourteen different shown texts, so no two cards look the same.
    QCOMPARE(shown.size(), 14);

    auto *name = qobject_cast<ElidedLabel *>(items[14].name_label);
    QVERIFY(name);
    QTRY_VERIFY(name->isVisible() && name->width() > 0);
    QVERIFY(name->width() <= 180);
    QVERIFY(name->is_elided());
    QVERIFY(name->displayed_text().contains(QChar(0x2026)));
    QVERIFY(name->fontMetrics().horizontalAdvance(name->displayed_text()) <= name->contentsRect().width());
}

void TestFolderPage::emptyStateFollowsCards()
{
    open_window();
    QWidget *empty = empty_widget();
    QGridLayout *grid = ui()->gridLayout_6;
    // The placeholder's grid index is kept, so the check after removal sees the same widget back
    // in its place.
    const int empty_index = grid->indexOf(empty);
    QVERIFY(empty->isVisible());

    add(make_folder(QStringLiteral("A")));
    QVERIFY(!empty->isVisible());

    const FolderItem item = page()->get_all_folders().first();
    // QPointer clears itself when the frame is deleted.
    QPointer<QFrame> frame = item.frame;
    // Shows the remove button before it is clicked.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), item.frame->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(item.frame, &enter);
    QTest::mouseClick(item.remove_button, Qt::LeftButton);

    QVERIFY(page()->get_all_folders().isEmpty());
    QVERIFY(stored_paths().isEmpty());
    QVERIFY(empty->isVisible());
    QCOMPARE(grid->indexOf(empty), empty_index);
    int row = -1, column = -1, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(empty), &row, &column, &rows, &columns);
    QCOMPARE(row, 0);
    QCOMPARE(column, 0);
    // The frame's deletion may come later, so this waits for the pointer to clear.
    QTRY_VERIFY(frame.isNull());
    // Removing a card asks nothing.
    QVERIFY(m_boxes.isEmpty());
}

void TestFolderPage::removingKeepsOrder()
{
    open_window();
    const QString a = make_folder(QStringLiteral("A"));
    const QString b = make_folder(QStringLiteral("B"));
    const QString c = make_folder(QStringLiteral("C"));
    add(a);
    add(b);
    add(c);
    QGridLayout *grid = ui()->gridLayout_6;
    // Three cards fill rows 0 to 2, so the stretch sits on row 3.
    QCOMPARE(grid->rowStretch(3), 1);

    // Removes the middle card through its frame.
    page()->remove_folder_item(page()->get_all_folders()[1].frame);
    QCOMPARE(card_paths(), (QStringList { a, c }));
    QCOMPARE(stored_paths(), (QStringList { a, c }));
    for (int i = 0; i < 2; ++i) {
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(
            grid->indexOf(page()->get_all_folders()[i].frame), &row, &column, &rows, &columns);
        // The remaining cards close the gap: C moves from row 2 to row 1.
        QCOMPARE(row, i);
        QCOMPARE(grid->rowStretch(i), 0);
    }
    // The stretch follows the card count, here 2.
    QCOMPARE(grid->rowStretch(2), 1);

    // A card no longer listed is ignored.
    QFrame stray;
    // A frame that belongs to no card leaves the list unchanged.
    page()->remove_folder_item(&stray);
    QCOMPARE(card_paths(), (QStringList { a, c }));
}

void TestFolderPage::saveFailureIsToldAndNothingLost()
{
    // The configuration's folder cannot be created (a file is in the way), so no save works.
    QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The configuration's folder would be a path inside a regular file, so it cannot be created.
    m_config_path = m_dir->filePath(QStringLiteral("blocker/moxafen_config.json"));
    open_window();
    const QString a = make_folder(QStringLiteral("A"));
    const QString b = make_folder(QStringLiteral("B"));

    add(a);
    // The box names the configuration path with native separators.
    QCOMPARE(box_titles(), QStringList { s("保存失败") });
    QCOMPARE(m_boxes[0].icon, QMessageBox::Warning);
    QVERIFY(m_boxes[0].text.contains(QDir::toNativeSeparators(m_config_path)));
    // The card and the store's memory keep the folder although the file was not written.
    QCOMPARE(card_paths(), QStringList { a });
    QCOMPARE(stored_paths(), QStringList { a });

    clear_boxes();
    add(b);
    // Clearing A's box also fails to save, so with B's add there are two failure boxes.
    QTest::mouseClick(page()->get_all_folders()[0].checkbox, Qt::LeftButton);
    QCOMPARE(box_titles(), (QStringList { s("保存失败"), s("保存失败") }));
    QCOMPARE(card_paths(), (QStringList { a, b }));
    QCOMPARE(stored_paths(), (QStringList { a, b }));
    QCOMPARE(stored_boxes(), (QList<bool> { false, true }));

    // A drop tells it once, after its summary's folders are all in place.
    clear_boxes();
    drop({ QUrl::fromLocalFile(make_folder(QStringLiteral("C"))),
        QUrl::fromLocalFile(make_folder(QStringLiteral("D"))) });
    // The drop shows the failure box before its summary.
    QTRY_COMPARE(m_boxes.size(), 2);
    QCOMPARE(box_titles(), (QStringList { s("保存失败"), s("添加完成") }));
    QCOMPARE(card_paths(), stored_paths());
}

void TestFolderPage::cardsFollowRegistry()
{
    open_window();
    // The registry the window's page listens to, used here as another part of the program would.
    FolderRegistry *registry = m_window->folder_registry;
    QWidget *empty = empty_widget();
    const QString a = make_folder(QStringLiteral("A"));
    const QString b = make_folder(QStringLiteral("B"));
    add(a);

    // Changes made elsewhere reach the cards and the empty state; no box rule runs for them.
    QCOMPARE(registry->add(b, false), FolderRegistry::Outcome::Saved);
    QCOMPARE(card_paths(), (QStringList { a, b }));
    QCOMPARE(card_boxes(), (QList<bool> { true, false }));
    // Clearing A's box through the registry updates its card's checkbox.
    QCOMPARE(registry->set_include_sub(a, false), FolderRegistry::Outcome::Saved);
    QCOMPARE(card_boxes(), (QList<bool> { false, false }));
    QCOMPARE(registry->remove(a), FolderRegistry::Outcome::Saved);
    QCOMPARE(card_paths(), QStringList { b });
    QVERIFY(!empty->isVisible());
    QCOMPARE(registry->remove(b), FolderRegistry::Outcome::Saved);
    QVERIFY(page()->get_all_folders().isEmpty());
    QVERIFY(empty->isVisible());
    QCOMPARE(stored_paths(), QStringList());
    QVERIFY(m_boxes.isEmpty());
}

void TestFolderPage::pageOnItsOwnForm()
{
    // The page needs only a form, a registry and a parent: no window around it.
    const QString a = make_folder(QStringLiteral("A"));
    // The store exists, but no window is built and the global config manager is not set.
    m_store = std::make_unique<ConfigManager>(
        m_config_path, m_dir->filePath(QStringLiteral("_internal/cache_location.json")));
    // Registered before the page exists, so the page must show it when built.
    QVERIFY(m_store->add_folder(a));
    QMainWindow host;
    WindowForm form;
    // setupUi builds the window's widgets on the bare main window, giving the page the form it
    // needs.
    form.setupUi(&host);
    FolderRegistry registry(*m_store);
    // Parented to the host, but deleted by hand before the host and its widgets go.
    auto *folders = new FolderPage(&form, registry, &host);
    QCOMPARE(folders->get_all_folders().size(), 1);
    QCOMPARE(folders->get_all_folders().first().path, a);

    const QString b = make_folder(QStringLiteral("B"));
    m_chosen << b;
    // Clicks the form's add button; the chooser hook from init still answers.
    QTest::mouseClick(form.pushButton_add_folder, Qt::LeftButton);
    // The registry and the store agree on both folders, in order.
    QCOMPARE(paths_of_entries(registry.folders()), (QStringList { a, b }));
    QCOMPARE(stored_paths(), (QStringList { a, b }));
    delete folders; // before the form's widgets go
}

void TestFolderPage::permissionRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The outer folder is made readable and enterable by others, so an unprivileged child can
    // reach the locked folder.
    QVERIFY(QFile::setPermissions(dir.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    const QString locked = dir.filePath(QStringLiteral("locked"));
    // The locked folder gets no permissions at all.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));

    // Root lists any folder, so the page runs in a child process that dropped to nobody.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the child run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), QDir::tempPath());
    child.setProcessEnvironment(env);
    // Only when running as root does the child start through setpriv, which changes its user and
    // group and clears supplementary groups.
    if (::geteuid() == 0) {
        child.start(QStringLiteral("setpriv"),
            { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                QStringLiteral("--permission-child"), locked });
    } else {
        child.start(
            QCoreApplication::applicationFilePath(), { QStringLiteral("--permission-child"), locked });
    }
    QVERIFY(child.waitForStarted());
    // Waits up to 120 seconds for the child.
    QVERIFY(child.waitForFinished(120000));
    // Gives the owner full rights back, so the temporary folder can be removed afterwards.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray errors = child.readAllStandardError();
    // Error output that starts with "setpriv" comes from setpriv itself, so the test is skipped
    // instead of failed.
    if (errors.startsWith("setpriv"))
        QSKIP(qPrintable(QStringLiteral("cannot drop to an unprivileged user here: %1")
                             .arg(QString::fromLocal8Bit(errors))));
    QCOMPARE(child.exitCode(), 0);

    // One output line per event the child printed, empty lines dropped.
    const QStringList lines
        = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Expected in order: the single add's refusal with its newlines escaped, no card, the drop's
    // summary, its details, and still no card.
    QCOMPARE(lines,
        (QStringList {
            QStringLiteral(
                "box\t无访问权限\t没有足够的权限访问文件夹:\\n\\n%1\\n\\n请确保您拥有访问该文件夹的权限。")
                .arg(locked),
            QStringLiteral("cards\t0"), QStringLiteral("box\t添加完成\t跳过 1 个文件夹\\n"),
            QStringLiteral("details\t  locked - 无访问权限\\n"), QStringLiteral("cards\t0") }));
}

// The unprivileged half of permissionRefused: adds and drops the locked folder on a real page
// and prints what the user was shown.
static int permission_child(const QString &locked)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    // The child keeps its own store in its own temporary folder.
    ConfigManager store(dir.filePath(QStringLiteral("_internal/moxafen_config.json")),
        dir.filePath(QStringLiteral("_internal/cache_location.json")));
    set_config_manager(&store);
    // Newlines become a literal backslash-n, so each box prints as one line, which the parent
    // splits on.
    auto escaped = [](QString text) { return text.replace(QLatin1Char('\n'), QLatin1String("\\n")); };
    auto print = [](const QString &line) { std::printf("%s\n", line.toUtf8().constData()); };
    MessageBox::set_responder([&](const MessageBox::Shown &shown) {
        print(QStringLiteral("box\t%1\t%2").arg(shown.title, escaped(shown.text)));
        // The summary is answered with the details button, so the details dialog opens for the
        // timer below.
        return shown.title == QString::fromUtf8("添加完成") ? QStringLiteral("查看详情")
                                                            : QStringLiteral("OK");
    });

    int code = 0;
    {
        MainWindow window(store);
        window.show();
        // Calls the single-add path directly, with no folder dialog.
        window.folder_page->_check_and_add_folder(locked);
        print(QStringLiteral("cards\t%1").arg(window.folder_page->get_all_folders().size()));

        QTimer details;
        details.setInterval(0);
        // Reads the first modal dialog that is not a message box, prints its text and closes it.
        QObject::connect(&details, &QTimer::timeout, [&]() {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || qobject_cast<QMessageBox *>(dialog))
                return;
            details.stop();
            if (auto *text = dialog->findChild<QPlainTextEdit *>())
                print(QStringLiteral("details\t%1").arg(escaped(text->toPlainText())));
            dialog->accept();
        });
        details.start();
        // Calls the drop handler directly with one URL, with no drag events.
        window.folder_page->_handle_drop({ QUrl::fromLocalFile(locked) });
        print(QStringLiteral("cards\t%1").arg(window.folder_page->get_all_folders().size()));
    }
    // Flushes output so the parent reads it all after the child exits.
    std::fflush(stdout);
    MessageBox::set_responder({});
    set_config_manager(nullptr);
    return code;
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The same executable acts as the permission child when given the flag and a path.
    if (argc == 3 && qstrcmp(argv[1], "--permission-child") == 0)
        return permission_child(QString::fromLocal8Bit(argv[2]));
    TestFolderPage test;
    // Records the source path for QFINDTESTDATA before running the fixture.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_folder_page.moc"
