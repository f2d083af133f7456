// Writes two small videos laid out as phones write them, for the RAW/video corpus of
// bench/arrange.sh:
//   - phone.mov, as an iPhone writes it: the media data first, then the movie with a video and
//     a sound track and Apple's metadata (make, model, software, the time with its zone, the
//     position with its altitude and accuracy, the content identifier);
//   - phone.mp4, as Android's recorder writes it: the movie first, with the position in its
//     user data and the system's version and frame rate as Apple's metadata.
//
//   make_video_samples FOLDER

#include "MovieBoxes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

namespace {

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
        QTextStream(stderr) << "usage: make_video_samples FOLDER\n";
        return 2;
    }
    const QDir folder(arguments.at(1));
    if (!folder.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "cannot make " << folder.path() << "\n";
        return 1;
    }
    using namespace MovieBoxes;

    // 2023-08-19 10:42:11 UTC, shot at 18:42:11 in Shanghai.
    const quint64 iphone_time = 3'775'286'531ull;
    const QByteArray iphone_keys = apple_metadata({
        { "com.apple.quicktime.location.accuracy.horizontal", "4.766546" },
        { "com.apple.quicktime.location.ISO6709", "+31.2304+121.4737+004.000/" },
        { "com.apple.quicktime.make", "Apple" },
        { "com.apple.quicktime.model", "iPhone 13" },
        { "com.apple.quicktime.software", "17.1" },
        { "com.apple.quicktime.creationdate", "2023-08-19T18:42:11+0800" },
        { "com.apple.quicktime.content.identifier", "6A1E8D4C-2F7B-4B0E-9D55-3C1A7E9F0B21" },
    });
    const QByteArray iphone = ftyp("qt  ") + box("wide", {}) + box("mdat", QByteArray(4096, 'v'))
        + box("moov",
            movie_header(iphone_time, iphone_time) + video_track(iphone_time, iphone_time)
                + video_track(iphone_time, iphone_time) + iphone_keys);

    // 2024-03-02 04:15:30 UTC.
    const quint64 android_time = 3'792'197'730ull;
    const QByteArray android = ftyp("isom")
        + box("moov",
            movie_header(android_time, android_time) + box("udta", text_item("\xA9xyz", "+39.9042+116.4074/"))
                + apple_metadata({ { "com.android.version", "14" }, { "com.android.capture.fps", "30.0" } })
                + video_track(android_time, android_time) + video_track(android_time, android_time))
        + box("mdat", QByteArray(4096, 'v'));

    if (!write_file(folder.filePath(QStringLiteral("phone.mov")), iphone)
        || !write_file(folder.filePath(QStringLiteral("phone.mp4")), android)) {
        QTextStream(stderr) << "cannot write into " << folder.path() << "\n";
        return 1;
    }
    return 0;
}
