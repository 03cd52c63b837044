// The file layer under the AVI writer: appends at its own position, patches
// at given positions, and remembers whether anything failed. The first
// failure after Open is logged; later ones are not, so a full disk gives one
// line rather than one per chunk.
//
// A plan-only file stores nothing: it runs the writer's layout through, so
// that a trace (below) learns where every byte of the real file will go.
//
// Threading: used by one thread at a time (the writer's caller serialises);
// a trace is called on that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace vidorra {

// Faults a test can make the file layer meet, so that full disks and failing
// devices are tried everywhere.
struct OutputFaults {
    // The file cannot grow beyond this many bytes: a write past it stores
    // what fits and fails, as on a full disk; a shorter length frees room.
    uint64_t capacity = UINT64_MAX;
    // This write (counted from 0 after Open) fails without storing
    // anything, as on a passing I/O error. Negative: none.
    int64_t failWrite = -1;
    bool failLengthChanges = false;
};

// What a file layer tells of its writes, for whoever follows the file as it
// grows (a hash taken while it is written). Appends move the end forward;
// everything else is a patch over bytes written before, or a new length.
class OutputTrace {
public:
    virtual ~OutputTrace() = default;
    // The file is created at path (not called for a plan-only file).
    virtual void Opened(const std::string& path) = 0;
    // The bytes before end are in the file.
    virtual void Appended(uint64_t end) = 0;
    virtual void Patched(uint64_t position, const void* data, size_t size) = 0;
    virtual void LengthSet(uint64_t length) = 0;
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens for writing, creating the file if absent. An existing file keeps
    // its bytes until the length is set at close.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_planOpen || m_file.IsOpen(); }

    bool WriteAt(uint64_t position, const void* data, size_t size);
    // A null data pointer appends size zero bytes. The append position moves
    // only when the write succeeded.
    bool Append(const void* data, size_t size);
    bool SetLengthAt(uint64_t position);
    // Sets the end of file at length, then closes.
    void CloseAt(uint64_t length);
    void Close();

    // Plan-only (see above) from the next Open on.
    void SetPlanOnly(bool planOnly) { m_planOnly = planOnly; }
    // Told every successful write from the next Open on; null for none.
    void SetTrace(OutputTrace* trace) { m_trace = trace; }

    // Applies from the next operation on; kept across Open.
    void InjectFaults(const OutputFaults& faults) { m_faults = faults; }

    uint64_t AppendPosition() const { return m_appendPosition; }
    // Moving back (to write again over chunks taken back) is told to the
    // trace as a length.
    void SetAppendPosition(uint64_t position);
    // Sticky: true once any create, seek, write or length change failed.
    bool HasError() const { return m_error; }
    // Lets a caller try again (to finish a file after a failure); a further
    // failure is recorded but not logged again until the next Open.
    void ClearError() { m_error = false; }

private:
    void ReportWriteError();
    bool StoreAt(uint64_t position, const void* data, size_t size);
    bool PutAt(uint64_t position, const void* data, size_t size);

    OutputFaults m_faults;
    int64_t m_writes = 0;
    bool m_reported = false;

    bool m_planOnly = false;
    bool m_planOpen = false;
    OutputTrace* m_trace = nullptr;
    qor::File m_file;
    std::string m_path;
    uint64_t m_appendPosition = 0;
    bool m_error = false;
};

}  // namespace vidorra
