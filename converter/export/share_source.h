// The share export's source stage: on a thread of its own it reads a
// recording's coded frames through the library's public coded-frame
// functions and hands on, in file order, either decoded pictures (libavcodec's
// MPEG-4 Part 2 or H.264 decoder) or the coded pictures unchanged, and the
// sound as PCM through the library's own audio decoders. A bounded queue
// joins it to the job's thread, so decoding runs beside the encoder and
// memory stays bounded.
//
// Threading: the source owns its thread; Start begins it, Stop (or the
// destructor) asks it to stop, wakes it and joins it. The coded handle is
// used only by that thread while it runs. Pop is called by one consumer
// thread; the queue's lock guards the items and the end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player/api/qor_player.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vidorra {

struct AvFrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;

struct ShareItem {
    enum class Kind {
        Picture,  // a decoded picture (frame)
        Coded,    // a coded picture as recorded (coded, key)
        Sound,    // PCM decoded from one audio frame (pcm)
        Damage,   // bytes that were no frame, or a picture that did not decode, before time
        End,      // the last item
    };
    Kind kind = Kind::End;
    uint32_t time = 0;  // ms as recorded
    AvFramePtr frame;
    std::vector<uint8_t> coded;
    bool key = false;
    std::vector<int16_t> pcm;  // interleaved
    int32_t lostPictures = 0;  // Damage: pictures that did not decode
};

// How the source ended, read after the End item.
struct ShareSourceEnd {
    bool readFailed = false;    // a frame could not be read: the rest is lost
    bool cutShort = false;      // the recording ends inside a frame
    uint32_t lastTime = 0;      // of the last frame read
    std::string notCopyable;    // copy mode: why the pictures cannot go unchanged
    std::string decoderError;   // decode mode: no decoder for the recording's video
};

class ShareSource {
public:
    // handle: an open coded-frame handle with its stream information.
    // copy: hand on coded pictures instead of decoding them.
    ShareSource(int32_t handle, const QorCodedStreamInfo& info, bool copy);
    ~ShareSource();
    ShareSource(const ShareSource&) = delete;
    ShareSource& operator=(const ShareSource&) = delete;

    // Reads from the key picture at or before fromTime (ms as recorded; 0:
    // the beginning) until past toTime (UINT32_MAX: the end).
    void Start(uint32_t fromTime, uint32_t toTime);
    // The next item, waiting for it; End at the end (and ever after).
    ShareItem Pop();
    void Stop();
    // Valid once Pop returned End.
    const ShareSourceEnd& Ended() const { return m_end; }

private:
    void Run(uint32_t fromTime, uint32_t toTime);
    bool Push(ShareItem item);
    bool OpenDecoder();
    // Decodes one coded picture; pictures that come out go to the queue.
    bool Decode(const uint8_t* data, size_t size, uint32_t time);
    bool Receive();
    bool Video(const QorCodedFrame& frame);
    bool Sound(const QorCodedFrame& frame);

    const int32_t m_handle;
    QorCodedStreamInfo m_info;
    const bool m_copy;
    std::vector<uint8_t> m_config;
    bool m_configChanged = false;  // a new configuration goes in front of the next picture
    bool m_sawKey = false;         // pictures before the first key picture cannot be shown
    std::vector<uint8_t> m_packetBytes;
    AVCodecContext* m_decoder = nullptr;
    AVPacket* m_packet = nullptr;
    int64_t m_sent = 0;      // pictures handed to the decoder
    int64_t m_received = 0;  // pictures it gave back
    int m_width = 0;
    int m_height = 0;
    bool m_haveAudioTime = false;
    uint32_t m_lastAudioTime = 0;
    ShareSourceEnd m_end;

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_queueLock;  // guards m_queue, m_pictures, m_finished
    std::condition_variable m_queueChanged;
    std::deque<ShareItem> m_queue;
    int m_pictures = 0;  // decoded pictures in the queue
    bool m_finished = false;
};

}  // namespace vidorra
