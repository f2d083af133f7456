// Draws what the window shows in a few situations into PNGs under a folder, for looking at
// them by eye; not a test. From the build folder:
//   xvfb-run -a -s "-screen 0 1600x900x24" ./shot_window <folder> boxes
//       confirm.png (the confirmation naming the run, Qt's buttons in Chinese), stopped.png (a
//       stopped run's box), stopped_log.png (the window after it, the log's last lines),
//       chooser.png (Qt's folder chooser in Chinese), quit.png (the
//       question on closing while a metadata run and a text recognition run)
//   QT_QPA_PLATFORM=offscreen:configfile=../tests/offscreen.json ./shot_window <folder> drag
//       drag_maximised.png, drag_restored.png (a 1600 x 900 screen with the window on it and the
//       cursor that drags it; the window system's maximise needs a window manager under X)

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScreen>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

#include <atomic>
#include <cstdio>

#include "core/arrange/SmartArrangeThread.h"
#include "core/base/WorkerThread.h"
#include "core/base/config_manager.h"
#include "ui/arrange/SmartArrange.h"
#include "ui/folders/AddFolder.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"
#include "ui/shell/QtTranslations.h"

namespace {

QString g_folder;

bool save_screen(const QString &name)
{
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    return screen.save(QDir(g_folder).filePath(name));
}

void draw_cursor(QPainter &painter, const QPoint &at)
{
    QPainterPath arrow;
    arrow.moveTo(at);
    arrow.lineTo(at + QPoint(0, 22));
    arrow.lineTo(at + QPoint(6, 17));
    arrow.lineTo(at + QPoint(11, 27));
    arrow.lineTo(at + QPoint(15, 25));
    arrow.lineTo(at + QPoint(10, 15));
    arrow.lineTo(at + QPoint(17, 15));
    arrow.closeSubpath();
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(Qt::black);
    painter.drawPath(arrow);
}

bool save_desktop(MainWindow &window, const QPoint &cursor, const QString &name)
{
    QImage desktop(QGuiApplication::primaryScreen()->size(), QImage::Format_RGB32);
    desktop.fill(QColor(58, 76, 96));
    QPainter painter(&desktop);
    painter.drawPixmap(window.geometry().topLeft(), window.grab());
    draw_cursor(painter, cursor);
    painter.end();
    return desktop.save(QDir(g_folder).filePath(name));
}

void send_mouse(QWidget *target, QEvent::Type type, const QPoint &global, Qt::MouseButtons buttons)
{
    const QPoint local = target->mapFromGlobal(global);
    QMouseEvent event(type, QPointF(local), QPointF(global),
        type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

int drag(MainWindow &window)
{
    window.ui()->toolButton_maximum->click();
    QTest::qWait(200);
    QWidget *head = window.ui()->frame_head;
    const QPoint start = head->mapToGlobal(QPoint(head->width() * 2 / 3, 12));
    if (!save_desktop(window, start, QStringLiteral("drag_maximised.png")))
        return 1;
    const QPoint end = start + QPoint(-260, 230);
    send_mouse(head, QEvent::MouseButtonPress, start, Qt::LeftButton);
    send_mouse(head, QEvent::MouseMove, end, Qt::LeftButton);
    send_mouse(head, QEvent::MouseButtonRelease, end, Qt::NoButton);
    QTest::qWait(200);
    std::printf("maximised: %d, size %dx%d at %d,%d\n", window.isMaximized(), window.width(), window.height(),
        window.x(), window.y());
    return save_desktop(window, end, QStringLiteral("drag_restored.png")) ? 0 : 1;
}

// Runs until stopped, saying what it does as a real worker would.
class HeldWorker : public WorkerThread {
public:
    HeldWorker(QObject *parent, QString activity)
        : WorkerThread(parent)
        , m_activity(std::move(activity))
    {
    }
    QString activity() const override { return m_activity; }
    void execute() override
    {
        while (!is_stopping())
            QThread::msleep(20);
    }

private:
    const QString m_activity;
};

int boxes(QApplication &app, MainWindow &window, QTemporaryDir &dir)
{
    // Three folders of photos; the run is held after its first file and stopped there.
    QStringList folders;
    for (const QString &name :
        { QStringLiteral("家庭相册"), QStringLiteral("旅行"), QStringLiteral("Camera Roll") }) {
        const QString folder = dir.filePath(QStringLiteral("photos/") + name);
        QDir().mkpath(folder);
        for (int i = 0; i < 4; ++i)
            QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/Nikon_D70.jpg"),
                QDir(folder).filePath(QStringLiteral("IMG_%1.jpg").arg(i)));
        window.folder_page->_check_and_add_folder(folder);
    }
    Ui_MainWindow *ui = window.ui();
    ui->listWidget_base->setCurrentRow(2);
    ui->comboBox_level_1->setCurrentIndex(1);
    ui->comboBox_level_2->setCurrentIndex(2);

    QSemaphore held;
    QSemaphore go_on;
    QObject::connect(
        window.classification, &SmartArrange::worker_created, &app, [&](SmartArrangeThread *worker) {
            auto once = std::make_shared<std::atomic_bool>(false);
            QObject::connect(
                worker, &SmartArrangeThread::progress_signal, &app,
                [&, once](int percent) {
                    if (percent <= 80 || *once)
                        return;
                    *once = true;
                    held.release();
                    go_on.acquire();
                },
                Qt::DirectConnection);
        });

    bool ok = true;
    bool stopped_seen = false;
    MessageBox::set_responder([&](const MessageBox::Shown &shown) {
        QTest::qWait(300); // drawn by the X server before the grab
        if (shown.title == QStringLiteral("即将开始整理，确定吗？")) {
            ok = save_screen(QStringLiteral("confirm.png")) && ok;
            for (const QString &button : shown.buttons) {
                if (button.startsWith(QStringLiteral("是")) || button == QStringLiteral("Yes"))
                    return button;
            }
        }
        if (shown.title == QStringLiteral("操作已停止")) {
            stopped_seen = true;
            ok = save_screen(QStringLiteral("stopped.png")) && ok;
        }
        return shown.buttons.value(0);
    });

    ui->toolButton_startSmartArrange->click();
    if (!QTest::qWaitFor([&] { return held.available() > 0; }, 60000))
        return 1;
    held.acquire();
    QTest::qWait(100);
    ui->toolButton_startSmartArrange->click(); // 停止整理
    go_on.release();
    if (!QTest::qWaitFor([&] { return stopped_seen; }, 60000))
        return 1;
    // The window after the box: the log's last lines say how the run ended.
    QTest::qWait(300);
    ok = save_screen(QStringLiteral("stopped_log.png")) && ok;

    // Qt's folder chooser, as the arrange page opens it for a copy destination.
    QFileDialog chooser(
        &window, QStringLiteral("选择复制目标文件夹"), dir.filePath(QStringLiteral("photos")));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    chooser.resize(760, 460);
    chooser.show();
    QTest::qWait(600);
    ok = save_screen(QStringLiteral("chooser.png")) && ok;
    chooser.reject();

    // Closing while two other kinds of run go on: the question names both; the answer is no.
    QList<HeldWorker *> workers { new HeldWorker(&window, QStringLiteral("写入照片属性")),
        new HeldWorker(&window, QStringLiteral("识别图片文字")) };
    for (HeldWorker *worker : std::as_const(workers))
        worker->start();
    MessageBox::set_responder([&](const MessageBox::Shown &shown) {
        QTest::qWait(300);
        if (shown.title == QStringLiteral("确认退出"))
            ok = save_screen(QStringLiteral("quit.png")) && ok;
        for (const QString &button : shown.buttons) {
            if (button.startsWith(QStringLiteral("否")) || button == QStringLiteral("No"))
                return button;
        }
        return shown.buttons.value(0);
    });
    ok = !window.close() && ok;
    for (HeldWorker *worker : std::as_const(workers)) {
        worker->stop();
        worker->wait();
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: shot_window <folder> boxes|drag\n");
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray mode = argv[2];
    QTranslator qt_texts;
    QtTranslations::install(app, qt_texts);

    QTemporaryDir dir;
    ConfigManager store(dir.filePath(QStringLiteral("_internal/moxafen_config.json")),
        dir.filePath(QStringLiteral("_internal/cache_location.json")));
    set_config_manager(&store);
    MessageBox::set_responder([](const MessageBox::Shown &shown) { return shown.buttons.value(0); });

    int result = 1;
    {
        MainWindow window(store);
        window.move(300, 100);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 1;
        QTest::qWait(300);
        result = mode == "drag" ? drag(window) : boxes(app, window, dir);
    }
    MessageBox::set_responder({});
    set_config_manager(nullptr);
    return result;
}
