// The start of a signed-in session, as the home screen runs it: the school
// detail, the family relationships with the choice of the current one, the
// class chat groups, the live-video accounts (the parent's own, then the
// school's demonstration account) and the probe that switches the partner
// offers on.
//
// It sends through the engine's REST client, decodes the replies, updates the
// engine (relationships, current relationship), the session archive (joined
// chat groups) and the preferences (offers switched on), and hands each
// outcome to the caller's callbacks. The caller keeps everything shown: the
// overlay texts, the segues, the badges. Owned by the engine
// (CSPavoEngine::sessionStart()); main thread only; replies arrive on the
// main thread after the call returned.
#pragma once

#include "pavo/appcore/CSPavoAccountRecords.h"
#include "pavo/appcore/CSPavoSchoolInfo.h"
#include "pavo/appcore/ports/HttpTransportPort.h"

#include <functional>
#include <memory>

class CSPavoEngine;

class CSPavoSessionStart : public std::enable_shared_from_this<CSPavoSessionStart> {
public:
    explicit CSPavoSessionStart(CSPavoEngine& engine);
    ~CSPavoSessionStart();
    CSPavoSessionStart(const CSPavoSessionStart&) = delete;
    CSPavoSessionStart& operator=(const CSPavoSessionStart&) = delete;

    using Failed = std::function<void(const WFHttpError& error)>;

    // The school detail of the signed-in parent's school. `loaded` gets the
    // reply's "school_info" record, or none when the reply holds none (a
    // missing or null value, or one that is not a dictionary). False when
    // nothing was sent (no REST client, or the request could not start):
    // then no callback runs.
    bool getSchoolInfo(std::function<void(std::shared_ptr<CSPavoSchoolInfo> info)> loaded, Failed failed);

    struct RelationshipHandlers {
        // The engine's current relationship was set to `chosen` (its
        // observers have run); the chat directory reloads after this returns.
        std::function<void(const std::shared_ptr<CSPavoRelationshipInfo>& chosen)> chosen;
        // No relationship with both a parent and a child: the engine holds an
        // empty list and keeps its previous current relationship.
        std::function<void()> none;
        Failed failed;
    };
    // The family relationships of the signed-in parent. Every item with a
    // parent and a child is kept, in reply order, and (with class group chat
    // on in the session's school configuration) joins its class chat group.
    // The choice is the first kept item, or the first whose uid is the
    // preferences' stored uid when that is above 0. False when nothing was
    // sent.
    bool getRelationshipInfos(RelationshipHandlers handlers);

    // Joins the class chat group "<school id>:<class id>" unless the current
    // session already holds its tag; a success adds the tag, a failure is
    // tried again on the next relationship load.
    void joinGroup(qint64 schoolId, qint64 classId);

    struct VideoMemberHandlers {
        // Right before a lookup is sent (false: the parent's own account,
        // true: the demonstration account).
        std::function<void(bool demonstration)> asking;
        // A lookup's decoded reply (it may lack an account or a password).
        std::function<void(bool demonstration, std::shared_ptr<CSPavoVideoMember> member)> loaded;
        // A lookup failed. After the own account's failure the demonstration
        // account is asked on the next run-loop turn.
        std::function<void(bool demonstration)> failed;
    };
    // The parent's own live-video account (the current relationship's
    // parent), falling back to the school's demonstration account.
    void reloadVideoMember(VideoMemberHandlers handlers);
    // The school's demonstration account.
    void reloadDefaultVideoMember(VideoMemberHandlers handlers);

    // The partner-offers probe, only with a current child: 5 or more
    // merchants, then 5 or more activities switch the offers on in the
    // preferences and call `enabled`. Fewer, or a failure: nothing.
    void reloadContractorItemDataList(std::function<void()> enabled);
    void reloadActivityItemDataList(std::function<void()> enabled);

private:
    void askVideoMember(bool demonstration, VideoMemberHandlers handlers);
    bool hasChild() const;
    qint64 schoolId() const;

    CSPavoEngine& engine_;
};
