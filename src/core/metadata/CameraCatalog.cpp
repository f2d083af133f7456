/*
 * Builds the camera brand/model and lens tables from small JSON files, with fixed brand lists to
 * fall back on. Both loaders share read_object, which caps the size and requires a top-level JSON
 * object. Failures go to the optional log sink as warnings and never abort. A missing or unusable
 * brand file gives the built-in brands, while a missing or unusable lens file gives an empty
 * table.
 */
#include "core/metadata/CameraCatalog.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <optional>

namespace CameraCatalog {

namespace {

// The files are small; anything much larger is not one of ours.
constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

// The file's JSON object, or nothing with `error` set.
std::optional<QJsonObject> read_object(const QString &path, QString *error)
{
    QFile file(path);
    // The size is checked before opening. A missing file reports size 0, so it passes here and its
    // failure comes from open below.
    if (file.size() > kMaxFileSize) {
        *error = QStringLiteral("文件太大: %1 字节").arg(file.size());
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        *error = parse_error.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("内容不是 JSON 对象");
        return std::nullopt;
    }
    return document.object();
}

} // namespace

BrandTable built_in_brands()
{
    // Turns UTF-8 literals into a QStringList, keeping the order given.
    const auto list = [](std::initializer_list<const char *> names) {
        QStringList models;
        for (const char *name : names)
            models << QString::fromUtf8(name);
        return models;
    };
    BrandTable table;
    table.insert(QStringLiteral("Apple"),
        list({ "iPhone 15 Pro Max", "iPhone 15 Pro", "iPhone 15", "iPhone 14 Pro Max", "iPhone 14 Pro",
            "iPhone 14", "iPhone 13 Pro Max", "iPhone 13 Pro" }));
    table.insert(QStringLiteral("Samsung"),
        list({ "Galaxy S24 Ultra", "Galaxy S24+", "Galaxy S24", "Galaxy S23 Ultra", "Galaxy S23+",
            "Galaxy S23", "Galaxy Z Fold5", "Galaxy Z Flip5" }));
    table.insert(QStringLiteral("Google"),
        list({ "Pixel 8 Pro", "Pixel 8", "Pixel 7 Pro", "Pixel 7", "Pixel 6 Pro", "Pixel 6", "Pixel 5" }));
    table.insert(
        QStringLiteral("OnePlus"), list({ "12 Pro", "12", "11 Pro", "11", "10 Pro", "10", "9 Pro", "9" }));
    table.insert(QStringLiteral("Xiaomi"),
        list({ "14 Ultra", "14 Pro", "14", "13 Ultra", "13 Pro", "13", "12S Ultra", "12S Pro" }));
    table.insert(QStringLiteral("Huawei"),
        list({ "P60 Pro", "P60", "Mate 60 Pro", "Mate 60", "P50 Pro", "P50", "Mate 50 Pro", "Mate 50" }));
    table.insert(QStringLiteral("OPPO"),
        list({ "Find X6 Pro", "Find X6", "Find X5 Pro", "Find X5", "Reno10 Pro+", "Reno10 Pro", "Reno10",
            "Reno9 Pro+" }));
    table.insert(QStringLiteral("Vivo"),
        list({ "X100 Pro", "X100", "X90 Pro+", "X90 Pro", "X90", "X80 Pro", "X80", "S18 Pro" }));
    return table;
}

BrandTable load_brands(const QString &path, const LogSink &log)
{
    // A missing brand file is not an error: the built-in table is returned and nothing is logged.
    if (!QFileInfo::exists(path))
        return built_in_brands();
    QString error;
    const std::optional<QJsonObject> object = read_object(path, &error);
    if (!object) {
        if (log)
            log(QStringLiteral("WARNING"), QStringLiteral("加载相机品牌型号数据失败: %1").arg(error));
        return built_in_brands();
    }
    BrandTable table;
    for (auto it = object->begin(); it != object->end(); ++it) {
        // A brand whose value is not a list of names is left out, and so is a nameless entry.
        if (it.key().trimmed().isEmpty() || !it.value().isArray())
            continue;
        // Names are kept as written, untrimmed. Duplicates are dropped only on exact match, so
        // "Pixel 8" and "Pixel 8 " both stay.
        QStringList models;
        const QJsonArray names = it.value().toArray();
        for (const QJsonValue &name : names) {
            if (name.isString() && !name.toString().trimmed().isEmpty() && !models.contains(name.toString()))
                models << name.toString();
        }
        // A brand whose names were all rejected is still inserted with an empty list. For example,
        // "Sony": [1, " "] yields Sony with no models.
        table.insert(it.key(), models);
    }
    // The built-ins return only when no brand survived, for example when the file is {} or every
    // value is a non-array.
    return table.isEmpty() ? built_in_brands() : table;
}

LensTable load_lenses(const QString &path, const LogSink &log)
{
    // Unlike brands, a missing lens file is logged, and there is no built-in lens table to fall
    // back on.
    if (!QFileInfo::exists(path)) {
        if (log)
            log(QStringLiteral("WARNING"), QStringLiteral("相机镜头映射文件不存在，将使用默认镜头信息"));
        return {};
    }
    QString error;
    const std::optional<QJsonObject> object = read_object(path, &error);
    if (!object) {
        if (log)
            log(QStringLiteral("WARNING"), QStringLiteral("加载相机镜头映射数据失败: %1").arg(error));
        return {};
    }
    LensTable table;
    for (auto brand = object->begin(); brand != object->end(); ++brand) {
        // A brand value that is not an object becomes an empty object here. Since table[brand] is
        // touched only on insert, such a brand gets no entry at all.
        const QJsonObject models = brand.value().toObject();
        for (auto model = models.begin(); model != models.end(); ++model) {
            // Only empty strings are rejected. A whitespace-only lens name is kept, unlike a
            // whitespace-only model name in load_brands.
            if (model.value().isString() && !model.value().toString().isEmpty())
                table[brand.key()].insert(model.key(), model.value().toString());
        }
    }
    return table;
}

QStringList sorted_models(QStringList models)
{
    // QString's operator< compares UTF-16 code units: character code order.
    std::sort(models.begin(), models.end());
    return models;
}

} // namespace CameraCatalog
