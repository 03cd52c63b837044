/*
 * Writes an AVI file with OpenDML extensions in one pass. Open builds the whole header in
 * m_headerBuffer, with zeroed placeholders for sizes, the main header, dmlh and each stream's
 * super index, writes it, and starts the first movi list. WriteChunk then appends chunks, records
 * each one in a block-allocated index, and moves to a new AVIX RIFF when the RIFF budget would
 * overflow. Closing the first RIFF writes its idx1 index; at Close, Finish adds per-stream
 * standard indexes when more than one RIFF exists, fills the placeholders and rewrites the header
 * and size words. SaveLayout and RestoreLayout undo a failed chunk or finish, and Complete retries
 * finishing after dropping trailing chunks.
 */
#include "converter/avi/avi_output.h"

#include <algorithm>
#include <cstring>

#include "platform/debug_output.h"

namespace vidorra {

namespace {

// Room for kSuperIndexSlots slots of 16 bytes plus the 24 bytes that follow the chunk head in an
// indx chunk; WriteStreamIndexes writes the first slot at offset 32, right after those 8 + 24
// bytes.
constexpr uint32_t kSuperIndexPlaceholder = AVIOutput::kSuperIndexSlots * 16 + 24;  // 4120
constexpr uint32_t kDmlhSize = 248;
constexpr size_t kHeaderAlign = 2048;
constexpr size_t kMinimumHeader = 8192;
constexpr size_t kLegacyBatch = 1024;
constexpr size_t kStandardBatch = 64;
constexpr uint32_t kNotKeyFrame = 0x80000000u;

// Lowercase hex digit for the low four bits of v; ChunkIdFor uses two of them, so only the low
// byte of a stream index appears in its id.
char HexDigit(unsigned v) { return "0123456789abcdef"[v & 15]; }

}  // namespace

// Tries group sizes downwards from maxEntries (at least 1) and checks each consecutive group
// against its first position. Positions 0, 3 GiB and 5 GiB with maxEntries 3 fail at 3 (5 GiB from
// the first) and fit at 2, as {0, 3 GiB} and {5 GiB}. It returns 1 when nothing larger fits, and
// returns maxEntries (or 1) for an empty list.
uint32_t EntriesPerStandardIndex(const std::vector<uint64_t>& positions, uint32_t maxEntries) {
    uint32_t per = std::max<uint32_t>(maxEntries, 1);
    while (per > 1) {
        bool fits = true;
        for (size_t start = 0; start < positions.size() && fits; start += per) {
            const size_t end = std::min(positions.size(), start + per);
            for (size_t i = start; i < end; ++i) {
                if (positions[i] - positions[start] >= (uint64_t{1} << 32)) {
                    fits = false;
                    break;
                }
            }
        }
        if (fits) break;
        --per;
    }
    return per;
}

AVIOutput::AVIOutput(const Limits& limits) : m_limits(limits) { m_headerBuffer.reserve(16384); }

AVIOutput::~AVIOutput() {
    m_indexBlocks.clear();
    // An unclosed file keeps its placeholder sizes; at least cut away
    // whatever an older file at the same path had beyond our data.
    if (m_opened) m_file.CloseAt(m_highestPosition);
    m_file.Close();
}

// A stream's index is its position in m_streams, and m_state gets a matching entry; the first
// video stream added is the one FillMainHeader and the finishing code take frame sizes and counts
// from.
AVIOutputStream* AVIOutput::AddStream(bool video) {
    const int index = static_cast<int>(m_streams.size());
    m_streams.emplace_back(new AVIOutputStream(this, index));
    StreamState state;
    state.video = video;
    m_state.push_back(state);
    if (video && m_videoStream < 0) m_videoStream = index;
    if (!video && m_audioStream < 0) m_audioStream = index;
    return m_streams.back().get();
}

AVIOutputStream* AVIOutput::AddVideoStream() { return AddStream(true); }

void AVIOutput::SetInfo(std::vector<std::pair<std::string, std::string>> entries) { m_info = std::move(entries); }
AVIOutputStream* AVIOutput::AddAudioStream() { return AddStream(false); }

// Two hex digits of the stream index, then wb for audio; for video, db when the format (at least
// 20 bytes) has a zero word at offset 16 and dc when that word is nonzero. Stream 0 compressed
// video gives 00dc, and stream 1 audio gives 01wb.
uint32_t AVIOutput::ChunkIdFor(size_t index) const {
    const AVIOutputStream& stream = *m_streams[index];
    char id[5] = {HexDigit(static_cast<unsigned>(index) >> 4), HexDigit(static_cast<unsigned>(index)), 'w', 'b', 0};
    if (m_state[index].video) {
        const bool compressed = stream.GetFormatSize() >= 20 && GetU32(stream.GetFormat() + 16) != 0;
        id[2] = 'd';
        id[3] = compressed ? 'c' : 'b';
    }
    return MakeFourCC(id);
}

// Clears everything left from an earlier file so one AVIOutput can be opened again; the streams
// and their descriptions stay, and each StreamState keeps only its video flag.
void AVIOutput::ResetForOpen() {
    m_indexBlocks.clear();
    m_indexCount = 0;
    m_riffs.clear();
    m_closedRiffs = 0;
    m_riffBudget = 0;
    m_position = 0;
    m_highestPosition = 0;
    m_headerBuffer.clear();
    m_errors = 0;
    m_file.ClearError();
    for (StreamState& s : m_state) {
        const bool video = s.video;
        s = StreamState{};
        s.video = video;
    }
}

// Microseconds per frame are dwScale * 10^6 / dwRate in 64 bits, so 1001 and 30000 give 33366.
// Width and height come from the format words at offsets 4 and 8 when the format has 12 bytes.
// dwTotalFrames stays 0 until the first RIFF closes.
void AVIOutput::FillMainHeader() {
    m_mainHeader = MainAVIHeader{};
    if (m_videoStream >= 0) {
        const AVIOutputStream& video = *m_streams[static_cast<size_t>(m_videoStream)];
        const AVIStreamHeader& h = video.GetStreamHeader();
        // A stream described without a rate must not take the writer down.
        if (h.dwRate != 0) {
            m_mainHeader.dwMicroSecPerFrame = static_cast<uint32_t>(uint64_t{h.dwScale} * 1000000u / h.dwRate);
        }
        if (video.GetFormatSize() >= 12) {
            m_mainHeader.dwWidth = GetU32(video.GetFormat() + 4);
            m_mainHeader.dwHeight = GetU32(video.GetFormat() + 8);
        }
    }
    m_mainHeader.dwFlags = 0x110;  // AVIF_HASINDEX | AVIF_ISINTERLEAVED
    m_mainHeader.dwStreams = static_cast<uint32_t>(m_streams.size());
}

// Copies the 14 words of m_mainHeader, read as a contiguous array from its first field, into the
// avih chunk after its 8-byte head; Open calls it once, and WriteHeaderAndSizes calls it again
// when the totals are known.
void AVIOutput::StoreMainHeader() {
    const uint32_t* words = &m_mainHeader.dwMicroSecPerFrame;
    static_assert(sizeof(MainAVIHeader) == 56);
    for (int i = 0; i < 14; ++i) PutU32(&m_headerBuffer[m_avihOffset + 8 + 4 * static_cast<size_t>(i)], words[i]);
}

void AVIOutput::HeaderFourCC(const char (&code)[5]) { HeaderU32(MakeFourCC(code)); }

void AVIOutput::HeaderU32(uint32_t value) {
    uint8_t b[4];
    PutU32(b, value);
    HeaderBytes(b, 4);
}

// A null data pointer appends size zero bytes; placeholders and pad bytes use this.
void AVIOutput::HeaderBytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr) {
        m_headerBuffer.insert(m_headerBuffer.end(), size, 0);
    } else {
        m_headerBuffer.insert(m_headerBuffer.end(), bytes, bytes + size);
    }
}

void AVIOutput::HeaderPatchU32(size_t offset, uint32_t value) { PutU32(&m_headerBuffer[offset], value); }

// On a failed create m_opened stays false, so Close does nothing. From here on the header is only
// appended to, and every offset recorded below is patched in place later.
bool AVIOutput::Open(const std::string& path) {
    if (m_opened) return false;
    ResetForOpen();
    FillMainHeader();
    if (!m_file.Open(path)) {
        m_file.ClearError();  // reported as kErrorCreate, not as a write error
        m_errors |= kErrorCreate;
        return false;
    }

    // A list's size counts everything after its 8-byte head, its four-character type included, so
    // each list is patched only after its contents are appended.
    auto patchList = [this](size_t listOffset) {
        HeaderPatchU32(listOffset + 4, static_cast<uint32_t>(m_headerBuffer.size() - listOffset - 8));
    };

    HeaderFourCC("RIFF");
    // Left 0 in the buffer; WriteHeaderAndSizes writes the first RIFF's real size over it after it
    // writes the buffer out.
    HeaderU32(0);
    HeaderFourCC("AVI ");
    const size_t hdrl = m_headerBuffer.size();
    HeaderFourCC("LIST");
    HeaderU32(0);
    HeaderFourCC("hdrl");
    m_avihOffset = m_headerBuffer.size();
    HeaderFourCC("avih");
    HeaderU32(56);
    HeaderBytes(nullptr, 56);
    StoreMainHeader();

    for (size_t i = 0; i < m_streams.size(); ++i) {
        AVIOutputStream& stream = *m_streams[i];
        StreamState& state = m_state[i];
        state.chunkId = ChunkIdFor(i);
        const size_t strl = m_headerBuffer.size();
        HeaderFourCC("LIST");
        HeaderU32(0);
        HeaderFourCC("strl");
        state.strhOffset = m_headerBuffer.size();
        HeaderFourCC("strh");
        HeaderU32(AVIStreamHeader::kSize);
        uint8_t strh[AVIStreamHeader::kSize];
        stream.GetStreamHeader().Store(strh);
        HeaderBytes(strh, sizeof strh);
        state.strfOffset = m_headerBuffer.size();
        state.strfSize = stream.GetFormatSize();
        HeaderFourCC("strf");
        HeaderU32(state.strfSize);
        HeaderBytes(stream.GetFormat(), state.strfSize);
        // Chunks are padded to an even size, while the strf size word keeps the unpadded size.
        if (state.strfSize & 1) HeaderBytes(nullptr, 1);
        // A JUNK chunk of the exact indx size reserves the super index. WriteStreamIndexes turns
        // it into indx in place, and a stream that gets none keeps the JUNK.
        state.superIndexOffset = m_headerBuffer.size();
        HeaderFourCC("JUNK");
        HeaderU32(kSuperIndexPlaceholder);
        HeaderBytes(nullptr, kSuperIndexPlaceholder);
        if (state.video && stream.HasFrameAspect()) WriteVideoProperties(stream);
        patchList(strl);
    }

    const size_t odml = m_headerBuffer.size();
    HeaderFourCC("LIST");
    HeaderU32(0);
    HeaderFourCC("odml");
    m_dmlhOffset = m_headerBuffer.size();
    HeaderFourCC("dmlh");
    HeaderU32(kDmlhSize);
    // Zero-filled; only its first word, the total frame count, is patched at finish.
    HeaderBytes(nullptr, kDmlhSize);
    patchList(odml);
    if (!m_info.empty()) {
        const size_t info = m_headerBuffer.size();
        HeaderFourCC("LIST");
        HeaderU32(0);
        HeaderFourCC("INFO");
        for (const auto& [id, text] : m_info) {
            if (id.size() != 4) continue;
            // Zero-terminated text, padded to an even size as every chunk.
            const uint32_t size = static_cast<uint32_t>(text.size() + 1);
            HeaderBytes(id.data(), 4);
            HeaderU32(size);
            HeaderBytes(text.c_str(), size);
            if (size & 1) HeaderBytes(nullptr, 1);
        }
        patchList(info);
    }
    // hdrl is patched last, so its size covers the stream lists and the odml and INFO lists.
    patchList(hdrl);

    // Players read faster when the first movi starts on a sector-friendly
    // boundary, and an 8 KB minimum leaves room for larger headers later.
    const size_t n = m_headerBuffer.size();
    if (n < kMinimumHeader || n % kHeaderAlign != 0) {
        // Rounds n plus the JUNK head up to 2048, with 8192 as the least. A 5000-byte header gives
        // d = 6144, raised to 8192, so junk is 3184 and movi starts at 8192. An 8186-byte header
        // gives d = 10240 and junk 2046.
        size_t d = (n + 8 + kHeaderAlign - 1) / kHeaderAlign * kHeaderAlign;
        d = std::max(d, kMinimumHeader);
        const size_t junk = d - n - 8;
        HeaderFourCC("JUNK");
        HeaderU32(static_cast<uint32_t>(junk));
        HeaderBytes(nullptr, junk + (junk & 1));
    }

    // Set before the first write so that Close still runs Complete when the header never reaches
    // the disk.
    m_opened = true;
    // A header that did not reach the disk leaves nothing to finish; Close
    // then cuts the file to nothing.
    if (!Append(m_headerBuffer.data(), m_headerBuffer.size())) return true;

    // The first RIFF starts at 0 and its movi list right after the header. An empty m_riffs is
    // what Complete takes as nothing on disk, hence the clear when the movi head fails.
    RiffRecord first;
    first.riffPosition = 0;
    first.moviPosition = m_position;
    m_riffs.push_back(first);
    uint8_t movi[12];
    PutU32(movi, MakeFourCC("LIST"));
    PutU32(movi + 4, 0x7FFFFFFF);
    PutU32(movi + 8, MakeFourCC("movi"));
    if (!Append(movi, sizeof movi)) m_riffs.clear();
    return true;
}

// Vertical refresh is dwRate / dwScale rounded to nearest, so 30000 / 1001 gives 30. Frame sizes
// are the absolute format width and height, and the totals copy them.
void AVIOutput::WriteVideoProperties(const AVIOutputStream& stream) {
    VideoPropertiesHeader properties;
    const AVIStreamHeader& header = stream.GetStreamHeader();
    if (header.dwScale != 0) {
        properties.dwVerticalRefreshRate = (header.dwRate + header.dwScale / 2) / header.dwScale;
    }
    if (stream.GetFormatSize() >= 12) {
        // A bottom-up bitmap has a negative height; the frame has as many lines.
        const int32_t width = static_cast<int32_t>(GetU32(stream.GetFormat() + 4));
        const int32_t height = static_cast<int32_t>(GetU32(stream.GetFormat() + 8));
        properties.dwFrameWidthInPixels = static_cast<uint32_t>(width < 0 ? -int64_t{width} : width);
        properties.dwFrameHeightInLines = static_cast<uint32_t>(height < 0 ? -int64_t{height} : height);
    }
    properties.dwHTotalInT = properties.dwFrameWidthInPixels;
    properties.dwVTotalInLines = properties.dwFrameHeightInLines;
    properties.aspectWidth = stream.FrameAspectWidth();
    properties.aspectHeight = stream.FrameAspectHeight();
    const std::vector<uint8_t> bytes = properties.Bytes();
    HeaderFourCC("vprp");
    HeaderU32(VideoPropertiesHeader::kSize);
    HeaderBytes(bytes.data(), bytes.size());
}

bool AVIOutput::Append(const void* data, size_t size) {
    // After a failure nothing more goes out until the file is being
    // finished, and the position stays at the last byte that reached the
    // disk, so no later write can leave a hole.
    if (m_file.HasError() || !m_file.Append(data, size)) return false;
    m_position += size;
    // The furthest byte ever written; the destructor cuts the file there when Close was never
    // called.
    m_highestPosition = std::max(m_highestPosition, m_position);
    return true;
}

// Entries live in fixed blocks of kIndexBlock, and a new block is allocated when the count reaches
// a multiple of it: entry 1024 opens block 1 at slot 0. EntryAt and DropLastEntry use the same
// split.
void AVIOutput::AddIndexEntry(const IndexEntry& entry) {
    if (m_indexCount % kIndexBlock == 0) m_indexBlocks.emplace_back(new IndexEntry[kIndexBlock]);
    m_indexBlocks[m_indexCount / kIndexBlock][m_indexCount % kIndexBlock] = entry;
    ++m_indexCount;
}

// Each stream with a gap adds whole standard index chunks of per entries plus 32 bytes, with per
// limited so that its largest gap still fits 32-bit offsets. A 1 MiB gap gives per 4096, so 5000
// chunks reserve 2 * 4100 * 8 = 65600 bytes. Every stream also adds 16 bytes, or 24 when it has a
// gap, per chunk of the writing stream.
uint64_t AVIOutput::IndexReserve(const StreamState& writing) const {
    const uint64_t c = writing.count;
    uint64_t reserve = 8;
    for (const StreamState& s : m_state) {
        if (s.largestGap != 0) {
            const uint64_t per = std::min<uint64_t>(m_limits.maxIndexEntries, 0xFFFFFFFFull / s.largestGap + 1);
            reserve += (s.count + per - 1) / per * (per + 4) * 8;
            reserve += 8 * c;
        }
        reserve += 16 * c;
    }
    return reserve;
}

// Dropped means the chunk was refused before any byte went out. WriteFailed means the file's error
// is set and the chunk has been taken back.
AVIOutput::ChunkResult AVIOutput::WriteChunk(int streamIndex, uint32_t flags, const void* data, uint32_t size,
                                             uint32_t samples) {
    if (!m_opened || streamIndex < 0 || static_cast<size_t>(streamIndex) >= m_streams.size()) {
        m_errors |= kErrorNotOpen;
        return ChunkResult::Dropped;
    }
    // Sticky: after a failed write no chunk goes out until Close.
    if (m_file.HasError()) return ChunkResult::WriteFailed;
    StreamState& stream = m_state[static_cast<size_t>(streamIndex)];
    // The padded data plus 16 bytes, the 8-byte chunk head among them, is what the chunk counts
    // against the RIFF budget; DropLastEntry subtracts the same amount.
    const uint64_t cost = uint64_t{size} + (size & 1) + 16;
    if (cost > m_limits.riffBudget) {
        // No RIFF could hold it, and its size would collide with the
        // key-frame bit of the index.
        qor::DebugOutput("[QOR]AVIOutput: chunk of %u bytes is too large for a RIFF chunk.\n", size);
        m_errors |= kErrorNoSpace;
        return ChunkResult::Dropped;
    }
    // A chunk that would take the RIFF past its budget starts a new AVIX RIFF. The 24-byte RIFF
    // and LIST heads of that RIFF come first, hence the offset in pos.
    const bool newRiff = m_riffBudget + cost > m_limits.riffBudget;
    const uint64_t pos = m_position + (newRiff ? 24 : 0);

    // Kept so that a failed write can restore the stream's positions and gap.
    const StreamState streamBefore = stream;
    if (stream.firstPosition == 0) stream.firstPosition = pos;
    stream.largestGap = std::max(stream.largestGap, pos - stream.lastPosition);

    // The predicted end, index reserve included, is raised by 6166 and rounded down to 2048. With
    // the default 4 GiB limit, which is a multiple of 2048, a chunk is refused once pos + size +
    // reserve comes within 6166 bytes of 2^32.
    const uint64_t target = (pos + size + IndexReserve(stream) + 6166) & ~uint64_t{0x7FF};
    if (target >= m_limits.fileLimit) {
        qor::DebugOutput("[QOR]Out of file space: Files cannot exceed 4 gigabytes on a FAT32 partition.\n");
        m_errors |= kErrorNoSpace;
        return ChunkResult::Dropped;
    }
    stream.lastPosition = pos;

    // Saved before any RIFF switch, so restoring it also undoes a new AVIX RIFF and, when the
    // first RIFF was being closed, its closing and dwTotalFrames.
    const Layout before = SaveLayout();
    if (newRiff) {
        CloseCurrentRiff();
        BeginAvixRiff();
    }
    const uint64_t chunkPosition = m_position;
    uint8_t header[8];
    PutU32(header, stream.chunkId);
    PutU32(header + 4, size);
    const uint8_t pad = 0;
    // Append refuses once the file has an error, so the chain stops at the first failure; a
    // zero-size chunk writes only its head.
    const bool ok = !m_file.HasError() && Append(header, sizeof header) && (size == 0 || Append(data, size)) &&
                    ((size & 1) == 0 || Append(&pad, 1));
    if (!ok) {
        // Taken back whole: the file ends with the last complete chunk.
        RestoreLayout(before);
        stream = streamBefore;
        return ChunkResult::WriteFailed;
    }
    // Only the key-frame flag is kept: a non-key chunk of 5000 bytes is stored with size
    // 0x80001388.
    AddIndexEntry({chunkPosition, stream.chunkId, size | ((flags & kAviKeyFrame) ? 0u : kNotKeyFrame), samples});
    ++stream.count;
    m_riffBudget += static_cast<uint32_t>(cost);
    return ChunkResult::Written;
}

// m_riffs is kept only as its count and last record. RestoreLayout shrinks the vector back and
// restores that record, whose sizes CloseCurrentRiff may have set. Index entries and the header
// buffer are not part of the layout.
AVIOutput::Layout AVIOutput::SaveLayout() const {
    Layout layout{m_position, m_riffBudget, m_riffs.size(), {}, m_closedRiffs, m_mainHeader.dwTotalFrames};
    if (!m_riffs.empty()) layout.lastRiff = m_riffs.back();
    return layout;
}

void AVIOutput::RestoreLayout(const Layout& layout) {
    m_position = layout.position;
    // The file's append position goes back too, so the next write overwrites whatever the undone
    // attempt left.
    m_file.SetAppendPosition(m_position);
    m_riffBudget = layout.riffBudget;
    m_riffs.resize(layout.riffCount);
    if (!m_riffs.empty()) m_riffs.back() = layout.lastRiff;
    m_closedRiffs = layout.closedRiffs;
    m_mainHeader.dwTotalFrames = layout.totalFrames;
}

// idx1 lists every chunk written so far, 16 bytes each, with offsets measured from the movi
// fourcc: a chunk at 8204 in a movi list at 8192 gets offset 4. Append results are not checked
// here; Finish decides by the file's error state.
void AVIOutput::WriteLegacyIndex() {
    uint8_t head[8];
    PutU32(head, MakeFourCC("idx1"));
    PutU32(head + 4, static_cast<uint32_t>(16 * m_indexCount));
    Append(head, sizeof head);
    const uint64_t base = m_riffs[0].moviPosition + 8;
    std::vector<uint8_t> batch(16 * kLegacyBatch);
    for (size_t start = 0; start < m_indexCount; start += kLegacyBatch) {
        const size_t n = std::min(kLegacyBatch, m_indexCount - start);
        for (size_t i = 0; i < n; ++i) {
            const IndexEntry& e = EntryAt(start + i);
            uint8_t* out = &batch[16 * i];
            PutU32(out, e.chunkId);
            // Bit 31 of the stored size becomes the flag word: when it is clear, the chunk is a
            // key frame.
            PutU32(out + 4, (e.size & kNotKeyFrame) ? 0u : kAviKeyFrame);
            PutU32(out + 8, static_cast<uint32_t>(e.position - base));
            PutU32(out + 12, e.size & ~kNotKeyFrame);
        }
        Append(batch.data(), 16 * n);
    }
}

// moviSize is taken before the first RIFF's idx1 is appended, so idx1 lies in the RIFF but outside
// movi; riffSize is taken afterwards and covers it. dwTotalFrames is set from the video length at
// the moment the first RIFF closes.
void AVIOutput::CloseCurrentRiff() {
    RiffRecord& riff = m_riffs.back();
    riff.moviSize = static_cast<uint32_t>(m_position - riff.moviPosition - 8);
    if (m_closedRiffs == 0) {
        m_mainHeader.dwTotalFrames =
            m_videoStream >= 0 ? m_streams[static_cast<size_t>(m_videoStream)]->GetStreamHeader().dwLength : 0;
        WriteLegacyIndex();
    }
    riff.riffSize = static_cast<uint32_t>(m_position - riff.riffPosition - 8);
    ++m_closedRiffs;
    m_riffBudget = 0;
}

// The sizes are placeholders that WriteHeaderAndSizes replaces with this record's sizes;
// moviPosition points at the LIST head, 12 bytes back.
void AVIOutput::BeginAvixRiff() {
    RiffRecord riff;
    riff.riffPosition = m_position;
    uint8_t head[24];
    PutU32(head, MakeFourCC("RIFF"));
    PutU32(head + 4, 0x7F000000);
    PutU32(head + 8, MakeFourCC("AVIX"));
    PutU32(head + 12, MakeFourCC("LIST"));
    PutU32(head + 16, 0x7F000000);
    PutU32(head + 20, MakeFourCC("movi"));
    Append(head, sizeof head);
    riff.moviPosition = m_position - 12;
    m_riffs.push_back(riff);
}

// Groups this stream's chunks, found by chunk id, into standard ix chunks appended to the file,
// then turns the stream's reserved JUNK in the header buffer into an indx super index that points
// at them. A stream without chunks, or one needing more than kSuperIndexSlots groups, keeps its
// JUNK.
void AVIOutput::WriteStreamIndexes(size_t streamIndex) {
    const StreamState& stream = m_state[streamIndex];
    std::vector<size_t> entries;
    std::vector<uint64_t> positions;
    for (size_t i = 0; i < m_indexCount; ++i) {
        if (EntryAt(i).chunkId == stream.chunkId) {
            entries.push_back(i);
            positions.push_back(EntryAt(i).position);
        }
    }
    if (entries.empty()) return;

    const size_t per = EntriesPerStandardIndex(positions, m_limits.maxIndexEntries);
    const size_t needed = (entries.size() + per - 1) / per;
    if (needed > kSuperIndexSlots) {
        qor::DebugOutput(
            "[QOR]AVIOutput: Not enough superindex entries to index AVI file.  (%d slots required, %d slots "
            "preallocated)\n",
            static_cast<int>(needed), kSuperIndexSlots);
        m_errors |= kErrorIndex;
        return;
    }

    const uint32_t sampleSize = m_streams[streamIndex]->GetStreamHeader().dwSampleSize;
    struct SuperEntry {
        uint64_t offset;
        uint32_t size;
        uint32_t duration;
    };
    std::vector<SuperEntry> super;
    std::vector<uint8_t> batch(8 * kStandardBatch);
    // Named ix plus the chunk id's first two characters, so 01wb gets ix01.
    const char ixId[5] = {'i', 'x', static_cast<char>(stream.chunkId & 0xFF),
                          static_cast<char>((stream.chunkId >> 8) & 0xFF), 0};

    for (size_t start = 0; start < entries.size(); start += per) {
        const size_t n = std::min(per, entries.size() - start);
        const uint32_t chunkBytes = static_cast<uint32_t>(32 + 8 * n);
        // A standard index that would overflow the RIFF budget starts a new AVIX RIFF, just as a
        // data chunk does.
        if (uint64_t{m_riffBudget} + chunkBytes > m_limits.riffBudget) {
            CloseCurrentRiff();
            BeginAvixRiff();
        }
        const uint64_t groupFirst = positions[start];
        SuperEntry entry{m_position, chunkBytes, 0};

        uint8_t head[32];
        PutU32(head, MakeFourCC(ixId));
        PutU32(head + 4, chunkBytes - 8);
        PutU16(head + 8, 2);
        head[10] = 0;  // bIndexSubType
        head[11] = 1;  // bIndexType: index of chunks
        PutU32(head + 12, static_cast<uint32_t>(n));
        PutU32(head + 16, stream.chunkId);
        // The base is the first chunk's data, and each entry holds its chunk's distance from the
        // first chunk, so base plus entry lands on that chunk's data. A group starting at 1000
        // with a chunk at 5000 stores 4000, and 1008 + 4000 = 5008.
        PutU64(head + 20, groupFirst + 8);
        PutU32(head + 28, 0);
        Append(head, sizeof head);

        uint64_t bytes = 0;
        for (size_t b = 0; b < n; b += kStandardBatch) {
            const size_t m = std::min(kStandardBatch, n - b);
            for (size_t i = 0; i < m; ++i) {
                const IndexEntry& e = EntryAt(entries[start + b + i]);
                PutU32(&batch[8 * i], static_cast<uint32_t>(e.position - groupFirst));
                // The size keeps bit 31 as the non-key-frame mark; only the byte total strips it.
                PutU32(&batch[8 * i + 4], e.size);
                bytes += e.size & ~kNotKeyFrame;
            }
            Append(batch.data(), 8 * m);
        }
        m_riffBudget += chunkBytes;
        // Duration counts chunks when dwSampleSize is 0 and samples otherwise: 48000 bytes with a
        // sample size of 4 give 12000.
        entry.duration = sampleSize == 0 ? static_cast<uint32_t>(n) : static_cast<uint32_t>(bytes / sampleSize);
        super.push_back(entry);
    }

    // The indx chunk takes over the JUNK head and body at the same total size, so no later offset
    // in the header moves.
    uint8_t* out = &m_headerBuffer[stream.superIndexOffset];
    std::memset(out, 0, 8 + kSuperIndexPlaceholder);
    PutU32(out, MakeFourCC("indx"));
    PutU32(out + 4, kSuperIndexPlaceholder);
    PutU16(out + 8, 4);
    out[10] = 0;  // bIndexSubType
    out[11] = 0;  // bIndexType: index of indexes
    PutU32(out + 12, static_cast<uint32_t>(super.size()));
    PutU32(out + 16, stream.chunkId);
    for (size_t i = 0; i < super.size(); ++i) {
        uint8_t* slot = out + 32 + 16 * i;
        PutU64(slot, super[i].offset);
        PutU32(slot + 8, super[i].size);
        PutU32(slot + 12, super[i].duration);
    }
}

// Standard indexes are written only when a RIFF has already closed, that is when the file spans
// AVIX RIFFs; a single-RIFF file gets only the idx1 written by CloseCurrentRiff. SetLengthAt cuts
// away anything past the last byte, such as a taken-back chunk.
bool AVIOutput::Finish() {
    if (m_closedRiffs > 0) {
        for (size_t i = 0; i < m_streams.size(); ++i) WriteStreamIndexes(i);
    }
    CloseCurrentRiff();
    m_file.SetLengthAt(m_position);
    WriteHeaderAndSizes();
    return !m_file.HasError();
}

// The header buffer goes out before the RIFF and movi size words, because it holds a 0 where the
// first RIFF's size belongs. Stream headers are rewritten with their final counts; audio formats
// are rewritten only when their size is unchanged, and video formats never are.
void AVIOutput::WriteHeaderAndSizes() {
    const uint32_t totalFrames =
        m_videoStream >= 0 ? m_streams[static_cast<size_t>(m_videoStream)]->GetStreamHeader().dwLength : 0;
    // Offset 8 skips the dmlh chunk head and reaches its total frame count.
    HeaderPatchU32(m_dmlhOffset + 8, totalFrames);
    StoreMainHeader();
    for (size_t i = 0; i < m_streams.size(); ++i) {
        const StreamState& state = m_state[i];
        const AVIOutputStream& stream = *m_streams[i];
        stream.GetStreamHeader().Store(&m_headerBuffer[state.strhOffset + 8]);
        if (!state.video) {
            // The header has room only for the format it was opened with.
            if (stream.GetFormatSize() == state.strfSize) {
                if (state.strfSize > 0) {
                    std::memcpy(&m_headerBuffer[state.strfOffset + 8], stream.GetFormat(), state.strfSize);
                }
            } else {
                qor::DebugOutput("[QOR]AVIOutput: format of stream %d changed size; the opened one is kept.\n",
                                 static_cast<int>(i));
            }
        }
    }
    m_file.WriteAt(0, m_headerBuffer.data(), m_headerBuffer.size());
    for (const RiffRecord& riff : m_riffs) {
        uint8_t size[4];
        PutU32(size, riff.riffSize);
        m_file.WriteAt(riff.riffPosition + 4, size, 4);
        PutU32(size, riff.moviSize);
        m_file.WriteAt(riff.moviPosition + 4, size, 4);
    }
}

// For 10000 chunks in 2 streams this gives 8 + 240000 + 32 * 12 + 24 + 4096 = 244512 bytes.
uint64_t AVIOutput::FinishingBytes() const {
    // Generous: every chunk indexed twice, a standard index header per
    // stream and group, room for one more RIFF, and a file-system block.
    return 8 + 24 * uint64_t{m_indexCount} + 32 * (m_streams.size() + m_indexCount / 1024 + 1) + 24 + 4096;
}

// Takes back the last indexed chunk. Its stream's count goes down, and so does its dwLength, by
// the samples given to WriteChunk and never below 0. The RIFF budget loses the cost WriteChunk
// added, and m_position returns to the chunk's head. Needs m_indexCount > 0; the caller moves the
// file's append position.
void AVIOutput::DropLastEntry() {
    const IndexEntry& last = EntryAt(m_indexCount - 1);
    const uint32_t size = last.size & ~kNotKeyFrame;
    for (size_t i = 0; i < m_streams.size(); ++i) {
        if (m_state[i].chunkId != last.chunkId) continue;
        --m_state[i].count;
        AVIStreamHeader header = m_streams[i]->GetStreamHeader();
        header.dwLength -= std::min(header.dwLength, last.samples);
        m_streams[i]->SetStreamHeaderKeepCounts(header);
        break;
    }
    m_riffBudget -= std::min<uint32_t>(m_riffBudget, size + (size & 1) + 16);
    m_position = last.position;
    --m_indexCount;
    // Frees a block only when the entry just removed was its only one, as when the count goes from
    // 1025 back to 1024.
    if (m_indexCount % kIndexBlock == 0) m_indexBlocks.pop_back();
}

// Drops chunks from the end until at least bytes are freed or the RIFF has none left; with
// 100000-byte chunks and bytes 244512 it drops three. Returns false when nothing could be dropped.
bool AVIOutput::DropLastChunks(uint64_t bytes) {
    // Only the RIFF being filled gives chunks back: the earlier ones are
    // closed, and the first one's legacy index is already on disk.
    const uint64_t floor = m_riffs.back().moviPosition + 12;
    const uint64_t end = m_position;
    bool dropped = false;
    while (m_indexCount > 0 && end - m_position < bytes && EntryAt(m_indexCount - 1).position >= floor) {
        DropLastEntry();
        dropped = true;
    }
    m_file.SetAppendPosition(m_position);
    return dropped;
}

// Needs m_headerBuffer to hold the header as opened, which Complete restores first; the first RIFF
// keeps the sizes set when it closed. The final truncation and header write run after the file's
// error is cleared.
bool AVIOutput::CutToFirstRiff() {
    // The first RIFF is complete on disk with its legacy index; without room
    // for the OpenDML indexes the file ends there, as a plain AVI.
    const RiffRecord first = m_riffs.front();
    const uint64_t end = first.riffPosition + 8 + first.riffSize;
    while (m_indexCount > 0 && EntryAt(m_indexCount - 1).position >= end) DropLastEntry();
    m_riffs.resize(1);
    m_closedRiffs = 1;
    m_position = end;
    m_file.SetAppendPosition(end);
    m_file.ClearError();
    if (!m_file.SetLengthAt(end)) return false;
    WriteHeaderAndSizes();
    return !m_file.HasError();
}

// Each pass clears a file error (recording kErrorWrite), cuts the file at m_position and tries
// Finish. On failure it undoes the layout and header changes, drops enough trailing chunks for
// finishing to fit, and tries again. When nothing more can be dropped, a file that reached AVIX
// RIFFs falls back to its first RIFF.
void AVIOutput::Complete() {
    if (m_riffs.empty()) {
        // Not even the header reached the disk.
        m_errors |= kErrorWrite;
        m_file.ClearError();
        m_file.SetLengthAt(0);
        return;
    }
    // Finish writes super indexes and stream headers into the buffer, so each retry starts again
    // from this copy.
    const std::vector<uint8_t> header = m_headerBuffer;
    for (;;) {
        // Clearing the error lets the finishing writes go out, while kErrorWrite keeps the file
        // reported as failed even when finishing then succeeds.
        if (m_file.HasError()) {
            m_errors |= kErrorWrite;
            m_file.ClearError();
        }
        // Cutting a partial chunk away also gives its room back.
        if (m_file.SetLengthAt(m_position)) {
            const Layout layout = SaveLayout();
            if (Finish()) return;
            RestoreLayout(layout);
            m_headerBuffer = header;
        }
        if (!DropLastChunks(FinishingBytes())) {
            m_errors |= kErrorWrite;
            if (m_closedRiffs > 0) {
                m_headerBuffer = header;
                CutToFirstRiff();
            }
            return;
        }
    }
}

// Complete runs even after errors, so the file is finished over what reached the disk; the result
// reflects every error recorded since Open.
bool AVIOutput::Close() {
    if (!m_opened) return false;
    Complete();
    m_file.Close();
    m_opened = false;
    return !HasError();
}

}  // namespace vidorra
