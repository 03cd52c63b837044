// One copy over an open coded-frame handle into a sink (copy_sink.h), the
// same for every container: reads the recording's frames in file order,
// starts at a key picture, stops after the clip's end, refuses what a plain
// copy would break (B-pictures, a picture size that changes midway), tells
// damage, and decodes the sound to PCM placed by its recording time: cut
// before the first picture, silence for a hole of more than a tenth of a
// second, held back until the pictures it belongs to are written and cut or
// filled to the end of the last picture.
//
// Times a picture's stamp cannot tell (outside the recording's span, a jump
// of more than a day) are not trusted: that picture follows the one before.
//
// Threading: Run blocks the calling thread; control's flags may be set from
// any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "converter/export/copy_sink.h"
#include "converter/job/conversion_job.h"
#include "converter/job/conversion_losses.h"
#include "player/api/qor_player_records.h"

namespace vidorra {

class CopyRun {
public:
    // info: the handle's stream information; the copy's first picture is
    // the next key picture the handle reads (after a seek, the clip's).
    // lastMs: the recording time (the frames' own, in ms) after which no
    // picture is written; INT64_MAX for all.
    CopyRun(int32_t handle, const QorCodedStreamInfo& info, CopySink* sink, bool sound, int64_t lastMs);

    enum class End { Done, NotCopyable, Stopped, WriteFailed };
    // NotCopyable with *why ("the video has B-pictures"; empty when no
    // picture could be read at all).
    End Run(const std::function<void(int32_t produced, int32_t total)>& progress, int32_t total,
            JobControl* control, std::string* why);

    // For a run whose file stores nothing (a plan): the sound's lengths are
    // taken without decoding it where the library can tell them, and the
    // sink gets silence of those lengths. Before Run.
    void MeasureSoundOnly() { m_measureSound = true; }

    // The sound up to the end of the last picture, silence where it is short.
    bool FinishSound();

    // The recording time (ms, the frames' own) of the first picture written.
    uint32_t FirstTime() const { return m_firstTime; }
    const ConversionLosses& Losses() const { return m_losses; }

private:
    bool WritePicture(const QorCodedFrame& frame, bool timed, std::string* why);
    bool WriteSound(uint32_t time);
    // Hands the queued sound to the sink up to sample upTo (per channel).
    bool WritePending(int64_t upTo);
    // Writes the queued sound beyond ten seconds ahead of the pictures.
    bool WriteFarAhead();
    bool WriteSilence(int64_t samples);

    const int32_t m_handle;
    QorCodedStreamInfo m_info;
    CopySink* m_sink;
    const bool m_sound;
    const int64_t m_lastMs;
    std::vector<uint8_t> m_config;
    uint32_t m_blockAlign = 0;

    bool m_started = false;
    uint32_t m_firstTime = 0;
    int m_width = 0;
    int m_height = 0;
    int32_t m_pictures = 0;
    int64_t m_samples = 0;           // PCM samples handed to the sink per channel
    std::vector<uint8_t> m_pending;  // decoded sound not yet written: it waits for its pictures
    bool m_measureSound = false;
    std::vector<uint8_t> m_silence;  // stands for sound that was measured, not decoded
    int64_t m_skippedBefore = 0;     // damaged bytes the frames reported
    uint32_t m_lastTime = 0;         // of the last frame read
    bool m_haveAudioTime = false;
    uint32_t m_lastAudioTime = 0;
    ConversionLosses m_losses;
};

}  // namespace vidorra
