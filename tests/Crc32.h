#pragma once

// The CRC-32 of PNG chunks and zip, for tests that build or patch PNG files by hand.

#include <QByteArray>

inline quint32 crc32_of(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
