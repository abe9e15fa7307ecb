/*
 * Keeps a process-wide registry of named Table callables. storyboardWithName runs the matching
 * table against a new Storyboard to fill in its initial factory, its scenes and its segues. Each
 * controller made from a board is adopted: it gets a shared pointer back to the board and its
 * scene identifier. Segues are keyed by the source controller's dynamic type plus an identifier.
 * segueWithIdentifier builds a fresh destination and wraps it in a Segue, whose perform either
 * pushes it onto a navigation controller or presents it.
 */
#include "pavo/ui/Storyboard.h"

#include <pavo/foundation/Log.h>

#include <QHash>
#include <QMutex>

namespace ui {

namespace {
// A function-local static, so the registry exists before the first registration. Registering a
// name that is already present replaces its table.
QHash<QString, Storyboard::Table>& tables() {
    static QHash<QString, Storyboard::Table> t;
    return t;
}
}  // namespace

void Segue::perform() {
    // A segue without a source or a destination does nothing.
    if (!source_ || !destination_) return;
    if (kind_ == Kind::Push) {
        // The source may itself be a navigation controller. Otherwise the nearest enclosing one is
        // used.
        NavigationController* nav = source_->asNavigationController();
        if (!nav) nav = source_->navigationController();
        if (nav) {
            nav->pushViewController(destination_, true);
            return;
        }
        pavo::Log::warning(QStringLiteral("ui"),
                           QStringLiteral("push segue \"%1\" without a navigation controller; presenting").arg(identifier_));
    }
    // This is reached for modal segues and for push segues that found no navigation controller.
    source_->presentViewController(destination_, true);
}

void Storyboard::registerTable(const QString& name, Table table) {
    tables().insert(name, std::move(table));
}

void Storyboard::clearTables() {
    tables().clear();
}

std::shared_ptr<Storyboard> Storyboard::storyboardWithName(const QString& name) {
    auto it = tables().constFind(name);
    if (it == tables().constEnd()) {
        pavo::Log::error(QStringLiteral("ui"), QStringLiteral("no interface file \"%1\"").arg(name));
        // An unknown name is logged and gives null, so callers must check the result.
        return nullptr;
    }
    // Every call builds a new board. It is created with make_shared because adopt needs
    // shared_from_this.
    auto board = std::make_shared<Storyboard>(name);
    (*it)(*board);
    return board;
}

ViewControllerPtr Storyboard::adopt(ViewControllerPtr controller, const QString& identifier) {
    if (!controller) return controller;
    // shared_from_this requires the board to be owned by a shared_ptr, which storyboardWithName
    // ensures.
    controller->setStoryboard(shared_from_this());
    controller->setStoryboardIdentifier(identifier);
    return controller;
}

ViewControllerPtr Storyboard::instantiateInitialViewController() {
    if (!initial_) {
        pavo::Log::error(QStringLiteral("ui"), QStringLiteral("interface file \"%1\" has no initial screen").arg(name_));
        return nullptr;
    }
    // The initial screen gets an empty identifier. Each call makes a new controller.
    return adopt(initial_(), QString());
}

ViewControllerPtr Storyboard::instantiateViewControllerWithIdentifier(const QString& identifier) {
    auto it = scenes_.constFind(identifier);
    if (it == scenes_.constEnd()) {
        pavo::Log::error(QStringLiteral("ui"),
                         QStringLiteral("interface file \"%1\" has no screen \"%2\"").arg(name_, identifier));
        return nullptr;
    }
    return adopt((*it)(), identifier);
}

void Storyboard::addSegue(std::type_index source, const QString& identifier, Segue::Kind kind, Factory destination) {
    // Registering the same source type and identifier again replaces the earlier entry.
    segues_.insert_or_assign({source, identifier}, SegueEntry{kind, std::move(destination)});
}

std::unique_ptr<Segue> Storyboard::segueWithIdentifier(const QString& identifier, ViewController* source) {
    if (!source) return nullptr;
    // typeid of the dereferenced source gives its dynamic type, so a segue registered for a base
    // class is not found from a subclass instance.
    auto it = segues_.find({std::type_index(typeid(*source)), identifier});
    if (it == segues_.end()) return nullptr;
    // Each lookup builds and adopts a new destination controller.
    auto destination = adopt(it->second.destination(), QString());
    return std::make_unique<Segue>(identifier, source, destination, it->second.kind);
}

QStringList Storyboard::segueIdentifiers() const {
    QStringList out;
    // Each segue contributes its identifier, so an identifier used from several source types
    // appears more than once.
    for (const auto& [key, entry] : segues_) out << key.second;
    return out;
}

}  // namespace ui
