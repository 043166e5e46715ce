// SPDX-License-Identifier: Apache-2.0
// The host's side of the plug-in, as a SCADA host does it: load the library
// named by KRELT_PLUGIN, create drivers, activate requests by signature and
// record every SigResponse.
#pragma once

#include "framework/data_element_group.h"
#include "framework/drvlib_entry.h"
#include "tests/support_common/answer_log.h"
#include "tests/support_common/host_words.h"
#include "tests/support_common/plugin_library.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace reltest {

using krelt::test::Answer;
using krelt::test::AnswerLog;
using krelt::test::little_endian_words;
using krelt::test::plugin_factory;

// Activate a request signal on the driver by name, in the calling thread.
bool request_read(QObject *driver, const QString &unit, int station_no, const QString &type, int addr, int len,
                  int data_bits, int type_count, const QString &link = QStringLiteral("link"));
bool request_write(QObject *driver, const QString &unit, int station_no, const QString &type, int addr,
                   const QByteArray &ba, int len, int data_bits, int type_count,
                   const QString &link = QStringLiteral("link"));
bool request_mixed(QObject *driver, const QString &unit, int station_no, const QList<DataElementGroup> &groups,
                   const QString &link = QStringLiteral("link"));

// Records the Qt warnings issued in the process while it lives, and passes
// them on to the handler that was installed before.
class WarningWatch
{
public:
    WarningWatch();
    ~WarningWatch();
    WarningWatch(const WarningWatch &) = delete;
    WarningWatch &operator=(const WarningWatch &) = delete;
    QStringList warnings() const;
};

// Registers DataElementGroup and its list for queued delivery (once per process).
void register_host_meta_types();

}  // namespace reltest
