/*
 * Reads a recording's coded frames on a thread of its own and hands them to the encoding side
 * through one bounded queue of ShareItems: decoded pictures (or, when copying, the unchanged coded
 * pictures), PCM sound and damage markers. Start launches Run; the consumer calls Pop until it
 * gets a default item, which it gets only after Run has set m_finished and the queue is empty.
 * Push blocks the reader while the queue is full, so reading stays only as far ahead as the bounds
 * allow. Stop wakes a blocked Push and joins, and m_end collects why reading ended.
 */
#include "converter/export/share_source.h"

#include <algorithm>
#include <cstring>

#include "converter/export/h264_stream_facts.h"
#include "converter/export/coded_config.h"
#include "platform/debug_output.h"

namespace vidorra {

namespace {

// Decoded pictures waiting for the encoder: enough to keep both threads
// busy, few enough that a D1 recording holds a few MiB.
constexpr int kQueuedPictures = 8;
// Sound and coded pictures are small; this bounds them all the same.
constexpr size_t kQueuedItems = 512;
// After the clip's end the sound of its last pictures may still follow in
// the file; this many frames past it are read at most.
constexpr int kFramesPastEnd = 200;

}  // namespace

ShareSource::ShareSource(int32_t handle, const QorCodedStreamInfo& info, bool copy)
    : m_handle(handle), m_info(info), m_copy(copy) {
    m_config = CodedConfig(info);
}

// Stop comes first, so the reading thread has ended before the decoder and packet it uses are
// freed.
ShareSource::~ShareSource() {
    Stop();
    avcodec_free_context(&m_decoder);
    av_packet_free(&m_packet);
}

void ShareSource::Start(uint32_t fromTime, uint32_t toTime) {
    m_thread = std::thread([this, fromTime, toTime] { Run(fromTime, toTime); });
}

// The notify is made under the lock, so a Push that has checked its predicate but not yet slept
// cannot miss the stop.
void ShareSource::Stop() {
    m_stop.store(true);
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queueChanged.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

// Returns false only after Stop, which ends reading in every caller. Pictures have the tighter
// bound: with 8 pictures and 20 sound items queued, the next picture waits but the next sound item
// enters.
bool ShareSource::Push(ShareItem item) {
    std::unique_lock<std::mutex> lock(m_queueLock);
    const bool picture = item.kind == ShareItem::Kind::Picture;
    m_queueChanged.wait(lock, [this, picture] {
        return m_stop.load() || (m_queue.size() < kQueuedItems && (!picture || m_pictures < kQueuedPictures));
    });
    if (m_stop.load()) return false;
    if (picture) ++m_pictures;
    m_queue.push_back(std::move(item));
    m_queueChanged.notify_all();
    return true;
}

// After Run finishes, the queue still drains in order before the default item comes back. The
// notify frees room for a Push waiting on either bound.
ShareItem ShareSource::Pop() {
    std::unique_lock<std::mutex> lock(m_queueLock);
    m_queueChanged.wait(lock, [this] { return !m_queue.empty() || m_finished; });
    if (m_queue.empty()) return ShareItem{};
    ShareItem item = std::move(m_queue.front());
    m_queue.pop_front();
    if (item.kind == ShareItem::Kind::Picture) --m_pictures;
    m_queueChanged.notify_all();
    return item;
}

// Any codec other than H.264 is decoded as MPEG-4.
bool ShareSource::OpenDecoder() {
    const AVCodecID id = m_info.iCodec == QOR_CODEC_H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr) {
        m_end.decoderError = "no decoder for the recording's video";
        return false;
    }
    m_decoder = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    if (m_decoder == nullptr || m_packet == nullptr) {
        m_end.decoderError = "no memory for the video decoder";
        return false;
    }
    // This thread is the decoder's; the encoder's threads have the rest.
    m_decoder->thread_count = 1;
    // The recorder's key pictures may lack the configuration: it goes in
    // front of the first picture instead (see m_configChanged).
    if (avcodec_open2(m_decoder, codec, nullptr) < 0) {
        m_end.decoderError = "the video decoder cannot be opened";
        return false;
    }
    // With a configuration known, Video prepends it to the first packet sent.
    m_configChanged = !m_config.empty();
    return true;
}

// Drains every picture the decoder has ready. Returns false only on allocation failure or stop; a
// decoding error ends the draining but not the reading, and its picture is counted as lost in Run
// as sent minus received.
bool ShareSource::Receive() {
    for (;;) {
        AvFramePtr frame(av_frame_alloc());
        if (!frame) return false;
        const int received = avcodec_receive_frame(m_decoder, frame.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
        if (received < 0) return true;  // counted as lost at the end
        ++m_received;
        ShareItem item;
        item.kind = ShareItem::Kind::Picture;
        // Times go in as packet pts in the recording's own units and come back as
        // best_effort_timestamp, or pts without one, narrowed back to 32 bits.
        const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        item.time = static_cast<uint32_t>(pts);
        item.frame = std::move(frame);
        if (!Push(std::move(item))) return false;
    }
}

// The bytes are copied into the reused packet; dts stays unset, so pts alone carries the time.
bool ShareSource::Decode(const uint8_t* data, size_t size, uint32_t time) {
    av_packet_unref(m_packet);
    if (av_new_packet(m_packet, static_cast<int>(size)) < 0) return false;
    std::memcpy(m_packet->data, data, size);
    m_packet->pts = time;
    m_packet->dts = AV_NOPTS_VALUE;
    ++m_sent;
    const int sent = avcodec_send_packet(m_decoder, m_packet);
    // A refused packet is told at once as one lost picture. E.g. 100 sent, one refused, 97
    // received: 1 is told here, m_sent drops to 99, and the end tells 2, so 3 in all.
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        ShareItem damage;
        damage.kind = ShareItem::Kind::Damage;
        damage.time = time;
        damage.lostPictures = 1;
        --m_sent;  // told here, not again at the end
        if (!Push(std::move(damage))) return false;
    }
    return Receive();
}

// Returns false only when reading must end: a refused push, or in copy mode a stream that cannot
// be copied, with the reason in m_end.notCopyable.
bool ShareSource::Video(const QorCodedFrame& frame) {
    // Pictures before the first key picture are dropped. That key picture's size is the one copy
    // mode holds every later picture to.
    if (!m_sawKey && frame.iKind != QOR_CODED_KEY) return true;
    m_sawKey = true;
    if (m_width == 0) {
        m_width = frame.iWidth;
        m_height = frame.iHeight;
    }
    if (m_copy) {
        if (frame.iWidth != m_width || frame.iHeight != m_height) {
            m_end.notCopyable = "the picture size changes";
            return false;
        }
        if (m_configChanged) {
            m_end.notCopyable = "the stream's configuration changes";
            return false;
        }
        if (HasBSlice(frame.pData, frame.uLength)) {
            m_end.notCopyable = "the video has B-pictures";
            return false;
        }
        ShareItem item;
        item.kind = ShareItem::Kind::Coded;
        item.time = frame.uTimeStamp;
        item.key = frame.iKind == QOR_CODED_KEY;
        item.coded.assign(frame.pData, frame.pData + frame.uLength);
        return Push(std::move(item));
    }
    const uint8_t* data = frame.pData;
    size_t size = frame.uLength;
    // Only the first packet after a configuration change carries it; m_packetBytes is reused
    // across calls.
    if (m_configChanged) {
        // The decoder reads the configuration in front of the picture.
        m_packetBytes.assign(m_config.begin(), m_config.end());
        m_packetBytes.insert(m_packetBytes.end(), frame.pData, frame.pData + frame.uLength);
        data = m_packetBytes.data();
        size = m_packetBytes.size();
        m_configChanged = false;
    }
    return Decode(data, size, frame.uTimeStamp);
}

// Returns false only when a push is refused. A frame without usable PCM is skipped.
bool ShareSource::Sound(const QorCodedFrame& frame) {
    QorCodedPcm pcm{};
    if (QORPLAYER_CodedDecodeAudio(m_handle, &pcm) != 1) return true;  // an undecodable frame: its time stays silent
    // MPEG audio comes out one frame late: this PCM is the previous frame's.
    const uint32_t time = m_info.iAudioKind == QOR_AUDIO_MPEG && m_haveAudioTime ? m_lastAudioTime : frame.uTimeStamp;
    // E.g. consecutive MPEG frames at 1000 and 1040: the PCM read with the frame at 1040 is
    // stamped 1000.
    m_haveAudioTime = true;
    m_lastAudioTime = frame.uTimeStamp;
    // Keeps every queued sound item in the one format the stream info announces.
    if (pcm.uLength == 0 || pcm.iSampleRate != m_info.iPcmSampleRate || pcm.iChannels != m_info.iPcmChannels) {
        return true;
    }
    ShareItem item;
    item.kind = ShareItem::Kind::Sound;
    item.time = time;
    const int16_t* samples = reinterpret_cast<const int16_t*>(pcm.pData);
    // uLength counts bytes, two per 16-bit sample: 4096 bytes give 2048 samples.
    item.pcm.assign(samples, samples + pcm.uLength / 2);
    return Push(std::move(item));
}

// Reads up to toTime, and past it only for sound: after a picture beyond toTime, audio is still
// read until a frame lies beyond toTime or outside the recording's times, at most 200 frames
// further. Every path ends by setting m_finished.
void ShareSource::Run(uint32_t fromTime, uint32_t toTime) {
    // In copy mode no decoder is opened; a decoder that fails to open leaves going false, so
    // nothing is read.
    bool going = m_copy || OpenDecoder();
    if (going && fromTime > m_info.uFirstTime) {
        going = QORPLAYER_CodedSeek(m_handle, fromTime, nullptr, nullptr) == 1;
        if (!going) m_end.readFailed = true;
    }
    int64_t skippedBefore = 0;
    bool pastEnd = false;
    int framesPastEnd = 0;
    // With a media stream type of 1 or a zero PCM rate, audio frames are passed over.
    const bool sound = m_info.iMediaStreamType != 1 && m_info.iPcmSampleRate > 0;
    QorCodedFrame frame{};
    while (going && !m_stop.load()) {
        const int32_t read = QORPLAYER_CodedReadFrame(m_handle, &frame);
        if (read == 0) break;
        if (read < 0) {
            // What follows could not be read: told as damage, never a clean export.
            qor::DebugOutput("[QOR]call QORPLAYER_CodedReadFrame() error.\n");
            m_end.readFailed = true;
            break;
        }
        m_end.lastTime = frame.uTimeStamp;
        // Only frames flagged as following a header re-read the stream info, and an unchanged
        // configuration is not prepended again.
        if (frame.uFlags & QOR_CODED_FLAG_AFTER_HEADER) {
            QorCodedStreamInfo now{};
            if (QORPLAYER_CodedGetStreamInfo(m_handle, &now) == 1 && now.uConfigLength > 0) {
                std::vector<uint8_t> config = CodedConfig(now);
                if (config != m_config) {
                    m_config = std::move(config);
                    m_configChanged = true;
                }
            }
        }
        // The skips before each frame are summed for the check at the end, and each is told as
        // damage at that frame's time.
        skippedBefore += std::max<int64_t>(0, frame.iSkippedBefore);
        if (frame.iSkippedBefore > 0) {
            ShareItem damage;
            damage.kind = ShareItem::Kind::Damage;
            damage.time = frame.uTimeStamp;
            if (!Push(std::move(damage))) break;
        }
        const bool timed = frame.uTimeStamp >= m_info.uFirstTime && frame.uTimeStamp <= m_info.uLastTime;
        // Once past the end, frames of every kind count toward the limit of 200.
        if (pastEnd && ++framesPastEnd > kFramesPastEnd) break;
        if (frame.iKind == QOR_CODED_AUDIO) {
            if (pastEnd && (frame.uTimeStamp > toTime || !timed)) break;
            if (sound && !Sound(frame)) going = false;
            continue;
        }
        // Only a timed picture ends the clip. Without sound, reading stops here.
        if (timed && frame.uTimeStamp > toTime) {
            // The sound of the clip's last pictures may still follow.
            pastEnd = true;
            if (!sound) break;
            continue;
        }
        if (pastEnd) continue;
        if (!Video(frame)) going = false;
    }
    // Skipped after a stop and in copy mode.
    if (!m_copy && m_decoder != nullptr && !m_stop.load() && m_end.notCopyable.empty()) {
        // The pictures the decoder still holds.
        if (avcodec_send_packet(m_decoder, nullptr) >= 0) Receive();
        // Pictures sent but never returned, e.g. 120 sent and 118 received, become one damage item
        // with 2 lost pictures at the last time read.
        const int64_t lost = m_sent - m_received;
        if (lost > 0) {
            ShareItem damage;
            damage.kind = ShareItem::Kind::Damage;
            damage.time = m_end.lastTime;
            damage.lostPictures = static_cast<int32_t>(lost);
            Push(std::move(damage));
        }
    }
    // A library total above the per-frame sum means data no frame accounted for. The check is made
    // only when reading did not stop past toTime, since reading then ends before the file does.
    int64_t skipped = 0;
    if (!pastEnd && QORPLAYER_CodedGetSkippedBytes(m_handle, &skipped) == 1 && skipped > skippedBefore) {
        m_end.cutShort = true;
    }
    // Set under the lock with a notify, so a Pop waiting on an empty queue wakes and returns the
    // default item.
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_finished = true;
    m_queueChanged.notify_all();
}

}  // namespace vidorra
