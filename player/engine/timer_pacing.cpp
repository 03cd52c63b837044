// The 1 ms pacing timer and the playback state and speed operations.
#include <chrono>

#include "platform/debug_output.h"
#include "player/engine/mpeg_player.h"

namespace qor {

// Releases the next picture by signalling m_event once the milliseconds since the last release
// reach the gap between the previous and current picture times, divided by the speed in force.
void CMpegPlayer::TimerProc() {
    try {
        if (m_iState.load() != kStatePlaying) {
            // While not playing, a pending stop is answered through m_event. The clock is also
            // re-anchored on the next playing tick, so time spent paused never counts as waiting.
            if (m_bStop.load()) m_event.Signal();
            m_bTimerFirst = true;
            return;
        }
        const bool fileMode = m_iOpenMode.load() == kOpenFile;
        // A data-driven stream shows pictures as they arrive, so the timer leaves it alone.
        if (!fileMode && m_bDataDriven.load()) return;
        // Ticks are counted from the clock rather than one by one, so that a
        // tick the timer thread could not serve on a busy machine is not lost.
        const auto now = std::chrono::steady_clock::now();
        if (m_bTimerFirst) {
            m_lastRelease = now;
            m_bTimerFirst = false;
        }
        m_uTickCount = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastRelease).count());
        const uint32_t current = m_uCurPicTime.load();
        const uint32_t previous = m_uPrevPicTime.load();
        // Equal times mean there is no new picture to pace.
        if (current == previous) return;

        const float play = m_fPlaySpeed.load();
        if (!fileMode) {
            // At normal speed a live stream paces by its queue. More than m_iDelayFrames pictures
            // raise pacing to 1.2 to drain it, and fewer than m_iBufferedFrames return it to 1.0.
            // A count in between keeps the current speed, so it does not flip on every tick.
            if (play == 1.0f && m_pAVSyncController) {
                const int queued = m_pAVSyncController->PictureCount();
                if (queued > m_iDelayFrames.load()) {
                    m_fPacingSpeed.store(1.2f);
                    m_bCatchUp.store(true);
                } else if (queued < m_iBufferedFrames.load()) {
                    m_fPacingSpeed.store(1.0f);
                    m_bCatchUp.store(false);
                }
            }
        } else if (!m_bSoundEnabled.load() && m_fPacingSpeed.load() != 1.0f && play == 1.0f) {
            // A file playing without sound at normal speed drops any pacing speed other than 1.0.
            m_fPacingSpeed.store(1.0f);
        }
        // A user speed other than 1 wins over the pacing speed.
        const float speed = play != 1.0f ? play : m_fPacingSpeed.load();
        if (speed <= 0.0f) return;  // speed 0 holds the picture
        const int interval = m_iFrameInterval.load();
        const int64_t distance = int64_t(current) - int64_t(previous);
        // For example, 40 ms between pictures gives a wait of 33 ms at speed 1.2 and 20 ms at
        // speed 2.
        int64_t wait = int64_t(float(distance) / speed);
        // Back play, times running backwards or a gap over 60 s fall back to one frame interval
        // scaled by speed; 40 ms at speed 0.5 waits 80 ms.
        if (m_bBackPlay.load() || distance < 0 || wait > 60000) wait = int64_t(float(interval) / speed);
        if (int64_t(m_uTickCount) >= wait) {
            // Keep to the schedule while on time; start afresh after a hold-up.
            const bool onSchedule = int64_t(m_uTickCount) < wait + interval;
            // With wait 40 and interval 40, a release at tick 45 moves the anchor exactly 40 ms
            // on, so the 5 ms lateness is made up next time. At tick 85 the anchor is reset to now
            // instead.
            m_lastRelease = onSchedule ? m_lastRelease + std::chrono::milliseconds(wait) : now;
            m_uTickCount = 0;
            ReleaseObserver observer;
            {
                std::lock_guard<std::mutex> guard(m_releaseObserverLock);
                // The observer is copied under its lock and called outside it, so it may call
                // SetReleaseObserver without deadlocking.
                observer = m_releaseObserver;
            }
            if (observer) observer(wait, onSchedule);
            m_event.Signal();
        }
    } catch (...) {
        // Exceptions stop here and are only logged, so none leaves TimerProc.
        DebugOutput("[QOR]TimerProc() report ZRV.\n");
    }
}

void CMpegPlayer::SetReleaseObserver(ReleaseObserver observer) {
    std::lock_guard<std::mutex> guard(m_releaseObserverLock);
    m_releaseObserver = std::move(observer);
}

bool CMpegPlayer::Play() {
    if (m_iOpenMode.load() == kOpenFile && (m_bWaiting.load() || m_iState.load() == kStateStepWait ||
                                            m_iState.load() == kStateStepsExhausted)) {
        // Also out of back-play: forward from the picture shown.
        RepositionAfterSteps();
    }
    // The state change and the audio device call share m_soundStateLock, so Pause, Stop and
    // EnableAudio cannot interleave with them.
    std::lock_guard<std::mutex> guard(m_soundStateLock);
    m_iState.store(kStatePlaying);
    // A paused device resumes at once; one emptied by a seek starts from the
    // audio thread once it holds enough sound.
    if (m_pAudioPlayer && m_bSoundEnabled.load() && m_bSoundStarted.load()) m_pAudioPlayer->Play();
    return true;
}

bool CMpegPlayer::Pause() {
    // Refused for a live stream; a stream that plays a remote file may pause.
    if (m_iOpenMode.load() == kOpenStream && !m_bRemoteFilePlay.load()) return false;
    std::lock_guard<std::mutex> guard(m_soundStateLock);
    m_iState.store(kStatePaused);
    if (m_pAudioPlayer) m_pAudioPlayer->Pause();
    return true;
}

bool CMpegPlayer::Stop() {
    // Refused for every stream, remote file or not.
    if (m_iOpenMode.load() == kOpenStream) return false;
    std::lock_guard<std::mutex> guard(m_soundStateLock);
    m_iState.store(kStateStopped);
    if (m_pAudioPlayer) m_pAudioPlayer->Stop();
    return true;
}

bool CMpegPlayer::SetPlaySpeed(float fSpeed) {
    if (m_iOpenMode.load() == kOpenStream && !m_bRemoteFilePlay.load()) return false;
    // Only 0 to 16 inclusive is accepted, and the negated test also turns away NaN. Both speeds
    // are set, so any pacing speed is replaced by the new one.
    if (!(fSpeed >= 0.0f && fSpeed <= 16.0f)) return false;
    m_fPlaySpeed.store(fSpeed);
    m_fPacingSpeed.store(fSpeed);
    return true;
}

void CMpegPlayer::EnableAudio(bool bEnable) {
    std::lock_guard<std::mutex> guard(m_soundStateLock);
    m_bSoundEnabled.store(bEnable);
    if (!m_pAudioPlayer) return;
    // Disabling stops the device at once. Enabling resumes it only while playing and after sound
    // has started.
    if (!bEnable) {
        m_pAudioPlayer->Stop();
    } else if (m_iState.load() == kStatePlaying && m_bSoundStarted.load()) {
        m_pAudioPlayer->Play();
    }
}

// --- positions ---

int CMpegPlayer::TotalTime() const {
    // Only a file has a known length: the last picture time minus the first.
    if (m_iOpenMode.load() != kOpenFile) return 0;
    return int(int64_t(m_uLastTime.load()) - int64_t(m_uFirstTime.load()));
}

int CMpegPlayer::PlayedTime() const { return int(int64_t(m_uCurrentTime.load()) - int64_t(m_uFirstTime.load())); }

int CMpegPlayer::TotalFrames() const {
    const int interval = m_iFrameInterval.load();
    return interval > 0 ? TotalTime() / interval : 0;
}

int CMpegPlayer::PlayedFrames() const {
    const int interval = m_iFrameInterval.load();
    // Rounds to the nearest frame: with interval 40, 1019 ms played gives (1019 + 20) / 40 = 25,
    // whereas TotalFrames truncates.
    return interval > 0 ? (PlayedTime() + interval / 2) / interval : 0;
}

float CMpegPlayer::GetPosition() const {
    const int total = TotalTime();
    if (m_iOpenMode.load() != kOpenFile || total <= 0) return 0.0f;
    const float position = float(PlayedTime()) / float(total);
    // For example, 30000 of 120000 ms gives 0.25, or 25 with percent positions.
    return m_bPercentPositions.load() ? position * 100.0f : position;
}

}  // namespace qor
