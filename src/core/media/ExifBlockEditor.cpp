/*
 * Rewrites the TIFF structure of an EXIF block with new descriptive and GPS values while keeping
 * every byte that its other directories and image data use. check walks every directory from IFD0
 * and rejects a directory or value that passes the block's end, or a directory reached twice. run
 * relies on that walk, applies the changes to copies of IFD0, EXIF and GPS, and decides which of
 * them must move. Regions that the edit gives up and no kept data shares become room: moved
 * directories and long values take it first-fit, else go past the old end. Freed room is zeroed,
 * and only touched directories are rewritten.
 */
#include "core/media/ExifBlockEditor.h"

#include <QList>
#include <QSet>

#include <algorithm>

namespace {

enum Type : quint16 { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, Undefined = 7, IfdType = 13 };

constexpr quint16 exif_pointer = 0x8769;
constexpr quint16 gps_pointer = 0x8825;
constexpr quint16 interop_pointer = 0xA005;

qint64 type_size(quint16 type)
{
    // Unknown types count as zero bytes, so their values are taken as held in the field and never
    // reserve a region.
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1; // BYTE, ASCII, SBYTE, UNDEFINED
    case 3:
    case 8:
        return 2; // SHORT, SSHORT
    case 4:
    case 9:
    case 11:
    case 13:
        return 4; // LONG, SLONG, FLOAT, IFD
    case 5:
    case 10:
    case 12:
        return 8; // RATIONAL, SRATIONAL, DOUBLE
    default:
        return 0;
    }
}

// Reads and writes numbers in the block's own byte order.
struct Order {
    bool big = false;

    quint16 u16(const QByteArray &data, qint64 at) const
    {
        const auto *p = reinterpret_cast<const unsigned char *>(data.constData() + at);
        // With bytes 12 34, big-endian reads 0x1234 and little-endian 0x3412; offsets are not
        // bounds-checked here, so callers must stay within the data.
        return big ? quint16((p[0] << 8) | p[1]) : quint16((p[1] << 8) | p[0]);
    }
    quint32 u32(const QByteArray &data, qint64 at) const
    {
        const auto *p = reinterpret_cast<const unsigned char *>(data.constData() + at);
        return big ? (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3])
                   : (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
    }
    QByteArray bytes16(quint16 value) const
    {
        QByteArray out(2, '\0');
        out[big ? 0 : 1] = char(value >> 8);
        out[big ? 1 : 0] = char(value & 0xFF);
        return out;
    }
    QByteArray bytes32(quint32 value) const
    {
        QByteArray out(4, '\0');
        // Step i takes the byte of weight 8·i; big-endian stores the lowest byte at index 3.
        for (int i = 0; i < 4; ++i)
            out[big ? 3 - i : i] = char((value >> (8 * i)) & 0xFF);
        return out;
    }
};

struct Entry {
    quint16 tag = 0;
    quint16 type = 0;
    quint32 count = 0;
    QByteArray field; // the entry's last four bytes as stored: the value, or its offset
    QByteArray value; // a new value too long for the field, still to be placed
    // False while `value` still needs an allocated offset, to be written into `field`.
    bool placed = true;
};

struct Ifd {
    qint64 offset = -1; // where it lies now; -1: a new one
    qint64 old_size = 0; // the bytes it takes where it lies, its next-IFD link included
    QList<Entry> entries;
    // Four zero bytes until parse reads the old link; a rebuilt GPS directory is reset to this.
    QByteArray next = QByteArray(4, '\0');
    bool has_next_room = true; // the old directory ended with room for its link
    bool touched = false;
    qint64 old_count = 0;

    // The count, 12 bytes per entry and the link: 10 entries take 2 + 120 + 4 = 126 bytes.
    qint64 new_size() const { return 2 + 12 * qint64(entries.size()) + 4; }
};

struct Region {
    qint64 start;
    qint64 end;
};

bool overlaps(const Region &a, const Region &b)
{
    // Regions are half-open, so [0, 8) and [8, 20), touching end to start, do not overlap.
    return a.start < b.end && b.start < a.end;
}

class Editor {
public:
    Editor(const QByteArray &block)
        : m_block(block)
    {
        // Anything else is taken as little-endian; run rejects a block without II or MM through
        // check before any read.
        m_order.big = block.startsWith("MM");
    }

    std::optional<QByteArray> run(const ExifChanges &changes, QString *error);

private:
    Ifd parse(qint64 offset) const
    {
        Ifd ifd;
        ifd.offset = offset;
        // No bounds checks here: run only parses offsets that check has already walked.
        const qint64 count = m_order.u16(m_block, offset);
        ifd.old_count = count;
        for (qint64 i = 0; i < count; ++i) {
            const qint64 at = offset + 2 + 12 * i;
            Entry entry;
            entry.tag = m_order.u16(m_block, at);
            entry.type = m_order.u16(m_block, at + 2);
            entry.count = m_order.u32(m_block, at + 4);
            entry.field = m_block.mid(at + 8, 4);
            ifd.entries.append(entry);
        }
        const qint64 end = offset + 2 + 12 * count;
        // A directory that ends within four bytes of the block's end keeps no link, and its old
        // size then leaves the link out.
        ifd.has_next_room = end + 4 <= m_block.size();
        if (ifd.has_next_room)
            ifd.next = m_block.mid(end, 4);
        ifd.old_size = end - offset + (ifd.has_next_room ? 4 : 0);
        return ifd;
    }

    std::optional<qint64> pointer(const Ifd &ifd, quint16 tag) const
    {
        for (const Entry &entry : ifd.entries) {
            // The first entry of the tag with type LONG or IFD and at least one value wins; its
            // field holds the offset.
            if (entry.tag == tag && (entry.type == Long || entry.type == IfdType) && entry.count >= 1)
                return qint64(m_order.u32(entry.field, 0));
        }
        return std::nullopt;
    }

    // Where an entry's value lies outside its field, if it does.
    std::optional<Region> value_region(const Entry &entry) const
    {
        // A value over four bytes lives at the offset in the field: three RATIONALs take 24 bytes
        // there.
        const qint64 bytes = type_size(entry.type) * qint64(entry.count);
        if (bytes <= 4)
            return std::nullopt;
        const qint64 at = m_order.u32(entry.field, 0);
        return Region { at, at + bytes };
    }

    // Every region the walked directories use, each with whether it is given up by the edit.
    void add_regions(const Ifd &ifd, bool directory_freed, const QSet<quint16> &values_freed)
    {
        // A directory's own bytes are given up when it moves; a value's bytes only when its tag is
        // replaced in that directory.
        m_regions.append({ { ifd.offset, ifd.offset + ifd.old_size }, directory_freed });
        for (const Entry &entry : ifd.entries) {
            if (const std::optional<Region> region = value_region(entry))
                m_regions.append({ *region, values_freed.contains(entry.tag) });
        }
        // Image data the directory points at: the thumbnail, or strips.
        const auto numbers = [this, &ifd](quint16 tag) {
            QList<qint64> found;
            for (const Entry &entry : ifd.entries) {
                if (entry.tag != tag || (entry.type != Short && entry.type != Long))
                    continue;
                const qint64 size = type_size(entry.type);
                const qint64 bytes = size * qint64(entry.count);
                // Values that fit the four-byte field, as two SHORTs do, are read from the field;
                // longer arrays are read from their offset, stopping at the first value that would
                // pass the end of its source.
                const qint64 at = bytes <= 4 ? -1 : qint64(m_order.u32(entry.field, 0));
                for (quint32 i = 0; i < entry.count; ++i) {
                    const QByteArray &source = at < 0 ? entry.field : m_block;
                    const qint64 pos = (at < 0 ? 0 : at) + size * i;
                    if (pos + size > source.size())
                        break;
                    found << (size == 2 ? qint64(m_order.u16(source, pos))
                                        : qint64(m_order.u32(source, pos)));
                }
            }
            return found;
        };
        for (const auto &[offsets_tag, lengths_tag] : { std::pair<quint16, quint16> { 0x0201, 0x0202 },
                 std::pair<quint16, quint16> { 0x0111, 0x0117 } }) {
            const QList<qint64> offsets = numbers(offsets_tag);
            const QList<qint64> lengths = numbers(lengths_tag);
            // Offsets and lengths pair by index, with extras on either side dropped; this data is
            // kept however the edit goes.
            for (qsizetype i = 0; i < qMin(offsets.size(), lengths.size()); ++i)
                m_regions.append({ { offsets[i], offsets[i] + lengths[i] }, false });
        }
    }

    void set(Ifd &ifd, quint16 tag, quint16 type, const QByteArray &data)
    {
        Entry entry;
        entry.tag = tag;
        entry.type = type;
        // The text "Canon" plus its zero makes six ASCII bytes, giving count 6, and must be placed
        // elsewhere; a two-byte SHORT fits the field and is padded with zeros.
        entry.count = quint32(data.size() / type_size(type));
        if (data.size() <= 4) {
            entry.field = data + QByteArray(4 - data.size(), '\0');
        } else {
            entry.value = data;
            entry.placed = false;
        }
        ifd.touched = true;
        // Entries stay sorted by tag: a new one goes before the first with a higher number.
        for (qsizetype i = 0; i < ifd.entries.size(); ++i) {
            if (ifd.entries[i].tag == tag) {
                ifd.entries[i] = entry;
                return;
            }
            if (ifd.entries[i].tag > tag) {
                ifd.entries.insert(i, entry);
                return;
            }
        }
        ifd.entries.append(entry);
    }

    void set_text(Ifd &ifd, quint16 tag, const QString &text) { set(ifd, tag, Ascii, text.toUtf8() + '\0'); }

    QByteArray rationals(const QList<ExifRational> &values) const
    {
        QByteArray data;
        // Each rational is its numerator then its denominator, four bytes each in the block's
        // order.
        for (const ExifRational &r : values)
            data += m_order.bytes32(quint32(r.numerator)) + m_order.bytes32(quint32(r.denominator));
        return data;
    }

    // Room for `size` bytes at an even offset: the first freed stretch it fits in, else the
    // end of the block.
    qint64 allocate(qint64 size)
    {
        for (Region &room : m_free) {
            // Starts are rounded up to even: a room [13, 40) asked for 10 bytes gives 14 and
            // shrinks to [24, 40).
            const qint64 start = (room.start + 1) & ~qint64(1);
            if (start + size <= room.end) {
                room.start = start + size;
                return start;
            }
        }
        // Past every room, the block grows from its current end, also rounded up to even.
        const qint64 start = (m_end + 1) & ~qint64(1);
        m_end = start + size;
        return start;
    }

    QByteArray m_block;
    Order m_order;
    // Each used region, and whether the edit gives it up.
    QList<QPair<Region, bool>> m_regions;
    QList<Region> m_free;
    // The end of the output so far: the block's size once run has gathered the room, then past
    // each allocation beyond it.
    qint64 m_end = 0;
};

std::optional<QByteArray> Editor::run(const ExifChanges &changes, QString *error)
{
    if (!ExifBlockEditor::check(m_block, error))
        return std::nullopt;

    // IFD0's offset lies at byte 4 of the header.
    const Ifd old_ifd0 = parse(m_order.u32(m_block, 4));
    const std::optional<qint64> exif_at = pointer(old_ifd0, exif_pointer);
    const std::optional<qint64> gps_at = pointer(old_ifd0, gps_pointer);
    const Ifd old_exif = exif_at ? parse(*exif_at) : Ifd {};
    const Ifd old_gps = gps_at ? parse(*gps_at) : Ifd {};
    const std::optional<qint64> interop_at = exif_at ? pointer(old_exif, interop_pointer) : std::nullopt;
    // The link after IFD0 leads to IFD1; zero, or no room for the link, means there is none.
    const qint64 ifd1_at = old_ifd0.has_next_room ? qint64(m_order.u32(old_ifd0.next, 0)) : 0;
    // The changes go into copies; the old directories still describe what the block holds, for the
    // region accounting below.
    Ifd ifd0 = old_ifd0, exif = old_exif, gps = old_gps;

    // Tags whose old out-of-field values the edit may give up.
    QSet<quint16> ifd0_replaced, exif_replaced;
    const auto text
        = [&](Ifd &ifd, QSet<quint16> &replaced, quint16 tag, const std::optional<QString> &value) {
              if (value) {
                  replaced.insert(tag);
                  set_text(ifd, tag, *value);
              }
          };
    text(ifd0, ifd0_replaced, 0x010E, changes.image_description);
    text(ifd0, ifd0_replaced, 0x013B, changes.artist);
    if (changes.xp_subject) {
        // Windows' XP tags are UTF-16LE whatever the block's byte order.
        QByteArray utf16;
        // Each UTF-16 unit is written low byte first as BYTE values, with no terminator appended.
        for (const QChar c : *changes.xp_subject)
            utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        ifd0_replaced.insert(0x9C9F);
        set(ifd0, 0x9C9F, Byte, utf16);
    }
    if (changes.rating) {
        ifd0_replaced.insert(0x4746);
        set(ifd0, 0x4746, Short, m_order.bytes16(quint16(*changes.rating)));
    }
    text(ifd0, ifd0_replaced, 0x8298, changes.copyright);
    text(ifd0, ifd0_replaced, 0x010F, changes.make);
    text(ifd0, ifd0_replaced, 0x0110, changes.model);
    text(exif, exif_replaced, 0xA433, changes.lens_make);
    text(exif, exif_replaced, 0xA434, changes.lens_model);
    text(exif, exif_replaced, 0x9003, changes.date_time_original);

    QSet<quint16> gps_replaced;
    if (changes.gps) {
        // Every old GPS tag counts as replaced, so all their out-of-field values can be freed.
        for (const Entry &entry : std::as_const(gps.entries))
            gps_replaced.insert(entry.tag);
        gps.entries.clear();
        gps.next = QByteArray(4, '\0');
        gps.touched = true;
        const ExifGps &g = *changes.gps;
        set_text(gps, 0x0001, g.latitude_ref);
        set(gps, 0x0002, Rational, rationals(g.latitude));
        set_text(gps, 0x0003, g.longitude_ref);
        set(gps, 0x0004, Rational, rationals(g.longitude));
        set(gps, 0x0007, Rational, rationals(g.time_stamp));
        set(gps, 0x001B, Undefined, g.processing_method);
        set_text(gps, 0x001D, g.date_stamp);
    }
    // A new directory gets its pointer in IFD0; the offset is filled in below.
    if (exif.touched && exif.offset < 0)
        set(ifd0, exif_pointer, Long, QByteArray(4, '\0'));
    if (gps.touched && gps.offset < 0)
        set(ifd0, gps_pointer, Long, QByteArray(4, '\0'));

    // What the walked directories use; what the edit gives up becomes room for the new data
    // where nothing kept lies on it.
    const auto moves = [](const Ifd &ifd) {
        // A touched directory stays in place only when it already existed, has no more entries
        // than before and had room for its link, so that its new size fits its old bytes.
        return ifd.touched && (ifd.offset < 0 || ifd.entries.size() > ifd.old_count || !ifd.has_next_room);
    };
    const bool gps_moves = gps.touched; // rebuilt whole
    // A directory that moves is pointed at anew from IFD0.
    if (moves(exif) || gps_moves)
        ifd0.touched = true;
    // Computed after IFD0 may have been touched above, so a grown IFD0 is seen to move.
    const bool ifd0_moves = moves(ifd0), exif_moves = moves(exif);
    // The eight-byte header is never given up.
    m_regions.append({ { 0, 8 }, false });
    add_regions(old_ifd0, ifd0_moves, ifd0_replaced);
    if (exif_at)
        add_regions(old_exif, exif_moves, exif_replaced);
    if (gps_at)
        add_regions(old_gps, gps_moves, gps_replaced);
    // The interoperability directory and IFD1 are never edited; listing them keeps their bytes out
    // of the free room.
    if (interop_at)
        add_regions(parse(*interop_at), false, {});
    if (ifd1_at != 0)
        add_regions(parse(ifd1_at), false, {});
    for (const auto &[region, freed] : std::as_const(m_regions)) {
        if (!freed || region.end <= region.start)
            continue;
        bool shared = false;
        // A freed region that overlaps any kept one stays whole in use; overlapping only other
        // freed regions is no bar.
        for (const auto &[other, other_freed] : std::as_const(m_regions))
            shared = shared || (!other_freed && overlaps(region, other));
        if (!shared)
            m_free.append(region);
    }
    std::sort(
        m_free.begin(), m_free.end(), [](const Region &a, const Region &b) { return a.start < b.start; });
    // Freed stretches that touch become one.
    QList<Region> merged;
    for (const Region &room : std::as_const(m_free)) {
        // Touching or overlapping rooms join: [100, 120) and [120, 140) become [100, 140).
        if (!merged.isEmpty() && room.start <= merged.last().end)
            merged.last().end = qMax(merged.last().end, room.end);
        else
            merged.append(room);
    }
    m_free = merged;
    // The rooms as they are before allocation shrinks them: all of them are zeroed in the output.
    const QList<Region> cleared = m_free;
    m_end = m_block.size();

    // Places: directories that move, then the values that do not fit their fields.
    QSet<Ifd *> moved;
    // Directories are placed before values, in the order IFD0, EXIF, GPS.
    for (const auto &[ifd, moving] : { std::pair<Ifd *, bool> { &ifd0, ifd0_moves },
             std::pair<Ifd *, bool> { &exif, exif_moves }, std::pair<Ifd *, bool> { &gps, gps_moves } }) {
        if (moving) {
            ifd->offset = allocate(ifd->new_size());
            moved.insert(ifd);
        }
    }
    for (Ifd *ifd : { &ifd0, &exif, &gps }) {
        for (Entry &entry : ifd->entries) {
            if (!entry.placed)
                entry.field = m_order.bytes32(quint32(allocate(entry.value.size())));
        }
    }
    for (Entry &entry : ifd0.entries) {
        // Pointers of touched directories are rewritten even when the offset stayed the same,
        // which also fills the zero placeholders set above.
        if (entry.tag == exif_pointer && exif.touched)
            entry.field = m_order.bytes32(quint32(exif.offset));
        if (entry.tag == gps_pointer && gps.touched)
            entry.field = m_order.bytes32(quint32(gps.offset));
    }

    // Checked after every allocation, since only then is the final size known.
    if (m_end > ExifWriter::max_block_size) {
        *error = QStringLiteral("EXIF数据太大，超过了JPEG数据段的上限（64KB）");
        return std::nullopt;
    }
    QByteArray out = m_block;
    // Growth past the old end is zero-filled; m_end is never below the block's size.
    out.append(QByteArray(m_end - out.size(), '\0'));
    // What was given up holds nothing of the old values any more.
    for (const Region &room : cleared)
        std::fill(out.begin() + room.start, out.begin() + room.end, '\0');
    const auto put = [&out](qint64 at, const QByteArray &bytes) {
        std::copy(bytes.cbegin(), bytes.cend(), out.begin() + at);
    };
    // IFD0's offset is always rewritten, whether it moved or not.
    put(4, m_order.bytes32(quint32(ifd0.offset)));
    for (Ifd *ifd : { &ifd0, &exif, &gps }) {
        // Untouched directories keep their old bytes, values and links where they lie.
        if (!ifd->touched)
            continue;
        QByteArray directory = m_order.bytes16(quint16(ifd->entries.size()));
        for (const Entry &entry : std::as_const(ifd->entries)) {
            directory += m_order.bytes16(entry.tag) + m_order.bytes16(entry.type)
                + m_order.bytes32(entry.count) + entry.field;
            if (!entry.placed)
                put(m_order.u32(entry.field, 0), entry.value);
        }
        // A directory rewritten where it lay without room for its link stays without one.
        if (ifd->has_next_room || moved.contains(ifd))
            directory += ifd->next;
        put(ifd->offset, directory);
    }
    return out;
}

} // namespace

bool ExifBlockEditor::check(const QByteArray &block, QString *error)
{
    const qint64 size = block.size();
    // Eight bytes are the least: the byte order, the number 42 and the first directory's offset.
    if (size < 8) {
        *error = QStringLiteral("EXIF数据不完整");
        return false;
    }
    Order order;
    if (block.startsWith("MM"))
        order.big = true;
    else if (!block.startsWith("II")) {
        *error = QStringLiteral("EXIF数据没有有效的TIFF头");
        return false;
    }
    if (order.u16(block, 2) != 42) {
        *error = QStringLiteral("EXIF数据没有有效的TIFF头");
        return false;
    }
    struct Pending {
        qint64 offset;
        bool follow_next; // IFD0 leads on to IFD1, and no further
    };
    // A queue of directories to visit, starting from IFD0, whose offset lies at byte 4.
    QList<Pending> pending { { order.u32(block, 4), true } };
    QSet<qint64> seen;
    while (!pending.isEmpty()) {
        const Pending ifd = pending.takeFirst();
        // Offsets under 8 would lie in the header; a directory needs at least its 2-byte count
        // within the block.
        if (ifd.offset < 8 || ifd.offset + 2 > size) {
            *error = QStringLiteral("EXIF数据不完整：目录超出数据块");
            return false;
        }
        // A directory reached twice, through a loop or from two pointers, rejects the block.
        if (seen.contains(ifd.offset)) {
            *error = QStringLiteral("EXIF数据损坏：目录循环引用");
            return false;
        }
        seen.insert(ifd.offset);
        const qint64 count = order.u16(block, ifd.offset);
        const qint64 end = ifd.offset + 2 + count * 12;
        if (end > size) {
            *error = QStringLiteral("EXIF数据不完整：目录超出数据块");
            return false;
        }
        for (qint64 i = 0; i < count; ++i) {
            const qint64 entry = ifd.offset + 2 + i * 12;
            const quint16 tag = order.u16(block, entry);
            const quint16 type = order.u16(block, entry + 2);
            const qint64 bytes = type_size(type) * qint64(order.u32(block, entry + 4));
            // Values of four bytes or less lie in the field and need no check.
            if (bytes > 4) {
                const qint64 at = order.u32(block, entry + 8);
                if (at + bytes > size) {
                    *error = QStringLiteral("EXIF数据不完整：标签 %1 的值超出数据块").arg(tag);
                    return false;
                }
            }
            // Only pointers of type LONG or IFD are followed; directories reached this way do not
            // follow their links.
            if ((tag == exif_pointer || tag == gps_pointer || tag == interop_pointer)
                && (type == Long || type == IfdType))
                pending.append({ order.u32(block, entry + 8), false });
        }
        // Only IFD0's link is followed, and only when it fits before the block's end; zero means
        // no IFD1.
        if (ifd.follow_next && end + 4 <= size) {
            const qint64 next = order.u32(block, end);
            if (next != 0)
                pending.append({ next, false });
        }
    }
    return true;
}

std::optional<QByteArray> ExifBlockEditor::edit(
    const QByteArray &block, const ExifChanges &changes, QString *error)
{
    return Editor(block).run(changes, error);
}
