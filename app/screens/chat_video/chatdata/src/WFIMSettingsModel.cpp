/*
 * Keeps one do-not-disturb flag per class group id in a QVariantMap and archives it to
 * "WFIMSettingsModel.wfar" in the store folder. open() loads the archive or starts empty; setGroup
 * changes a flag and writes at once through store(), which needs a store folder. Decoding keeps
 * only boolean values, so any other kind in the archive is dropped. There is no locking; the
 * header marks the model for the main thread.
 */
#include "pavo/chatdata/WFIMSettingsModel.h"

#include <pavo/foundation/AtomicFile.h>
#include <pavo/foundation/Log.h>

#include <QDir>
#include <QFileInfo>

namespace {

const QString kCategory = QStringLiteral("chat.settings");
const QString kDataKey = QStringLiteral("_modelData");

bool registerArchiveClass() {
    // Registered under the same name archiveClassName returns; the function-local static makes
    // repeat calls harmless.
    static const bool once = pavo::KeyedClassRegistry::add<WFIMSettingsModel>(QStringLiteral("WFIMSettingsModel"));
    return once;
}
[[maybe_unused]] const bool registered = registerArchiveClass();

}  // namespace

WFIMSettingsModel::WFIMSettingsModel(QString storeFolder) : storeFolder_(std::move(storeFolder)) { setup(); }
WFIMSettingsModel::~WFIMSettingsModel() = default;

std::shared_ptr<WFIMSettingsModel> WFIMSettingsModel::open(const QString& storeFolder) {
    // A missing or unreadable archive gives a fresh empty model for the same folder.
    if (auto model = loadFromLocalData(storeFolder)) return model;
    return std::make_shared<WFIMSettingsModel>(storeFolder);
}

std::shared_ptr<WFIMSettingsModel> WFIMSettingsModel::loadFromLocalData(const QString& storeFolder) {
    // Registers before decoding, whatever the order of static initialization.
    registerArchiveClass();
    if (storeFolder.isEmpty()) return nullptr;
    const QString path = QDir(storeFolder).filePath(dataFileName());
    if (!QFileInfo::exists(path)) return nullptr;
    auto model = pavo::KeyedUnarchiver::unarchiveFile<WFIMSettingsModel>(path);
    if (!model) {
        pavo::Log::warning(kCategory, QStringLiteral("the chat settings archive could not be read; starting empty"));
        return nullptr;
    }
    // The folder is not in the archive, so it is set after decoding for later writes.
    model->storeFolder_ = storeFolder;
    return model;
}

QString WFIMSettingsModel::dataFileName() { return QStringLiteral("WFIMSettingsModel.wfar"); }

QString WFIMSettingsModel::dataFilePath() const {
    return storeFolder_.isEmpty() ? QString() : QDir(storeFolder_).filePath(dataFileName());
}

void WFIMSettingsModel::setGroup(const QString& groupId, bool disturb) {
    // An empty id changes nothing, yet the archive is still written.
    if (!groupId.isEmpty()) modelData_.insert(groupId, disturb);
    store();
}

bool WFIMSettingsModel::getGroupDisturbEnabled(const QString& groupId) const {
    // An unknown group gives an invalid QVariant, which converts to false.
    return modelData_.value(groupId).toBool();
}

bool WFIMSettingsModel::store() const {
    const QString path = dataFilePath();
    if (path.isEmpty()) return false;
    // The whole map is encoded and written atomically on every call; with no store folder nothing
    // is written and false is returned.
    if (pavo::writeFileAtomically(path, pavo::KeyedArchiver::archivedData(*this))) return true;
    pavo::Log::warning(kCategory, QStringLiteral("could not write %1").arg(path));
    return false;
}

void WFIMSettingsModel::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    coder.encodeObject(modelData_, kDataKey);
}

bool WFIMSettingsModel::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    const QVariant stored = coder.decodeObject(kDataKey);
    // Cleared first, so a missing or non-map value gives an empty model while decoding still
    // succeeds.
    modelData_.clear();
    if (stored.typeId() == QMetaType::QVariantMap) {
        // Only flags: a value of another kind is not a setting of ours.
        const QVariantMap map = stored.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (it.value().typeId() == QMetaType::Bool) modelData_.insert(it.key(), it.value());
    }
    setup();
    return true;
}
