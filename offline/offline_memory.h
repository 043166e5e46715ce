// SPDX-License-Identifier: Apache-2.0
// The register image that serves single-area requests of a driver with no link.
#pragma once

#include "protocol/area_request.h"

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

    // Serves one read (fills `answer`) or write (stores the request's data;
    // `answer` is left alone). Returns 0 or StatusOfflineRefused.
    int access_offline_memory(const AreaRequest &request, QByteArray &answer);

    // Releases every area of every station image.
    void clear();
    bool isEmpty() const { return stations.isEmpty(); }
    int image_count() const { return stations.size(); }

private:
    QMap<int, StationImage> stations;
};

}  // namespace krelt
