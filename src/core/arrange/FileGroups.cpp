#include "core/arrange/FileGroups.h"

#include "core/media/FileTypes.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace FileGroups {

namespace {

// The camera RAW formats of the image extensions: a RAW leads the JPEG written beside it.
const QSet<QString> &raw_extensions()
{
    static const QSet<QString> raw = { QStringLiteral(".arw"), QStringLiteral(".cr2"), QStringLiteral(".cr3"),
        QStringLiteral(".nef"), QStringLiteral(".orf"), QStringLiteral(".sr2"), QStringLiteral(".raf"),
        QStringLiteral(".dng"), QStringLiteral(".rw2"), QStringLiteral(".pef"), QStringLiteral(".nrw"),
        QStringLiteral(".kdc"), QStringLiteral(".mos"), QStringLiteral(".iiq"), QStringLiteral(".fff"),
        QStringLiteral(".x3f"), QStringLiteral(".3fr"), QStringLiteral(".mef"), QStringLiteral(".mrw"),
        QStringLiteral(".erf"), QStringLiteral(".raw"), QStringLiteral(".rwz"), QStringLiteral(".ari") };
    return raw;
}

// The stills a phone pairs with a video as a Live Photo.
bool live_still(const QString &extension)
{
    return extension == QLatin1String(".heic") || extension == QLatin1String(".heif")
        || extension == QLatin1String(".jpg") || extension == QLatin1String(".jpeg");
}

enum class Role { Other, Raw, Still, Video, Sidecar, NamingSidecar };

struct Named {
    Role role = Role::Other;
    QString stem; // lower case: the base name a group shares
    QString names; // lower case, for a sidecar that names its file ("img_1234.jpg")
};

Named look_at(const QString &name)
{
    const QString extension = file_extension(name).toLower();
    const QString base = file_base_name(name);
    Named named;
    named.stem = base.toLower();
    if (extension == QLatin1String(".xmp") || extension == QLatin1String(".aae")
        || extension == QLatin1String(".thm") || extension == QLatin1String(".json")) {
        // "IMG_1234.JPG.xmp" names one file; "IMG_1234.xmp" any file of the base name. A lone
        // "x.json" is no sidecar: only Takeout's double name is.
        if (!file_extension(base).isEmpty()) {
            named.role = Role::NamingSidecar;
            named.names = base.toLower();
            named.stem = file_base_name(base).toLower();
        } else if (extension != QLatin1String(".json")) {
            named.role = Role::Sidecar;
        }
        return named;
    }
    const QString category = get_file_type(name);
    if (category == QStringLiteral("图像")) {
        named.role = raw_extensions().contains(extension) ? Role::Raw : Role::Still;
    } else if (category == QStringLiteral("视频")) {
        named.role = Role::Video;
        // iCloud's exports name a Live Photo's video "IMG_1234_HEVC.MOV" or "IMG_1234_HEIC.MOV".
        for (const QLatin1String suffix : { QLatin1String("_hevc"), QLatin1String("_heic") }) {
            if (named.stem.endsWith(suffix) && named.stem.size() > suffix.size())
                named.stem.chop(suffix.size());
        }
    }
    return named;
}

struct Stem {
    QList<qsizetype> raws, stills, videos, sidecars;
    // A photo, or a video, of the name that this run does not plan: it might be the leader.
    bool other_photo = false;
    bool other_video = false;
};

} // namespace

Grouping group(const QStringList &names, const std::vector<bool> &eligible)
{
    const qsizetype count = names.size();
    Grouping grouping;
    grouping.leader_of.resize(size_t(count));
    grouping.leads.assign(size_t(count), false);
    for (qsizetype i = 0; i < count; ++i)
        grouping.leader_of[size_t(i)] = i;
    if (count < 2)
        return grouping;

    std::vector<Named> looked(static_cast<size_t>(count));
    QHash<QString, Stem> stems;
    QHash<QString, QList<qsizetype>> by_name; // lower-case whole names, for the naming sidecars
    bool any_sidecar = false;
    for (qsizetype i = 0; i < count; ++i) {
        if (!eligible[size_t(i)]) {
            // Not planned here, yet it may be the photo the others belong to.
            const Named named = look_at(names.at(i));
            if (named.role == Role::Raw || named.role == Role::Still)
                stems[named.stem].other_photo = true;
            else if (named.role == Role::Video)
                stems[named.stem].other_video = true;
            continue;
        }
        Named &named = looked[size_t(i)] = look_at(names.at(i));
        by_name[names.at(i).toLower()].append(i);
        switch (named.role) {
        case Role::Raw:
            stems[named.stem].raws.append(i);
            break;
        case Role::Still:
            stems[named.stem].stills.append(i);
            break;
        case Role::Video:
            stems[named.stem].videos.append(i);
            break;
        case Role::Sidecar:
            stems[named.stem].sidecars.append(i);
            any_sidecar = true;
            break;
        case Role::NamingSidecar:
            any_sidecar = true;
            break;
        case Role::Other:
            break;
        }
    }

    // A member takes its leader's new base name before the rest of its own name, so its name
    // must begin with the leader's base name.
    const auto join = [&grouping, &names](qsizetype member, qsizetype leader) {
        if (!names.at(member).startsWith(file_base_name(names.at(leader)), Qt::CaseInsensitive))
            return;
        grouping.leader_of[size_t(member)] = leader;
        grouping.leads[size_t(leader)] = true;
    };
    for (auto it = stems.cbegin(); it != stems.cend(); ++it) {
        const Stem &stem = it.value();
        if (stem.other_photo)
            continue;
        qsizetype leader = -1;
        QList<qsizetype> members;
        if (stem.raws.size() == 1 && stem.stills.size() <= 1) {
            leader = stem.raws.first();
            members = stem.stills;
        } else if (stem.raws.isEmpty() && stem.stills.size() == 1) {
            leader = stem.stills.first();
        } else if (stem.raws.isEmpty() && stem.stills.isEmpty() && stem.videos.size() == 1
            && !stem.other_video) {
            leader = stem.videos.first(); // a camera's video and its .thm
        }
        if (leader < 0) {
            // Two photos share the name: which one a sidecar belongs to is not known.
            if (stem.raws.size() + stem.stills.size() + stem.videos.size() >= 2)
                grouping.unclaimed += stem.sidecars;
            continue;
        }
        const bool live
            = !stem.stills.isEmpty() && live_still(file_extension(names.at(stem.stills.first())).toLower());
        if (live)
            members += stem.videos;
        members += stem.sidecars;
        for (const qsizetype member : std::as_const(members))
            join(member, leader);
    }

    // A sidecar that names its file follows that file, into the group the file is in.
    if (any_sidecar) {
        for (qsizetype i = 0; i < count; ++i) {
            if (!eligible[size_t(i)] || looked[size_t(i)].role != Role::NamingSidecar)
                continue;
            const QList<qsizetype> named = by_name.value(looked[size_t(i)].names);
            if (named.size() != 1) {
                if (named.size() > 1)
                    grouping.unclaimed.append(i);
                continue;
            }
            const qsizetype file = named.first();
            const Role role = looked[size_t(file)].role;
            if (role == Role::Sidecar || role == Role::NamingSidecar)
                continue;
            join(i, grouping.leader_of[size_t(file)]);
        }
    }
    std::sort(grouping.unclaimed.begin(), grouping.unclaimed.end());
    return grouping;
}

void confirm_live_photos(const QStringList &names, Grouping &grouping,
    const std::function<std::optional<QString>(qsizetype file)> &identifier)
{
    const qsizetype count = names.size();
    // The groups' stills that pair with a video: the leader, or the JPEG a RAW leads.
    QHash<qsizetype, qsizetype> still_of;
    QList<qsizetype> videos;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype leader = grouping.leader_of[size_t(i)];
        if (!grouping.grouped(i))
            continue;
        const Role role = look_at(names.at(i)).role;
        if (role == Role::Video && leader != i)
            videos << i;
        else if (role == Role::Still && live_still(file_extension(names.at(i)).toLower())
            && !still_of.contains(leader))
            still_of.insert(leader, i);
    }
    QHash<qsizetype, std::optional<QString>> identifiers; // per still, read once
    bool changed = false;
    for (const qsizetype video : std::as_const(videos)) {
        const qsizetype leader = grouping.leader_of[size_t(video)];
        const auto still = still_of.constFind(leader);
        if (still == still_of.constEnd())
            continue;
        if (!identifiers.contains(*still))
            identifiers.insert(*still, identifier(*still));
        const std::optional<QString> &expected = identifiers[*still];
        if (!expected)
            continue;
        const std::optional<QString> found = identifier(video);
        if (found && *found != *expected) {
            grouping.leader_of[size_t(video)] = video;
            changed = true;
        }
    }
    if (!changed)
        return;
    // A leader whose members all left leads nothing.
    std::vector<bool> leads(size_t(count), false);
    for (qsizetype i = 0; i < count; ++i) {
        if (grouping.leader_of[size_t(i)] != i)
            leads[size_t(grouping.leader_of[size_t(i)])] = true;
    }
    grouping.leads = std::move(leads);
}

QString member_tail(const QString &member, const QString &leader)
{
    // Every member's name begins with its leader's base name, in any letter case.
    return member.mid(file_base_name(leader).size());
}

} // namespace FileGroups
