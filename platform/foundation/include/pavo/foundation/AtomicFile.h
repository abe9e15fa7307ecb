// Whole-file writes that either replace the old content or leave it intact.
#pragma once

#include <QByteArray>
#include <QString>

namespace pavo {

// Writes the bytes to a temporary file beside `path` (mode 0600), flushes it
// and renames it over `path`. Returns false (and leaves any old file as it
// was) on failure.
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

// Reads a whole file of at most maxBytes; false when missing, unreadable or
// larger.
bool readWholeFile(const QString& path, QByteArray* out, qint64 maxBytes = 64 * 1024 * 1024);

namespace faults {
// When set, the next atomic writes stop after writing the temporary file,
// as if the process died before the rename. For tests.
void setStopBeforeRename(bool stop);
}

}  // namespace pavo
