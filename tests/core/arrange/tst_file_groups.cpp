// Which files of a folder belong together: Live Photos (with iCloud's _HEVC and _HEIC names),
// RAW+JPEG pairs, sidecars of every kind, a camera's video with its thumbnail; and what is not
// guessed: two photos sharing a name, a sidecar without its photo, a member whose leader the
// run does not plan, a thousand files of one base name.

#include "core/arrange/FileGroups.h"

#include <QtTest>

namespace {

// "leader: member, member; ...", then "unclaimed: name, ..." when any.
QString describe(const QStringList &names, const FileGroups::Grouping &grouping)
{
    // The groups are built in input order, one per file whose leads flag is set. Members are found
    // by scanning every other index whose leader_of points at that leader, so they also come out
    // in input order. Example: with leads set only at index 1 and leader_of[0] == 1, the names
    // {"IMG_1234.MOV", "IMG_1234.HEIC", "IMG_1235.HEIC"} give "IMG_1234.HEIC: IMG_1234.MOV".
    QStringList groups;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // A file that does not lead gets no group of its own. It shows up only under its leader or
        // in the unclaimed list, so an ungrouped file leaves no trace in the text.
        if (!grouping.leads[size_t(i)])
            continue;
        QStringList members;
        for (qsizetype m = 0; m < names.size(); ++m) {
            // m != i skips the leader itself, since a leader's leader_of is its own index. The
            // nested scan is quadratic, about a million steps for the thousand-file case.
            if (m != i && grouping.leader_of[size_t(m)] == i)
                members << names.at(m);
        }
        // A leader with no members would still print as "name: " with nothing after it. An
        // expected "" therefore means that no file's leads flag is set.
        groups << names.at(i) + QStringLiteral(": ") + members.join(QStringLiteral(", "));
    }
    QString text = groups.join(QStringLiteral("; "));
    // The unclaimed part is added after " | " even when no group comes before it. That gives the
    // leading " | unclaimed: b.jpg.xmp" form in the row where a sidecar names a file twice over.
    if (!grouping.unclaimed.isEmpty()) {
        QStringList unclaimed;
        for (const qsizetype i : grouping.unclaimed)
            unclaimed << names.at(i);
        text += QStringLiteral(" | unclaimed: ") + unclaimed.join(QStringLiteral(", "));
    }
    return text;
}

} // namespace

// Test slots driven by Qt: each name_data slot fills a table, and Qt runs the slot of the same
// name once per row, so groups() and content_identifiers_decide() read their columns with QFETCH.
class TestFileGroups : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void groups_data();
    void groups();
    void only_planned_files_take_part();
    void a_thousand_files_of_one_name();
    void content_identifiers_decide_data();
    void content_identifiers_decide();
    void member_tails_data();
    void member_tails();
};

// Each row is the folder's names in listing order and the describe() text expected for them. An
// empty string means nothing leads and nothing is unclaimed.
void TestFileGroups::groups_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("expected");

    // IMG_1235.HEIC has no partner, so it leads nothing and is absent from the expected text.
    QTest::newRow("Live Photo, HEIC and MOV")
        << QStringList { "IMG_1234.MOV", "IMG_1234.HEIC", "IMG_1235.HEIC" } << "IMG_1234.HEIC: IMG_1234.MOV";
    QTest::newRow("Live Photo exported by iCloud")
        << QStringList { "IMG_1234.JPG", "IMG_1234_HEVC.MOV", "IMG_2000.HEIC", "IMG_2000_HEIC.MOV" }
        << "IMG_1234.JPG: IMG_1234_HEVC.MOV; IMG_2000.HEIC: IMG_2000_HEIC.MOV";
    QTest::newRow("names match in any letter case")
        << QStringList { "img_1234.heic", "IMG_1234.mov" } << "img_1234.heic: IMG_1234.mov";
    // The RAW leads even though the JPEG comes first in the list, so leadership follows the file
    // kind, not the order.
    QTest::newRow("RAW and its JPEG")
        << QStringList { "DSC_0001.JPG", "DSC_0001.NEF" } << "DSC_0001.NEF: DSC_0001.JPG";
    QTest::newRow("RAW, JPEG and their sidecars") << QStringList {
        "DSC_0001.NEF", "DSC_0001.JPG", "DSC_0001.xmp", "DSC_0001.JPG.xmp", "DSC_0001.NEF.xmp"
    } << "DSC_0001.NEF: DSC_0001.JPG, DSC_0001.xmp, DSC_0001.JPG.xmp, DSC_0001.NEF.xmp";
    QTest::newRow("sidecars of every kind") << QStringList { "IMG_2.JPG.json", "IMG_2.aae", "IMG_2.JPG",
        "IMG_2.JPG.xmp", "IMG_2.THM" } << "IMG_2.JPG: IMG_2.JPG.json, IMG_2.aae, IMG_2.JPG.xmp, IMG_2.THM";
    QTest::newRow("a camera's video and its thumbnail")
        << QStringList { "MVI_0001.MOV", "MVI_0001.THM" } << "MVI_0001.MOV: MVI_0001.THM";
    QTest::newRow("a screenshot and a screen recording are no Live Photo")
        << QStringList { "Screen.png", "Screen.mov" } << "";
    // a.xmp fits both a.jpg and a.png, so it is unclaimed. a.png.xmp names a.png in full and
    // follows it. a.jpg gets no member and is absent.
    QTest::newRow("two photos: only the sidecar that names one follows it")
        << QStringList { "a.jpg", "a.png", "a.xmp", "a.png.xmp" } << "a.png: a.png.xmp | unclaimed: a.xmp";
    QTest::newRow("two RAWs and a JPEG: nothing is guessed")
        << QStringList { "x.nef", "x.dng", "x.jpg" } << "";
    QTest::newRow("a sidecar without its photo") << QStringList { "lonely.xmp", "other.jpg" } << "";
    QTest::newRow("a sidecar naming a file that is not there") << QStringList { "a.jpg.xmp", "a.png" } << "";
    QTest::newRow("a single-named JSON file is no sidecar")
        << QStringList { "IMG_3.jpg", "IMG_3.json" } << "";
    // Two names that differ only in case make the base ambiguous, so even IMG_4.MOV is left out of
    // every group.
    QTest::newRow("two files of one name in different case: nothing is guessed")
        << QStringList { "IMG_4.JPG", "img_4.jpg", "IMG_4.MOV" } << "";
    // b.jpg.xmp matches both b.JPG and b.jpg when case is ignored, so it becomes unclaimed and no
    // group is printed before it.
    QTest::newRow("a sidecar naming a file twice over (case)")
        << QStringList { "b.JPG", "b.jpg", "b.jpg.xmp" } << " | unclaimed: b.jpg.xmp";
    QTest::newRow("a video of an iCloud name alone keeps its thumbnail apart")
        << QStringList { "X_HEVC.MOV", "X.THM" } << "";
    QTest::newRow("unrelated files") << QStringList { "a.jpg", "b.mov", "c.xmp", "notes.txt" } << "";
}

void TestFileGroups::groups()
{
    QFETCH(QStringList, names);
    QFETCH(QString, expected);
    // Every file is marked planned here. The planned vector needs one entry per name, in the same
    // order.
    const FileGroups::Grouping grouping
        = FileGroups::group(names, std::vector<bool>(size_t(names.size()), true));
    QCOMPARE(describe(names, grouping), expected);
    // A member's leader leads, and a leader is its own leader.
    for (qsizetype i = 0; i < names.size(); ++i) {
        // The check indexes leads by the stored leader, so leader_of must hold a valid index for
        // every file. Ungrouped files meet it by pointing at themselves.
        const qsizetype leader = grouping.leader_of[size_t(i)];
        QVERIFY(
            leader == i || (grouping.leads[size_t(leader)] && grouping.leader_of[size_t(leader)] == leader));
    }
}

void TestFileGroups::only_planned_files_take_part()
{
    // The three files share the base IMG_1: a still, its video and an .aae sidecar. The two calls
    // below differ only in which file is left unplanned.
    const QStringList names { "IMG_1.HEIC", "IMG_1.MOV", "IMG_1.aae" };
    // The still is not planned (a nested registered folder took it): its video and sidecar are
    // no one's members, nor does the video lead the still's sidecar.
    FileGroups::Grouping grouping = FileGroups::group(names, { false, true, true });
    // Nothing leads at all, so the video does not take over the group when its still is not
    // planned.
    QCOMPARE(describe(names, grouping), QString());
    // The video is not planned: the sidecar still follows the still.
    grouping = FileGroups::group(names, { true, false, true });
    QCOMPARE(describe(names, grouping), QStringLiteral("IMG_1.HEIC: IMG_1.aae"));
}

void TestFileGroups::a_thousand_files_of_one_name()
{
    // IMG_0001 with a thousand extensions, images among them: no photo can claim the others,
    // and the grouping stays linear in the number of files.
    QStringList names;
    // A thousand extensions, e0 to e999, none of them an image, video or sidecar type the grouping
    // knows.
    for (int i = 0; i < 1000; ++i)
        names << QStringLiteral("IMG_0001.e%1").arg(i);
    // The jpg and png share the base, so, as in the two-photos row, IMG_0001.xmp and the mov stay
    // out of any group. IMG_0001.jpg.xmp names the jpg in full and follows it.
    names << QStringLiteral("IMG_0001.jpg") << QStringLiteral("IMG_0001.png")
          << QStringLiteral("IMG_0001.mov") << QStringLiteral("IMG_0001.xmp")
          << QStringLiteral("IMG_0001.jpg.xmp");
    const FileGroups::Grouping grouping
        = FileGroups::group(names, std::vector<bool>(size_t(names.size()), true));
    QCOMPARE(describe(names, grouping),
        QStringLiteral("IMG_0001.jpg: IMG_0001.jpg.xmp | unclaimed: IMG_0001.xmp"));
}

void TestFileGroups::content_identifiers_decide_data()
{
    QTest::addColumn<QStringList>("names");
    // The identifiers list runs parallel to names. The lambda below maps "-" to std::nullopt, so a
    // row can leave any file without one.
    QTest::addColumn<QStringList>("identifiers"); // per name, "-" for none
    QTest::addColumn<QString>("expected");
    QTest::newRow("the same identifier")
        << QStringList { "IMG_1.HEIC", "IMG_1.MOV", "IMG_1.aae" } << QStringList { "A", "A", "-" }
        << "IMG_1.HEIC: IMG_1.MOV, IMG_1.aae";
    // Differing identifiers remove only the name-matched video. The .aae sidecar, which has none,
    // stays with the still.
    QTest::newRow("different identifiers: the video leaves, the sidecar stays") << QStringList { "IMG_1.HEIC",
        "IMG_1.MOV", "IMG_1.aae" } << QStringList { "A", "B", "-" } << "IMG_1.HEIC: IMG_1.aae";
    QTest::newRow("different identifiers, nothing else: no group")
        << QStringList { "IMG_1.JPG", "IMG_1_HEVC.MOV" } << QStringList { "A", "B" } << "";
    // The identifier decides only when both the still and the video have one. A single identifier
    // leaves the name-based grouping as it is.
    QTest::newRow("only the video has one: the names decide")
        << QStringList { "IMG_1.HEIC", "IMG_1.MOV" } << QStringList { "-", "B" } << "IMG_1.HEIC: IMG_1.MOV";
    QTest::newRow("only the still has one: the names decide")
        << QStringList { "IMG_1.HEIC", "IMG_1.MOV" } << QStringList { "A", "-" } << "IMG_1.HEIC: IMG_1.MOV";
    // The DNG leads but has no identifier, so the JPEG's A is compared with the MOV's B. They
    // differ, and the MOV leaves the group.
    QTest::newRow("a RAW leads: its JPEG's identifier is the still's") << QStringList { "IMG_1.DNG",
        "IMG_1.JPG", "IMG_1.MOV" } << QStringList { "-", "A", "B" } << "IMG_1.DNG: IMG_1.JPG";
}

void TestFileGroups::content_identifiers_decide()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, identifiers);
    QFETCH(QString, expected);
    // confirm_live_photos runs after group() and edits the grouping in place. It asks the callback
    // for one file's identifier at a time, by index into names.
    FileGroups::Grouping grouping = FileGroups::group(names, std::vector<bool>(size_t(names.size()), true));
    FileGroups::confirm_live_photos(
        names, grouping, [&identifiers](qsizetype file) -> std::optional<QString> {
            if (identifiers.at(file) == QLatin1String("-"))
                return std::nullopt;
            return identifiers.at(file);
        });
    QCOMPARE(describe(names, grouping), expected);
}

void TestFileGroups::member_tails_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("leader");
    QTest::addColumn<QString>("tail");
    // member_tail returns the part of the member's name after the leader's base, in the member's
    // own letter case. Example: "IMG_1234_HEVC.MOV" against "IMG_1234.JPG" gives "_HEVC.MOV", and
    // "dsc_0001.jpg" against "DSC_0001.NEF" gives ".jpg".
    QTest::newRow("a Live Photo's video") << "IMG_1234.MOV"
                                          << "IMG_1234.HEIC"
                                          << ".MOV";
    QTest::newRow("an iCloud video") << "IMG_1234_HEVC.MOV"
                                     << "IMG_1234.JPG"
                                     << "_HEVC.MOV";
    QTest::newRow("a RAW's JPEG in other case") << "dsc_0001.jpg"
                                                << "DSC_0001.NEF"
                                                << ".jpg";
    QTest::newRow("a sidecar naming its file") << "DSC_0001.JPG.xmp"
                                               << "DSC_0001.NEF"
                                               << ".JPG.xmp";
    QTest::newRow("a sidecar of the name") << "IMG_2.aae"
                                           << "IMG_2.JPG"
                                           << ".aae";
}

void TestFileGroups::member_tails()
{
    QFETCH(QString, member);
    QFETCH(QString, leader);
    QFETCH(QString, tail);
    QCOMPARE(FileGroups::member_tail(member, leader), tail);
}

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file. The GUI-less
// main needs no display.
QTEST_GUILESS_MAIN(TestFileGroups)
#include "tst_file_groups.moc"
