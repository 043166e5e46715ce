// SPDX-License-Identifier: Apache-2.0
#include "tests/support_common/plugin_library.h"

namespace krelt::test {

QString plugin_path()
{
    const QString named = qEnvironmentVariable("KRELT_PLUGIN");
    return named.isEmpty() ? QStringLiteral(KRELT_PLUGIN_BUILT) : named;
}

bool PluginLibrary::load(const QString &path)
{
    if (path.isEmpty())
        return failed(QStringLiteral("no plug-in named"));
    library_.setFileName(path);
    if (!library_.load())
        return failed(library_.errorString());
    factory_ = reinterpret_cast<CreateDrvlibFunction>(library_.resolve(create_drvlib_symbol));
    if (!factory_)
        return failed(library_.errorString());
    return true;
}

bool PluginLibrary::failed(const QString &why)
{
    error_ = why;
    factory_ = nullptr;
    return false;
}

CreateDrvlibFunction plugin_factory(QString *error)
{
    static PluginLibrary plugin;
    static const bool loaded = plugin.load();
    if (error)
        *error = plugin.error();
    return loaded ? plugin.factory() : nullptr;
}

}  // namespace krelt::test
