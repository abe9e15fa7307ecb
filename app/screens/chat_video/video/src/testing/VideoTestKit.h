// Camera services for tests: the fake kit, kit work run inline, the overlay
// recorded as "wait:<text>", "alert:<text>" and "hide", a session slot.
#pragma once

#include "FakeZrApi.h"

#include "pavo/video/CSCameraServices.h"

#include <QStringList>

#include <memory>

namespace videotest {

// Builds CSCameraServices that send kit calls to a FakeZrApi and log their effects into a shared
// ServiceRecord. Overlay calls go to overlay, page-view calls go to pages as "begin:" and "end:"
// entries, and the session handle is read from and written to session.
struct ServiceRecord {
    QStringList overlay;
    QStringList pages;
    void* session = nullptr;
};

inline CSCameraServices testServices(const std::shared_ptr<FakeZrApi>& zr, const std::shared_ptr<ServiceRecord>& rec) {
    CSCameraServices s;
    s.zr = zr;
    s.videoServer = video::VideoServer::fromSetting(QStringLiteral("https://video.test:8080"));
    s.sessionHandle = [rec] { return rec->session; };
    s.setSessionHandle = [rec](void* h) { rec->session = h; };
    s.alert = [rec](const QString& t) { rec->overlay << QStringLiteral("alert:") + t; };
    s.waitingAlert = [rec](const QString& t) { rec->overlay << QStringLiteral("wait:") + t; };
    s.hideAlert = [rec] { rec->overlay << QStringLiteral("hide"); };
    s.beginLogPageView = [rec](const QString& p) { rec->pages << QStringLiteral("begin:") + p; };
    s.endLogPageView = [rec](const QString& p) { rec->pages << QStringLiteral("end:") + p; };
    // Runs work and then done synchronously on the caller's thread, so a test sees the outcome as
    // soon as the call returns; an empty done is skipped.
    s.runKitWork = [](std::function<void()> work, std::function<void()> done) {
        work();
        if (done) done();
    };
    s.applicationActive = [] { return true; };
    return s;
}

}  // namespace videotest
