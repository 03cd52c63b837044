// The ".index" side file next to a recording, and the index record stream it
// shares with caller-supplied index data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/debug_output.h"
#include "player/container/mpeg_parser.h"

namespace qor {

namespace {

constexpr int kValidationBlock = 1024;
constexpr int kIndexEntryWords = 4;
constexpr int kHeaderPositionWords = 2;
// The fastest picture rate a file header may give is 100 per second.
constexpr int64_t kMinKeyFrameIntervalMs = 10;

// Reads the recording's bytes at a position, padded with 0x55 past its end,
// exactly as the side file's validation blocks are written.
bool ReadValidationBlock(CFileController& controller, int64_t iPosition, uint8_t* pBlock) {
    if (controller.Seek(iPosition, 0) != iPosition) return false;
    int got = 0;
    return controller.Read(pBlock, kValidationBlock, &got);
}

// Owns one descriptor of a side file or of its temporary file.
struct SideFileDescriptor {
    int fd = -1;
    explicit SideFileDescriptor(int iFd) : fd(iFd) {}
    ~SideFileDescriptor() { Close(); }
    SideFileDescriptor(const SideFileDescriptor&) = delete;
    SideFileDescriptor& operator=(const SideFileDescriptor&) = delete;
    bool Close() {
        if (fd < 0) return true;
        const bool ok = ::close(fd) == 0;
        fd = -1;
        return ok;
    }
};

bool ReadWhole(int fd, uint8_t* pBuffer, size_t count, int64_t offset) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, pBuffer + done, count - done, off_t(offset + int64_t(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

bool WriteWhole(int fd, const uint8_t* pData, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, pData + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += size_t(put);
    }
    return true;
}

// A new file beside sidePath, under a name no other writer uses; -1 when the
// folder takes none.
int CreateExclusiveBeside(const std::string& sidePath, std::string* pTempPath) {
    static std::atomic<unsigned> sequence{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        *pTempPath = sidePath + "." + std::to_string(::getpid()) + "." + std::to_string(sequence.fetch_add(1)) + ".tmp";
        const int fd = ::open(pTempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Whether the side file may be replaced: absent, or a regular file of the
// user running. Anything else may belong to someone else (a symlink planted in
// a shared folder, another user's index) and is left as it is.
bool MayReplaceSideFile(const std::string& sidePath) {
    struct stat st {};
    if (::lstat(sidePath.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return true;
    DebugOutput("[QOR]WriteIndexToIndexFile() %s is not a regular file of this user, index kept in memory.\n",
                sidePath.c_str());
    return false;
}

// The side file may describe a key frame that no longer is one (a file
// edited in place, an index from elsewhere that passed the block check):
// a few entries spread over the table are read back from the recording.
bool SampledEntriesMatch(CFileController& recording, const std::vector<IndexEntry>& entries) {
    constexpr size_t kSamples = 16;
    const size_t keys = entries.size() - 1;  // the sentinel is last
    const size_t step = std::max<size_t>(1, keys / kSamples);
    for (size_t i = 0; i < keys; i += step) {
        const IndexEntry& e = entries[i];
        uint8_t header[kFrameHeaderSize];
        int got = 0;
        if (recording.Seek(e.uPosition, 0) != int64_t(e.uPosition) ||
            !recording.Read(header, kFrameHeaderSize, &got) || got != kFrameHeaderSize) {
            return false;
        }
        if (ReadLe32(header) != kFrameStartCode || FrameLengthOf(header) != int(e.uLength)) return false;
        const uint32_t stamp = TimeStampOf(header);
        if (!IsUnsetTimeStamp(stamp) && stamp != e.uTime) return false;
    }
    return true;
}

}  // namespace

int64_t MaxIndexRecordBytes(const IndexRecordLimits& limits) {
    const int64_t fileSize = std::max<int64_t>(limits.iFileSize, 0);
    // Key frames are whole frames one after another, and at least one
    // picture interval apart at the fastest rate a header may give.
    const int64_t byBytes = fileSize / (kFrameHeaderSize + 1) + 1;
    const int64_t span = std::max<int64_t>(limits.iLastTimeLimit - int64_t(limits.uFirstTime), 0);
    const int64_t byTime = span / kMinKeyFrameIntervalMs + 1;
    const int64_t entries = std::min(byBytes, byTime) + 1;  // and the sentinel
    // A repeated header comes before a key frame (a restart, a new picture
    // size); twice as many leaves room for damaged stretches.
    const int64_t headers = std::min(fileSize / kFileHeaderLength + 1, 2 * entries + 1);
    return entries * kIndexEntryWords * 4 + headers * kHeaderPositionWords * 4;
}

bool IndexEntriesCoverRecording(const std::vector<IndexEntry>& entries, const IndexRecordLimits& limits) {
    if (entries.size() < 2) return false;
    const IndexEntry& sentinel = entries.back();
    if (entries.front().uPosition != limits.iFirstKeyFramePosition || sentinel.uLength != 0 ||
        sentinel.uPosition != limits.iFileSize || entries[entries.size() - 2].uPosition != limits.iLastKeyFramePosition) {
        return false;
    }
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        const IndexEntry& e = entries[i];
        if (e.uLength <= uint32_t(kFrameHeaderSize) || e.uLength > uint32_t(kMaxFrameLength)) return false;
        const IndexEntry& next = entries[i + 1];
        // Rising times, and each key frame ends before the next begins.
        if (next.uTime <= e.uTime || int64_t(e.uPosition) + e.uLength > int64_t(next.uPosition)) return false;
    }
    return true;
}

std::string IndexFileName(const std::string& recordingPath) {
    size_t slash = recordingPath.find_last_of('/');
    size_t dot = recordingPath.find_last_of('.');
    // A dot in a folder name must not cut the path there.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return recordingPath + ".index";
    return recordingPath.substr(0, dot) + ".index";
}

bool ParseIndexRecords(const uint8_t* pData, int64_t iSize, const IndexRecordLimits& limits,
                       std::vector<IndexEntry>* pEntries, std::vector<uint32_t>* pHeaderPositions) {
    std::vector<IndexEntry> entries;
    std::vector<uint32_t> headers;
    bool ok = pData != nullptr && iSize > 0;
    int64_t offset = 0;
    while (ok && offset < iSize) {
        if (iSize - offset < 4) {
            ok = false;
            break;
        }
        uint32_t tag = ReadLe32(pData + offset);
        if (tag == kIndexEntryTag) {
            if (iSize - offset < kIndexEntryWords * 4) {
                ok = false;
                break;
            }
            IndexEntry entry;
            entry.uTime = ReadLe32(pData + offset + 4);
            entry.uPosition = ReadLe32(pData + offset + 8);
            entry.uLength = ReadLe32(pData + offset + 12);
            ok = int64_t(entry.uPosition) >= limits.iFirstKeyFramePosition &&
                 int64_t(entry.uPosition) <= limits.iFileSize &&
                 int64_t(entry.uPosition) + entry.uLength <= limits.iFileSize && entry.uTime >= limits.uFirstTime &&
                 int64_t(entry.uTime) <= limits.iLastTimeLimit;
            entries.push_back(entry);
            offset += kIndexEntryWords * 4;
        } else if (tag == kHeaderPositionTag) {
            if (iSize - offset < kHeaderPositionWords * 4) {
                ok = false;
                break;
            }
            uint32_t value = ReadLe32(pData + offset + 4);
            ok = int64_t(value) >= limits.iHeaderPosition && int64_t(value) <= limits.iFileSize;
            headers.push_back(value);
            offset += kHeaderPositionWords * 4;
        } else {
            ok = false;
        }
    }
    // A stream without a single entry would leave seeking with nothing.
    if (ok && entries.empty()) ok = false;
    if (!ok) {
        entries.clear();
        headers.clear();
    }
    // Seeking looks for the last header at or before a position; streams
    // written by older builds may list them out of order or twice.
    std::sort(headers.begin(), headers.end());
    headers.erase(std::unique(headers.begin(), headers.end()), headers.end());
    if (pEntries != nullptr) *pEntries = std::move(entries);
    if (pHeaderPositions != nullptr) *pHeaderPositions = std::move(headers);
    return ok;
}

std::vector<uint8_t> SerializeIndexRecords(const std::vector<IndexEntry>& entries,
                                           const std::vector<uint32_t>& headerPositions) {
    std::vector<uint8_t> out(entries.size() * kIndexEntryWords * 4 + headerPositions.size() * kHeaderPositionWords * 4);
    uint8_t* p = out.data();
    for (const IndexEntry& e : entries) {
        WriteLe32(p, kIndexEntryTag);
        WriteLe32(p + 4, e.uTime);
        WriteLe32(p + 8, e.uPosition);
        WriteLe32(p + 12, e.uLength);
        p += kIndexEntryWords * 4;
    }
    for (uint32_t h : headerPositions) {
        WriteLe32(p, kHeaderPositionTag);
        WriteLe32(p + 4, h);
        p += kHeaderPositionWords * 4;
    }
    return out;
}

bool CMpegParser::GetIndexFromIndexFile() {
    if (m_pFileInfo == nullptr) return false;
    if (!m_bHasFileName) {
        DebugOutput("[QOR]GetIndexFromIndexFile() m_pFileName NULL!\n");
        return false;
    }
    const std::string sidePath = IndexFileName(m_fileName);
    // Never through a symlink, and never blocking on a FIFO planted there.
    SideFileDescriptor sideFile(::open(sidePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (sideFile.fd < 0) return false;
    struct stat st {};
    if (::fstat(sideFile.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        DebugOutput("[QOR]GetIndexFromIndexFile() %s is not a regular file, ignored.\n", sidePath.c_str());
        return false;
    }
    CFileController recording;
    if (!recording.Create(m_fileName.c_str(), m_pFileInfo)) return false;
    const int64_t sideSize = st.st_size;
    // Both validation blocks and at least one record, and never more than the
    // recording's key frames could need: a padded file is refused unread.
    const int64_t recordLimit = MaxIndexRecordBytes(RecordLimits());
    if (sideSize < 2 * kValidationBlock + 1 || sideSize - 2 * kValidationBlock > recordLimit) {
        if (sideSize > 2 * kValidationBlock) {
            DebugOutput("[QOR]GetIndexFromIndexFile() side file size %lld beyond %lld, rebuilt.\n",
                        static_cast<long long>(sideSize), static_cast<long long>(recordLimit + 2 * kValidationBlock));
        }
        return false;
    }
    uint8_t expected[kValidationBlock];
    uint8_t stored[kValidationBlock];
    const int64_t blockPositions[2] = {m_pFileInfo->iFirstKeyFramePosition, m_pFileInfo->iLastKeyFramePosition};
    for (int i = 0; i < 2; ++i) {
        if (!ReadValidationBlock(recording, blockPositions[i], expected)) return false;
        if (!ReadWhole(sideFile.fd, stored, kValidationBlock, int64_t(i) * kValidationBlock)) return false;
        if (std::memcmp(expected, stored, kValidationBlock) != 0) return false;  // stale side file
    }
    std::vector<uint8_t> records(size_t(sideSize - 2 * kValidationBlock));
    if (!ReadWhole(sideFile.fd, records.data(), records.size(), 2 * kValidationBlock)) return false;
    std::vector<IndexEntry> entries;
    std::vector<uint32_t> headers;
    const IndexRecordLimits limits = RecordLimits();
    bool ok = ParseIndexRecords(records.data(), int64_t(records.size()), limits, &entries, &headers);
    if (ok && !IndexEntriesCoverRecording(entries, limits)) {
        DebugOutput("[QOR]GetIndexFromIndexFile() side file entries inconsistent, rebuilt.\n");
        ok = false;
    }
    if (ok && !SampledEntriesMatch(recording, entries)) {
        DebugOutput("[QOR]GetIndexFromIndexFile() side file entries do not match the recording, rebuilt.\n");
        ok = false;
    }
    if (!ok) {
        m_pFileInfo->indexTable.clear();
        m_pFileInfo->headerPositions.clear();
        return false;
    }
    m_pFileInfo->indexTable = std::move(entries);
    m_pFileInfo->headerPositions = std::move(headers);
    return true;
}

bool CMpegParser::WriteIndexToIndexFile() {
    if (m_pFileInfo == nullptr) return false;
    if (!m_bHasFileName) {
        DebugOutput("[QOR]WriteIndexToIndexFile() m_pFileName NULL!\n");
        return false;
    }
    const std::string sidePath = IndexFileName(m_fileName);
    if (!MayReplaceSideFile(sidePath)) return false;
    CFileController recording;
    if (!recording.Create(m_fileName.c_str(), m_pFileInfo)) return false;
    uint8_t blocks[2 * kValidationBlock];
    if (!ReadValidationBlock(recording, m_pFileInfo->iFirstKeyFramePosition, blocks) ||
        !ReadValidationBlock(recording, m_pFileInfo->iLastKeyFramePosition, blocks + kValidationBlock)) {
        return false;
    }
    std::vector<uint8_t> records = SerializeIndexRecords(m_pFileInfo->indexTable, m_pFileInfo->headerPositions);
    // Written aside and renamed over the side file, so that a reader never
    // sees half a file and a name planted in a shared folder is replaced as a
    // name, never written through.
    std::string tempPath;
    SideFileDescriptor temp(CreateExclusiveBeside(sidePath, &tempPath));
    if (temp.fd < 0) {
        DebugOutput("[QOR]WriteIndexToIndexFile() cannot create a file beside %s, index kept in memory.\n",
                    sidePath.c_str());
        return false;
    }
    bool ok = WriteWhole(temp.fd, blocks, sizeof(blocks)) && WriteWhole(temp.fd, records.data(), records.size());
    ok = temp.Close() && ok;
    // Checked again right before the rename: the name may have been planted
    // while the file was written.
    ok = ok && MayReplaceSideFile(sidePath) && ::rename(tempPath.c_str(), sidePath.c_str()) == 0;
    if (!ok) ::unlink(tempPath.c_str());
    return ok;
}

bool CMpegParser::SetFileIndexTable(const uint8_t* pIndexData, int iDataSize) {
    if (m_pFileInfo == nullptr) return false;
    if (pIndexData == nullptr) {
        DebugOutput("[QOR]GetIndexFromIndexFile() pIndexData NULL error!\n");
        return false;
    }
    if (iDataSize < 1) {
        DebugOutput("[QOR]GetIndexFromIndexFile() iDataSize error!\n");
        return false;
    }
    std::vector<IndexEntry> entries;
    std::vector<uint32_t> headers;
    if (!ParseIndexRecords(pIndexData, iDataSize, RecordLimits(), &entries, &headers)) return false;
    m_pFileInfo->indexTable = std::move(entries);
    m_pFileInfo->headerPositions = std::move(headers);
    m_pFileInfo->bIndexReady = true;
    return true;
}

}  // namespace qor
