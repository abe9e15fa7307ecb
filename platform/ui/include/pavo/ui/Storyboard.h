// Interface files as C++ registration tables: each storyboard has a name,
// an initial screen, screens made by identifier, and segues per source
// screen class. Tables register once per process under their name:
//
//   ui::Storyboard::registerTable("Main", [](ui::Storyboard& sb) {
//       sb.initial<CSPavoRootViewController>();
//       sb.navigation<CSPavoAuthViewController>("CSLoginNavigationController");
//       sb.push<CSPavoAuthViewController, CSPavoLoginViewController>("segue.login");
//   });
//   auto main = ui::Storyboard::storyboardWithName("Main");
//   auto nav = main->instantiateViewControllerWithIdentifier("CSLoginNavigationController");
#pragma once

#include "pavo/ui/ViewController.h"

#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>

namespace ui {

class Segue {
public:
    enum class Kind { Push, Modal };
    Segue(QString identifier, ViewController* source, ViewControllerPtr destination, Kind kind)
        : identifier_(std::move(identifier)), source_(source), destination_(std::move(destination)), kind_(kind) {}

    QString identifier() const { return identifier_; }
    ViewController* sourceViewController() const { return source_; }
    ViewControllerPtr destinationViewController() const { return destination_; }
    template <class T>
    std::shared_ptr<T> destination() const { return std::dynamic_pointer_cast<T>(destination_); }
    Kind kind() const { return kind_; }
    void perform();

private:
    QString identifier_;
    ViewController* source_;
    ViewControllerPtr destination_;
    Kind kind_;
};

class Storyboard : public std::enable_shared_from_this<Storyboard> {
public:
    using Factory = std::function<ViewControllerPtr()>;
    using Table = std::function<void(Storyboard&)>;

    explicit Storyboard(QString name) : name_(std::move(name)) {}
    QString name() const { return name_; }

    // Registers (or replaces) the table of an interface file. Tests may
    // register their own tables; clearTables() forgets them all.
    static void registerTable(const QString& name, Table table);
    static void clearTables();
    // A storyboard built from its table, or none (and an error in the log).
    static std::shared_ptr<Storyboard> storyboardWithName(const QString& name);

    ViewControllerPtr instantiateInitialViewController();
    // None (and an error in the log) for an unknown identifier.
    ViewControllerPtr instantiateViewControllerWithIdentifier(const QString& identifier);
    bool hasIdentifier(const QString& identifier) const { return scenes_.contains(identifier); }

    // Makes the destination of a segue from `source`, or none when the
    // storyboard has no such segue for the source's class.
    std::unique_ptr<Segue> segueWithIdentifier(const QString& identifier, ViewController* source);
    QStringList segueIdentifiers() const;

    // Registration.
    void setInitial(Factory factory) { initial_ = std::move(factory); }
    void addScene(const QString& identifier, Factory factory) { scenes_.insert(identifier, std::move(factory)); }
    void addSegue(std::type_index source, const QString& identifier, Segue::Kind kind, Factory destination);

    template <class T>
    void initial() { setInitial([] { return std::make_shared<T>(); }); }
    template <class T>
    void scene(const QString& identifier) { addScene(identifier, [] { return std::make_shared<T>(); }); }
    // A navigation controller scene whose root is a new T.
    template <class T>
    void navigation(const QString& identifier);
    template <class Source, class Destination>
    void push(const QString& identifier) {
        addSegue(typeid(Source), identifier, Segue::Kind::Push, [] { return std::make_shared<Destination>(); });
    }
    template <class Source, class Destination>
    void modal(const QString& identifier) {
        addSegue(typeid(Source), identifier, Segue::Kind::Modal, [] { return std::make_shared<Destination>(); });
    }

private:
    ViewControllerPtr adopt(ViewControllerPtr controller, const QString& identifier);

    QString name_;
    Factory initial_;
    QHash<QString, Factory> scenes_;
    struct SegueEntry {
        Segue::Kind kind;
        Factory destination;
    };
    std::map<std::pair<std::type_index, QString>, SegueEntry> segues_;
};

}  // namespace ui

#include "pavo/ui/NavigationController.h"

template <class T>
void ui::Storyboard::navigation(const QString& identifier) {
    auto* self = this;
    addScene(identifier, [self] {
        auto root = std::make_shared<T>();
        root->setStoryboard(self->shared_from_this());
        return std::static_pointer_cast<ViewController>(std::make_shared<NavigationController>(root));
    });
}
