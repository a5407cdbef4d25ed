/*
 * Keeps the current host and the process-wide registrations through which window kinds plug in.
 * Constructing a host makes it current. The factories and handlers live apart from it, so they can
 * be registered before a host exists and outlast it.
 */
#include "common/ui/window_host.h"

#include <QHash>

namespace {

WindowHost *currentHost = nullptr;

QHash<QString, WindowHost::ChildFactory> &childFactories()
{
    // Built on first use, so a registration made during static initialisation finds it ready.
    static QHash<QString, WindowHost::ChildFactory> factories;
    return factories;
}

WindowHost::ExplorerFactory &explorerFactoryStore()
{
    static WindowHost::ExplorerFactory factory;
    return factory;
}

WindowHost::ExportHandler &exportHandlerStore()
{
    static WindowHost::ExportHandler handler;
    return handler;
}

WindowHost::ScriptHandler &scriptHandlerStore()
{
    static WindowHost::ScriptHandler handler;
    return handler;
}

} // namespace

WindowHost::WindowHost()
{
    currentHost = this;
}

WindowHost::~WindowHost()
{
    // A host replaced by a newer one must not clear the newer one's entry.
    if (currentHost == this)
        currentHost = nullptr;
}

WindowHost *WindowHost::current()
{
    return currentHost;
}

void WindowHost::registerChildFactory(const QString &className, ChildFactory factory)
{
    // A second registration under the same name replaces the first.
    childFactories().insert(className, std::move(factory));
}

void WindowHost::unregisterChildFactory(const QString &className)
{
    childFactories().remove(className);
}

WindowHost::ChildFactory WindowHost::childFactory(const QString &className)
{
    // An unknown name gives an empty function, which must be tested before calling.
    return childFactories().value(className);
}

void WindowHost::registerExplorerFactory(ExplorerFactory factory)
{
    explorerFactoryStore() = std::move(factory);
}

WindowHost::ExplorerFactory WindowHost::registeredExplorerFactory()
{
    return explorerFactoryStore();
}

void WindowHost::setExportHandler(ExportHandler handler)
{
    exportHandlerStore() = std::move(handler);
}

const WindowHost::ExportHandler &WindowHost::exportHandler()
{
    return exportHandlerStore();
}

void WindowHost::setScriptHandler(ScriptHandler handler)
{
    scriptHandlerStore() = std::move(handler);
}

const WindowHost::ScriptHandler &WindowHost::scriptHandler()
{
    return scriptHandlerStore();
}
