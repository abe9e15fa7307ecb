// The size limit of image replies, shared by the image views and the web
// view's pictures: a reply is cut off (aborted) as soon as it is known to be
// larger than its cap, from a declared Content-Length when the headers
// arrive or from the body received so far.
#pragma once

#include <QByteArray>

class QNetworkReply;

namespace ui {

// Watches `reply` and aborts it once it shows to be larger than `cap` bytes.
// The reply's read buffer is held to the cap and what arrives is read out
// of it as it comes, so no more than that piles up unread while the
// caller's thread is busy, and the transfer goes on while it keeps up.
void limitImageReply(QNetworkReply* reply, qint64 cap);
// Whether limitImageReply cut the reply off.
bool imageReplyTooLarge(const QNetworkReply* reply);
// The body of a finished reply (what limitImageReply read out of it and the
// rest); false (and nothing read beyond the cap) when it is larger than
// `cap` bytes.
bool readImageReply(QNetworkReply* reply, qint64 cap, QByteArray& body);

}  // namespace ui
