// SPDX-License-Identifier: Apache-2.0
#include "tools/common/plugin_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>

namespace krelt::tools {

namespace {
// The build names the plug-in (libkrelt_ascii.so for Qt 5, libkrelt_ascii_qt6.so for Qt 6) and says
// where an install puts it, relative to the installed program's folder.
#ifdef KRELT_PLUGIN_FILE
const char plugin_file[] = KRELT_PLUGIN_FILE;
#else
const char plugin_file[] = "libkrelt_ascii.so";
#endif
#ifdef KRELT_INSTALLED_PLUGIN_DIR
const char installed_plugin_dir[] = KRELT_INSTALLED_PLUGIN_DIR;
#else
// Joined to the program's folder: for a program in /opt/krelt/bin it leads to
// /opt/krelt/lib/krelt_ascii.
const char installed_plugin_dir[] = "../lib/krelt_ascii";
#endif

// The Qt version a version tag names ("6.4.2"), or empty.
QString tag_qt_version(const QString &tag)
{
    // The tag has to match from end to end, so a bare prefix or text that runs on past the version
    // gives no match, and captured(1) is then empty.
    static const QRegularExpression qt(
        QStringLiteral("^" KRELT_PLUGIN_VERSION_TAG_PREFIX "\\S+ for Qt (\\d+\\.\\d+\\.\\d+)$"));
    return qt.match(tag).captured(1);
}

// A directory of the right name is passed over. An empty result is what the callers read as no
// plug-in.
QString first_existing(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}
}  // namespace

QStringList plugin_candidates(const QString &explicit_path)
{
    // An explicit path stands alone: when it is missing the caller reports that, instead of
    // quietly loading a plug-in from elsewhere. A KRELT_PLUGIN that names no file does fall
    // through to the places after it.
    if (!explicit_path.isEmpty())
        return {explicit_path};
    QStringList candidates;
    const QString from_environment = qEnvironmentVariable("KRELT_PLUGIN");
    if (!from_environment.isEmpty())
        candidates << from_environment;
    // applicationDirPath needs the QCoreApplication to exist, so the search has to come after main
    // has created it.
    const QString program_dir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QString file = QLatin1String(plugin_file);
    candidates << program_dir + file;  // the build tree puts the tools beside the plug-in
    candidates
        << QFileInfo(program_dir + QLatin1String(installed_plugin_dir) + QLatin1Char('/') + file).absoluteFilePath();
    candidates << program_dir + QStringLiteral("../lib/") + file;
    return candidates;
}

// Picks the first existing candidate, reads its tag from the file, then loads and resolves.
// *loaded_path is set on success alone and *error on failure alone, so the returned pointer tells
// which to read.
CreateDrvlibFunction load_driver_factory(const QString &explicit_path, QString *loaded_path, QString *error,
                                         const QString &program)
{
    const QStringList candidates = plugin_candidates(explicit_path);
    const QString path = first_existing(candidates);
    if (path.isEmpty()) {
        *error = explicit_path.isEmpty()
                     ? QStringLiteral("no driver plug-in found (looked for %1); give one with --plugin PATH")
                           .arg(candidates.join(QStringLiteral(", ")))
                     : QStringLiteral("no driver plug-in at %1").arg(explicit_path);
        return nullptr;
    }
    // Another Qt in this process would take the program's objects for its own: not even loaded.
    const QString plugin_qt = tag_qt_version(plugin_version_tag(path));
    // Majors are compared as numbers: "6.4.2" gives 6, which a Qt 5 host refuses, while a Qt 6.2
    // host goes on. A file without a tag is not refused here; the load and the symbol lookup
    // decide.
    if (!plugin_qt.isEmpty() && plugin_qt.section(QLatin1Char('.'), 0, 0).toInt() != QT_VERSION_MAJOR) {
        *error = QStringLiteral("refused the driver plug-in %1: it is built for Qt %2, and %3 runs on Qt %4")
                     .arg(path, plugin_qt, program, QString::fromLatin1(qVersion()));
        return nullptr;
    }
    // Held for the life of the process, so the library stays loaded.
    static QLibrary library;
    library.setFileName(path);
    if (!library.load()) {
        *error = QStringLiteral("cannot load the driver plug-in %1: %2").arg(path, library.errorString());
        return nullptr;
    }
    auto factory = reinterpret_cast<CreateDrvlibFunction>(library.resolve(create_drvlib_symbol));
    if (!factory) {
        *error =
            QStringLiteral("%1 is not a driver plug-in: it has no %2").arg(path, QLatin1String(create_drvlib_symbol));
        return nullptr;
    }
    *loaded_path = path;
    return factory;
}

QString plugin_version_tag(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    // Mapped, so that the search reads the file in place instead of copying the library into
    // memory. An empty file cannot be mapped and ends as one without a tag.
    const uchar *bytes = file.map(0, size);
    if (!bytes)
        return {};
    // fromRawData does not copy: contents is valid while the file stays mapped, and the tag
    // returned is a QString of its own.
    const QByteArray contents = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), int(size));
    // The prefix may also stand alone, in debug information: the first whole tag counts.
    for (int start = contents.indexOf(plugin_version_tag_prefix); start >= 0;
         start = contents.indexOf(plugin_version_tag_prefix, start + 1)) {
        const int end = contents.indexOf('\0', start);
        // The tag ends at its NUL, as a C string does; without one, mid with -1 takes the rest of
        // the file.
        const QString tag = QString::fromLatin1(contents.mid(start, end < 0 ? -1 : end - start));
        if (!tag_qt_version(tag).isEmpty())
            return tag;
    }
    return {};
}

QString plugin_search_text()
{
    const QStringList candidates = plugin_candidates(QString());
    const QString found = first_existing(candidates);
    QString text =
        QStringLiteral("plug-in, without --plugin the first of these that exists%1:\n")
            .arg(qEnvironmentVariableIsEmpty("KRELT_PLUGIN") ? QStringLiteral(" ($KRELT_PLUGIN first when set)")
                                                             : QString());
    // With nothing found, indexOf gives -1 and no line is marked; a path listed twice is marked at
    // its first place.
    for (int k = 0; k < candidates.size(); ++k) {
        const QString &candidate = candidates.at(k);
        const bool from_environment = k == 0 && candidate == qEnvironmentVariable("KRELT_PLUGIN");
        text += QStringLiteral("  %1%2%3\n")
                    .arg(QDir::cleanPath(candidate), from_environment ? QStringLiteral("  ($KRELT_PLUGIN)") : QString(),
                         k == candidates.indexOf(found) ? QStringLiteral("  <- found") : QString());
    }
    if (found.isEmpty())
        text += QStringLiteral("  (none of them exists: give one with --plugin PATH)\n");
    return text;
}

// Chooses with the same list and the same test as load_driver_factory, so both settle on the same
// file. A file without a tag still counts as found and gives true.
bool plugin_version_line(const QString &explicit_path, QString *line)
{
    const QString path = first_existing(plugin_candidates(explicit_path));
    if (path.isEmpty()) {
        *line = explicit_path.isEmpty() ? QStringLiteral("no driver plug-in found")
                                        : QStringLiteral("no driver plug-in at %1").arg(explicit_path);
        return false;
    }
    const QString tag = plugin_version_tag(path);
    *line = QStringLiteral("%1: %2").arg(path, tag.isEmpty() ? QStringLiteral("no version tag") : tag);
    return true;
}

}  // namespace krelt::tools
