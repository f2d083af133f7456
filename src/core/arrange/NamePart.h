#pragma once

// One part of the new file name: a fixed tag, or a custom text of the user's own.

#include "core/arrange/ArrangeVocabulary.h"

#include <QString>

#include <optional>

struct NamePart {
    Tag tag = Tag::OriginalName;
    std::optional<QString> content; // the whole custom text; only for Tag::Custom
};
