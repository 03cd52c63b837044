// The SHA-256 of an output taken while it is being written, so that a hash
// asked for costs no pass of its own over the finished file.
//
// A hash runs over the file in order, but a writer completes its header and
// sizes at the end: the first bytes are known last. So the same conversion
// also runs through the same writer with nothing stored (a plan-only file,
// OutputFile): that run tells every patch and the length the real file will
// get. The follower hashes the real file as it grows, reading back what was
// appended (from the page cache) with the plan's patches laid over it and
// the source's hash in place of its stand-in. When the writer is done, its
// own patches and length must be the plan's, byte for byte; otherwise (a
// failed write, a recording that read differently the second time) the
// result is "" and the caller hashes the finished file as before.
//
// Threading: the plan's trace is fed on one thread and the output's on
// another; the other calls may come from any thread. The hash is taken on a
// thread of its own (reading ahead on another), joined by the destructor,
// which also stops it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converter/avi/output_file.h"
#include "converter/job/conversion_job.h"

namespace vidorra {

class OutputFollower {
public:
    // placeholder: the stand-in for the source's hash that the output's tags
    // hold while it is written. control: polled, a stop ends the hashing.
    OutputFollower(std::string placeholder, const JobControl* control);
    ~OutputFollower();
    OutputFollower(const OutputFollower&) = delete;
    OutputFollower& operator=(const OutputFollower&) = delete;

    // For the plan-only writer and for the real one.
    OutputTrace* PlanTrace();
    OutputTrace* FileTrace();
    // Whether each ran to a complete file.
    void PlanEnded(bool complete);
    void OutputEnded(bool complete);
    // The writer completed the file at path (before making it durable and
    // giving it its name). Without a complete plan the file is hashed whole
    // from then on, the source's hash written over its stand-in, while the
    // writer waits for the disk.
    void OutputComplete(const std::string& path);
    // The output is given up (removed): the hashing stops now and lets go
    // of the file, so its room is free at once. Result is then "".
    void Abandon();
    // The source's hash; "" when it could not be taken.
    void SourceHashKnown(const std::string& hash);

    // Blocks until the hashing ended. The output's hash, with where the
    // stand-in lies in the file when the caller still has to write the
    // source's hash there (*placeholderAt; empty when the file was hashed
    // whole and has it already); "" when following did not work out.
    std::string Result(std::vector<uint64_t>* placeholderAt);

private:
    // A patch, or a new length (no bytes).
    struct Write {
        bool length = false;
        uint64_t position = 0;
        std::vector<uint8_t> bytes;
        bool operator==(const Write& other) const = default;
    };
    // What one writer did to its file.
    class Recorder;
    // What the writes leave: the file's length, and its patched bytes as
    // disjoint runs in file order.
    struct Outcome {
        std::vector<Write> patches;
        uint64_t length = 0;
        bool operator==(const Outcome& other) const = default;
    };
    static Outcome OutcomeOf(const std::vector<Write>& writes, uint64_t end);

    enum class Mode { None, WhileWritten, Complete };
    void Follow();
    Mode WaitForStart();
    // Waits until the output holds the byte at position; false when it
    // ended short of it or a stop came.
    bool WaitForBytes(uint64_t position);
    // The SHA-256 of the growing output up to length with patches laid over
    // it and the source's hash over the stand-in (where: *placeholderAt).
    bool HashOutput(const std::vector<Write>& patches, uint64_t length, std::string* hex,
                    std::vector<uint64_t>* placeholderAt);
    bool Stopping() const;

    const std::string m_placeholder;
    const JobControl* const m_control;
    std::unique_ptr<Recorder> m_plan;
    std::unique_ptr<Recorder> m_output;

    std::mutex m_stateLock;  // guards the fields below and the recorders' lists
    std::condition_variable m_changed;
    bool m_planEnded = false;
    bool m_planComplete = false;
    bool m_outputEnded = false;
    bool m_outputComplete = false;
    bool m_sourceKnown = false;
    std::string m_sourceHash;
    std::string m_completePath;
    int m_completeFd = -1;
    std::string m_result;
    std::vector<uint64_t> m_placeholderAt;

    std::atomic<bool> m_stop{false};
    std::thread m_thread;  // last: starts once the members it reads exist
};

}  // namespace vidorra
