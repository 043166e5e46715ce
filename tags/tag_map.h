// SPDX-License-Identifier: Apache-2.0
// A tag map: the links of a plant, the stations on each, their poll groups and their tags, as
// read from a YAML file by read_tag_map (tag_map_reader.h).
#pragma once

#include "tags/tag.h"

#include <QSerialPort>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace krelt::tags {

struct PollGroup
{
    QString name;
    int period_ms = 1000;
    int line = 0;
};

// The poll group of a file that names none.
constexpr const char implicit_group_name[] = "default";
constexpr int implicit_group_period_ms = 1000;

struct Station
{
    int number = 1;                       // the PLC's station number, 0 to 255
    QString name;                         // unique in the file: tags are named STATION-NAME/TAG-NAME
    int max_points = default_max_points;  // the most points the PLC takes in one frame
    std::vector<Tag> tags;
    int line = 0;
};

struct TcpEndpoint
{
    QString host;
    quint16 port = 0;
};

struct SerialLine
{
    QString device;
    qint32 baud = 9600;
    QSerialPort::DataBits data_bits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stop_bits = QSerialPort::OneStop;
};

struct Link
{
    QString name;                    // unique in the file
    std::optional<TcpEndpoint> tcp;  // exactly one of tcp and serial
    std::optional<SerialLine> serial;
    int timeout_ms = 1000;  // the driver's reply_timeout_ms
    int retries = 0;        // retry_count
    int delay_ms = 0;       // send_delay_ms
    std::vector<Station> stations;
    int line = 0;
};

struct TagMap
{
    QString file;                   // as given to the reader
    std::vector<PollGroup> groups;  // in file order; one implicit group when the file has none
    std::vector<Link> links;
    // The gateway's `mqtt:` section, kept as written: scalars as QString, sequences as
    // QVariantList, mappings as QVariantMap. Empty when the file has none.
    QVariantMap mqtt;
    int mqtt_line = 0;
    // The gateway's `metrics:` section, kept as mqtt is.
    QVariantMap metrics;
    int metrics_line = 0;
};

// Where a tag lies in its map.
struct TagRef
{
    int link = -1;
    int station = -1;
    int tag = -1;
};

// The tag named "STATION-NAME/TAG-NAME", or no value.
std::optional<TagRef> find_tag(const TagMap &map, const QString &full_name);
QString full_name(const Station &station, const Tag &tag);

}  // namespace krelt::tags
