/*
 * Appends "?imageView2" and the suffix to a valid, non-empty URL, returning an empty QUrl
 * otherwise.
 */
#include "pavo/appcore/UrlHelpers.h"

namespace CSKit {

QUrl URLByQiniuImageView(const QUrl& url, const QString& suffix) {
    if (url.isEmpty() || !url.isValid()) return QUrl();
    return QUrl(QStringLiteral("%1?imageView2%2").arg(url.toString(QUrl::FullyEncoded), suffix), QUrl::StrictMode);
}

}  // namespace CSKit
