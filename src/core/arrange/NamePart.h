#pragma once

// One part of the new file name as the arrange page built it: a tag button's text, and for
// a custom tag the full custom text.

#include <QString>

#include <optional>

struct NamePart {
    QString tag; // "原名", "年份", ..., or a custom text's first three characters
    std::optional<QString> content; // the whole custom text; absent for the fixed tags
};
