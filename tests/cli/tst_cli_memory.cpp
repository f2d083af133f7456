// Images that are small as files but a gigabyte each as pixels (15800 x 15800, about 1 MB of
// PNG): moxafen-cli dedupe and ocr take four of them beside ordinary images without holding
// them all at once. The program runs as a child whose peak resident memory is read at its end.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "OcrPages.h"

#if defined(__SANITIZE_ADDRESS__)
#define MOXAFEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOXAFEN_ASAN 1
#endif
#endif

namespace {

constexpr int kSide = 15800;
// The budget is 1 GiB; one bomb decodes to 0.93 GiB and the program itself needs some 50 MB.
constexpr qint64 kPeakLimitBytes = 1'500'000'000;

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray png_chunk(const QByteArray &type, const QByteArray &data)
{
    const QByteArray body = type + data;
    return be32(quint32(data.size())) + body
        + be32(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
}

// An RGBA PNG of mid-grey pixels, deflated row by row: never more than a row in memory.
bool write_bomb(const QString &path)
{
    z_stream stream {};
    if (deflateInit(&stream, 9) != Z_OK)
        return false;
    QByteArray row(1 + kSide * 4, char(0x80));
    row[0] = 0; // no filter
    for (int x = 0; x < kSide; ++x)
        row[1 + x * 4 + 3] = char(0xff);
    QByteArray compressed;
    QByteArray out(1 << 16, Qt::Uninitialized);
    for (int y = 0; y < kSide; ++y) {
        stream.next_in = reinterpret_cast<Bytef *>(row.data());
        stream.avail_in = uInt(row.size());
        const int flush = y == kSide - 1 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, flush);
            compressed.append(out.constData(), out.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    const QByteArray header = be32(kSide) + be32(kSide) + QByteArray("\x08\x06\x00\x00\x00", 5);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header)
        + png_chunk("IDAT", compressed) + png_chunk("IEND", QByteArray());
    return file.write(png) == png.size();
}

struct Measured {
    int code = -1; // -1: it did not end normally
    QString out;
    QString err;
    qint64 peak_bytes = 0; // the child's peak resident memory
};

// Runs moxafen-cli in `folder` and reads its peak resident memory from wait4().
Measured run_measured(const QString &folder, const QStringList &arguments)
{
    const QByteArray program = QFile::encodeName(QStringLiteral(MOXAFEN_BINARY_DIR "/moxafen-cli"));
    const QByteArray out_path = QFile::encodeName(folder + QStringLiteral("/.out"));
    const QByteArray err_path = QFile::encodeName(folder + QStringLiteral("/.err"));
    const QByteArray where = QFile::encodeName(folder);
    QList<QByteArray> words { program };
    for (const QString &argument : arguments)
        words << argument.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    Measured measured;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        const int out = ::open(out_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(where.constData()) != 0)
            ::_exit(127);
        ::execv(program.constData(), argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return measured;
    int status = 0;
    struct rusage usage { };
    pid_t ended = -1;
    do {
        ended = ::wait4(pid, &status, 0, &usage);
    } while (ended < 0 && errno == EINTR);
    if (ended != pid)
        return measured;
    if (WIFEXITED(status))
        measured.code = WEXITSTATUS(status);
    measured.peak_bytes = qint64(usage.ru_maxrss) * 1024;
    QFile out(QFile::decodeName(out_path));
    QFile err(QFile::decodeName(err_path));
    if (out.open(QIODevice::ReadOnly))
        measured.out = QString::fromUtf8(out.readAll());
    if (err.open(QIODevice::ReadOnly))
        measured.err = QString::fromUtf8(err.readAll());
    QFile::remove(out.fileName());
    QFile::remove(err.fileName());
    return measured;
}

} // namespace

class TestCliMemory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void fourBombs_data();
    void fourBombs();

private:
    QTemporaryDir m_dir;
    QString m_images;
    QStringList m_bombs;
};

void TestCliMemory::initTestCase()
{
    QVERIFY2(OcrPages::have_cjk_font(), "the CJK font (fonts-noto-cjk) is missing: scripts/install-deps.sh");
    QVERIFY(m_dir.isValid());
    qputenv("MOXAFEN_STATE_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("state"))));
    m_images = m_dir.filePath(QStringLiteral("images"));
    QVERIFY(QDir().mkpath(m_images));
    const QString first = m_images + QStringLiteral("/bomb1.png");
    QVERIFY(write_bomb(first));
    QVERIFY(QFileInfo(first).size() < 2 * 1024 * 1024);
    m_bombs << first;
    for (int i = 2; i <= 4; ++i) {
        m_bombs << m_images + QStringLiteral("/bomb%1.png").arg(i);
        QVERIFY(QFile::copy(first, m_bombs.last()));
    }
    // Ordinary images: a page of text, and a picture with a smaller copy of itself.
    QVERIFY(
        OcrPages::save({ QStringLiteral("发票 No.2024-001 合计") }, m_images + QStringLiteral("/page.png")));
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (int i = 0; i < 12; ++i)
        painter.fillRect((i * 37) % 360, (i * 23 + 11) % 270, 40, 30, QColor::fromHsv(i * 30, 200, 120));
    painter.end();
    QVERIFY(picture.save(m_images + QStringLiteral("/picture.png")));
    QVERIFY(picture.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .save(m_images + QStringLiteral("/picture small.png")));
}

void TestCliMemory::fourBombs_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("dedupe") << QStringLiteral("dedupe");
    QTest::newRow("ocr") << QStringLiteral("ocr");
}

void TestCliMemory::fourBombs()
{
#ifdef MOXAFEN_ASAN
    QSKIP(
        "AddressSanitizer keeps freed memory in quarantine and adds its own: the peak is not the program's");
#endif
    QFETCH(QString, command);
    QStringList arguments { command, m_images };
    if (command == QLatin1String("dedupe"))
        arguments << QStringLiteral("--no-cache");
    const Measured run = run_measured(m_dir.path(), arguments);
    qInfo("%s: peak resident memory %lld MB", qPrintable(command), run.peak_bytes / 1000000);
    QVERIFY2(run.code == 0 || run.code == 1, qPrintable(run.err));
    QVERIFY2(run.peak_bytes > 0 && run.peak_bytes < kPeakLimitBytes,
        qPrintable(QStringLiteral("peak %1 bytes").arg(run.peak_bytes)));

    if (command == QLatin1String("dedupe")) {
        // The ordinary pair is found; the four bombs, all alike, are fingerprinted too.
        QVERIFY2(run.out.contains(m_images + QStringLiteral("/picture.png")), qPrintable(run.out));
        QVERIFY(run.out.contains(m_images + QStringLiteral("/picture small.png")));
        for (const QString &bomb : std::as_const(m_bombs))
            QVERIFY2(run.out.contains(bomb), qPrintable(run.out));
    } else {
        // The page is read; each bomb is named as too large, without a word on language data.
        QVERIFY2(run.out.contains(QStringLiteral("发票 No.2024-001 合计")), qPrintable(run.out));
        for (const QString &bomb : std::as_const(m_bombs)) {
            const QString line
                = QStringLiteral("识别 %1 里的文字失败了: 图片太大").arg(QFileInfo(bomb).fileName());
            QVERIFY2(run.err.contains(line), qPrintable(run.err));
        }
        QVERIFY(!run.err.contains(QStringLiteral("语言数据包")));
    }
}

QTEST_MAIN(TestCliMemory)
#include "tst_cli_memory.moc"
