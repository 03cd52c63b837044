// The copy's AVI: our own writer, one rate for the file (AviFrameRateFor), so
// each picture goes into the frame slot of its time. A hole becomes empty
// chunks, which readers show as the picture before held; two pictures in one
// slot (a stamp that came early) move on to the next slot, so no picture is
// dropped and the slots after catch up. The sound is 16-bit PCM.
//
// The decoder configuration goes in front of key pictures that do not carry
// it, so a reader can start at any key frame.
//
// Threading: see CopySink.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "converter/avi/avi_output.h"
#include "converter/export/copy_sink.h"
#include "converter/job/conversion_settings.h"
#include "player/api/qor_player_records.h"

namespace vidorra {

class AviCopySink : public CopySink {
public:
    // The streams for the recording described by info (sound when it has any).
    explicit AviCopySink(const QorCodedStreamInfo& info);

    // Creates the file at path, its writes told to trace (null for none);
    // tags go into its INFO list. False when it cannot be written.
    bool Open(const std::string& path, const std::vector<std::pair<std::string, std::string>>& tags,
              OutputTrace* trace = nullptr);
    // The same file laid out with nothing stored, only told to trace: the
    // same pictures and sound make the same writes as a real file.
    bool OpenPlan(const std::vector<std::pair<std::string, std::string>>& tags, OutputTrace* trace);

    bool Picture(const CopiedPicture& picture, ConversionLosses* losses) override;
    bool Sound(const uint8_t* pcm, int64_t samples) override;
    int64_t VideoEndSamples(int sampleRate) const override;
    int64_t LastTimeMs() const override;
    bool Finish(std::string* error) override;
    int32_t Pictures() const override { return static_cast<int32_t>(m_slot + 1); }
    double Seconds() const override { return Pictures() * SlotMs() / 1000.0; }

    // The slots a recording lasting spanMs fills, for the progress line.
    int32_t SlotsFor(int64_t spanMs) const;

private:
    double SlotMs() const { return 1000.0 * m_rate.scale / m_rate.rate; }

    const AviFrameRate m_rate;
    AVIOutput m_writer;
    AVIOutputStream* m_video = nullptr;
    AVIOutputStream* m_audio = nullptr;
    uint32_t m_blockAlign = 0;
    std::vector<uint8_t> m_chunk;
    int64_t m_slot = -1;  // of the last picture written
};

}  // namespace vidorra
