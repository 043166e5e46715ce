// SPDX-License-Identifier: Apache-2.0
// The register image that serves single-area requests of a driver with no link.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace krelt {

// One station: area name ("WX", "RC", "DRC", "R", ...) to its bytes.
using StationImage = QMap<QString, QByteArray>;

class OfflineMemory
{
public:
    // The image of that station, made with every area zeroed on first use.
    StationImage &station_image(int station_no);

    // Serves one read (op 0, fills ba) or write (op 1, takes ba's bytes).
    // Returns 0 or StatusOfflineRefused.
    int access_offline_memory(int op, const QString &type, int addr, int len, QByteArray &ba, int station_no,
                              int data_bits, int type_count);

    // Releases every area of every station image.
    void clear();
    bool isEmpty() const { return stations.isEmpty(); }
    int image_count() const { return stations.size(); }

private:
    QMap<int, StationImage> stations;
};

} // namespace krelt
