// The bridge's readers of page input: the argument text of an operation
// (JSON, converted member by member, nested lists and pictures included) and
// the address of a bridge request. The first byte picks the reader.
#include <QGuiApplication>
#include <QString>
#include <QUrl>

#include <cstdint>

#include "qxweb/js_bridge_web_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
    if (size == 0) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    if (data[0] & 1) {
        const auto id = qx::jsbridge::getJSNotificationId(QUrl(text));
        if (id && !qx::jsbridge::isValidOperationId(*id)) __builtin_trap();
    } else {
        const QVariantMap arguments = qx::jsbridge::translateArgumentText(text);
        const QString literal = qx::jsbridge::resultLiteral(arguments);
        for (QChar c : literal) {
            if (c == u'\n' || c == u'\r' || c.unicode() == 0x2028 || c.unicode() == 0x2029) __builtin_trap();
        }
    }
    return 0;
}
