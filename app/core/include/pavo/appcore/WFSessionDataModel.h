// The state of one signed-in account on one server profile that survives a
// restart: the class chat groups already joined and the school's
// configuration. Stored as a keyed archive in the documents folder under
// "userSessionModelData_<tag>_<lower-cased account>.wfar". At most one
// session is current. Main thread only.
#pragma once

#include "pavo/appcore/ports/HttpTransportPort.h"

#include <pavo/foundation/KeyedArchive.h>

#include <QSet>
#include <QString>

#include <memory>

class WFSchoolConfigData;
class CSPavoSessionContext;

class WFSessionDataModel : public pavo::KeyedCodable, public std::enable_shared_from_this<WFSessionDataModel> {
public:
    // A new session with an empty group set and no configuration.
    WFSessionDataModel() = default;
    WFSessionDataModel(const QString& username, const QString& tag);
    ~WFSessionDataModel() override;

    // Opens the session of the account on the profile (from its file, or a
    // new one that is stored at once) and makes it the current one.
    static std::shared_ptr<WFSessionDataModel> session(const QString& username, const QString& withTag);
    static std::shared_ptr<WFSessionDataModel> thisSession();

    // The file name for the account and profile tag. The account is
    // lower-cased; "%", "/", "\", NUL and a leading "." in either part are
    // percent-encoded so the name stays one file in the documents folder.
    static QString dataFileName(const QString& username, const QString& withTag);
    QString dataFileName() const { return dataFileName(username_, tag_); }
    // The full path in the documents folder.
    static QString dataFilePath(const QString& username, const QString& withTag);

    // Stops being the current session (when it is); the file stays.
    void invalidate();
    // Writes the session to its file (atomically, mode 0600); false on failure.
    [[nodiscard]] bool store() const;
    // Asks the service for the school's configuration; on success keeps it
    // and, when class group chat is off, clears and blocks every group
    // conversation. A failure keeps the configuration held so far. The
    // context gives the REST client and the messaging facade; without a
    // client nothing is sent.
    void updateSchoolConfig(qint64 schoolId, CSPavoSessionContext* context);

    QString username() const { return username_; }
    QString tag() const { return tag_; }
    // "<school id>:<class id>" of each joined class group.
    QSet<QString>& imGroupTags();
    const QSet<QString>& imGroupTags() const { return imGroupTags_; }
    bool hasImGroupTags() const { return hasImGroupTags_; }
    std::shared_ptr<WFSchoolConfigData> schoolConfig() const { return schoolConfig_; }
    void setSchoolConfig(std::shared_ptr<WFSchoolConfigData> config) { schoolConfig_ = std::move(config); }

    QString archiveClassName() const override { return QStringLiteral("WFSessionDataModel"); }
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;

private:
    QString username_;
    QString tag_;
    QSet<QString> imGroupTags_;
    bool hasImGroupTags_ = false;
    std::shared_ptr<WFSchoolConfigData> schoolConfig_;
};
