// Writes the page corpus of ocr.sh: COUNT A4 pages at 150 dpi (1240 x 1754 PNG), each a
// title line and about thirty lines of Chinese and English text in a CJK font, the way a
// scanned invoice or letter looks. Needs fonts-noto-cjk; runs on the offscreen platform.
//
//   make_ocr_corpus FOLDER COUNT

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTextStream>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 3) {
        QTextStream(stderr) << "usage: make_ocr_corpus FOLDER COUNT\n";
        return 2;
    }
    const QString folder = args.at(1);
    const int count = args.at(2).toInt();
    QDir().mkpath(folder);

    const QStringList chinese = {
        QStringLiteral("本公司承诺按照合同约定的时间交付全部货物"),
        QStringLiteral("请在收到发票后三十日内完成付款手续"),
        QStringLiteral("如有疑问请联系客户服务中心"),
        QStringLiteral("项目名称：办公用品采购与安装服务"),
        QStringLiteral("备注：本单据一式两份，双方各执一份"),
        QStringLiteral("上海市浦东新区世纪大道一百号"),
    };
    const QStringList english = {
        QStringLiteral("Invoice total includes shipping and handling"),
        QStringLiteral("Payment terms: net 30 days from the invoice date"),
        QStringLiteral("Order reference PO-2024-0815, customer 7731"),
        QStringLiteral("Thank you for your business and prompt payment"),
        QStringLiteral("Quantity 12 x Unit price 45.50 = 546.00"),
    };

    QFont title(QStringLiteral("Noto Sans CJK SC"));
    title.setPixelSize(44);
    title.setBold(true);
    QFont body(QStringLiteral("Noto Sans CJK SC"));
    body.setPixelSize(28);
    for (int page = 0; page < count; ++page) {
        QImage image(1240, 1754, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        painter.setFont(title);
        painter.drawText(
            100, 150, QStringLiteral("发票 No.2024-%1 合计").arg(page + 1, 3, 10, QLatin1Char('0')));
        painter.setFont(body);
        for (int line = 0; line < 30; ++line) {
            const int n = page * 7 + line;
            const QString text
                = line % 3 == 2 ? english.at(n % english.size()) : chinese.at(n % chinese.size());
            painter.drawText(100, 240 + line * 48, text);
        }
        painter.end();
        const QString name = QStringLiteral("page_%1.png").arg(page + 1, 2, 10, QLatin1Char('0'));
        if (!image.save(QDir(folder).filePath(name))) {
            QTextStream(stderr) << "cannot write " << name << '\n';
            return 1;
        }
    }
    return 0;
}
