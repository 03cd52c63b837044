/*
 * Reads an AVI file back at the byte level. Walk descends from each top-level RIFF through its
 * LIST children, requiring every size field to nest exactly inside its parent, and fills an
 * AviFile with the header words, stream lists, legacy idx1 entries, standard indexes found in movi
 * lists and super index entries. The first structural fault stops the walk with a message carrying
 * its byte position. CheckIndexes then compares that parsed AviFile with itself: idx1 against the
 * first RIFF's movi chunks, and each stream's super index, through the standard indexes it names,
 * against that stream's chunks across all RIFFs in file order.
 */
#include "tests/avi/riff_walker.h"

#include <cstring>

#include "platform/file.h"

namespace avitest {

namespace {

// The top byte is cast to uint32_t before the 24-bit shift so that a byte of 0x80 or more is not
// shifted into the sign bit of a promoted int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }
std::string Fcc(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

class Reader {
public:
    explicit Reader(const std::string& path) { ok = file.Open(path, qor::File::Mode::Read); }
    // Succeeds only when exactly n bytes come back, so a read cut short by the end of the file
    // counts as a failure.
    bool Read(uint64_t at, void* out, size_t n) {
        return file.ReadAt(out, n, static_cast<int64_t>(at)) == static_cast<int64_t>(n);
    }
    // On a failed read the vector comes back empty; callers detect this through size checks, such
    // as the 24-byte minimum for index chunks.
    std::vector<uint8_t> Bytes(uint64_t at, size_t n) {
        std::vector<uint8_t> b(n);
        if (n > 0 && !Read(at, b.data(), n)) b.clear();
        return b;
    }
    qor::File file;
    bool ok = false;
};

// Holds references to the reader, the output and the caller's error string; Fail writes the
// message with its position and returns false, so each step can end with return Fail(...).
struct Walk {
    Reader& r;
    AviFile& avi;
    std::string& error;

    bool Fail(const std::string& what, uint64_t at) {
        error = what + " at " + std::to_string(at);
        return false;
    }

    // Walks the children of a list body [begin, end) and requires that they
    // end exactly at end.
    bool Children(uint64_t begin, uint64_t end, std::vector<Chunk>* out) {
        uint64_t pos = begin;
        while (pos < end) {
            uint8_t h[8];
            // A header that starts inside the list but needs bytes past its end is rejected before
            // anything is read.
            if (pos + 8 > end || !r.Read(pos, h, 8)) return Fail("chunk header beyond its list", pos);
            Chunk c{Fcc(h), pos, Le32(h + 4)};
            // Bodies are padded to even length. For example, a chunk at 100 with size 5 ends at
            // 100 + 8 + 5 + 1 = 114.
            const uint64_t next = pos + 8 + c.size + (c.size & 1);
            if (next > end) return Fail("chunk " + c.id + " overruns its list", pos);
            out->push_back(c);
            pos = next;
        }
        if (pos != end) return Fail("list contents do not end at the list end", pos);
        return true;
    }

    bool Header(const Chunk& hdrl) {
        std::vector<Chunk> kids;
        // A list body starts 12 bytes in, after the 8-byte header and the 4-byte list type, and
        // ends at position + 8 + size, because the list size counts that type.
        if (!Children(hdrl.position + 12, hdrl.position + 8 + hdrl.size, &kids)) return false;
        for (const Chunk& k : kids) {
            if (k.id == "avih") {
                auto b = r.Bytes(k.position + 8, k.size);
                // Splits avih into 32-bit words and drops any trailing partial word; tests read
                // word 4 as dwTotalFrames.
                for (size_t i = 0; i + 4 <= b.size(); i += 4) avi.avih.push_back(U32(b, i));
            } else if (k.id == "LIST") {
                uint8_t t[4];
                r.Read(k.position + 8, t, 4);
                std::vector<Chunk> sub;
                if (!Children(k.position + 12, k.position + 8 + k.size, &sub)) return false;
                if (Fcc(t) == "strl") {
                    Stream s;
                    for (const Chunk& c : sub) {
                        if (c.id == "strh") s.strh = r.Bytes(c.position + 8, c.size);
                        if (c.id == "strf") s.strf = r.Bytes(c.position + 8, c.size);
                        if (c.id == "vprp") s.vprp = r.Bytes(c.position + 8, c.size);
                        // A JUNK placeholder and an indx both fill the index slot; if a strl holds
                        // more than one, the last one wins.
                        if (c.id == "JUNK" || c.id == "indx") {
                            s.indexFcc = c.id;
                            s.indexSize = c.size;
                            if (c.id == "indx") {
                                auto b = r.Bytes(c.position + 8, c.size);
                                // Super index layout: wLongsPerEntry at 0, type at 3, entries in
                                // use at 4, chunk id at 8, then 16-byte entries from byte 24
                                // holding a 64-bit offset, a size and a duration.
                                if (b.size() < 24) return Fail("short indx", c.position);
                                s.longsPerEntry = static_cast<uint16_t>(b[0] | b[1] << 8);
                                s.indexType = b[3];
                                const uint32_t used = U32(b, 4);
                                s.indexChunkId = Fcc(&b[8]);
                                // The loop stops at the entry count or at the end of the bytes
                                // read, whichever comes first, so only whole entries are taken.
                                for (uint32_t i = 0; i < used && 24 + 16 * (i + 1) <= b.size(); ++i) {
                                    const uint8_t* e = &b[24 + 16 * i];
                                    s.super.push_back({Le64(e), Le32(e + 8), Le32(e + 12)});
                                }
                            }
                        }
                    }
                    avi.streams.push_back(s);
                } else if (Fcc(t) == "odml") {
                    for (const Chunk& c : sub) {
                        if (c.id == "dmlh") {
                            avi.dmlhSize = c.size;
                            auto b = r.Bytes(c.position + 8, 4);
                            // The first dmlh word is the frame total over all RIFFs, unlike avih,
                            // which counts only the first.
                            if (b.size() == 4) avi.dmlhTotalFrames = U32(b, 0);
                        }
                    }
                }
            }
        }
        return true;
    }

    bool StandardIndex(const Chunk& c) {
        auto b = r.Bytes(c.position + 8, c.size);
        if (b.size() < 24) return Fail("short standard index", c.position);
        StdIndex ix;
        ix.position = c.position;
        ix.fcc = c.id;
        ix.longsPerEntry = static_cast<uint16_t>(b[0] | b[1] << 8);
        ix.subType = b[2];
        ix.type = b[3];
        const uint32_t used = U32(b, 4);
        ix.chunkId = Fcc(&b[8]);
        ix.baseOffset = Le64(&b[12]);
        // 8ull keeps the product in 64 bits. Three entries, for example, require a size of exactly
        // 24 + 24 = 48.
        if (24 + 8ull * used != c.size) return Fail("standard index size does not match its entries", c.position);
        for (uint32_t i = 0; i < used; ++i) ix.entries.emplace_back(U32(b, 24 + 8 * i), U32(b, 28 + 8 * i));
        // Keyed by the position of the chunk header, which is the value a super index entry's
        // offset is looked up by.
        avi.stdIndexes[c.position] = ix;
        return true;
    }

    bool Movi(const Chunk& movi, Riff* riff) {
        riff->moviPosition = movi.position;
        riff->moviSize = movi.size;
        std::vector<Chunk> kids;
        if (!Children(movi.position + 12, movi.position + 8 + movi.size, &kids)) return false;
        for (const Chunk& k : kids) {
            // Chunks whose ids begin with "ix" are parsed as standard indexes and kept out of
            // riff->chunks, the list that CheckIndexes matches index entries against.
            if (k.id.compare(0, 2, "ix") == 0) {
                if (!StandardIndex(k)) return false;
            } else {
                riff->chunks.push_back(k);
            }
        }
        return true;
    }

    bool File() {
        avi.fileSize = static_cast<uint64_t>(r.file.Size());
        uint64_t pos = 0;
        while (pos < avi.fileSize) {
            uint8_t h[12];
            if (!r.Read(pos, h, 12)) return Fail("short RIFF header", pos);
            if (Fcc(h) != "RIFF") return Fail("expected RIFF", pos);
            Riff riff;
            riff.type = Fcc(h + 8);
            riff.position = pos;
            riff.size = Le32(h + 4);
            // The first RIFF must have type "AVI " and no later one may; other later types pass
            // this check.
            if (avi.riffs.empty() != (riff.type == "AVI ")) return Fail("unexpected RIFF type " + riff.type, pos);
            const uint64_t end = pos + 8 + riff.size;
            if (end > avi.fileSize) return Fail("RIFF size beyond the end of file", pos);
            std::vector<Chunk> kids;
            if (!Children(pos + 12, end, &kids)) return false;
            bool seenMovi = false;
            for (const Chunk& k : kids) {
                uint8_t t[4] = {};
                // t starts zeroed, so a chunk that is not a LIST never matches hdrl or movi.
                if (k.id == "LIST") r.Read(k.position + 8, t, 4);
                if (k.id == "LIST" && Fcc(t) == "hdrl") {
                    if (!Header(k)) return false;
                } else if (k.id == "LIST" && Fcc(t) == "movi") {
                    if (seenMovi) return Fail("second movi in one RIFF", k.position);
                    seenMovi = true;
                    // headerEnd is taken only from the first RIFF's movi.
                    if (avi.riffs.empty()) avi.headerEnd = k.position;
                    if (!Movi(k, &riff)) return false;
                } else if (seenMovi) {
                    riff.after.push_back(k);
                    if (k.id == "idx1") {
                        auto b = r.Bytes(k.position + 8, k.size);
                        // Each idx1 entry is 16 bytes: id, flags, offset, length. A trailing
                        // partial entry is dropped.
                        for (size_t i = 0; i + 16 <= b.size(); i += 16) {
                            avi.idx1.push_back({Fcc(&b[i]), U32(b, i + 4), U32(b, i + 8), U32(b, i + 12)});
                        }
                    }
                } else if (avi.riffs.empty()) {
                    avi.headerChunks.push_back(k);
                }
            }
            if (!seenMovi) return Fail("RIFF without movi", pos);
            avi.riffs.push_back(riff);
            pos = end;
        }
        if (pos != avi.fileSize) return Fail("data after the last RIFF", pos);
        return true;
    }
};

}  // namespace

// Has no bounds check; the caller must ensure that at + 4 <= b.size().
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return Le32(&b[at]); }

bool ReadAvi(const std::string& path, AviFile* out, std::string* error) {
    Reader r(path);
    if (!r.ok) {
        *error = "cannot open " + path;
        return false;
    }
    *out = AviFile{};
    Walk w{r, *out, *error};
    return w.File();
}

std::vector<std::string> CheckIndexes(const AviFile& avi, const std::string& path) {
    std::vector<std::string> faults;
    // Keeps at most 20 messages, so a badly broken file does not flood the test output.
    auto fault = [&](const std::string& s) {
        if (faults.size() < 20) faults.push_back(s);
    };
    if (avi.riffs.empty()) return {"no RIFF"};
    Reader r(path);

    // idx1 covers exactly the chunks of the first RIFF, in order.
    const Riff& first = avi.riffs[0];
    if (avi.idx1.size() != first.chunks.size()) {
        fault("idx1 has " + std::to_string(avi.idx1.size()) + " entries for " + std::to_string(first.chunks.size()) +
              " chunks");
    }
    for (size_t i = 0; i < avi.idx1.size() && i < first.chunks.size(); ++i) {
        const IdxEntry& e = avi.idx1[i];
        const Chunk& c = first.chunks[i];
        // idx1 offsets count from the movi fourcc, at moviPosition + 8. A first chunk at
        // moviPosition + 12 therefore has offset 4.
        if (first.moviPosition + 8 + e.offset != c.position) fault("idx1 offset of entry " + std::to_string(i));
        if (e.id != c.id) fault("idx1 id of entry " + std::to_string(i));
        if (e.length != c.size) fault("idx1 length of entry " + std::to_string(i));
        // Only 0 and the key frame flag 0x10 are accepted.
        if (e.flags != 0 && e.flags != 0x10) fault("idx1 flags of entry " + std::to_string(i));
    }

    // Super and standard indexes: every chunk of the stream, in order.
    std::map<std::string, std::vector<Chunk>> byId;
    for (const Riff& riff : avi.riffs) {
        // Groups chunks by id across all RIFFs, in file order.
        for (const Chunk& c : riff.chunks) byId[c.id].push_back(c);
    }
    size_t referenced = 0;
    for (size_t s = 0; s < avi.streams.size(); ++s) {
        const Stream& st = avi.streams[s];
        if (st.indexFcc != "indx") continue;
        // A super index needs 4 longs per entry and index type 0.
        if (st.longsPerEntry != 4 || st.indexType != 0) fault("indx header of stream " + std::to_string(s));
        const std::vector<Chunk>& chunks = byId[st.indexChunkId];
        // The cursor runs on across all super entries of the stream, so the standard indexes must
        // list the chunks in file order with no gaps or overlaps.
        size_t next = 0;
        for (const SuperEntry& se : st.super) {
            auto it = avi.stdIndexes.find(se.offset);
            if (it == avi.stdIndexes.end()) {
                fault("super index entry points to no standard index");
                continue;
            }
            ++referenced;
            const StdIndex& ix = it->second;
            // The size covers the whole ix chunk, including its 8-byte header: 8 + 24 + 8n.
            // Sixteen entries, for example, give 160.
            if (se.size != 32 + 8 * ix.entries.size()) fault("super index entry size");
            // The fourcc is "ix" followed by the stream number, so chunk id "00dc" needs "ix00".
            if (ix.chunkId != st.indexChunkId || ix.fcc != "ix" + st.indexChunkId.substr(0, 2)) fault("ix ids");
            if (ix.longsPerEntry != 2 || ix.subType != 0 || ix.type != 1) fault("ix header");
            uint64_t bytes = 0;
            for (const auto& [off, size] : ix.entries) {
                if (next >= chunks.size()) {
                    fault("ix has more entries than the stream has chunks");
                    break;
                }
                const Chunk& c = chunks[next++];
                // Base plus entry offset must land past the 8-byte chunk header, on the data.
                if (ix.baseOffset + off != c.position + 8) fault("ix offset does not land on chunk data");
                // Bit 31 marks a non-key frame, so it is masked off before sizes are compared and
                // summed.
                if ((size & 0x7FFFFFFF) != c.size) fault("ix size");
                bytes += size & 0x7FFFFFFF;
            }
            // dwSampleSize sits at strh byte 44. When it is 0, duration is the entry count.
            // Otherwise it is bytes divided by sample size: 16 entries of 1000 bytes with sample
            // size 4 give 4000.
            const uint32_t sampleSize = st.strh.size() >= 48 ? U32(st.strh, 44) : 0;
            const uint64_t duration = sampleSize == 0 ? ix.entries.size() : bytes / sampleSize;
            if (se.duration != duration) fault("super index duration");
        }
        // Every chunk of the stream must have been consumed by its standard indexes.
        if (next != chunks.size()) fault("standard indexes miss chunks of stream " + std::to_string(s));
    }
    // Compares the number of super entries that found a standard index with the number of standard
    // indexes parsed.
    if (referenced != avi.stdIndexes.size()) fault("standard index not referenced by any super index");
    return faults;
}

}  // namespace avitest
