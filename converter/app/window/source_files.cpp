/*
 * Recognizes recordings by comparing a file's first four bytes with a fixed header start.
 * RecordingsInFolder walks a folder tree with this test, and SortDroppedSources splits dropped
 * paths into recordings to add and refused files.
 */
#include "converter/app/window/source_files.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace vidorra {

bool LooksLikeRecording(const QString& path) {
    QFile file(path);
    // Folders and files that fail to open return false before any read; a file shorter than four
    // bytes yields a shorter array, which fails the comparison.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return false;
    // The length is given because the bytes begin with zeros, which would end a plain C string.
    static const QByteArray kFileHeaderStart("\x00\x00\x01\xB2", 4);
    return file.read(4) == kFileHeaderStart;
}

QStringList RecordingsInFolder(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Readable | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (LooksLikeRecording(path)) found.push_back(QFileInfo(path).absoluteFilePath());
    }
    std::sort(found.begin(), found.end());
    return found;
}

DroppedSources SortDroppedSources(const QStringList& paths) {
    DroppedSources sorted;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            // Non-recordings inside a folder are skipped without being refused.
            sorted.recordings += RecordingsInFolder(path);
        } else if (LooksLikeRecording(path)) {
            sorted.recordings.push_back(info.absoluteFilePath());
        } else {
            sorted.refused.push_back(path);
        }
    }
    return sorted;
}

}  // namespace vidorra
