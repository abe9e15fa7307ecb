// Addresses of the media storage's resized images.
#pragma once

#include <QString>
#include <QUrl>

namespace CSKit {

// Suffixes in use.
inline const QString kImageView256 = QStringLiteral("/1/w/256/h/256");  // portraits: home, settings, child list
inline const QString kImageView128 = QStringLiteral("/1/w/128/h/128");  // portraits in the family list
inline const QString kImageView64 = QStringLiteral("/1/w/64/h/64");     // sender portraits in growth-history cells
inline const QString kImageView60 = QStringLiteral("/0/w/60/h/60");     // notice images in the notice list
inline const QString kImageView50 = QStringLiteral("/0/w/50/h/50");     // card-swipe log and assignment list images
inline const QString kImageView720 = QStringLiteral("/2/w/720/h/720");  // images in the detail pages

// "<absolute address>?imageView2<suffix>": the resized variant of a stored
// image. An empty or invalid address gives an empty URL.
QUrl URLByQiniuImageView(const QUrl& url, const QString& suffix);

}  // namespace CSKit
