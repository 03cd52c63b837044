// Which files the window's list takes: recordings, found by their header,
// also inside dropped folders.
//
// Threading: no state; reads files and folders.
#pragma once

#include <QString>
#include <QStringList>

namespace vidorra {

// True when path is a readable file that starts like a recording (the
// 00 00 01 B2 of the file header).
bool LooksLikeRecording(const QString& path);

// The recordings in folder and its subfolders, by path in name order. The
// rest of a recorder's folder (index side files, AVI files) is passed over.
QStringList RecordingsInFolder(const QString& folder);

struct DroppedSources {
    QStringList recordings;  // to add, in drop order
    QStringList refused;     // files given directly that are no recordings
};

// Sorts dropped paths: recordings are taken, folders give their recordings,
// other files are refused.
DroppedSources SortDroppedSources(const QStringList& paths);

}  // namespace vidorra
