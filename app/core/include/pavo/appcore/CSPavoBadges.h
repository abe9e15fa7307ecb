// The update checks behind the module badges. Each check asks the
// kindergarten service for the newest item of one module and, when that item
// is newer than the time stored for the module and the child, stores the new
// time and raises the module's badge (sets it to 1; a check never lowers a
// badge). The child is taken when the check is sent, and the reply's time is
// compared with and stored under that child, whatever child is current when
// the reply arrives. A check that needs a child sends nothing without one.
//
// Wiring into the session engine (main thread):
//   auto checks = new CSPavoBadgeChecks(engine->httpClient(),
//                                       CSPavoBadgeChecks::contextFor(engine, ...), engine);
//   engine->setUpdateCheck([checks](CSPavoEngine*, qint64 module) { checks->checkUpdates(module); });
// contextFor() raises a badge by setting the engine's Qt property
// ("badgeOfNews", ...) to 1, so the engine's notify signals fire as usual.
#pragma once

#include <QObject>
#include <QPointer>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class CSPavoLoginInfo;
class CSPavoPreferences;
class CSPavoRelationshipInfo;
class WFHttpClient;

class CSPavoBadgeChecks : public QObject {
    Q_OBJECT
public:
    // What the checks read and write; every hook runs on the main thread.
    struct Context {
        std::function<CSPavoPreferences*()> preferences;
        std::function<std::shared_ptr<CSPavoLoginInfo>()> loginInfo;
        std::function<std::shared_ptr<CSPavoRelationshipInfo>()> currentRelationship;
        // Sets the badge of the module (0 notices ... 6 assessments) to 1.
        std::function<void(qint64 module)> raiseBadge;
    };

    // The badge property of a module: "badgeOfNews", "badgeOfRecipe",
    // "badgeOfCheckin", "badgeOfSchedule", "badgeOfAssignment",
    // "badgeOfChating", "badgeOfAssess"; none for other modules.
    static const char* badgePropertyName(qint64 module);
    // A context whose raiseBadge sets the object's badge property to 1; the
    // other hooks are the given functions.
    static Context contextFor(QObject* badgeOwner, std::function<CSPavoPreferences*()> preferences,
                              std::function<std::shared_ptr<CSPavoLoginInfo>()> loginInfo,
                              std::function<std::shared_ptr<CSPavoRelationshipInfo>()> currentRelationship);

    CSPavoBadgeChecks(WFHttpClient* client, Context context, QObject* parent = nullptr);

    void checkUpdatesOfNews();
    void checkUpdatesOfRecipe();
    void checkUpdatesOfCheckin();
    void checkUpdatesOfSchedule();
    void checkUpdatesOfAssignment();
    void checkUpdatesOfChating();
    void checkUpdatesOfAssess();
    // The check of one module (0 to 6); other modules do nothing.
    void checkUpdates(qint64 module);

    // The checks an account tier runs, in order. When the application
    // becomes active: "free" notices and card swipes, "paid" also recipes,
    // schedule and assessments. When the current relationship changes
    // (home screen): "free" the same two, "paid" all seven. Any other tier
    // runs nothing.
    static QList<qint64> modulesOfTier(const QString& memberStatus, bool becomeActive);

    // Checks sent and not yet answered.
    int pendingChecks() const { return pending_; }

private:
    struct Sent;
    bool prepare(Sent& sent, bool needsChild) const;
    void settle(const Sent& sent, double newest);
    void done() { --pending_; }

    QPointer<WFHttpClient> client_;
    Context context_;
    int pending_ = 0;
};
