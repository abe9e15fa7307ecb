// Keyed archives as read back from disk: the container, the class names in it and every kind of
// value a record decodes, nested records included. Restores the app's session and record
// classes and a probe record that asks for every key in every form.
#include <QCoreApplication>
#include <QDateTime>
#include <QSet>

#include <pavo/foundation/KeyedArchive.h>

#include "pavo/appcore/WFChatDirectoryRecords.h"
#include "pavo/appcore/WFOfferRecords.h"
#include "pavo/appcore/WFSessionDataModel.h"

namespace {

class Probe : public pavo::KeyedCodable {
public:
    QString archiveClassName() const override { return QStringLiteral("Probe"); }
    void encodeWithCoder(pavo::KeyedArchiver&) const override {}
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override {
        for (const char* k : {"a", "b", "c", "root", "child", "list"}) {
            const QString key = QString::fromLatin1(k);
            (void)coder.containsValue(key);
            (void)coder.decodeObject(key);
            (void)coder.decodeString(key);
            (void)coder.decodeData(key);
            (void)coder.decodeBool(key);
            (void)coder.decodeInt64(key);
            (void)coder.decodeDouble(key);
            (void)coder.decodeDate(key);
            (void)coder.decodeStringSet(key);
            if (++depth_ < 16) (void)coder.decodeCodable(key);
            --depth_;
        }
        return true;
    }

private:
    static inline int depth_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    pavo::KeyedClassRegistry::add(QStringLiteral("Probe"), [] { return std::make_shared<Probe>(); });
    pavo::KeyedClassRegistry::add<WFSessionDataModel>(QStringLiteral("WFSessionDataModel"));
    pavo::KeyedClassRegistry::ensure<WFChildInfo>();
    pavo::KeyedClassRegistry::ensure<WFParentInfo>();
    pavo::KeyedClassRegistry::ensure<WFClassInfo>();
    pavo::KeyedClassRegistry::ensure<WFActivityData>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto root = pavo::KeyedUnarchiver::unarchiveObjectWithData(bytes);
    if (root) {
        // What was restored can be archived again and restores again.
        const QByteArray again = pavo::KeyedArchiver::archivedData(*root);
        if (!pavo::KeyedUnarchiver::unarchiveObjectWithData(again)) __builtin_trap();
    }
    return 0;
}
