#pragma once

// Trees as the file system holds them: raw byte names, links not followed, each file with the
// digest of its content and its modification time in nanoseconds. Tests compare the trees
// before and after a run.

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QMap>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct Node {
    char kind = '?'; // 'f' file, 'd' folder, 'l' symbolic link, 'p' FIFO, 's' socket, 'o' other
    QByteArray data; // file: SHA-256 of the content; link: its target
    qint64 mtime_ns = 0;

    bool operator==(const Node &other) const
    {
        // A folder's own time changes with its entries; its presence is what counts.
        return kind == other.kind && data == other.data && (kind == 'd' || mtime_ns == other.mtime_ns);
    }
    bool operator!=(const Node &other) const { return !(*this == other); }
};

using Tree = QMap<QByteArray, Node>; // path relative to the fixture's root → node

inline QByteArray digest_of(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray("unreadable");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        hash.addData(QByteArrayView(buffer, got));
    }
    ::close(fd);
    return hash.result().toHex();
}

inline void walk(const QByteArray &root, const QByteArray &relative, Tree &tree)
{
    DIR *dir = ::opendir((relative.isEmpty() ? root : root + '/' + relative).constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray child = relative.isEmpty() ? name : relative + '/' + name;
        const QByteArray full = root + '/' + child;
        struct stat st { };
        if (::lstat(full.constData(), &st) != 0)
            continue;
        Node node;
        node.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (S_ISDIR(st.st_mode)) {
            node.kind = 'd';
            tree.insert(child, node);
            walk(root, child, tree);
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            node.kind = 'f';
            node.data = digest_of(full);
        } else if (S_ISLNK(st.st_mode)) {
            node.kind = 'l';
            char target[4096];
            const ssize_t length = ::readlink(full.constData(), target, sizeof target);
            node.data = QByteArray(target, int(qMax<ssize_t>(length, 0)));
        } else if (S_ISFIFO(st.st_mode)) {
            node.kind = 'p';
        } else if (S_ISSOCK(st.st_mode)) {
            node.kind = 's';
        } else {
            node.kind = 'o';
        }
        tree.insert(child, node);
    }
    ::closedir(dir);
}

inline Tree snapshot(const QString &root)
{
    Tree tree;
    walk(QFile::encodeName(root), QByteArray(), tree);
    return tree;
}
