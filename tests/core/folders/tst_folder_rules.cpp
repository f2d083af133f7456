// The folder rules: path comparison and nesting in both path styles, the single add, the
// drop, the box rule, the restore plan, the real folder check and the media scan.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

#include <unistd.h>

#include "core/base/config_manager.h"
#include "core/folders/FolderRules.h"

Q_DECLARE_METATYPE(PathStyle)
Q_DECLARE_METATYPE(FolderAccess::Kind)
Q_DECLARE_METATYPE(FolderRules::AddDecision::Kind)
Q_DECLARE_METATYPE(FolderRules::DropDecision::Kind)
Q_DECLARE_METATYPE(FolderRules::TickDecision::Kind)
Q_DECLARE_METATYPE(QList<FolderCard>)

using namespace FolderRules;

namespace {

// Short aliases keep each data row on one line; every row names the path style its paths are
// judged under.
constexpr PathStyle Win = PathStyle::Windows;
constexpr PathStyle Posix = PathStyle::Posix;

// Builds a QString from a UTF-8 literal, so rows can hold non-ASCII folder names and the expected
// message texts byte for byte.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Makes a stored folder entry from a literal path and its include-subfolders box. The path is not
// normalised here, so rows can check that the rules normalise stored paths themselves.
FolderCard card(const char *path, bool include_sub)
{
    return FolderCard { s(path), include_sub };
}

// Returns a probe that ignores the path it receives and reports the same kind and error text on
// every call. Rules tests get a fixed access outcome this way without touching the disk.
FolderProbe answer(FolderAccess::Kind kind, const QString &error = QString())
{
    return [kind, error](const QString &) { return FolderAccess { kind, error }; };
}

// Maps each access kind to the word that --probe mode prints. The permission test compares the
// child's output with "permission-denied", so that word must stay in step with this mapping.
const char *kind_name(FolderAccess::Kind kind)
{
    switch (kind) {
    case FolderAccess::Kind::Ok:
        return "ok";
    case FolderAccess::Kind::Missing:
        return "missing";
    case FolderAccess::Kind::NotFolder:
        return "not-folder";
    case FolderAccess::Kind::PermissionDenied:
        return "permission-denied";
    case FolderAccess::Kind::Error:
        return "error";
    }
    // Reached only for a value outside the enumerators, because every enumerator returns above.
    return "?";
}

// Creates or truncates the file and writes the given bytes, one byte by default. It returns false
// if opening fails or fewer bytes were written, so callers can wrap it in QVERIFY.
bool write_file(const QString &path, const QByteArray &content = QByteArray("x"))
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Each private slot is one test. A slot named X_data fills the table that X then runs once per
// row.
class TestFolderRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void normalize_data();
    void normalize();
    void pathsEqual_data();
    void pathsEqual();
    void isSubpath_data();
    void isSubpath();
    void names_data();
    void names();
    void storeAgreesOnHostPaths_data();
    void storeAgreesOnHostPaths();

    void singleAdd_data();
    void singleAdd();
    void singleAddReCheckAfterClearingParent();

    void drop_data();
    void drop();
    void dropNestedFoldersTogether_data();
    void dropNestedFoldersTogether();
    void dropReport();

    void tick_data();
    void tick();
    void tickNotices();

    void restorePlan_data();
    void restorePlan();

    void probeFolder();
    void probeRefusedForUnprivilegedUser();

    void mediaScanByExtension();
    void mediaScanAsksContentForUnknownExtensions();
    void mediaScanLooksAtAtMost200Entries();
    void mediaScanDoesNotCountFailedChecks();
    void mediaScanRealContent();
};

// Windows style turns slashes into backslashes and drops ".", empty parts and trailing separators.
// It keeps case and keeps a bare drive root as "D:\". Posix style treats a backslash as an
// ordinary name character.
void TestFolderRules::normalize_data()
{
    QTest::addColumn<PathStyle>("style");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("win slashes and trailing separator") << Win << s("C:/Photos/") << s("C:\\Photos");
    QTest::newRow("win dot and dot-dot") << Win << s("c:\\photos\\.\\2024\\..\\") << s("c:\\photos");
    QTest::newRow("win doubled separators") << Win << s("D:\\\\a//b") << s("D:\\a\\b");
    QTest::newRow("win drive root") << Win << s("D:\\") << s("D:\\");
    QTest::newRow("win drive root with slash") << Win << s("D:/") << s("D:\\");
    // A dot-dot cannot climb above a root: "D:\..\x" becomes "D:\x". In a relative path it
    // survives instead, so "a/../../b" cancels "a", keeps one "..", and gives "../b".
    QTest::newRow("win dot-dot above the root") << Win << s("D:\\..\\x") << s("D:\\x");
    QTest::newRow("win case kept") << Win << s("D:\\Fotos\\Ürlaub") << s("D:\\Fotos\\Ürlaub");
    // The leading double backslash of a network share must survive, while the doubled one inside
    // "a\\b" collapses to one.
    QTest::newRow("win network share")
        << Win << s("\\\\server\\share\\a\\\\b\\") << s("\\\\server\\share\\a\\b");
    QTest::newRow("posix") << Posix << s("/data//Photos/./2024/../") << s("/data/Photos");
    QTest::newRow("posix root") << Posix << s("/") << s("/");
    QTest::newRow("posix dot-dot above the root") << Posix << s("/../data") << s("/data");
    QTest::newRow("posix backslash is a name character") << Posix << s("/data/a\\b") << s("/data/a\\b");
    QTest::newRow("posix case kept") << Posix << s("/data/Photos") << s("/data/Photos");
    QTest::newRow("posix relative stays relative") << Posix << s("a/../../b") << s("../b");
    // Names that only begin with dots, such as ".hidden", "..x" and "...", are ordinary names and
    // must not be treated as "." or "..".
    QTest::newRow("posix names that begin with dots")
        << Posix << s("/data/.hidden/..x/...") << s("/data/.hidden/..x/...");
    QTest::newRow("posix dot at the end") << Posix << s("/data/Photos/.") << s("/data/Photos");
    QTest::newRow("posix dot-dot at the end") << Posix << s("/data/Photos/..") << s("/data");
    QTest::newRow("posix doubled separator at the start") << Posix << s("//data") << s("/data");
    QTest::newRow("posix relative dot") << Posix << s(".") << s(".");
}

// The second compare requires the expected form to be a fixed point: normalising an already normal
// path must leave it unchanged.
void TestFolderRules::normalize()
{
    QFETCH(PathStyle, style);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(FolderRules::normalize(path, style), expected);
    QCOMPARE(FolderRules::normalize(expected, style), expected);
}

// Windows comparison ignores case and separator style. Posix comparison is exact after
// normalising. An empty path equals nothing, not even another empty path, so empty entries never
// match anything.
void TestFolderRules::pathsEqual_data()
{
    QTest::addColumn<PathStyle>("style");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("win case and separators") << Win << s("C:\\Photos") << s("c:/photos/") << true;
    QTest::newRow("win other drive") << Win << s("C:\\Photos") << s("D:\\Photos") << false;
    // "Photos2" shares the text prefix "Photos" but is a different folder, so equality cannot be a
    // prefix test.
    QTest::newRow("win prefix only") << Win << s("D:\\Photos2") << s("D:\\Photos") << false;
    QTest::newRow("win dot-dot") << Win << s("D:\\Photos\\x\\..") << s("d:\\PHOTOS") << true;
    QTest::newRow("posix case differs") << Posix << s("/data/Photos") << s("/data/photos") << false;
    QTest::newRow("posix trailing separator") << Posix << s("/data/Photos/") << s("/data/Photos") << true;
    QTest::newRow("posix backslashes are not separators")
        << Posix << s("/data/a\\b") << s("/data/a/b") << false;
    QTest::newRow("empty is no path") << Posix << QString() << QString() << false;
    QTest::newRow("empty against a path") << Win << QString() << s("C:\\") << false;
}

// Each row is checked in both argument orders, which requires same_path to be symmetric.
void TestFolderRules::pathsEqual()
{
    QFETCH(PathStyle, style);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);
    QCOMPARE(Paths::same_path(a, b, style), equal);
    QCOMPARE(Paths::same_path(b, a, style), equal);
}

// A path lies within a parent only at a separator boundary, so "Photos2" is a sibling of "Photos",
// not a child. A root holds every path on its drive, and a path counts as within itself. An empty
// path or an empty parent is never within anything.
void TestFolderRules::isSubpath_data()
{
    QTest::addColumn<PathStyle>("style");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<bool>("within");

    QTest::newRow("win sibling with a longer name") << Win << s("D:\\Photos2") << s("D:\\Photos") << false;
    QTest::newRow("win child") << Win << s("D:\\Photos\\2024") << s("D:\\Photos") << true;
    QTest::newRow("win child in other case and slashes")
        << Win << s("d:/photos/2024/") << s("D:\\Photos") << true;
    QTest::newRow("win drive root holds everything") << Win << s("D:\\x") << s("D:\\") << true;
    QTest::newRow("win drive root holds deep folders") << Win << s("D:\\x\\y\\z") << s("d:/") << true;
    QTest::newRow("win other drive") << Win << s("C:\\x") << s("D:\\") << false;
    QTest::newRow("win itself") << Win << s("D:\\Photos") << s("d:\\photos\\") << true;
    QTest::newRow("win parent is not within its child")
        << Win << s("D:\\Photos") << s("D:\\Photos\\2024") << false;
    QTest::newRow("posix case differs") << Posix << s("/data/photos/x") << s("/data/Photos") << false;
    QTest::newRow("posix child") << Posix << s("/data/Photos/x") << s("/data/Photos/") << true;
    QTest::newRow("posix sibling with a longer name")
        << Posix << s("/data/Photos2") << s("/data/Photos") << false;
    QTest::newRow("posix root holds everything") << Posix << s("/data") << s("/") << true;
    QTest::newRow("empty path") << Posix << QString() << s("/") << false;
    QTest::newRow("empty parent") << Posix << s("/x") << QString() << false;
}

// is_at_or_below is not symmetric (a parent is not within its child), so only the given order is
// checked.
void TestFolderRules::isSubpath()
{
    QFETCH(PathStyle, style);
    QFETCH(QString, path);
    QFETCH(QString, parent);
    QFETCH(bool, within);
    QCOMPARE(Paths::is_at_or_below(path, parent, style), within);
}

// A root has no last component, so last_component gives an empty string for it. display_name falls
// back to the normalised root itself; for example, "D:/" shows as "D:\".
void TestFolderRules::names_data()
{
    QTest::addColumn<PathStyle>("style");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("display");

    QTest::newRow("win folder") << Win << s("D:\\Photos\\2024\\") << s("2024") << s("2024");
    QTest::newRow("win drive root") << Win << s("D:/") << QString() << s("D:\\");
    QTest::newRow("posix folder") << Posix << s("/data/照片") << s("照片") << s("照片");
    QTest::newRow("posix root") << Posix << s("/") << QString() << s("/");
}

void TestFolderRules::names()
{
    QFETCH(PathStyle, style);
    QFETCH(QString, path);
    QFETCH(QString, last);
    QFETCH(QString, display);
    QCOMPARE(last_component(path, style), last);
    QCOMPARE(display_name(path, style), display);
}

void TestFolderRules::storeAgreesOnHostPaths_data()
{
    QTest::addColumn<QString>("path");
    // Paths the folder dialog and a drop deliver, in the host's form.
    QTest::newRow("clean") << s("/data/Photos");
    QTest::newRow("trailing separator") << s("/data/Photos/");
    QTest::newRow("doubled separators and dots") << s("/data//Photos/./2024/../x");
    QTest::newRow("root") << s("/");
    QTest::newRow("non-ASCII") << s("/数据/照片 2024/");
}

void TestFolderRules::storeAgreesOnHostPaths()
{
    // The page finds its folders in the store by their normalised text, so both must
    // normalise alike.
    QFETCH(QString, path);
    // A fresh temporary directory gives the store its own config and cache files, so no folders
    // from an earlier run are present. The added folder is expected as the last entry of
    // get_folders().
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ConfigManager store(
        dir.filePath(QStringLiteral("config.json")), dir.filePath(QStringLiteral("cache.json")));
    QVERIFY(store.add_folder(path));
    // The expected text uses host_path_style(), the style the store is compared in. On a Posix
    // host, "/data//Photos/./2024/../x" should be stored as "/data/Photos/x".
    QCOMPARE(store.get_folders().last().path, FolderRules::normalize(path, host_path_style()));
}

// Each row gives the existing cards, the path being added and what the probe reports. It then
// gives the expected decision kind, the index of the card that caused it (-1 if none) and the
// notice's title, text and informative line. An empty title means add_notice must return no
// notice.
void TestFolderRules::singleAdd_data()
{
    using Kind = AddDecision::Kind;
    QTest::addColumn<PathStyle>("style");
    QTest::addColumn<QList<FolderCard>>("cards");
    QTest::addColumn<QString>("path");
    QTest::addColumn<FolderAccess::Kind>("access");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("card");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");

    const QList<FolderCard> none;
    const QList<FolderCard> photos_ticked = { card("D:\\Photos", true) };
    const QList<FolderCard> photos_clear = { card("D:\\Photos", false) };
    const QList<FolderCard> child_ticked = { card("D:\\Photos\\2024", true) };
    const QList<FolderCard> child_clear = { card("D:\\Photos\\2024", false) };
    const auto ok = FolderAccess::Kind::Ok;

    // The notice text embeds the normalised path between blank lines: "D:/Gone/" appears as
    // "D:\Gone".
    QTest::newRow("missing") << Win << none << s("D:/Gone/") << FolderAccess::Kind::Missing << Kind::Missing
                             << -1 << s("路径不存在")
                             << s("文件夹路径不存在:\n\nD:\\Gone\n\n请确认文件夹位置没有被移动或删除。")
                             << QString();
    QTest::newRow("not a folder") << Win << none << s("D:\\a.jpg") << FolderAccess::Kind::NotFolder
                                  << Kind::NotFolder << -1 << s("不是文件夹")
                                  << s("选择的路径不是一个文件夹:\n\nD:\\a.jpg\n\n请选择一个有效的文件夹。")
                                  << QString();
    QTest::newRow("permission")
        << Posix << none << s("/srv/locked") << FolderAccess::Kind::PermissionDenied << Kind::PermissionDenied
        << -1 << s("无访问权限")
        << s("没有足够的权限访问文件夹:\n\n/srv/locked\n\n请确保您拥有访问该文件夹的权限。") << QString();
    // The Error kind carries the probe's error text into the message; singleAdd always supplies
    // "Input/output error".
    QTest::newRow("listing error") << Posix << none << s("/mnt/bad") << FolderAccess::Kind::Error
                                   << Kind::AccessError << -1 << s("访问错误")
                                   << s("访问文件夹时发生错误:\n\n/mnt/bad\n\n错误信息: Input/output error")
                                   << QString();
    // The match is card 0, yet the notice quotes the name and path of what was added ("photos",
    // "d:\photos"), not the stored "Photos".
    QTest::newRow("already added, other case")
        << Win << photos_ticked << s("d:/photos/") << ok << Kind::AlreadyAdded << 0 << s("路径已存在")
        << s("文件夹 'photos' 已经添加:\n\nd:\\photos\n\n无需重复添加相同的文件夹。") << QString();
    // A parent blocks the add only when its box is ticked; the next row shows that a clear parent
    // lets the child in.
    QTest::newRow("parent includes subfolders")
        << Win << photos_ticked << s("D:\\Photos\\2024") << ok << Kind::ParentConflict << 0 << s("路径冲突")
        << s("该文件夹是 'Photos' 的子目录，且 'Photos' 包含子文件夹") << s("您可以选择以下操作：");
    QTest::newRow("parent with a clear box") << Win << photos_clear << s("D:\\Photos\\2024") << ok
                                             << Kind::Add << -1 << QString() << QString() << QString();
    // A child with a ticked box blocks adding its parent, but a child with a clear box does not,
    // as the following row shows.
    QTest::newRow("child includes subfolders")
        << Win << child_ticked << s("D:\\Photos") << ok << Kind::ChildConflict << 0 << s("路径冲突")
        << s("'2024' 是该文件夹的子目录，且 '2024' 已选择包含子文件夹\n\n请先取消勾选 '2024' "
             "的'包含子文件夹'选项，再添加该文件夹。")
        << QString();
    QTest::newRow("child with a clear box does not stop the add")
        << Win << child_clear << s("D:\\Photos") << ok << Kind::Add << -1 << QString() << QString()
        << QString();
    QTest::newRow("sibling with a longer name") << Win << photos_ticked << s("D:\\Photos2") << ok << Kind::Add
                                                << -1 << QString() << QString() << QString();
    // With cards E:\x and D:\, the conflict is card 1, the drive root. Its last component is
    // empty, so the quoted name in the text is empty.
    QTest::newRow("drive root includes subfolders")
        << Win << QList<FolderCard> { card("E:\\x", true), card("D:\\", true) } << s("D:\\Photos") << ok
        << Kind::ParentConflict << 1 << s("路径冲突") << s("该文件夹是 '' 的子目录，且 '' 包含子文件夹")
        << s("您可以选择以下操作：");
    // When one card is a child and another a parent of the new path, whichever comes first in the
    // list decides the kind. This row and the next show it by swapping the order.
    QTest::newRow("first card in list order decides: child first")
        << Win << QList<FolderCard> { card("D:\\Photos\\2024", true), card("D:\\", true) } << s("D:\\Photos")
        << ok << Kind::ChildConflict << 0 << s("路径冲突")
        << s("'2024' 是该文件夹的子目录，且 '2024' 已选择包含子文件夹\n\n请先取消勾选 '2024' "
             "的'包含子文件夹'选项，再添加该文件夹。")
        << QString();
    QTest::newRow("first card in list order decides: parent first")
        << Win << QList<FolderCard> { card("D:\\", true), card("D:\\Photos\\2024", true) } << s("D:\\Photos")
        << ok << Kind::ParentConflict << 0 << s("路径冲突") << s("该文件夹是 '' 的子目录，且 '' 包含子文件夹")
        << s("您可以选择以下操作：");
    // Card 0, the ticked root D:\, would be a ticked parent of D:\PHOTOS, yet card 1 equals the
    // path. AlreadyAdded for card 1 wins, so equality is looked for across all cards before
    // nesting.
    QTest::newRow("equal path wins over nesting")
        << Win << QList<FolderCard> { card("D:\\", true), card("D:\\Photos", false) } << s("D:\\PHOTOS") << ok
        << Kind::AlreadyAdded << 1 << s("路径已存在")
        << s("文件夹 'PHOTOS' 已经添加:\n\nD:\\PHOTOS\n\n无需重复添加相同的文件夹。") << QString();
    // Under Posix rules, "/data/photos/x" is not under "/data/Photos", so the ticked card does not
    // block it.
    QTest::newRow("posix: other case is another folder")
        << Posix << QList<FolderCard> { card("/data/Photos", true) } << s("/data/photos/x") << ok << Kind::Add
        << -1 << QString() << QString() << QString();
}

void TestFolderRules::singleAdd()
{
    QFETCH(PathStyle, style);
    QFETCH(QList<FolderCard>, cards);
    QFETCH(QString, path);
    QFETCH(FolderAccess::Kind, access);
    QFETCH(AddDecision::Kind, kind);
    QFETCH(int, card);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, informative);

    QStringList probed;
    // Records every path probed, so the test can require exactly one probe with the normalised
    // path, including rows that end in a conflict or in AlreadyAdded.
    const FolderProbe probe = [&](const QString &p) {
        probed << p;
        return FolderAccess { access, QStringLiteral("Input/output error") };
    };
    const AddDecision decision = decide_add(path, cards, probe, style);
    QCOMPARE(decision.kind, kind);
    QCOMPARE(decision.card, card);
    QCOMPARE(probed, QStringList { FolderRules::normalize(path, style) });

    // The notice is built from the decision together with the same cards and style. Add decisions
    // are expected to yield no notice.
    const std::optional<RuleNotice> shown = add_notice(decision, cards, style);
    QCOMPARE(shown.has_value(), !title.isEmpty());
    if (shown) {
        QCOMPARE(shown->title, title);
        QCOMPARE(shown->text, text);
        QCOMPARE(shown->informative, informative);
    }
}

void TestFolderRules::singleAddReCheckAfterClearingParent()
{
    // Clearing the first parent's box and asking again finds the next conflict afresh.
    QList<FolderCard> cards = { card("D:\\Photos", true), card("D:\\Photos\\2024\\Trip", true) };
    const FolderProbe ok = answer(FolderAccess::Kind::Ok);

    // Trace: with Photos ticked, 2024 lies under card 0, giving ParentConflict with card 0.
    // Clearing card 0 leaves Trip ticked and below 2024, giving ChildConflict with card 1.
    // Clearing that too leaves nothing in the way, giving Add.
    AddDecision first = decide_add(s("D:\\Photos\\2024"), cards, ok, Win);
    QCOMPARE(first.kind, AddDecision::Kind::ParentConflict);
    QCOMPARE(first.card, 0);

    cards[0].include_sub = false;
    AddDecision second = decide_add(s("D:\\Photos\\2024"), cards, ok, Win);
    QCOMPARE(second.kind, AddDecision::Kind::ChildConflict);
    QCOMPARE(second.card, 1);

    cards[1].include_sub = false;
    QCOMPARE(decide_add(s("D:\\Photos\\2024"), cards, ok, Win).kind, AddDecision::Kind::Add);
}

// Drops yield a kind and a reason instead of a notice. Missing and NotFolder share one skip
// reason, PermissionDenied has its own, and Error alone is a failure whose reason is the probe's
// text.
void TestFolderRules::drop_data()
{
    using Kind = DropDecision::Kind;
    QTest::addColumn<PathStyle>("style");
    QTest::addColumn<QList<FolderCard>>("cards");
    QTest::addColumn<QString>("path");
    QTest::addColumn<FolderAccess::Kind>("access");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("reason");

    const auto ok = FolderAccess::Kind::Ok;
    QTest::newRow("new folder") << Win << QList<FolderCard> { card("D:\\Photos", true) } << s("D:\\Photos2")
                                << ok << Kind::Add << QString();
    QTest::newRow("gone") << Posix << QList<FolderCard> {} << s("/x") << FolderAccess::Kind::Missing
                          << Kind::Skip << s("路径不存在或不是文件夹");
    QTest::newRow("not a folder") << Posix << QList<FolderCard> {} << s("/x") << FolderAccess::Kind::NotFolder
                                  << Kind::Skip << s("路径不存在或不是文件夹");
    QTest::newRow("permission") << Posix << QList<FolderCard> {} << s("/x")
                                << FolderAccess::Kind::PermissionDenied << Kind::Skip << s("无访问权限");
    QTest::newRow("other listing failure")
        << Posix << QList<FolderCard> {} << s("/x") << FolderAccess::Kind::Error << Kind::Fail
        << s("Input/output error");
    // A drop equal to an existing card is skipped whatever that card's box. Nesting blocks only
    // when the other card's box is ticked.
    QTest::newRow("equal") << Win << QList<FolderCard> { card("D:\\Photos", false) } << s("d:/photos") << ok
                           << Kind::Skip << s("已存在相同路径");
    QTest::newRow("inside a parent that includes subfolders")
        << Win << QList<FolderCard> { card("D:\\Photos", true) } << s("D:\\Photos\\2024") << ok << Kind::Skip
        << s("是已添加文件夹 'Photos' 的子目录且父目录已勾选包含子文件夹");
    QTest::newRow("never offered inside a parent: but a clear parent lets it in")
        << Win << QList<FolderCard> { card("D:\\Photos", false) } << s("D:\\Photos\\2024") << ok << Kind::Add
        << QString();
    QTest::newRow("holds a child that includes subfolders")
        << Win << QList<FolderCard> { card("D:\\Photos\\2024", true) } << s("D:\\Photos") << ok << Kind::Skip
        << s("包含已添加文件夹 '2024' 且子目录已勾选包含子文件夹");
    QTest::newRow("holds a child with a clear box")
        << Win << QList<FolderCard> { card("D:\\Photos\\2024", false) } << s("D:\\Photos") << ok << Kind::Add
        << QString();
}

void TestFolderRules::drop()
{
    QFETCH(PathStyle, style);
    QFETCH(QList<FolderCard>, cards);
    QFETCH(QString, path);
    QFETCH(FolderAccess::Kind, access);
    QFETCH(DropDecision::Kind, kind);
    QFETCH(QString, reason);

    // Every row gets the same error text, but only Error rows should surface it. The decision also
    // carries the normalised path, checked for skips and failures too.
    const DropDecision decision = decide_drop(path, cards, answer(access, s("Input/output error")), style);
    QCOMPARE(decision.kind, kind);
    QCOMPARE(decision.reason, reason);
    QCOMPARE(decision.path, FolderRules::normalize(path, style));
}

void TestFolderRules::dropNestedFoldersTogether_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("reason");

    QTest::newRow("parent first") << QStringList { s("D:\\Photos"), s("D:\\Photos\\2024") }
                                  << s("是已添加文件夹 'Photos' 的子目录且父目录已勾选包含子文件夹");
    QTest::newRow("child first") << QStringList { s("D:\\Photos\\2024"), s("D:\\Photos") }
                                 << s("包含已添加文件夹 '2024' 且子目录已勾选包含子文件夹");
}

void TestFolderRules::dropNestedFoldersTogether()
{
    QFETCH(QStringList, dropped);
    QFETCH(QString, reason);

    // Cards made earlier in the same drop count like any other (new cards start ticked).
    QList<FolderCard> cards;
    const FolderProbe ok = answer(FolderAccess::Kind::Ok);
    const DropDecision first = decide_drop(dropped[0], cards, ok, Win);
    QCOMPARE(first.kind, DropDecision::Kind::Add);
    // Appending the first result as a ticked card mimics what happens between items of one drop.
    // Without it, the second item would be compared with an empty list and added.
    cards << FolderCard { first.path, true };
    const DropDecision second = decide_drop(dropped[1], cards, ok, Win);
    QCOMPARE(second.kind, DropDecision::Kind::Skip);
    QCOMPARE(second.reason, reason);
}

// summary_text writes one newline-terminated line per non-empty group. detail_lines lists added
// entries as name and path, then skipped entries as name and reason; the added and skipped groups
// each end in an empty line.
void TestFolderRules::dropReport()
{
    DropReport report;
    QVERIFY(report.empty());
    report.added << DropDecision { DropDecision::Kind::Add, s("/d/A"), s("A"), {} }
                 << DropDecision { DropDecision::Kind::Add, s("/d/B"), s("B"), {} };
    report.skipped << DropDecision { DropDecision::Kind::Skip, s("/d/C"), s("C"), s("已存在相同路径") };
    QCOMPARE(report.summary_text(), s("成功添加 2 个文件夹\n跳过 1 个文件夹\n"));
    QCOMPARE(report.detail_lines(),
        (QStringList { s("  已添加: A (/d/A)"), s("  已添加: B (/d/B)"), QString(), s("  C - 已存在相同路径"),
            QString() }));

    // With no added entries, the added block and its empty line disappear. The failed block
    // follows the skipped block's empty line and has no trailing empty line of its own.
    report.added.clear();
    report.failed << DropDecision { DropDecision::Kind::Fail, s("/d/E"), s("E"), s("Input/output error") };
    QCOMPARE(report.summary_text(), s("跳过 1 个文件夹\n1 个文件夹添加失败\n"));
    QCOMPARE(report.detail_lines(),
        (QStringList { s("  C - 已存在相同路径"), QString(), s("  已跳过: E - Input/output error") }));
}

// Ticking card `ticked` is refused if a ticked card holds it (ParentConflict) or if it holds any
// other card, ticked or not (ChildConflict). `other` is that card's index, or -1 when allowed.
void TestFolderRules::tick_data()
{
    using Kind = TickDecision::Kind;
    QTest::addColumn<PathStyle>("style");
    QTest::addColumn<QList<FolderCard>>("cards");
    QTest::addColumn<int>("ticked");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("other");

    QTest::newRow("no other card") << Win << QList<FolderCard> { card("D:\\A", false) } << 0 << Kind::Allow
                                   << -1;
    QTest::newRow("inside a parent that includes subfolders")
        << Win << QList<FolderCard> { card("D:\\Photos", true), card("d:/photos/2024", false) } << 1
        << Kind::ParentConflict << 0;
    QTest::newRow("inside a parent with a clear box")
        << Win << QList<FolderCard> { card("D:\\Photos", false), card("D:\\Photos\\2024", false) } << 1
        << Kind::Allow << -1;
    // Unlike add and drop, ticking a parent is refused even when the child's box is clear, because
    // a ticked parent would cover the child.
    QTest::newRow("holds a child, whatever the child's box")
        << Win << QList<FolderCard> { card("D:\\Photos\\2024", false), card("D:\\Photos", false) } << 1
        << Kind::ChildConflict << 0;
    QTest::newRow("holds a ticked child") << Win
                                          << QList<FolderCard> { card("D:\\X", false),
                                                 card("D:\\Photos\\2024", true), card("D:\\Photos", false) }
                                          << 2 << Kind::ChildConflict << 1;
    // Card 0 (D:\Photos\2024\x) is a child of card 2 and comes before card 1, the ticked root D:\.
    // The result is therefore ChildConflict with card 0, not ParentConflict with card 1.
    QTest::newRow("first in list order decides") << Win
                                                 << QList<FolderCard> { card("D:\\Photos\\2024\\x", false),
                                                        card("D:\\", true), card("D:\\Photos", false) }
                                                 << 2 << Kind::ChildConflict << 0;
    QTest::newRow("sibling with a longer name")
        << Win << QList<FolderCard> { card("D:\\Photos", true), card("D:\\Photos2", false) } << 1
        << Kind::Allow << -1;
    QTest::newRow("posix: other case is another folder")
        << Posix << QList<FolderCard> { card("/data/Photos", true), card("/data/photos/x", false) } << 1
        << Kind::Allow << -1;
}

void TestFolderRules::tick()
{
    QFETCH(PathStyle, style);
    QFETCH(QList<FolderCard>, cards);
    QFETCH(int, ticked);
    QFETCH(TickDecision::Kind, kind);
    QFETCH(int, other);

    const TickDecision decision = decide_tick(ticked, cards, style);
    QCOMPARE(decision.kind, kind);
    QCOMPARE(decision.other, other);
    // A notice is expected exactly when the decision is not Allow.
    QCOMPARE(tick_notice(decision, ticked, cards, style).has_value(), kind != TickDecision::Kind::Allow);
}

// In the parent case, both cards are named by their last components in the informative line. In
// the child case, the names go into the main text, and that notice is shown at Warning level.
void TestFolderRules::tickNotices()
{
    const QList<FolderCard> cards = { card("D:\\Photos", true), card("D:\\Photos\\2024", false) };
    const std::optional<RuleNotice> parent = tick_notice(decide_tick(1, cards, Win), 1, cards, Win);
    QVERIFY(parent);
    QCOMPARE(parent->title, s("操作不允许"));
    QCOMPARE(parent->text, s("操作被阻止！\n\n您要勾选的文件夹是其他已勾选包含子文件夹的路径的子目录。"));
    QCOMPARE(parent->informative, s("• 父路径: Photos\n• 当前路径: 2024"));

    const std::optional<RuleNotice> child = tick_notice(decide_tick(0, cards, Win), 0, cards, Win);
    QVERIFY(child);
    QCOMPARE(child->level, RuleNotice::Level::Warning);
    QCOMPARE(child->title, s("操作不允许"));
    QCOMPARE(child->text,
        s("操作被阻止！\n\n您不能勾选此选项，因为该路径包含其他已添加的路径:\n\n"
          "• 子路径: 2024\n• 当前路径: Photos\n\n为了避免文件处理冲突，请先移除子路径。"));
}

// `existing` is the set of path texts the existence check accepts. `restore` lists the indices of
// stored entries to bring back. `invalid` lists the normalised paths of entries that fail the
// check.
void TestFolderRules::restorePlan_data()
{
    QTest::addColumn<PathStyle>("style");
    QTest::addColumn<QList<FolderCard>>("stored");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QList<int>>("restore");
    QTest::addColumn<QStringList>("invalid");

    // c:\photos exists too, but it equals entry 0 under Windows rules, so only index 0 is
    // restored. C:/Gone/ is reported in its normal form C:\Gone.
    QTest::newRow("windows: entries equal but for case give one card")
        << Win
        << QList<FolderCard> { card("C:\\Photos", true), card("c:\\photos", false), card("C:/Gone/", true) }
        << QStringList { s("C:\\Photos"), s("c:\\photos") } << QList<int> { 0 }
        << QStringList { s("C:\\Gone") };
    QTest::newRow("posix: entries that differ in case are two folders")
        << Posix << QList<FolderCard> { card("/data/Photos", true), card("/data/photos", false) }
        << QStringList { s("/data/Photos"), s("/data/photos") } << QList<int> { 0, 1 } << QStringList {};
    // Nesting is not checked on restore: both /d and /d/x come back although both are ticked.
    // "/d/x/" is found only because the check is given the normalised "/d/x".
    QTest::newRow("nested folders are restored as stored")
        << Posix << QList<FolderCard> { card("/d", true), card("/d/x/", true) }
        << QStringList { s("/d"), s("/d/x") } << QList<int> { 0, 1 } << QStringList {};
    // Missing entries are not merged: two identical gone entries yield two invalid paths.
    QTest::newRow("every gone entry counts")
        << Posix << QList<FolderCard> { card("/gone", true), card("/gone", true) } << QStringList {}
        << QList<int> {} << QStringList { s("/gone"), s("/gone") };
}

void TestFolderRules::restorePlan()
{
    QFETCH(PathStyle, style);
    QFETCH(QList<FolderCard>, stored);
    QFETCH(QStringList, existing);
    QFETCH(QList<int>, restore);
    QFETCH(QStringList, invalid);

    const RestorePlan plan = plan_restore(
        stored, [&](const QString &path) { return existing.contains(path); }, style);
    QCOMPARE(plan.restore, restore);
    QCOMPARE(plan.invalid, invalid);
    // restore_notice takes only a count and embeds it in its text, so this compare does not depend
    // on the row.
    QCOMPARE(restore_notice(3).text,
        s("检测到 3 个文件夹路径无效（可能已被移动或删除），\n\n这些路径已从配置中自动移除。"));
}

// A symlink to a folder is accepted like the folder itself, a regular file is NotFolder, and an
// absent name is Missing.
void TestFolderRules::probeFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(write_file(dir.filePath(QStringLiteral("file.jpg"))));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("folder")), dir.filePath(QStringLiteral("link"))));

    QCOMPARE(probe_folder(dir.filePath(QStringLiteral("folder"))).kind, FolderAccess::Kind::Ok);
    QCOMPARE(probe_folder(dir.filePath(QStringLiteral("link"))).kind, FolderAccess::Kind::Ok);
    QCOMPARE(probe_folder(dir.filePath(QStringLiteral("file.jpg"))).kind, FolderAccess::Kind::NotFolder);
    QCOMPARE(probe_folder(dir.filePath(QStringLiteral("gone"))).kind, FolderAccess::Kind::Missing);
}

// The temporary directory is opened to others for reading and searching, so an unprivileged user
// can reach `locked`. `locked` itself gets no permissions at all, so checking it as that user must
// be refused.
void TestFolderRules::probeRefusedForUnprivilegedUser()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString locked = dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    QVERIFY(QFile::setPermissions(dir.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));

    QProcess child;
    if (::geteuid() == 0) {
        // Root lists any folder; the check runs in a child that dropped to nobody.
        child.start(QStringLiteral("setpriv"),
            { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                QStringLiteral("--probe"), locked });
    } else {
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--probe"), locked });
    }
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForFinished());
    // Owner permissions are restored before any skip or compare, so the temporary directory's
    // recursive removal can enter `locked`.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Exit codes 126 and 127 conventionally mean a command could not be run or was not found.
    // Together with a setpriv complaint on stderr, they mark an environment where the test is
    // skipped rather than failed.
    if (child.exitCode() == 126 || child.exitCode() == 127
        || child.readAllStandardError().contains("setpriv"))
        QSKIP("cannot drop to an unprivileged user here (setpriv refused), so no folder can be refused");
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("permission-denied"));
}

// The detector counts its calls and says no to everything, so a true result can come only from the
// extension: upper-case ".MOV" counts and ".txt" does not.
void TestFolderRules::mediaScanByExtension()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QVERIFY(write_file(dir.filePath(QStringLiteral("sub/deep.jpg"))));
    QVERIFY(write_file(dir.filePath(QStringLiteral("notes.txt"))));

    int asked = 0;
    const MediaDetector never = [&](const QString &) {
        ++asked;
        return std::optional<MediaTypeRecord>(MediaTypeRecord {});
    };
    // Subfolders are not entered.
    QVERIFY(!has_media_files(dir.path(), never));
    // asked is 1 because notes.txt goes to the detector, while the folder sub is neither entered
    // nor handed to the detector.
    QCOMPARE(asked, 1);

    QVERIFY(write_file(dir.filePath(QStringLiteral("CLIP.MOV"))));
    QVERIFY(has_media_files(dir.path(), never));
}

void TestFolderRules::mediaScanAsksContentForUnknownExtensions()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A name that is only a leading dot has no extension.
    QVERIFY(write_file(dir.filePath(QStringLiteral(".jpg"))));
    QVERIFY(write_file(dir.filePath(QStringLiteral("photo.dat"))));

    QStringList asked;
    // Only photo.dat is reported as media, and ".jpg" has no extension to match. The true result
    // therefore has to come from the content check of photo.dat.
    const MediaDetector photo_dat_is_media = [&](const QString &path) {
        asked << QFileInfo(path).fileName();
        MediaTypeRecord record;
        record.valid = path.endsWith(QLatin1String("photo.dat"));
        return std::optional<MediaTypeRecord>(record);
    };
    QVERIFY(has_media_files(dir.path(), photo_dat_is_media));
    QVERIFY(asked.contains(QStringLiteral("photo.dat")));
}

// 240 files of an unknown extension and 20 folders make 260 entries. The scan stops after 200
// entries. Up to 20 of those may be folders, which are not passed to the detector, so between 180
// and 200 calls are expected.
void TestFolderRules::mediaScanLooksAtAtMost200Entries()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (int i = 0; i < 240; ++i)
        QVERIFY(write_file(dir.filePath(QStringLiteral("f%1.dat").arg(i))));
    for (int i = 0; i < 20; ++i)
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("d%1").arg(i)));

    int asked = 0;
    const MediaDetector none = [&](const QString &) {
        ++asked;
        return std::optional<MediaTypeRecord>(MediaTypeRecord {});
    };
    QVERIFY(!has_media_files(dir.path(), none));
    // 200 entries in all, folders among them.
    QVERIFY(asked <= 200);
    QVERIFY(asked >= 180);
}

// A detector returning no value is a failed check. Failed checks do not count toward the 200-entry
// limit, so all 230 files are asked.
void TestFolderRules::mediaScanDoesNotCountFailedChecks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (int i = 0; i < 230; ++i)
        QVERIFY(write_file(dir.filePath(QStringLiteral("f%1.dat").arg(i))));

    int asked = 0;
    const MediaDetector failing = [&](const QString &) {
        ++asked;
        return std::optional<MediaTypeRecord>();
    };
    QVERIFY(!has_media_files(dir.path(), failing));
    QCOMPARE(asked, 230);
}

// A sample JPEG from the media directory is copied under a name without an extension, so only
// content detection can find it. After it is removed, the plain text file alone must yield false.
void TestFolderRules::mediaScanRealContent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::copy(
        QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"), dir.filePath(QStringLiteral("IMG_0001"))));
    QVERIFY(write_file(dir.filePath(QStringLiteral("readme.txt")), "plain text, no picture"));

    const MediaDetector detect = [](const QString &path) { return detect_media_type(path); };
    QVERIFY(has_media_files(dir.path(), detect));
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("IMG_0001"))));
    QVERIFY(!has_media_files(dir.path(), detect));
}

// `--probe <path>` prints the outcome of the real folder check; the permission test runs it
// as an unprivileged user.
int main(int argc, char *argv[])
{
    // --probe mode runs before QTest sees the arguments. It prints one kind word and exits 0
    // whatever the outcome, so the parent reads the result from stdout, not from the exit code.
    if (argc == 3 && qstrcmp(argv[1], "--probe") == 0) {
        QCoreApplication app(argc, argv);
        const FolderAccess access = probe_folder(QString::fromLocal8Bit(argv[2]));
        std::printf("%s\n", kind_name(access.kind));
        return 0;
    }
    // Without --probe, the binary runs the test class under QTest, which parses the remaining
    // arguments.
    QCoreApplication app(argc, argv);
    TestFolderRules test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_folder_rules.moc"
