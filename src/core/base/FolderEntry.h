#pragma once

// One folder the user registered or chose, and whether its subfolders belong to it.

#include <QString>

struct FolderEntry {
    QString path;
    bool include_sub = true;
};
