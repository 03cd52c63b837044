#include "converter/export/output_follower.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>

#include "converter/export/evidence_hash.h"

namespace vidorra {

namespace {

constexpr size_t kReadBytes = size_t{4} << 20;
constexpr size_t kPiecesAhead = 3;
// The follower is woken when the file grew this much, not for every chunk.
constexpr uint64_t kWakeBytes = uint64_t{1} << 20;
// Waits are bounded, so a stop is seen soon.
constexpr auto kPoll = std::chrono::milliseconds(20);

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

class OutputFollower::Recorder final : public OutputTrace {
public:
    explicit Recorder(OutputFollower* owner) : m_owner(owner) {}
    ~Recorder() override {
        if (const int fd = m_fd.load(); fd >= 0) ::close(fd);
    }

    void Opened(const std::string& path) override {
        // Read back through a descriptor of our own, which stays valid when
        // the finished file is renamed.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (const int old = m_fd.exchange(fd); old >= 0) ::close(old);
    }
    void Appended(uint64_t end) override {
        m_end.store(end);
        if (end >= m_woken + kWakeBytes || end < m_woken) {
            m_woken = end;
            m_owner->m_changed.notify_all();
        }
    }
    void Patched(uint64_t position, const void* data, size_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        const std::lock_guard<std::mutex> lock(m_owner->m_stateLock);
        m_writes.push_back({false, position, std::vector<uint8_t>(bytes, bytes + size)});
    }
    void LengthSet(uint64_t length) override {
        const std::lock_guard<std::mutex> lock(m_owner->m_stateLock);
        m_writes.push_back({true, length, {}});
    }

    int Fd() const { return m_fd.load(); }
    // Only once nothing reads through it any more.
    void CloseFile() {
        if (const int fd = m_fd.exchange(-1); fd >= 0) ::close(fd);
    }
    uint64_t End() const { return m_end.load(); }
    // Under m_stateLock.
    const std::vector<Write>& Writes() const { return m_writes; }

private:
    OutputFollower* const m_owner;
    std::atomic<int> m_fd{-1};
    std::atomic<uint64_t> m_end{0};
    uint64_t m_woken = 0;  // the writer's thread only
    std::vector<Write> m_writes;
};

OutputFollower::Outcome OutputFollower::OutcomeOf(const std::vector<Write>& writes, uint64_t end) {
    // The last byte written at each place, in runs: how the writes were cut
    // up (a muxer's buffer) does not matter, only what they leave.
    std::map<uint64_t, uint8_t> bytes;
    Outcome outcome;
    outcome.length = end;
    for (const Write& write : writes) {
        if (write.length) {
            outcome.length = write.position;
            continue;
        }
        for (size_t i = 0; i < write.bytes.size(); ++i) bytes[write.position + i] = write.bytes[i];
    }
    for (const auto& [position, byte] : bytes) {
        if (outcome.patches.empty() ||
            outcome.patches.back().position + outcome.patches.back().bytes.size() != position) {
            outcome.patches.push_back({false, position, {}});
        }
        outcome.patches.back().bytes.push_back(byte);
    }
    return outcome;
}

OutputFollower::OutputFollower(std::string placeholder, const JobControl* control)
    : m_placeholder(std::move(placeholder)),
      m_control(control),
      m_plan(std::make_unique<Recorder>(this)),
      m_output(std::make_unique<Recorder>(this)),
      m_thread([this] { Follow(); }) {}

OutputFollower::~OutputFollower() {
    m_stop.store(true);
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    if (m_completeFd >= 0) ::close(m_completeFd);
}

OutputTrace* OutputFollower::PlanTrace() { return m_plan.get(); }
OutputTrace* OutputFollower::FileTrace() { return m_output.get(); }

void OutputFollower::PlanEnded(bool complete) {
    {
        const std::lock_guard<std::mutex> lock(m_stateLock);
        m_planEnded = true;
        m_planComplete = complete;
    }
    m_changed.notify_all();
}

void OutputFollower::OutputEnded(bool complete) {
    {
        const std::lock_guard<std::mutex> lock(m_stateLock);
        m_outputEnded = true;
        m_outputComplete = complete;
    }
    m_changed.notify_all();
}

void OutputFollower::Abandon() {
    m_stop.store(true);
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    m_output->CloseFile();
    const std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_completeFd >= 0) ::close(m_completeFd);
    m_completeFd = -1;
}

void OutputFollower::OutputComplete(const std::string& path) {
    // Opened here, on the writer's thread: the file is renamed right after.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    {
        const std::lock_guard<std::mutex> lock(m_stateLock);
        if (fd < 0 || m_completeFd >= 0) {
            if (fd >= 0) ::close(fd);
            return;
        }
        m_completePath = path;
        m_completeFd = fd;
    }
    m_changed.notify_all();
}

void OutputFollower::SourceHashKnown(const std::string& hash) {
    {
        const std::lock_guard<std::mutex> lock(m_stateLock);
        m_sourceKnown = true;
        m_sourceHash = hash;
    }
    m_changed.notify_all();
}

std::string OutputFollower::Result(std::vector<uint64_t>* placeholderAt) {
    {
        // Whatever has not ended by now never will.
        const std::lock_guard<std::mutex> lock(m_stateLock);
        m_planEnded = m_outputEnded = m_sourceKnown = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    *placeholderAt = m_placeholderAt;
    return m_result;
}

bool OutputFollower::Stopping() const { return m_stop.load() || StopRequested(m_control); }

OutputFollower::Mode OutputFollower::WaitForStart() {
    std::unique_lock<std::mutex> lock(m_stateLock);
    while (!(m_sourceKnown && (m_planComplete || !m_completePath.empty() || (m_planEnded && m_outputEnded)))) {
        if (Stopping()) return Mode::None;
        m_changed.wait_for(lock, kPoll);
    }
    if (Stopping() || m_sourceHash.empty() || m_sourceHash.size() != m_placeholder.size()) return Mode::None;
    if (m_planComplete) return Mode::WhileWritten;
    return m_completePath.empty() ? Mode::None : Mode::Complete;
}

void OutputFollower::Follow() {
    const Mode mode = WaitForStart();
    if (mode == Mode::Complete) {
        // No plan: the complete file, while the writer makes it durable.
        std::string path;
        std::string hash;
        int fd = -1;
        {
            const std::lock_guard<std::mutex> lock(m_stateLock);
            path = m_completePath;
            hash = m_sourceHash;
            fd = m_completeFd;
        }
        std::string error;
        bool stopped = false;
        m_result =
            OpenFileSha256Replacing(fd, path, [this] { return Stopping(); }, m_placeholder, hash, &error, &stopped);
        return;
    }
    if (mode != Mode::WhileWritten) return;
    Outcome plan;
    {
        const std::lock_guard<std::mutex> lock(m_stateLock);
        plan = OutcomeOf(m_plan->Writes(), m_plan->End());
    }
    const std::vector<Write>& patches = plan.patches;
    const uint64_t length = plan.length;
    std::string hex;
    std::vector<uint64_t> placeholderAt;
    if (!HashOutput(patches, length, &hex, &placeholderAt)) return;
    std::unique_lock<std::mutex> lock(m_stateLock);
    while (!m_outputEnded) {
        if (Stopping()) return;
        m_changed.wait_for(lock, kPoll);
    }
    // What was hashed is the file only when the writer left what the plan
    // said; without the stand-in found the source's hash would be missing
    // from it, so the file is hashed again instead.
    if (placeholderAt.empty() || !m_outputComplete || !(OutcomeOf(m_output->Writes(), m_output->End()) == plan)) {
        return;
    }
    m_result = hex;
    m_placeholderAt = std::move(placeholderAt);
}

bool OutputFollower::WaitForBytes(uint64_t position) {
    std::unique_lock<std::mutex> lock(m_stateLock);
    while (m_output->End() <= position) {
        if (Stopping()) return false;
        // The file ended short of the plan: it is not what was planned.
        if (m_outputEnded) return false;
        m_changed.wait_for(lock, kPoll);
    }
    return true;
}

bool OutputFollower::HashOutput(const std::vector<Write>& patches, uint64_t length, std::string* hex,
                                std::vector<uint64_t>* placeholderAt) {
    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;

    // The file is read back on a thread of its own, a few pieces ahead of
    // the hash: once the copy has written everything the second processor
    // is free, and the hash, the longest path, then never waits for a read.
    struct Piece {
        uint64_t position = 0;
        size_t size = 0;
        std::vector<uint8_t> bytes;
    };
    std::mutex piecesLock;  // guards the fields below
    std::condition_variable piecesChanged;
    std::deque<Piece> filled;
    std::vector<std::vector<uint8_t>> empty(kPiecesAhead, std::vector<uint8_t>(kReadBytes));
    bool readFailed = false;
    bool quit = false;

    std::thread reader([&] {
        uint64_t position = 0;
        bool ok = true;
        while (ok && position < length) {
            Piece piece;
            {
                std::unique_lock<std::mutex> lock(piecesLock);
                piecesChanged.wait(lock, [&] { return quit || !empty.empty(); });
                if (quit) return;
                piece.bytes = std::move(empty.back());
                empty.pop_back();
            }
            ok = !Stopping() && WaitForBytes(position);
            const int fd = m_output->Fd();
            // Read once: a writer that takes chunks back after a failed
            // write moves its end back, and a read may never reach past it.
            const uint64_t end = m_output->End();
            ok = ok && fd >= 0 && end > position;
            if (ok) {
                piece.position = position;
                piece.size = static_cast<size_t>(
                    std::min<uint64_t>({end, length, position + piece.bytes.size()}) - position);
                size_t got = 0;
                while (ok && got < piece.size) {
                    const ssize_t n =
                        ::pread(fd, piece.bytes.data() + got, piece.size - got, static_cast<off_t>(position + got));
                    if (n < 0 && errno == EINTR) continue;
                    ok = n > 0;
                    if (ok) got += static_cast<size_t>(n);
                }
                position += piece.size;
            }
            {
                const std::lock_guard<std::mutex> lock(piecesLock);
                if (ok) {
                    filled.push_back(std::move(piece));
                } else {
                    readFailed = true;
                }
            }
            piecesChanged.notify_all();
        }
    });
    struct Joiner {
        std::thread& thread;
        std::mutex& lock;
        std::condition_variable& changed;
        bool& quit;
        ~Joiner() {
            {
                const std::lock_guard<std::mutex> guard(lock);
                quit = true;
            }
            changed.notify_all();
            thread.join();
        }
    } joiner{reader, piecesLock, piecesChanged, quit};

    // The source's hash goes where the stand-in is, in what is hashed (and
    // afterwards, by the caller, in the file). Writers put their tags in
    // the file's head, written first or patched at the end: only the first
    // piece and those the plan patches are searched. A stand-in may
    // straddle two pieces: the last bytes of each are held back and looked
    // at with the first of the next.
    const size_t held = m_placeholder.size() - 1;
    std::vector<uint8_t> tail;
    uint64_t tailAt = 0;
    bool tailSearched = false;
    auto replace = [&](uint8_t* bytes, size_t size, uint64_t position, size_t startsBefore) {
        for (size_t from = 0; from + m_placeholder.size() <= size;) {
            auto* found = static_cast<uint8_t*>(
                ::memmem(bytes + from, size - from, m_placeholder.data(), m_placeholder.size()));
            if (found == nullptr) return;
            const size_t offset = static_cast<size_t>(found - bytes);
            if (offset >= startsBefore) return;
            std::memcpy(found, m_sourceHash.data(), m_sourceHash.size());
            placeholderAt->push_back(position + offset);
            from = offset + m_placeholder.size();
        }
    };
    uint64_t hashed = 0;
    while (hashed < length) {
        Piece piece;
        {
            std::unique_lock<std::mutex> lock(piecesLock);
            piecesChanged.wait(lock, [&] { return readFailed || !filled.empty(); });
            if (filled.empty()) return false;
            piece = std::move(filled.front());
            filled.pop_front();
        }
        // The plan's final bytes over what is there now.
        for (const Write& patch : patches) {
            const uint64_t from = std::max(patch.position, hashed);
            const uint64_t to = std::min(patch.position + patch.bytes.size(), hashed + piece.size);
            if (from >= to) continue;
            std::memcpy(piece.bytes.data() + (from - hashed), patch.bytes.data() + (from - patch.position), to - from);
        }
        bool searched = hashed == 0;
        for (const Write& patch : patches) {
            searched = searched || (patch.position < hashed + piece.size && patch.position + patch.bytes.size() > hashed);
        }
        if (Stopping()) return false;
        if (!tail.empty() && (searched || tailSearched)) {
            // Only stand-ins that begin in the tail: the piece's own are found below.
            std::vector<uint8_t> seam(tail);
            const size_t joined = std::min(held, piece.size);
            seam.insert(seam.end(), piece.bytes.begin(), piece.bytes.begin() + static_cast<std::ptrdiff_t>(joined));
            replace(seam.data(), seam.size(), tailAt, tail.size());
            std::copy(seam.begin(), seam.begin() + static_cast<std::ptrdiff_t>(tail.size()), tail.begin());
            std::copy(seam.begin() + static_cast<std::ptrdiff_t>(tail.size()), seam.end(), piece.bytes.begin());
        }
        if (!tail.empty() && EVP_DigestUpdate(context.get(), tail.data(), tail.size()) != 1) return false;
        if (searched) replace(piece.bytes.data(), piece.size, hashed, piece.size);
        tailSearched = searched;
        const size_t keep = std::min(held, piece.size);
        if (EVP_DigestUpdate(context.get(), piece.bytes.data(), piece.size - keep) != 1) return false;
        tail.assign(piece.bytes.begin() + static_cast<std::ptrdiff_t>(piece.size - keep),
                    piece.bytes.begin() + static_cast<std::ptrdiff_t>(piece.size));
        tailAt = hashed + piece.size - keep;
        hashed += piece.size;
        {
            const std::lock_guard<std::mutex> lock(piecesLock);
            empty.push_back(std::move(piece.bytes));
        }
        piecesChanged.notify_all();
    }
    if (!tail.empty() && EVP_DigestUpdate(context.get(), tail.data(), tail.size()) != 1) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return false;
    *hex = HexText(digest, size);
    return true;
}

}  // namespace vidorra
