// The copy's MP4 or MKV, through libavformat (AvMuxer): every picture keeps
// its own recording time (milliseconds from the copy's first picture), so a
// variable rate and a hole need nothing added: a hole stays a stretch of time
// with no pictures, told as kept. The decoder configuration is the stream's
// extradata; the pictures go in as recorded. A picture's length is the time
// to the next one, the last one's the nominal frame time, so the stream
// lasts as long as the recording.
//
// Sound: AAC (64 kbit/s mono, 128 kbit/s stereo) in MP4, 16-bit PCM in MKV,
// at the recording's PCM rate. Tags from the output choice go into the
// file's metadata.
//
// Threading: see CopySink. The AAC encoding runs on a thread of its own
// (AacThread); its packets are written from the run's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "converter/export/aac_thread.h"
#include "converter/export/av_muxer.h"
#include "converter/export/copy_sink.h"
#include "converter/job/output_choice.h"
#include "player/api/qor_player_records.h"

namespace vidorra {

class AvCopySink : public CopySink {
public:
    explicit AvCopySink(const QorCodedStreamInfo& info);

    // Creates the file at path (MP4 or MKV) with its streams and tags, its
    // writes told to trace (null for none); false with *error when the muxer
    // or the sound encoder refused.
    bool Open(Container container, const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& tags, std::string* error,
              OutputTrace* trace = nullptr);
    // The same file (named path, as the real one) laid out with nothing
    // stored, only told to trace: the same pictures and sound make the same
    // writes as a real file. Not for MP4 (see AvMuxer::SetPlanOnly).
    bool OpenPlan(Container container, const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& tags, OutputTrace* trace,
                  std::string* error);

    bool Picture(const CopiedPicture& picture, ConversionLosses* losses) override;
    bool Sound(const uint8_t* pcm, int64_t samples) override;
    int64_t VideoEndSamples(int sampleRate) const override;
    int64_t LastTimeMs() const override { return m_held ? m_heldTime : 0; }
    bool Finish(std::string* error) override;
    int32_t Pictures() const override { return m_pictures; }
    double Seconds() const override { return m_held ? (m_heldTime + m_frameMs) / 1000.0 : 0.0; }

private:
    // Writes the held picture, lasting until next.
    bool WriteHeld(int64_t next);

    QorCodedStreamInfo m_info;
    int64_t m_frameMs = 40;  // nominal, for a picture without a next one
    AvMuxer m_muxer;
    std::unique_ptr<AacThread> m_aac;
    int m_videoStream = -1;
    int m_audioStream = -1;
    uint32_t m_blockAlign = 0;
    int64_t m_samples = 0;            // PCM samples given, per channel
    std::vector<uint8_t> m_extradata;

    // A picture waits for the next one, which gives its length; it waits in
    // the packet the muxer takes, so its bytes are copied once.
    struct PacketFree {
        void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    };
    bool m_held = false;
    std::unique_ptr<AVPacket, PacketFree> m_heldPacket{av_packet_alloc()};
    bool m_heldKey = false;
    int64_t m_heldTime = 0;
    int32_t m_pictures = 0;
};

}  // namespace vidorra
