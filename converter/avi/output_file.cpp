/*
 * Writes the output file by positioned writes at its own append position, never through the
 * platform's file pointer. Every write passes PutAt and then StoreAt. There m_faults can fail one
 * chosen write or cap the file at a capacity, and plan-only mode counts writes without touching
 * the disk. A failure sets m_error and logs once per Open. When a trace is set, it hears of each
 * open, append, patch and length change. CloseAt cuts the file to a length and then closes it.
 */
#include "converter/avi/output_file.h"

#include <algorithm>

#include "platform/debug_output.h"

namespace vidorra {

namespace {
constexpr size_t kZeroPiece = 2048;
const uint8_t kZeros[kZeroPiece] = {};
}  // namespace

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Open(const std::string& path) {
    Close();
    m_path = path;
    m_appendPosition = 0;
    m_writes = 0;
    m_reported = false;
    if (m_planOnly) {
        m_planOpen = true;
        return true;
    }
    if (!m_file.Open(path, qor::File::Mode::OpenAlways)) {
        qor::DebugOutput("Unable to open file %s.\n", path.c_str());
        m_error = true;
        return false;
    }
    if (m_trace != nullptr) m_trace->Opened(path);
    return true;
}

void OutputFile::ReportWriteError() {
    if (!m_reported) qor::DebugOutput("Write error occurred on file %s.\n", m_path.c_str());
    m_reported = true;
    m_error = true;
}

bool OutputFile::StoreAt(uint64_t position, const void* data, size_t size) {
    // Every attempt counts, even in plan-only mode. With failWrite 3, the fourth write after Open
    // fails.
    if (m_writes++ == m_faults.failWrite) return false;
    if (m_planOpen) return true;
    // With capacity 1000, a 200-byte write at 900 stores 100 bytes and still fails.
    if (position + size > m_faults.capacity) {
        // A full disk takes what fits before it refuses the rest.
        if (position < m_faults.capacity) {
            (void)m_file.WriteAt(data, static_cast<size_t>(m_faults.capacity - position), static_cast<int64_t>(position));
        }
        return false;
    }
    return m_file.WriteAt(data, size, static_cast<int64_t>(position));
}

bool OutputFile::WriteAt(uint64_t position, const void* data, size_t size) {
    if (!PutAt(position, data, size)) return false;
    if (m_trace != nullptr) m_trace->Patched(position, data, size);
    return true;
}

// The INT64_MAX check is needed because the platform's offset is signed.
bool OutputFile::PutAt(uint64_t position, const void* data, size_t size) {
    // Positioned writes need no separate seek; an offset the platform cannot
    // address is the seek failure.
    if (position > static_cast<uint64_t>(INT64_MAX) || !StoreAt(position, data, size)) {
        ReportWriteError();
        return false;
    }
    return true;
}

bool OutputFile::Append(const void* data, size_t size) {
    if (data != nullptr) {
        if (!PutAt(m_appendPosition, data, size)) return false;
        m_appendPosition += size;
    } else {
        // A null data pointer appends zeros in 2048-byte pieces: 5000 bytes go as 2048, 2048 and
        // 904. If a piece fails, the earlier pieces stay and the position counts them.
        while (size > 0) {
            const size_t piece = std::min(size, kZeroPiece);
            if (!PutAt(m_appendPosition, kZeros, piece)) return false;
            m_appendPosition += piece;
            size -= piece;
        }
    }
    if (m_trace != nullptr) m_trace->Appended(m_appendPosition);
    return true;
}

void OutputFile::SetAppendPosition(uint64_t position) {
    // The trace hears only of moves back, which cut the file's logical length.
    if (m_trace != nullptr && position < m_appendPosition) m_trace->LengthSet(position);
    m_appendPosition = position;
}

bool OutputFile::SetLengthAt(uint64_t position) {
    // In plan-only mode a valid length succeeds without any file.
    if (m_planOpen && position <= static_cast<uint64_t>(INT64_MAX) && !m_faults.failLengthChanges) {
        if (m_trace != nullptr) m_trace->LengthSet(position);
        return true;
    }
    if (!m_file.IsOpen() || position > static_cast<uint64_t>(INT64_MAX) || m_faults.failLengthChanges ||
        m_file.Seek(static_cast<int64_t>(position), qor::File::Origin::Begin) < 0 || !m_file.SetEndOfFile()) {
        ReportWriteError();
        return false;
    }
    if (m_trace != nullptr) m_trace->LengthSet(position);
    return true;
}

// On a closed file it does nothing. A failed length change is reported, and the file is still
// closed.
void OutputFile::CloseAt(uint64_t length) {
    if (!IsOpen()) return;
    SetLengthAt(length);
    Close();
}

void OutputFile::Close() {
    m_planOpen = false;
    m_file.Close();
}

}  // namespace vidorra
